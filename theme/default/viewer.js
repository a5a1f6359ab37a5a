// Keys, swipes and a full-screen view. Every move follows a photo link the
// page shows, so paging stays the page's; without the script they do the same.
(() => {
  const d = document, h = d.documentElement, v = d.getElementById('photo');
  const shown = (e) => e.getClientRects().length > 0;
  // Taken while the page shows its usual view.
  const links = v ? [...v.querySelectorAll('nav a')].filter(shown) : [];
  const prev = links.find((a) => !a.matches('.next')), next = links.find((a) => a.matches('.next'));
  const imgs = v ? [...v.querySelectorAll('img')] : [], img = imgs.find(shown);
  if (!img) return;
  const go = (a) => a && (location.href = a.href);
  const full = () => h.classList.contains('full');

  // The next photo's picture in the width the page would pick; never the
  // next page, since every page fetched is a visit on record.
  const after = imgs[imgs.indexOf(img) + 1];
  if (next && after) {
    const i = new Image();
    i.sizes = after.sizes;
    i.srcset = after.srcset;
  }

  const b = d.createElement('button'), sizes = img.sizes;
  b.className = 'fs';
  const set = (on) => {
    h.classList.toggle('full', on);
    b.textContent = on ? 'Leave full screen' : 'Full screen';
    // On the whole screen, the photo is as wide as the screen.
    img.sizes = on ? '100vw' : sizes;
    // A move made in full screen shows the next page so too, as far as a
    // page may without a click: filled by its own layout.
    try { on ? sessionStorage.setItem('full', 1) : sessionStorage.removeItem('full'); } catch { /* this page only */ }
  };
  const leave = () => { set(false); d.fullscreenElement && d.exitFullscreen().catch(() => {}); };
  b.onclick = () => {
    if (full()) return leave();
    set(true);
    h.requestFullscreen?.().catch(() => {});
  };
  d.onfullscreenchange = () => d.fullscreenElement || set(false);
  img.after(b);
  let again = false;
  try { again = !!sessionStorage.getItem('full'); } catch { /* as off */ }
  set(again);

  d.addEventListener('keydown', (e) => {
    const t = d.activeElement;
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey ||
        t.closest('input,textarea,select,[contenteditable]') || (t.matches('video') && !t.paused)) return;
    if (e.key === 'ArrowLeft') go(prev);
    else if (e.key === 'ArrowRight') go(next);
    else if (e.key === 'Escape' && full()) leave();
    else return;
    e.preventDefault();
  });

  let x = null, y;
  d.addEventListener('touchstart', (e) => {
    const p = e.touches[0];
    x = e.touches.length === 1 ? p.clientX : null;
    y = p.clientY;
  }, { passive: true });
  d.addEventListener('touchend', (e) => {
    const p = e.changedTouches[0], dx = p.clientX - x, dy = p.clientY - y;
    // Sideways and far: not a scroll, not a tap.
    if (x !== null && Math.abs(dx) > 50 && Math.abs(dx) > 2 * Math.abs(dy)) go(dx < 0 ? next : prev);
    x = null;
  }, { passive: true });
})();
