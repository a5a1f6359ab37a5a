// Keys, swipes and a full-screen view. Every move follows a photo link the
// page shows, so paging stays the page's; without the script they do the same.
(() => {
  const d = document, h = d.documentElement, v = d.getElementById('photo');
  let s = null;
  // Refused storage: full screen ends with the page.
  try { s = sessionStorage; } catch {}
  const seen = (e) => e.getClientRects().length;
  // Taken while the page shows its usual view, in which they show.
  const [prev, next] = [':not(:last-child)', ':last-child'].map((k) => [...v.querySelectorAll('nav a' + k)].find(seen));
  // A selected clip shows its player in place of its picture.
  const imgs = [...v.querySelectorAll('img')], shown = [...v.children].find(seen),
    img = imgs.find(seen) ?? shown.previousElementSibling;
  const go = (a) => a && (location = a.href);
  const full = (on) => {
    h.classList.toggle('full', on);
    b.textContent = on ? 'Leave full screen' : 'Full screen';
    // On the whole screen the photo is as wide as the screen. A move made
    // there shows the next page so too, as far as a page may without a
    // click: filled by its own layout.
    img.sizes = on ? '100vw' : sizes;
    on ? s?.setItem('full', 1) : s?.removeItem('full');
  };
  const leave = () => { full(false); d.fullscreenElement && d.exitFullscreen(); };
  const b = d.createElement('button'), sizes = img.sizes;
  // The player in view shows the clip's own picture; hidden ones keep the
  // grid's thumbnail as their poster, so that they fetch nothing more.
  shown.poster &&= img.src;

  // The next photo's picture in the width the page would pick; never the
  // next page, since every page fetched is a visit on record.
  // The last photo's link to the next page carries its srcset.
  if (next) Object.assign(new Image(), { sizes: s?.getItem('full') ? '100vw' : sizes, srcset: imgs[imgs.indexOf(img) + 1]?.srcset ?? next.dataset.srcset });

  b.className = 'fs';
  b.onclick = () => h.matches('.full') ? leave() : (full(true), h.requestFullscreen?.().catch(() => {}));
  d.onfullscreenchange = () => d.fullscreenElement || full(false);
  shown.after(b);
  full(!!s?.getItem('full'));

  d.onkeydown = (e) => {
    const t = e.target, k = e.key;
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || t.closest('input,textarea,select,video,[contenteditable]')) return;
    if (k == 'ArrowLeft') go(prev);
    else if (k == 'ArrowRight') go(next);
    else if (k == 'Escape' && h.matches('.full')) leave();
    else return;
    e.preventDefault();
  };

  // A sideways swipe is the viewer's move alone: a browser that also took it
  // as its own back or forward would start a second navigation, and
  // whichever came second would cancel the other.
  h.style.overscrollBehaviorX = 'none';
  let x, y;
  // Passive, as a document's touch listeners are by default: scrolling
  // never waits for it.
  d.ontouchstart = (e) => ({ clientX: x, clientY: y } = e.touches[0]);
  d.ontouchend = (e) => {
    const p = e.changedTouches[0], dx = p.clientX - x, dy = p.clientY - y;
    // Sideways and far: not a scroll, not a tap.
    if (Math.abs(dx) > 50 && Math.abs(dx) > 2 * Math.abs(dy)) go(dx < 0 ? next : prev);
  };
})();
