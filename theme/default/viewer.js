// Keys, swipes, a full-screen view and a slideshow. Every move follows a
// photo link the page shows, so paging stays the page's; without the script
// the links do the same. Written compactly: the tool writes it as it stands,
// less its comments, indentation and the spaces between no two words, and
// every visitor fetches it.
(() => {
  const doc = document,
    root = doc.documentElement,
    photo = doc.getElementById('photo'),
    // The buttons' words, in the page's language.
    text = photo.dataset,
    all = what => [...photo.querySelectorAll(what)],
    make = tag => doc.createElement(tag),
    on = (what, run, passive) => doc.addEventListener(what, run, { passive }),
    shown = e => e.getClientRects().length;
  let store, timer, playing, from;
  // Refused storage: full screen and the slideshow end with the page.
  try { store = sessionStorage; } catch {}
  // What the move that brought this page asked of it ("full", "play"),
  // taken once, so that a later visit opens as usual.
  const asked = store?.getItem('go') ?? '',
    // Taken while the page shows its usual view, in which they show.
    previous = all('nav a:not(:last-child)').find(shown),
    next = all('nav a:last-child').find(shown),
    pictures = all('img'),
    // A selected clip's player covers its picture, or stands in its place.
    video = all('video').find(shown),
    picture = video?.previousElementSibling ?? pictures.find(shown),
    sizes = picture.sizes,
    bar = make('p'),
    full = make('button'),
    play = make('button'),
    isFull = () => root.matches('.full'),
    follow = link => {
      if (!link) return;
      // Full screen and the slideshow go on to the next page, and no further.
      store?.setItem('go', [isFull() && 'full', playing && 'play']);
      location.assign(link.href);
    },
    // Always told which: a toggle without it would turn full screen back on.
    showFull = yes => {
      root.classList.toggle('full', !!yes);
      full.textContent = yes ? text.leave : text.full;
      // On the whole screen the photo is as wide as the screen.
      picture.sizes = yes ? '100vw' : sizes;
    },
    stop = () => {
      playing = 0;
      clearTimeout(timer);
      video?.pause();
      play.textContent = text.play;
    },
    pause = () => playing && stop(),
    step = () => (next ? follow(next) : stop()),
    // A photo shows for a few seconds; a clip plays muted to its end, and
    // one that cannot play shows its picture as long as a photo.
    wait = () => (timer = setTimeout(step, 5000)),
    start = () => {
      playing = 1;
      play.textContent = text.stop;
      if (!video) return wait();
      video.muted = 1;
      video.onended = () => playing && step();
      video.play().catch(wait);
    },
    // The next photo's picture in the width the page picks; never the next
    // page, since every page fetched is a visit on record. The last photo's
    // link to the next page carries the srcset of that page's first.
    ahead = new Image(),
    // A long gallery's numbers, around the page shown; its pages index
    // serves without the script.
    index = doc.querySelector('.pages .all'),
    first = doc.querySelector('[rel=first]'),
    length = +first?.parentNode.dataset.length,
    base = +new URLSearchParams(location.search).get('base');
  store?.removeItem('go');

  // The player in view shows the clip's own picture; hidden ones keep the
  // grid's thumbnail as their poster, so that they fetch nothing more.
  if (video) video.poster = picture.currentSrc || picture.src;
  bar.className = 'bar';
  full.className = 'fs';
  full.onclick = () => {
    if (!isFull()) return showFull(1), root.requestFullscreen?.().catch(Boolean);
    showFull(0);
    doc.fullscreenElement && doc.exitFullscreen();
  };
  play.className = 'play';
  play.onclick = () => (playing ? stop() : start());
  on('fullscreenchange', () => doc.fullscreenElement || showFull(0));
  bar.append(play, full);
  (video ?? picture).after(bar);
  showFull(asked.includes('full'));
  stop();
  asked.includes('play') && start();
  ahead.sizes = picture.sizes;
  ahead.srcset = pictures[pictures.indexOf(picture) + 1]?.srcset ?? next?.dataset.srcset ?? '';

  for (let at = 0; index && at <= doc.querySelector('[rel=last]').dataset.to; at += length)
    if (Math.abs(at - base) < 4 * length) {
      const link = make('a');
      link.href = first.href.replace('&base=0&', `&base=${at}&`);
      link.textContent = at / length + 1;
      index.before(link);
    }

  // Any key, tap or a hidden tab stops the slideshow.
  on('pointerdown', e => e.target == play || pause());
  on('visibilitychange', () => doc.hidden && pause());
  on('keydown', e => {
    pause();
    // A form field or a player keeps its own keys.
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || e.target.closest('input,textarea,select,video,[contenteditable]')) return;
    if (e.key == 'ArrowLeft') follow(previous);
    else if (e.key == 'ArrowRight') follow(next);
    else if (e.key == 'Escape' && isFull()) full.onclick();
    else return;
    e.preventDefault();
  });

  // A sideways swipe is the viewer's move alone: a browser that also took it
  // as its own back or forward would start a second navigation, and
  // whichever came second would cancel the other.
  root.style.overscrollBehaviorX = 'none';
  // Passive: scrolling never waits for the viewer.
  on('touchstart', e => (from = e.touches[0]), 1);
  on('touchend', e => {
    const to = e.changedTouches[0],
      across = to.clientX - from.clientX;
    // Sideways and far: not a scroll, not a tap.
    if (Math.abs(across) > 50 && Math.abs(across) > 2 * Math.abs(to.clientY - from.clientY)) follow(across < 0 ? next : previous);
  }, 1);
})();
