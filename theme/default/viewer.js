// Keys, swipes and a full-screen view. Every move follows a photo link the
// page shows, so paging stays the page's; without the script they do the same.
(() => {
  const doc = document;
  const root = doc.documentElement;
  const photo = doc.getElementById('photo');
  let store = null;
  // Refused storage: full screen ends with the page.
  try { store = sessionStorage; } catch {}
  const isShown = (element) => element.getClientRects().length;
  const shownLink = (which) => [...photo.querySelectorAll(`nav a${which}`)].find(isShown);
  // Taken while the page shows its usual view, in which they show.
  const previous = shownLink(':not(:last-child)');
  const next = shownLink(':last-child');
  const pictures = [...photo.querySelectorAll('img')];
  const shown = [...photo.children].find(isShown);
  // A selected clip shows its player in place of its picture.
  const picture = pictures.find(isShown) ?? shown.previousElementSibling;
  const sizes = picture.sizes;
  const button = doc.createElement('button');

  const follow = (link) => {
    if (link) location.assign(link.href);
  };
  const showFull = (on) => {
    root.classList.toggle('full', on);
    button.textContent = on ? 'Leave full screen' : 'Full screen';
    // On the whole screen the photo is as wide as the screen. A move made
    // there shows the next page so too, as far as a page may without a
    // click: filled by its own layout.
    picture.sizes = on ? '100vw' : sizes;
    if (on) store?.setItem('full', 1);
    else store?.removeItem('full');
  };
  const leaveFull = () => {
    showFull(false);
    if (doc.fullscreenElement) doc.exitFullscreen();
  };

  // The player in view shows the clip's own picture; hidden ones keep the
  // grid's thumbnail as their poster, so that they fetch nothing more.
  shown.poster &&= picture.src;

  button.className = 'fs';
  button.addEventListener('click', () => {
    if (root.matches('.full')) return leaveFull();
    showFull(true);
    root.requestFullscreen?.().catch(() => {});
  });
  doc.addEventListener('fullscreenchange', () => {
    if (!doc.fullscreenElement) showFull(false);
  });
  shown.after(button);
  showFull(!!store?.getItem('full'));

  // The next photo's picture in the width the page picks; never the next
  // page, since every page fetched is a visit on record. The last photo's
  // link to the next page carries the srcset of that page's first.
  if (next) {
    const ahead = new Image();
    ahead.sizes = picture.sizes;
    ahead.srcset = pictures[pictures.indexOf(picture) + 1]?.srcset ?? next.dataset.srcset;
  }

  doc.addEventListener('keydown', (event) => {
    // A form field or a player keeps its own keys.
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey ||
      event.target.closest('input,textarea,select,video,[contenteditable]')) return;
    if (event.key === 'ArrowLeft') follow(previous);
    else if (event.key === 'ArrowRight') follow(next);
    else if (event.key === 'Escape' && root.matches('.full')) leaveFull();
    else return;
    event.preventDefault();
  });

  // A sideways swipe is the viewer's move alone: a browser that also took it
  // as its own back or forward would start a second navigation, and
  // whichever came second would cancel the other.
  root.style.overscrollBehaviorX = 'none';
  let start = null;
  // Passive: scrolling never waits for the viewer.
  doc.addEventListener('touchstart', (event) => {
    const touch = event.touches[0];
    start = { x: touch.clientX, y: touch.clientY };
  }, { passive: true });
  doc.addEventListener('touchend', (event) => {
    if (!start) return;
    const touch = event.changedTouches[0];
    const across = touch.clientX - start.x;
    const down = touch.clientY - start.y;
    start = null;
    // Sideways and far: not a scroll, not a tap.
    if (Math.abs(across) > 50 && Math.abs(across) > 2 * Math.abs(down)) follow(across < 0 ? next : previous);
  }, { passive: true });
})();
