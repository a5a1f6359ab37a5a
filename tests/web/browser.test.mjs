// The example gallery in a real browser: the system's Chromium, headless,
// driven by playwright-core, against the lighttpd setup of scripts/demo.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

import { findProgram, settlesWithin, startGalleryServer } from './lib/servers.mjs';
import { get } from './lib/page.mjs';
import { examplePhotos } from './lib/example.mjs';
import { drawPng, makeGallery, pngChunk, runWithin } from './lib/made.mjs';

const outDir = process.env.GALLERY_WEB_DIR;
const tool = process.env.GALLERY_TOOL;
const ffmpeg = findProgram('ffmpeg');
const script = '/cgi-bin/gallery.cgi';
const viewport = { width: 1280, height: 900 };

// WCAG 2.1 A and AA, and axe's own best practices.
const axeTags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];
// Resolved from this file, as the import of playwright-core is: from tests/web/node_modules.
const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// What axe-core finds wrong with the page, one entry per rule broken, with
// the elements that break it.
async function axeViolations(page) {
  await page.addScriptTag({ path: axeScript });
  return page.evaluate(async (tags) => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return result.violations.map((v) => ({ rule: v.id, help: v.help, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  }, axeTags);
}

// How long a page may take to arrive, its pictures included, on a loaded
// machine; past it the wait fails, naming what it waited for.
const pageWithin = 30000;

// Waits for `promise`, failing with `what` it waited for.
async function within(what, promise) {
  try {
    return await promise;
  } catch (error) {
    throw new Error(`${what}: ${error.message.split('\n')[0]}`, { cause: error });
  }
}

// Thumbnails load lazily, so the load event does not wait for them: wait
// until every image that is shown has arrived or failed.
async function settle(page) {
  await within(`the shown images of ${page.url()} to arrive or fail`, page.waitForFunction(
    () => [...document.images].filter((img) => img.getClientRects().length > 0).every((img) => img.complete), null, { timeout: pageWithin }));
}

async function visit(page, url) {
  await within(`${url} to load`, page.goto(url, { waitUntil: 'load', timeout: pageWithin }));
  await settle(page);
}

async function follow(page, target) {
  await within(`the page that ${target} leads to to load`, Promise.all([
    page.waitForNavigation({ waitUntil: 'load', timeout: pageWithin }),
    typeof target === 'string' ? page.click(target) : target.click(),
  ]));
  await settle(page);
}

// The system's Chromium, headless; its start and its close are bounded.
const browserWithin = 60000;
function launchChromium() {
  return within('Chromium to start', chromium.launch({
    executablePath: process.env.CHROMIUM || findProgram('chromium'),
    headless: true,
    timeout: browserWithin,
    // This machine's network is closed: keep Chromium from reaching out.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  }));
}
async function closeBrowser(browser) {
  if (browser && !(await settlesWithin(browser.close(), browserWithin))) throw new Error(`Chromium did not close within ${browserWithin / 1000} s`);
}

// Runs every one of `ends` (closing the browser, stopping the servers), each
// whatever the others did, and fails with what each could not end.
async function endAll(ends) {
  const problems = [];
  for (const end of ends) await Promise.resolve().then(end).catch((error) => problems.push(error.message));
  assert.deepEqual(problems, [], 'everything the tests started has ended');
}

// Relative luminance and contrast ratio of CSS rgb() colours.
function luminance(colour) {
  const [r, g, b] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map((c) => {
    const v = Number(c) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// What a visitor sees of the grid: every visible thumbnail and whether it
// really arrived, and how many cells the page leaves hidden.
function gridState(page) {
  return page.evaluate(() => {
    const cells = [...document.querySelectorAll('.grid .cell')];
    const shown = cells.filter((cell) => getComputedStyle(cell).display !== 'none');
    return {
      status: document.querySelector('.status').textContent,
      thumbs: shown.map((cell) => {
        const links = [...cell.querySelectorAll('a')].filter((a) => getComputedStyle(a).display !== 'none');
        if (links.length !== 1) return { links: links.length };
        const img = links[0].querySelector('img');
        return { src: img.getAttribute('src'), alt: img.alt, loaded: img.complete && img.naturalWidth > 0, width: img.naturalWidth };
      }),
      hidden: cells.length - shown.length,
      nextShown: getComputedStyle(document.querySelector('a[rel=next]')).visibility === 'visible',
      prevShown: getComputedStyle(document.querySelector('a[rel=prev]')).visibility === 'visible',
    };
  });
}

function expectedThumbs(base, count) {
  return examplePhotos.slice(base, base + count).map((p) => ({ src: p.thumb, alt: p.description, loaded: true, width: 200 }));
}

// Photos of the example made into a gallery by `gallery make`, in a folder
// of their own: one with a caption from a sidecar file, the rest without any
// description, as most owners' photos come.
function makeExampleGallery(dir) {
  const names = ['01.jpg', '02.jpg', '03 night sky.jpg', '04.jpg', '05.jpg', '06.jpg', '07.jpg'];
  const files = Object.fromEntries(names.map((name) => [name, { from: path.join(process.env.GALLERY_SOURCE_DIR, 'examples', 'gallery', 'photos', name) }]));
  files['02.txt'] = 'Harbour & boats <at> dawn\n';
  return { out: makeGallery(tool, dir, files, ['--order', 'name', '--per-page', '5']).out, count: names.length };
}

// The example's photos made into a small collection: two years, one of
// them with two albums, and a photo of the top's own beside them.
function makeExampleCollection(dir) {
  const photo = (name) => ({ from: path.join(process.env.GALLERY_SOURCE_DIR, 'examples', 'gallery', 'photos', name) });
  const files = {
    '08.jpg': photo('08.jpg'),
    '2023/06.jpg': photo('06.jpg'),
    '2023/07.jpg': photo('07.jpg'),
    '2024/Harbour/01.jpg': photo('01.jpg'),
    '2024/Harbour/02.jpg': photo('02.jpg'),
    '2024/Harbour/03 night sky.jpg': photo('03 night sky.jpg'),
    '2024/Harbour/album.txt': 'Harbour at dawn\nBoats and nets by the quay.\n',
    '2024/Lake/04.jpg': photo('04.jpg'),
    '2024/Lake/05.jpg': photo('05.jpg'),
  };
  return makeGallery(tool, dir, files,
    ['--title', 'Example collection', '--album-order', 'name', '--order', 'name', '--album-zip']).out;
}

// Two photos of the example and a clip of three seconds with sound that
// ffmpeg generates, made into a gallery: the clip stands third by name.
function makeClipGallery(dir) {
  const clip = path.join(dir, 'clip.mp4');
  fs.mkdirSync(dir, { recursive: true });
  runWithin(ffmpeg, ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=3',
    '-f', 'lavfi', '-i', 'sine=duration=3', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', clip]);
  const photo = (name) => ({ from: path.join(process.env.GALLERY_SOURCE_DIR, 'examples', 'gallery', 'photos', name) });
  return makeGallery(tool, path.join(dir, 'made'), { '01.jpg': photo('01.jpg'), '02.jpg': photo('02.jpg'), 'clip.mp4': { from: clip } },
    ['--order', 'name']).out;
}

describe('the example gallery in Chromium', () => {
  let server;
  let made = null;
  let madeServer = null;
  let collectionServer = null;
  let clipServer = null;
  let browser;
  let page;

  before(async () => {
    server = await startGalleryServer('lighttpd', {
      cgi: process.env.GALLERY_CGI,
      sourceDir: process.env.GALLERY_SOURCE_DIR,
      workDir: path.join(outDir, 'browser'),
    });
    if (tool) {
      made = makeExampleGallery(path.join(outDir, 'browser-made-photos'));
      madeServer = await startGalleryServer('lighttpd', {
        cgi: process.env.GALLERY_CGI,
        sourceDir: process.env.GALLERY_SOURCE_DIR,
        workDir: path.join(outDir, 'browser-made'),
        galleryFrom: made.out,
      });
      collectionServer = await startGalleryServer('lighttpd', {
        cgi: process.env.GALLERY_CGI,
        sourceDir: process.env.GALLERY_SOURCE_DIR,
        workDir: path.join(outDir, 'browser-collection'),
        galleryFrom: makeExampleCollection(path.join(outDir, 'browser-collection-photos')),
      });
      if (ffmpeg) {
        clipServer = await startGalleryServer('lighttpd', {
          cgi: process.env.GALLERY_CGI,
          sourceDir: process.env.GALLERY_SOURCE_DIR,
          workDir: path.join(outDir, 'browser-clip'),
          galleryFrom: makeClipGallery(path.join(outDir, 'browser-clip-photos')),
        });
      }
    }
    browser = await launchChromium();
    page = await browser.newPage({ viewport });
  });

  after(async () => {
    await endAll([() => closeBrowser(browser), () => server?.stop(), () => madeServer?.stop(), () => collectionServer?.stop(), () => clipServer?.stop()]);
  });

  const pageUrl = (base, selected) => `${server.origin}${script}?control=gallery.ctl&base=${base}&length=5${selected === undefined ? '' : `&selected=${selected}`}`;

  it('loads every thumbnail and pages forward and back with the links', async () => {
    await visit(page, `${server.origin}/`);
    assert.deepEqual(await gridState(page), {
      status: 'Photos 1–5 of 12', thumbs: expectedThumbs(0, 5), hidden: 0, nextShown: true, prevShown: false,
    });

    await follow(page, 'a[rel=next]');
    assert.deepEqual(await gridState(page), {
      status: 'Photos 6–10 of 12', thumbs: expectedThumbs(5, 5), hidden: 0, nextShown: true, prevShown: true,
    });

    // The last page holds two photos; its three empty cells stay out of sight.
    await follow(page, 'a[rel=next]');
    assert.deepEqual(await gridState(page), {
      status: 'Photos 11–12 of 12', thumbs: expectedThumbs(10, 2), hidden: 3, nextShown: false, prevShown: true,
    });

    await follow(page, 'a[rel=prev]');
    assert.equal((await gridState(page)).status, 'Photos 6–10 of 12');
  });

  it('shows the photo that a click on its thumbnail selects, marked as the current one', async () => {
    await visit(page, `${server.origin}/`);
    await follow(page, '#cell-2 a:visible');
    const photo = examplePhotos[2];
    const view = await page.evaluate(() => {
      const img = document.querySelector('.large img');
      const lists = [...document.querySelectorAll('.downloads')].filter((ul) => getComputedStyle(ul).display !== 'none');
      const shownLink = (cell) => [...cell.querySelectorAll('a')].find((a) => getComputedStyle(a).display !== 'none');
      return {
        src: img.getAttribute('src'),
        width: img.naturalWidth,
        caption: document.querySelector('.large .caption').textContent,
        downloads: lists.map((ul) => [...ul.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')])),
        marked: [...document.querySelectorAll('.cell')].map((cell) => getComputedStyle(cell).outlineStyle),
        current: [...document.querySelectorAll('.cell')].map((cell) => shownLink(cell).getAttribute('aria-current')),
      };
    });
    assert.deepEqual(view, {
      src: photo.image,
      width: 1024,
      caption: photo.description,
      downloads: [photo.downloads.map((d) => [d.label, d.path])],
      marked: ['none', 'none', 'solid', 'none', 'none'],
      current: [null, null, 'true', null, null],
    });
    assert.match(page.url(), /[?&]selected=2(&|$)/);
    // What assistive technology is told: one current link, the selected photo.
    const current = page.locator('a[aria-current="true"]:visible');
    assert.equal(await current.count(), 1);
    assert.equal(await current.getAttribute('href'), '?control=gallery.ctl&base=0&length=5&selected=2');

    // The download link leads to the full image itself.
    const response = await page.request.get(new URL(photo.downloads[0].path, page.url()).href);
    assert.equal(response.status(), 200);
    assert.equal(response.headers()['content-type'], 'image/jpeg');
  });

  it('walks through the whole gallery with the next photo link and back with the previous one', async () => {
    const shownPhoto = () => page.evaluate(() => ({
      src: document.querySelector('.large img').getAttribute('src'),
      current: [...document.querySelectorAll('.cell')].findIndex((cell) => getComputedStyle(cell.querySelector('.here')).display !== 'none'),
    }));
    const nextLink = page.locator('.photo-nav a.next:visible');
    const previousLink = page.locator('.photo-nav a.prev:visible');
    await visit(page, pageUrl(0));
    for (let n = 0; n < examplePhotos.length; n++) {
      assert.deepEqual(await shownPhoto(), { src: examplePhotos[n].image, current: n % 5 }, `photo ${n} going forward`);
      assert.equal(await previousLink.count(), n === 0 ? 0 : 1, `a previous photo link on photo ${n}`);
      if (n + 1 < examplePhotos.length) await follow(page, nextLink);
    }
    assert.equal(await nextLink.count(), 0, 'the last photo has no next one');
    for (let n = examplePhotos.length - 1; n > 0; n--) {
      await follow(page, previousLink);
      assert.deepEqual(await shownPhoto(), { src: examplePhotos[n - 1].image, current: (n - 1) % 5 }, `photo ${n - 1} going back`);
    }

    // A page that the form started between two pages of five: the photo
    // before its first one is still the one just before it.
    for (const base of [1, 3, 4, 7]) {
      await visit(page, pageUrl(base, 0));
      await follow(page, previousLink);
      assert.equal((await shownPhoto()).src, examplePhotos[base - 1].image, `the photo before ${base}`);
    }
  });

  it('keeps the selected photo and its links in view on a 1280 × 900 screen', async () => {
    for (const [base, selected] of [[5, 2], [0, 0], [10, 1]]) {
      await visit(page, pageUrl(base, selected));
      const boxes = await page.evaluate(() => {
        const box = (el) => {
          const r = el.getBoundingClientRect();
          return { top: r.top, left: r.left, bottom: r.bottom, right: r.right, height: r.height };
        };
        const img = document.querySelector('.large img');
        const shown = [...document.querySelectorAll('.photo-nav a, .downloads a, .cell a')].filter((a) => a.getClientRects().length > 0);
        return { image: box(img), loaded: img.complete && img.naturalWidth > 0, links: shown.map(box), scrollY: window.scrollY };
      });
      const inView = (b) => b.top >= 0 && b.left >= 0 && b.bottom <= viewport.height && b.right <= viewport.width;
      assert.equal(boxes.scrollY, 0);
      assert.ok(boxes.loaded, 'the large image arrived');
      assert.ok(inView(boxes.image), `the large image ${JSON.stringify(boxes.image)} lies within the screen (${base}, ${selected})`);
      assert.ok(boxes.image.height >= 400, `the large image is large: ${boxes.image.height} px high`);
      for (const link of boxes.links) assert.ok(inView(link), `a thumbnail, photo or download link outside the screen: ${JSON.stringify(link)}`);
    }
  });

  it('gives each thumbnail a fixed box, loaded lazily, so nothing moves while images arrive', async () => {
    const layout = () => page.evaluate(() => ({
      cells: [...document.querySelectorAll('.cell a')].filter((a) => a.getClientRects().length > 0).map((a) => {
        const r = a.getBoundingClientRect();
        return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
      }),
      large: Math.round(document.querySelector('.large').getBoundingClientRect().top),
      lazy: [...document.querySelectorAll('.cell img')].every((img) => img.loading === 'lazy'),
    }));
    // First with the thumbnails held back, as on a slow line, then loaded.
    await page.route('**/thumbs/**', (route) => route.abort());
    await page.goto(pageUrl(0, 1), { waitUntil: 'load' });
    const waiting = await layout();
    await page.unroute('**/thumbs/**');
    await visit(page, pageUrl(0, 1));
    const loaded = await layout();
    assert.deepEqual(waiting, loaded);
    assert.ok(loaded.lazy, 'every thumbnail loads lazily');
    assert.equal(loaded.cells.length, 5);
    for (const [, , width, height] of loaded.cells) assert.ok(Math.abs(height - (width * 3) / 4) <= 1, `a 4:3 box: ${width} × ${height}`);
  });

  it('rings the focused link in two colours, the selected thumbnail too', async () => {
    await visit(page, pageUrl(0, 3));
    const rings = [];
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('Tab');
      const ring = await page.evaluate(() => {
        const el = document.activeElement;
        const style = getComputedStyle(el);
        return {
          what: el.closest('.cell') ? `cell ${el.closest('.cell').id}${el.matches('[aria-current]') ? ' current' : ''}` : el.textContent.trim(),
          outline: [style.outlineStyle, parseFloat(style.outlineWidth), style.outlineColor],
          shadow: style.boxShadow,
          selectedFrame: el.closest('.cell') ? getComputedStyle(el.closest('.cell')).outlineStyle : null,
        };
      });
      rings.push(ring);
      if (ring.what === 'Show') break;
    }
    const reached = rings.map((r) => r.what);
    assert.ok(reached.includes('cell cell-3 current'), `the selected thumbnail takes the focus: ${reached}`);
    assert.ok(reached.includes('Next photo →') && reached.includes('Show'), reached.join(', '));
    for (const ring of rings) {
      const [style, width, outer] = ring.outline;
      const inner = ring.shadow.match(/rgba?\([^)]*\)/)?.[0];
      assert.equal(style, 'solid', ring.what);
      assert.ok(width >= 2 && inner, `${ring.what}: a ring of two colours (${ring.outline}; ${ring.shadow})`);
      // One ring stands out on a black photo, the other on a white one.
      const [black, white] = ['rgb(0, 0, 0)', 'rgb(255, 255, 255)'];
      assert.ok(Math.max(contrast(outer, black), contrast(inner, black)) >= 3 && Math.max(contrast(outer, white), contrast(inner, white)) >= 3,
        `${ring.what}: ${outer} and ${inner}`);
    }
    // The selected thumbnail keeps its own frame while it has the focus.
    assert.equal(rings.find((r) => r.what === 'cell cell-3 current').selectedFrame, 'solid');
  });

  it('has no accessibility violations on the first page, a selected photo, the last page and the error page', async () => {
    const pages = {
      'first page': `${server.origin}/`,
      'selected photo': pageUrl(5, 2),
      'last page': pageUrl(10, 1),
      'error page': pageUrl(12),
    };
    for (const [what, url] of Object.entries(pages)) {
      await visit(page, url);
      assert.deepEqual(await axeViolations(page), [], what);
    }
  });

  it('serves a gallery made by gallery make: every image loads, no accessibility violations', { skip: !tool && 'the gallery program was not built' }, async () => {
    const madeUrl = (base, selected) => `${madeServer.origin}${script}?control=gallery.ctl&base=${base}&length=5&selected=${selected}`;
    // The theme's large view is the shown one of its photos' images.
    for (const [base, selected, shown] of [[0, 0, 5], [0, 1, 5], [5, 1, 2]]) {
      await visit(page, madeUrl(base, selected));
      const state = await page.evaluate(() => ({
        images: [...document.images].filter((img) => img.getClientRects().length > 0).map((img) => img.complete && img.naturalWidth > 0),
        large: [...document.querySelectorAll('#photo > img')].find((img) => img.getClientRects().length > 0).getBoundingClientRect().bottom,
        caption: document.querySelector('#photo .caption').textContent,
      }));
      assert.deepEqual(state.images, Array(shown + 1).fill(true), `${base}/${selected}: the thumbnails and the large image load`);
      assert.ok(state.large <= viewport.height, `the large image lies within the screen: its foot at ${state.large}`);
      if (base + selected === 1) assert.equal(state.caption, 'Harbour & boats <at> dawn', 'the sidecar caption, escaped and shown as written');
      assert.deepEqual(await axeViolations(page), [], `made gallery, ${base}/${selected}`);
    }
    // A thumbnail without a description is still a link with a name.
    await visit(page, madeUrl(0, 0));
    assert.equal(await page.getByRole('link', { name: 'Photo 3', exact: true }).count(), 1);
  });

  it('makes no request on a short last page but for files the server has', { skip: !tool && 'the gallery program was not built' }, async () => {
    const answers = [];
    // With the script, and without it, when a browser loads every image at
    // once, the hidden cells' too; each in a fresh context, so that nothing
    // comes from the cache.
    for (const javaScriptEnabled of [true, false]) {
      const context = await browser.newContext({ viewport, javaScriptEnabled });
      context.on('response', (response) => answers.push(`${response.status()} ${response.url()}`));
      context.on('requestfailed', (request) => answers.push(`${request.failure()?.errorText} ${request.url()}`));
      try {
        const fresh = await context.newPage();
        // Two photos and three empty cells, the first and the last photo selected.
        for (const selected of [0, 1]) {
          await visit(fresh, `${madeServer.origin}${script}?control=gallery.ctl&base=5&length=5&selected=${selected}`);
          await fresh.waitForLoadState('networkidle', { timeout: pageWithin });
        }
      } finally {
        await context.close();
      }
    }
    assert.ok(answers.some((answer) => answer.includes('/thumbs/')), answers.join('\n'));
    // 304: the second visit asks again after a file it has, which is there unchanged.
    assert.deepEqual(answers.filter((answer) => !/^(200|304) /.test(answer)), []);
  });

  it('walks a made collection from the top index to a photo two levels down and back up by the trail', { skip: !tool && 'the gallery program was not built' }, async () => {
    // What the page shows: its heading, the trail, the entries' names and whether every image arrived.
    const seen = () => page.evaluate(() => ({
      heading: document.querySelector('h1').textContent,
      trail: [...document.querySelectorAll('.trail li')].map((li) => li.textContent),
      names: [...document.querySelectorAll('.cell')].filter((cell) => getComputedStyle(cell).display !== 'none')
        .map((cell) => cell.querySelector('.name')?.textContent ?? null),
      images: [...document.images].filter((img) => img.getClientRects().length > 0).map((img) => img.complete && img.naturalWidth > 0),
    }));
    const loadedImages = (state, count, where) => assert.deepEqual(state.images, Array(count).fill(true), `${where}: every image shown loads`);
    const entry = (name) => page.locator('.cell a', { has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) });

    await visit(page, `${collectionServer.origin}/`);
    const top = await seen();
    assert.deepEqual({ heading: top.heading, trail: top.trail, names: top.names }, {
      heading: 'Example collection', trail: ['Home'], names: ['Photos', '2023', '2024'],
    });
    loadedImages(top, 3, 'the top index');
    assert.deepEqual(await axeViolations(page), [], 'the top index');
    await page.screenshot({ path: path.join(outDir, 'collection-top.png'), fullPage: true });

    await follow(page, entry('2024'));
    const year = await seen();
    assert.deepEqual({ heading: year.heading, trail: year.trail, names: year.names }, {
      heading: '2024', trail: ['Home', '2024'], names: ['Harbour at dawn', 'Lake'],
    });
    loadedImages(year, 2, 'the index of 2024');
    assert.deepEqual(await axeViolations(page), [], 'the index of 2024');

    await follow(page, entry('Harbour at dawn'));
    await follow(page, '#cell-1 a:visible');
    const album = await seen();
    assert.deepEqual({ heading: album.heading, trail: album.trail }, {
      heading: 'Harbour at dawn', trail: ['Home', '2024', 'Harbour at dawn'],
    });
    // Three thumbnails and the large image of the second photo.
    loadedImages(album, 4, 'the album two levels down');
    assert.match(await page.locator('#photo > img:visible').getAttribute('src'), /^\/photos\/2024\/Harbour\/02\.jpg$/);
    // Its photos as one zip, served where the page links it.
    const zip = await page.locator('a[download]').getAttribute('href');
    assert.equal(zip, '/originals/2024/Harbour/Harbour.zip');
    assert.equal((await page.request.get(new URL(zip, page.url()).href)).status(), 200);
    assert.deepEqual(await axeViolations(page), [], 'the album two levels down');
    await page.screenshot({ path: path.join(outDir, 'collection-album.png'), fullPage: true });

    // Up one level by the link up, then to the top by the trail.
    await follow(page, 'a[rel=up]');
    assert.equal((await seen()).heading, '2024');
    await follow(page, page.locator('.trail li a', { hasText: 'Home' }));
    const back = await seen();
    assert.deepEqual(back.names, ['Photos', '2023', '2024']);
    loadedImages(back, 3, 'the top index again');
    assert.match(page.url(), /\?control=gallery\.ctl&base=0&length=20$/);
  });

  it('answers a link to an album that is gone with the collection\'s own error page, which leads home', { skip: !tool && 'the gallery program was not built' }, async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    const small = await phone.newPage();
    const response = await small.goto(`${collectionServer.origin}${script}?control=2024/Renamed/gallery.ctl&base=0&length=20`, { waitUntil: 'load', timeout: pageWithin });
    assert.equal(response.status(), 404);
    const shown = await small.evaluate(() => ({
      viewport: document.querySelector('meta[name=viewport]')?.content,
      heading: document.querySelector('h1').textContent,
      result: document.querySelector('.result').textContent,
      fits: document.documentElement.scrollWidth <= window.innerWidth,
    }));
    assert.deepEqual(shown, { viewport: 'width=device-width, initial-scale=1', heading: 'This gallery page is not available', result: '(0) INI file not found.', fits: true });
    assert.deepEqual(await axeViolations(small), [], 'the error page of an album that is gone');
    await small.screenshot({ path: '/tmp/viewer-shots/phone-album-gone.png' });
    await follow(small, small.getByRole('link', { name: 'Go to the home page' }));
    assert.equal(await small.locator('h1').textContent(), 'Example collection');
    await phone.close();
  });

  it('spaces the trail alike on an album\'s page and on an index', { skip: !tool && 'the gallery program was not built' }, async () => {
    // From the end of one step's text to the start of the next one's.
    const spacing = () => page.evaluate(() => {
      const texts = [...document.querySelectorAll('.trail li')].map((li) => {
        const range = document.createRange();
        range.selectNodeContents(li.querySelector('a') ?? li);
        return range.getBoundingClientRect();
      });
      return texts.slice(1).map((r, i) => Math.round(r.left - texts[i].right));
    });
    await visit(page, `${collectionServer.origin}${script}?control=2024/gallery.ctl&base=0&length=20`);
    const index = await spacing();
    await visit(page, `${collectionServer.origin}${script}?control=2024/Harbour/gallery.ctl&base=0&length=20`);
    const album = await spacing();
    assert.equal(index.length, 1);
    assert.deepEqual(album.slice(0, 1), index, `the album's trail ${album}, the index's ${index}`);
    assert.ok(album.every((gap) => gap === index[0]), `every step alike: ${album}`);
  });

  it('plays a selected clip, and fetches no clip for a page that does not play one', { skip: (!tool && 'the gallery program was not built') || (!ffmpeg && 'ffmpeg is not installed') }, async () => {
    const clipUrl = (selected) => `${clipServer.origin}${script}?control=gallery.ctl&base=0&length=5&selected=${selected}`;
    const fetched = [];
    const note = (request) => fetched.push(new URL(request.url()).pathname);
    page.on('request', note);
    try {
      // A photo selected: no video shows, and the hidden clip's cell fetches
      // nothing but its thumbnail in the grid: no poster, no video.
      await visit(page, clipUrl(0));
      const photoPage = await page.evaluate(() => ({
        shown: [...document.querySelectorAll('video')].filter((v) => v.getClientRects().length > 0).length,
        large: getComputedStyle(document.querySelector('#p0')).display,
      }));
      assert.deepEqual(photoPage, { shown: 0, large: 'block' });
      assert.deepEqual(fetched.filter((p) => p.includes('clip.mp4') && p !== '/thumbs/clip.mp4.jpg'), [],
        'a page with a photo selected fetches nothing of the clip');

      // The clip selected: its video stands in place of the picture, with
      // the clip's own picture as the poster (the script puts it in place of
      // the thumbnail that hidden players keep), and nothing of the clip but
      // that picture comes before it is played.
      fetched.length = 0;
      await visit(page, clipUrl(2));
      const clipPage = await page.evaluate(() => {
        const shown = [...document.querySelectorAll('video')].filter((v) => v.getClientRects().length > 0);
        return {
          shown: shown.map((v) => ({ next: v.previousElementSibling.id, src: new URL(v.src).pathname, poster: new URL(v.poster).pathname })),
          large: getComputedStyle(document.querySelector('#p2')).display,
        };
      });
      // The player covers the clip's picture, which gives it the clip's shape.
      assert.deepEqual(clipPage, {
        shown: [{ next: 'p2', src: '/photos/clip.mp4', poster: '/photos/clip.mp4.jpg' }],
        large: 'block',
      });
      for (let waited = 0; !fetched.includes('/photos/clip.mp4.jpg') && waited < 5000; waited += 50) await delay(50);
      assert.deepEqual(fetched.filter((p) => (p.endsWith('.mp4') || p.endsWith('.mp4.jpg')) && p !== '/thumbs/clip.mp4.jpg'), ['/photos/clip.mp4.jpg'],
        'preload="none": nothing of the clip before play but its picture as the poster');
      assert.deepEqual(await axeViolations(page), [], 'a page with a clip selected');
      await page.screenshot({ path: path.join(outDir, 'clip-selected.png'), fullPage: true });

      // Played (muted, as a page may start it without a gesture), its time runs.
      await page.evaluate(() => {
        const video = document.querySelector('#p2+video');
        video.muted = true;
        return video.play();
      });
      await page.waitForFunction(() => document.querySelector('#p2+video').currentTime > 0.5, null, { timeout: 10000 });
      assert.ok(fetched.includes('/photos/clip.mp4'), 'the web copy is fetched once played');
      assert.deepEqual(fetched.filter((p) => p.endsWith('.mp4') && p !== '/photos/clip.mp4'), [], 'no other cell fetches its clip');
    } finally {
      page.off('request', note);
    }
  });

  it('saves a screenshot of a page with a selected photo', async () => {
    await visit(page, pageUrl(0, 1));
    const file = path.join(outDir, 'gallery.png');
    await page.screenshot({ path: file, fullPage: true });
    const png = fs.readFileSync(file);
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.equal(png.readUInt32BE(16), 1280, 'a full page at the viewport width');
    assert.ok(png.readUInt32BE(20) >= 900, 'at least a screen high');
  });
});

// A photo-like picture: smooth colour across it with a little grain, which
// compresses as photos do, unlike a flat swatch or pure noise.
function drawPhotoPng(width, height, seed) {
  let state = seed;
  const grain = () => {
    state = (state * 1103515245 + 12345) & 0x7fffffff;
    return (state >> 16) % 17 - 8;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const i = 1 + x * 3;
      row[i] = Math.max(0, Math.min(255, ((x * 255) / width + seed * 40) % 256 + grain()));
      row[i + 1] = Math.max(0, Math.min(255, (y * 255) / height + grain()));
      row[i + 2] = Math.max(0, Math.min(255, 128 + 100 * Math.sin((x + y * seed) / 180) + grain()));
    }
    rows.push(row);
  }
  const chunk = pngChunk;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows), { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
}

// What the browser makes of `sizes` on this screen: the length of its first
// entry whose media condition holds, measured as a CSS width.
function resolvedSizes(page, selector) {
  return page.evaluate((selector) => {
    const img = [...document.querySelectorAll(selector)].find((el) => el.getClientRects().length > 0);
    const entries = [];
    let depth = 0;
    let start = 0;
    const text = img.getAttribute('sizes');
    for (let i = 0; i <= text.length; i++) {
      if (text[i] === '(') depth++;
      if (text[i] === ')') depth--;
      if (i === text.length || (text[i] === ',' && depth === 0)) {
        entries.push(text.slice(start, i).trim());
        start = i + 1;
      }
    }
    const length = entries.map((entry) => {
      const m = entry.match(/^(\([^]*?\))\s+(.*)$/);
      return m ? (matchMedia(m[1]).matches ? m[2] : null) : entry;
    }).find((l) => l !== null);
    const probe = document.createElement('div');
    probe.style.cssText = `position:absolute;width:${length}`;
    document.body.append(probe);
    const resolved = probe.getBoundingClientRect().width;
    probe.remove();
    const widths = img.srcset.split(',').map((c) => c.trim().split(/\s+/)).map(([url, w]) => ({ url: new URL(url, location.href).href, w: parseInt(w, 10) }));
    return { resolved, shown: img.getBoundingClientRect().width, currentSrc: img.currentSrc, widths, dpr: devicePixelRatio };
  }, selector);
}

describe('the viewer of a made gallery', { skip: !tool && 'the gallery program was not built' }, () => {
  let browser;
  let viewer; // the theme with the viewer
  let baseline; // the same photos with the theme before it
  let twenty; // twenty of them, a page of the default length
  const shots = '/tmp/viewer-shots';
  const screens = [
    { name: '390×844 ×1', viewport: { width: 390, height: 844 }, deviceScaleFactor: 1, isMobile: true, hasTouch: true },
    { name: '390×844 ×3', viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
    { name: '1280×900 ×1', viewport: { width: 1280, height: 900 }, deviceScaleFactor: 1 },
  ];

  before(async () => {
    // Seven photos as large as the widest copy, JPEG as cameras write them
    // (drawn, then made JPEG by a first run): two pages of five.
    const drawn = {};
    for (let n = 1; n <= 7; n++) drawn[`0${n}.png`] = drawPhotoPng(2400, 1800, n);
    const first = makeGallery(tool, path.join(outDir, 'viewer-drawn'), drawn, ['--flat']);
    const files = Object.fromEntries(Object.keys(drawn).map((name) => [name.replace('.png', '.jpg'), { from: path.join(first.out, 'photos', '~2400', `${name}.jpg`) }]));
    const dir = path.join(outDir, 'viewer-photos');
    const made = makeGallery(tool, dir, files, ['--order', 'name', '--per-page', '5']);
    const old = path.join(outDir, 'viewer-baseline');
    fs.rmSync(old, { recursive: true, force: true });
    runWithin(tool, ['make', made.input, '--out', old, '--order', 'name', '--per-page', '5',
      '--theme', path.join(process.env.GALLERY_SOURCE_DIR, 'tests', 'web', 'baseline-theme')]);
    const serve = (from, work, pageLength) => startGalleryServer('lighttpd', {
      cgi: process.env.GALLERY_CGI, sourceDir: process.env.GALLERY_SOURCE_DIR, workDir: path.join(outDir, work), galleryFrom: from, pageLength,
    });
    viewer = await serve(made.out, 'viewer-served', 5);
    baseline = await serve(old, 'viewer-baseline-served', 5);
    const drawnTwice = Object.fromEntries(Array.from({ length: 20 }, (_, n) => [`${String(n + 1).padStart(2, '0')}.jpg`, files[`0${(n % 7) + 1}.jpg`]]));
    twenty = await serve(makeGallery(tool, path.join(outDir, 'viewer-twenty'), drawnTwice, ['--order', 'name']).out, 'viewer-twenty-served', 20);
    browser = await launchChromium();
    fs.mkdirSync(shots, { recursive: true });
  });

  after(async () => {
    await endAll([() => closeBrowser(browser), () => viewer?.stop(), () => baseline?.stop(), () => twenty?.stop()]);
  });

  const at = (server, base, selected) => `${server.origin}${script}?control=gallery.ctl&base=${base}&length=5${selected === undefined ? '' : `&selected=${selected}`}`;
  const where = (page) => {
    const url = new URL(page.url());
    return `${url.searchParams.get('base')}/${url.searchParams.get('selected')}`;
  };

  // Every byte a first visit fetches, in a browser that has nothing cached:
  // the page, its script, every picture, the picture fetched ahead too.
  async function bytesOfVisit(options, url) {
    const context = await browser.newContext(options);
    const page = await context.newPage();
    const requests = [];
    page.on('requestfinished', (request) => requests.push(request));
    await visit(page, url);
    await page.waitForLoadState('networkidle');
    let total = 0;
    for (const request of requests) {
      const sizes = await request.sizes();
      total += sizes.responseBodySize + sizes.responseHeadersSize;
    }
    await context.close();
    return { total, requests: requests.length, urls: requests.map((r) => decodeURIComponent(new URL(r.url()).pathname + new URL(r.url()).search)) };
  }

  it('picks the width each screen shows, and fetches fewer bytes than the theme before it', async () => {
    const figures = [];
    for (const screen of screens) {
      const { name, ...options } = screen;
      const context = await browser.newContext(options);
      const page = await context.newPage();
      await visit(page, at(viewer, 0, 1));
      const chosen = await resolvedSizes(page, '#photo > img');
      // The browser picks by sizes: the width the layout gives a landscape
      // photo, of which a short screen shows it a little less.
      const target = chosen.resolved * chosen.dpr;
      const nearest = [...new Set(chosen.widths.map((c) => c.w))].sort((a, b) => Math.abs(a - target) - Math.abs(b - target)).slice(0, 2);
      const picked = chosen.widths.find((c) => c.url === chosen.currentSrc);
      await context.close();
      const bytes = await bytesOfVisit(options, at(viewer, 0, 1));
      const before = await bytesOfVisit(options, at(baseline, 0, 1));
      const fewer = 1 - bytes.total / before.total;
      console.log(`viewer ${name}: sizes ${chosen.resolved.toFixed(1)} px, shown ${chosen.shown.toFixed(1)} px, ` +
        `needs ${target.toFixed(0)} px, picked ${picked?.w}w (nearest ${nearest.join('w, ')}w); ` +
        `first page with a photo selected: ${bytes.total} bytes in ${bytes.requests} requests, ` +
        `the theme before: ${before.total} bytes in ${before.requests}, ` +
        `${Math.abs(fewer * 100).toFixed(1)} % ${fewer >= 0 ? 'fewer' : 'more'}`);
      figures.push({ name, fewer });
      assert.ok(chosen.shown <= chosen.resolved + 1 && chosen.shown >= 0.9 * chosen.resolved, `${name}: sizes ${chosen.resolved} against ${chosen.shown} shown`);
      assert.ok(picked && nearest.includes(picked.w), `${name}: ${chosen.currentSrc} is one of ${nearest}`);
      // The next photo's picture in the same width is fetched ahead; no other page is.
      const folder = new URL(chosen.currentSrc).pathname.replace(/02\.jpg$/, '');
      assert.ok(bytes.urls.includes(`${folder}03.jpg`), `${name}: ${folder}03.jpg fetched ahead: ${bytes.urls}`);
      assert.equal(bytes.urls.filter((u) => u.startsWith(script)).length, 1, `${name}: one page fetched: ${bytes.urls}`);
    }
    assert.ok(figures[0].fewer >= 0.4, `at 390×844 ×1, ${(figures[0].fewer * 100).toFixed(1)} % fewer bytes`);
    // From the last photo of a page, the next page's first photo, not the next page.
    const last = await bytesOfVisit(screens[0], at(viewer, 0, 4));
    assert.ok(last.urls.includes('/photos/~800/06.jpg'), last.urls.join(' '));
    assert.equal(last.urls.filter((u) => u.startsWith(script)).length, 1, last.urls.join(' '));
  });

  // Counted in two parts: the page, its HTML and CSS, by the photos it
  // holds; and the script apart, as the tool writes it.
  it('keeps a page\'s HTML and CSS within 6 KB and 0.6 KB a photo, and its script within 3 KB', async () => {
    const pages = [
      { what: 'a page of 5', url: at(viewer, 0), photos: 5, status: 'Photos 1–5 of 7' },
      { what: 'a page of the default 20', url: `${twenty.origin}${script}?control=gallery.ctl&base=0&length=20`, photos: 20, status: 'Photos 1–20 of 20' },
    ];
    for (const { what, url, photos, status } of pages) {
      const { body } = await get(url);
      assert.ok(body.includes(`<b>${status}</b>`), `${what}: ${status}`);
      const html = Buffer.byteLength(body);
      const limit = 6 * 1024 + 0.6 * 1024 * photos;
      console.log(`viewer: ${what} is ${html} bytes of HTML and CSS (limit ${limit})`);
      assert.ok(html <= limit, `${what}: ${html} bytes of HTML and CSS, over ${limit}`);
    }
    const js = Buffer.byteLength((await get(`${viewer.origin}/photos/viewer.js`)).body);
    const scriptLimit = 3 * 1024;
    console.log(`viewer: the script is ${js} bytes (limit ${scriptLimit})`);
    assert.ok(js <= scriptLimit, `the script: ${js} bytes, over ${scriptLimit}`);
  });

  it('moves by keys and swipes across the page ends, and leaves full screen by Escape', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    const page = await context.newPage();
    // The navigation requests that failed: one that another navigation
    // cancelled fails as net::ERR_ABORTED.
    const failed = [];
    page.on('requestfailed', (request) => request.isNavigationRequest() && failed.push(`${request.url()}: ${request.failure()?.errorText}`));
    // A move is one navigation to the photo it names, pushed on the history:
    // wait for that page, and see that no other navigation started.
    const move = async (what, to, act) => {
      const length = await page.evaluate(() => history.length);
      const failedBefore = failed.length;
      await within(`${what}: page ${to} to load`, Promise.all([
        page.waitForURL((url) => `${url.searchParams.get('base')}/${url.searchParams.get('selected')}` === to, { waitUntil: 'load', timeout: pageWithin }),
        act(),
      ]));
      await settle(page);
      const arrived = await page.evaluate(() => ({ history: history.length, by: performance.getEntriesByType('navigation')[0].type }));
      assert.deepEqual({ ...arrived, failed: failed.slice(failedBefore) }, { history: length + 1, by: 'navigate', failed: [] },
        `${what}: one navigation to ${to}, a new entry in the history`);
    };
    const key = (name, to) => move(name, to, () => page.keyboard.press(name));
    await visit(page, at(viewer, 0, 4));
    await key('ArrowRight', '5/0');
    assert.equal(where(page), '5/0', 'Right from the last photo of a page: the next page\'s first');
    await key('ArrowLeft', '0/4');
    assert.equal(where(page), '0/4', 'and Left back');

    // A swipe to the left is Right; to the right, Left.
    const cdp = await context.newCDPSession(page);
    const drag = async (from, to) => {
      const point = (x) => [{ x, y: 400 }];
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point(from) });
      for (let step = 1; step <= 5; step++)
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: point(from + ((to - from) * step) / 5) });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    };
    const swipe = (from, to, place) => move(`a swipe from ${from} to ${to}`, place, () => drag(from, to));
    await swipe(300, 80, '5/0');
    assert.equal(where(page), '5/0', 'a swipe to the left from the last photo of a page');
    // The page before this one in the history is 0/4 too: a browser that
    // took the swipe as its own back would race the viewer's move there.
    await swipe(80, 300, '0/4');
    assert.equal(where(page), '0/4', 'a swipe to the right');

    // No key is taken from a form field, such as another script may add.
    await page.evaluate(() => document.querySelector('header').append(Object.assign(document.createElement('input'), { id: 'field', title: 'field' })));
    await page.focus('#field');
    await page.keyboard.press('ArrowRight');
    await page.waitForTimeout(300);
    assert.equal(where(page), '0/4', 'Right in the field moves nothing');

    // Full screen: the photo alone, the arrows still move, Escape leaves it.
    await page.click('button.fs');
    const fullState = () => page.evaluate(() => ({
      full: document.documentElement.classList.contains('full'),
      api: document.fullscreenElement !== null,
      shown: [...document.querySelectorAll('body *')].filter((el) => el.getClientRects().length > 0 && !el.closest('#photo') && !el.querySelector('#photo')).map((el) => el.outerHTML.slice(0, 60)),
    }));
    const inFull = await fullState();
    assert.ok(inFull.full, 'full screen');
    assert.deepEqual(inFull.shown, [], 'nothing but the photo and its button');
    assert.deepEqual(await axeViolations(page), [], 'the full-screen view');
    await page.screenshot({ path: path.join(shots, 'phone-full-screen.png') });
    await key('ArrowRight', '5/0');
    assert.equal(where(page), '5/0');
    assert.ok((await fullState()).full, 'the next photo is shown on the whole screen too');
    await page.keyboard.press('Escape');
    await within('Escape to leave full screen', page.waitForFunction(
      () => !document.documentElement.classList.contains('full') && document.fullscreenElement === null, null, { timeout: pageWithin }));
    assert.ok(await page.locator('.pages').isVisible(), 'the page is back');

    // A swipe that the viewer has no move for, to the right on the first
    // photo, moves nothing, with a page before it in the history: the
    // browser does not take it as its own back. Such a navigation starts as
    // the touch ends; a second is more than it needs.
    await visit(page, at(viewer, 0, 0));
    const started = [];
    const onRequest = (request) => request.isNavigationRequest() && started.push(request.url());
    const onNavigated = (frame) => frame === page.mainFrame() && started.push(frame.url());
    page.on('request', onRequest);
    page.on('framenavigated', onNavigated);
    await drag(80, 300);
    await page.waitForTimeout(1000);
    page.off('request', onRequest);
    page.off('framenavigated', onNavigated);
    assert.deepEqual({ at: where(page), started }, { at: '0/0', started: [] }, 'a swipe to the right on the first photo');
    await context.close();
  });

  it('works by its links alone without JavaScript, where keys change nothing', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, javaScriptEnabled: false });
    const page = await context.newPage();
    await visit(page, at(viewer, 0, 4));
    assert.equal(await page.locator('button.fs').count(), 0, 'no full-screen button without the script');
    await page.keyboard.press('ArrowRight');
    await page.waitForTimeout(300);
    assert.equal(where(page), '0/4', 'Right changes nothing');
    await follow(page, page.locator('#photo nav a:last-child:visible'));
    assert.equal(where(page), '5/0', 'the next photo link leads to the next page\'s first');
    await follow(page, page.locator('#photo nav a:not(:last-child):visible'));
    assert.equal(where(page), '0/4');
    await follow(page, '#cell-2 a');
    assert.equal(where(page), '0/2');
    await context.close();
  });

  it('has no accessibility violations on the first page, a selected photo and an error page, and shows them on a phone and a desktop', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    for (const [what, url] of [['first page', `${viewer.origin}/`], ['selected photo', at(viewer, 5, 1)], ['error page', at(viewer, 12)]]) {
      await visit(page, url);
      assert.deepEqual(await axeViolations(page), [], what);
    }
    await visit(page, at(viewer, 0, 2));
    await page.click('button.fs');
    await page.waitForFunction(() => document.documentElement.classList.contains('full'));
    await page.screenshot({ path: path.join(shots, 'desktop-full-screen.png') });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.documentElement.classList.contains('full'));
    await context.close();
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    const small = await phone.newPage();
    await visit(small, at(viewer, 0, 1));
    await small.screenshot({ path: path.join(shots, 'phone.png'), fullPage: true });
    await phone.close();
    const desktop = await browser.newContext({ viewport: { width: 1280, height: 900 }, colorScheme: 'dark' });
    const dark = await desktop.newPage();
    await visit(dark, at(viewer, 0, 1));
    assert.deepEqual(await axeViolations(dark), [], 'a selected photo in dark mode');
    await dark.screenshot({ path: path.join(shots, 'desktop-dark.png') });
    await desktop.close();
  });
});

// The viewer as a visitor meets it on a phone and on a desktop: a tap on a
// thumbnail, clips of either shape, the links between many pages, the
// slideshow, full screen, and a link to an album that is gone.
describe('the viewer on a phone and a desktop', { skip: !tool && 'the gallery program was not built' }, () => {
  let browser;
  let short; // seven photos, five a page: two pages
  let long; // 95 photos, five a page: more pages than have a number each
  let clips = null; // a photo, a portrait and a landscape clip, a photo
  const shots = '/tmp/viewer-shots';
  const phone = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true };
  const desktop = { viewport: { width: 1280, height: 900 } };
  const serve = (from, work, pageLength) => startGalleryServer('lighttpd', {
    cgi: process.env.GALLERY_CGI, sourceDir: process.env.GALLERY_SOURCE_DIR, workDir: path.join(outDir, work), galleryFrom: from, pageLength,
  });
  const at = (server, base, selected) => `${server.origin}${script}?control=gallery.ctl&base=${base}&length=5${selected === undefined ? '' : `&selected=${selected}`}`;
  const where = (page) => {
    const url = new URL(page.url());
    return `${url.searchParams.get('base')}/${url.searchParams.get('selected')}`;
  };
  // A clip of two seconds that ffmpeg draws, width × height.
  const drawClip = (file, width, height) => runWithin(ffmpeg, ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
    `testsrc=size=${width}x${height}:rate=25:duration=2`, '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', file]);

  before(async () => {
    const photo = (n) => drawPng(320, 240, [40 + (n * 37) % 200, 90, 60], [30, (n * 53) % 220, 200]);
    const seven = Object.fromEntries(Array.from({ length: 7 }, (_, n) => [`0${n + 1}.png`, photo(n)]));
    short = await serve(makeGallery(tool, path.join(outDir, 'phone-short'), seven, ['--order', 'name', '--per-page', '5']).out, 'phone-short-served', 5);
    const many = Object.fromEntries(Array.from({ length: 95 }, (_, n) => [`${String(n + 1).padStart(3, '0')}.png`, photo(n)]));
    long = await serve(makeGallery(tool, path.join(outDir, 'phone-long'), many, ['--order', 'name', '--per-page', '5']).out, 'phone-long-served', 5);
    if (ffmpeg) {
      const dir = path.join(outDir, 'phone-clips-drawn');
      fs.mkdirSync(dir, { recursive: true });
      drawClip(path.join(dir, 'portrait.mp4'), 360, 640);
      drawClip(path.join(dir, 'landscape.mp4'), 640, 360);
      clips = await serve(makeGallery(tool, path.join(outDir, 'phone-clips'), {
        'a.png': photo(1), 'b portrait.mp4': { from: path.join(dir, 'portrait.mp4') },
        'c landscape.mp4': { from: path.join(dir, 'landscape.mp4') }, 'd.png': photo(2),
      }, ['--order', 'name', '--per-page', '5']).out, 'phone-clips-served', 5);
    }
    browser = await launchChromium();
    fs.mkdirSync(shots, { recursive: true });
  });

  after(async () => {
    await endAll([() => closeBrowser(browser), () => short?.stop(), () => long?.stop(), () => clips?.stop()]);
  });

  // The large picture's box in the viewport, and how far the page scrolled.
  const largeBox = (page) => page.evaluate(() => {
    const img = [...document.querySelectorAll('#photo > img')].find((el) => el.getClientRects().length > 0);
    const r = img.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, width: r.width, height: r.height, scrollY: window.scrollY, src: img.getAttribute('src') };
  });

  it('shows the photo a tap selects at the top of a phone, with the script and without, and in view on a desktop', async () => {
    for (const [name, options] of [['phone', phone], ['phone without JavaScript', { ...phone, javaScriptEnabled: false }], ['desktop', desktop]]) {
      const context = await browser.newContext(options);
      const page = await context.newPage();
      await visit(page, at(short, 0));
      const cell = page.locator('#cell-3 a');
      await follow(page, { click: () => (options.hasTouch ? cell.tap() : cell.click()) });
      assert.equal(where(page), '0/3', name);
      const box = await largeBox(page);
      const { width, height } = options.viewport;
      assert.match(box.src, /04\.png\.jpg$/, `${name}: the fourth photo`);
      if (width < 640) {
        assert.ok(box.top >= 0 && box.top <= 0.2 * height, `${name}: the picture's top at ${box.top} of ${height}`);
        assert.ok(box.width >= 0.9 * width, `${name}: the picture ${box.width} wide of ${width}`);
        // The grid below it, one scroll away.
        const grid = await page.locator('.grid').boundingBox();
        assert.ok(grid.y >= box.bottom, `${name}: the grid below the photo`);
      } else {
        assert.deepEqual({ scrollY: box.scrollY, inView: box.top >= 0 && box.bottom <= height }, { scrollY: 0, inView: true }, name);
      }
      if (name === 'phone') await page.screenshot({ path: path.join(shots, 'phone-after-tap.png') });
      await context.close();
    }
  });

  it('gives a clip\'s player the shape of the clip, the same box before and after it plays', { skip: !ffmpeg && 'ffmpeg is not installed' }, async () => {
    for (const [name, options] of [['phone', phone], ['desktop', desktop]]) {
      const context = await browser.newContext(options);
      const page = await context.newPage();
      for (const [selected, ratio, shape] of [[1, 9 / 16, 'portrait'], [2, 16 / 9, 'landscape']]) {
        await visit(page, at(clips, 0, selected));
        const measure = () => page.evaluate(() => {
          const video = [...document.querySelectorAll('#photo video')].find((el) => el.getClientRects().length > 0);
          const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); };
          return { video: box(video), picture: box(video.previousElementSibling), links: [...document.querySelectorAll(`#pn-${new URL(location.href).searchParams.get('selected')} a`)].filter((a) => a.getClientRects().length > 0).map((a) => a.textContent) };
        });
        const before = await measure();
        const [, , w, h] = before.video;
        const { width, height } = options.viewport;
        assert.ok(Math.abs(w / h / ratio - 1) <= 0.02, `${name}, ${shape}: the player ${w} × ${h}`);
        assert.deepEqual(before.picture, before.video, `${name}, ${shape}: the player covers the clip's picture`);
        if (shape === 'portrait') assert.ok(h >= 0.6 * height, `${name}: a portrait clip takes the screen's height: ${h} of ${height}`);
        else assert.ok(w >= Math.min(0.9 * width, 852 - 1), `${name}: a landscape clip takes the width: ${w} of ${width}`);
        assert.deepEqual(before.links, ['Previous', 'Next'], `${name}, ${shape}: a clip's neighbours`);
        await page.evaluate(() => {
          const video = [...document.querySelectorAll('#photo video')].find((el) => el.getClientRects().length > 0);
          video.muted = true;
          return video.play();
        });
        await page.waitForFunction(() => [...document.querySelectorAll('#photo video')].some((v) => v.currentTime > 0.3), null, { timeout: 10000 });
        assert.deepEqual((await measure()).video, before.video, `${name}, ${shape}: nothing moves as the clip plays`);
        if (name === 'phone') await page.screenshot({ path: path.join(shots, `phone-${shape}-clip.png`) });
      }
      await context.close();
    }
  });

  // What the page's links between pages show: their texts, which one is
  // marked, and which of First, Previous, Next and Last lead elsewhere.
  const pageLinks = (page) => page.evaluate(() => {
    const nav = document.querySelector('.pages');
    const links = [...nav.querySelectorAll('a')];
    return {
      numbers: links.filter((a) => /^\d+$/.test(a.textContent)).map((a) => a.textContent),
      marked: links.filter((a) => !a.matches('.step') && getComputedStyle(a).backgroundColor === 'rgb(138, 90, 0)').map((a) => a.textContent),
      steps: links.filter((a) => a.matches('.step') && getComputedStyle(a).visibility === 'visible').map((a) => a.textContent),
      index: links.filter((a) => a.matches('.all')).map((a) => a.textContent),
      status: document.querySelector('header b').textContent,
    };
  });

  it('links the pages of a long album by number around the page shown, and by an index of its pages without JavaScript', async () => {
    const all = ['First page', 'Previous page', 'Next page', 'Last page'];
    const context = await browser.newContext(phone);
    const page = await context.newPage();
    const cases = [
      { base: 0, numbers: ['1', '2', '3', '4'], marked: ['1'], steps: ['Next page', 'Last page'], status: 'Photos 1–5 of 95' },
      { base: 45, numbers: ['7', '8', '9', '10', '11', '12', '13'], marked: ['10'], steps: all, status: 'Photos 46–50 of 95' },
      { base: 90, numbers: ['16', '17', '18', '19'], marked: ['19'], steps: ['First page', 'Previous page'], status: 'Photos 91–95 of 95' },
      // An old link between two pages: no number is its own, and those on either side stand around it.
      { base: 47, numbers: ['7', '8', '9', '10', '11', '12', '13', '14'], marked: [], steps: all, status: 'Photos 48–52 of 95' },
    ];
    for (const { base, ...expected } of cases) {
      await visit(page, at(long, base));
      assert.deepEqual(await pageLinks(page), { ...expected, index: ['All 19 pages'] }, `base ${base}`);
    }
    await visit(page, at(long, 45));
    await follow(page, page.getByRole('link', { name: '12', exact: true }));
    assert.equal(where(page), '55/null');
    assert.deepEqual(await axeViolations(page), [], 'a page of a long album');
    await page.screenshot({ path: path.join(shots, 'phone-long-album.png'), fullPage: true });
    await follow(page, 'a[rel=prev]');
    assert.equal(where(page), '50/null');
    await visit(page, `${long.origin}${script}?control=gallery-pages.ctl&base=0&length=5`);
    assert.deepEqual(await axeViolations(page), [], 'the index of the pages');
    await context.close();

    // Without the script: no numbers, and the index of the pages leads to each.
    const plain = await browser.newContext({ ...desktop, javaScriptEnabled: false });
    const off = await plain.newPage();
    await visit(off, at(long, 45));
    assert.deepEqual(await pageLinks(off), { numbers: [], marked: [], steps: all, index: ['All 19 pages'], status: 'Photos 46–50 of 95' });
    await follow(off, '.pages .all');
    const index = () => off.evaluate(() => ({
      status: document.querySelector('.status').textContent,
      names: [...document.querySelectorAll('.cell')].filter((c) => getComputedStyle(c).display !== 'none').map((c) => c.querySelector('.name').textContent),
    }));
    assert.deepEqual(await index(), { status: 'Pages 1–5 of 19', names: ['Page 1', 'Page 2', 'Page 3', 'Page 4', 'Page 5'] });
    await follow(off, 'a[rel=next]');
    await follow(off, off.locator('.cell a', { hasText: 'Page 7' }));
    assert.equal(where(off), '30/null');
    // A short album numbers its pages itself, the script or not.
    await visit(off, at(short, 5));
    assert.deepEqual(await pageLinks(off), { numbers: ['1', '2'], marked: ['2'], steps: ['First page', 'Previous page'], index: [], status: 'Photos 6–7 of 7' });
    await plain.close();
  });

  it('steps through the photos in a slideshow, across the page\'s end and a clip, until a key stops it', async () => {
    const context = await browser.newContext({ ...desktop, reducedMotion: 'reduce' });
    await context.clock.install();
    const page = await context.newPage();
    const load = (url) => within(`${url} to load`, page.goto(url, { waitUntil: 'load', timeout: pageWithin }));
    // One step of the slideshow's clock, and the page it leads to.
    const step = async (to) => {
      await Promise.all([page.waitForURL((url) => `${url.searchParams.get('base')}/${url.searchParams.get('selected')}` === to, { waitUntil: 'load', timeout: pageWithin }),
        page.clock.runFor(5000)]);
    };
    const state = () => page.evaluate(() => ({ button: document.querySelector('button.play').textContent, full: document.documentElement.matches('.full'),
      fade: getComputedStyle([...document.querySelectorAll('#photo > img')].find((el) => el.getClientRects().length > 0)).animationName }));
    await load(at(short, 0, 2));
    assert.equal((await state()).button, 'Slideshow', 'a visit opens without a slideshow');
    await page.click('button.play');
    for (const to of ['0/3', '0/4', '5/0']) {
      await step(to);
      assert.deepEqual(await state(), { button: 'Stop slideshow', full: false, fade: 'none' }, `playing on at ${to}, without a fade for reduced motion`);
    }
    await page.keyboard.press('k');
    assert.equal((await state()).button, 'Slideshow', 'a key stops it');
    await page.clock.runFor(12000);
    assert.equal(where(page), '5/0', 'and it moves no further');
    // A later visit opens without it.
    await load(at(short, 0, 0));
    await page.clock.runFor(6000);
    assert.deepEqual({ at: where(page), button: (await state()).button }, { at: '0/0', button: 'Slideshow' });

    if (clips) {
      // A clip plays muted to its end before the next; one that cannot play
      // shows its picture for as long as a photo.
      await page.route('**/photos/b%20portrait.mp4', (route) => route.abort());
      await load(at(clips, 0, 0));
      const shownVideo = () => [...document.querySelectorAll('#photo video')].find((el) => el.getClientRects().length > 0);
      await page.click('button.play');
      await step('0/1');
      await within('the portrait clip to fail', page.waitForFunction(`(${shownVideo})().error !== null`, null, { timeout: pageWithin, polling: 100 }));
      await step('0/2');
      await within('the landscape clip to play, muted', page.waitForFunction(`(() => { const v = (${shownVideo})(); return v.muted && v.currentTime > 0; })()`,
        null, { timeout: pageWithin, polling: 100 }));
      await within('the clip to end and the next photo to open', page.waitForURL((url) => url.searchParams.get('selected') === '3', { waitUntil: 'load', timeout: pageWithin }));
      // The last one: the slideshow ends there.
      await page.clock.runFor(6000);
      assert.deepEqual({ at: where(page), button: (await state()).button }, { at: '0/3', button: 'Slideshow' });
    }
    await context.close();
  });

  it('keeps full screen for the moves made in it, and opens later pages as usual', async () => {
    const context = await browser.newContext(phone);
    const page = await context.newPage();
    const full = () => page.evaluate(() => document.documentElement.matches('.full'));
    const key = async (name, to) => {
      await Promise.all([page.waitForURL((url) => `${url.searchParams.get('base')}/${url.searchParams.get('selected')}` === to, { waitUntil: 'load', timeout: pageWithin }), page.keyboard.press(name)]);
      await settle(page);
    };
    await visit(page, at(short, 0, 3));
    // The large view keeps the browser's own sideways swipe from firing.
    assert.deepEqual(await page.evaluate(() => {
      const style = getComputedStyle(document.getElementById('photo'));
      return [style.overscrollBehaviorX, style.touchAction.split(' ')[0]];
    }), ['none', 'pan-y']);
    await page.click('button.fs');
    await key('ArrowRight', '0/4');
    assert.equal(await full(), true, 'a move made in full screen stays in it');
    await page.click('button.fs');
    assert.equal(await full(), false, 'the button leaves it');
    await key('ArrowRight', '5/0');
    assert.equal(await full(), false, 'the next page opens as usual');
    await page.click('button.fs');
    await page.keyboard.press('Escape');
    await within('Escape to leave full screen', page.waitForFunction(() => !document.documentElement.matches('.full'), null, { timeout: pageWithin }));
    await key('ArrowLeft', '0/4');
    assert.equal(await full(), false, 'after Escape too');
    // Full screen and then a visit of another kind: it opens as usual.
    await page.click('button.fs');
    await visit(page, at(short, 0, 1));
    assert.equal(await full(), false, 'a later visit');
    await context.close();
  });
});

// An album's page made with each language of the default theme: its words,
// its lang and the script's buttons in the language, and nothing for axe to
// find (the index and error pages share the template words checked here).
describe('an album page in each language', { skip: !tool && 'the gallery program was not built' }, () => {
  const languages = ['en', 'de', 'fr', 'es', 'it', 'nl'];
  const shots = '/tmp/lang-shots';
  let browser;

  before(async () => {
    browser = await launchChromium();
    fs.mkdirSync(shots, { recursive: true });
  });

  after(async () => {
    await endAll([() => closeBrowser(browser)]);
  });

  it('is in the language, with its buttons, within a page\'s weight and without accessibility violations', async () => {
    const photo = (name) => ({ from: path.join(process.env.GALLERY_SOURCE_DIR, 'examples', 'gallery', 'photos', name) });
    const files = {
      '04.jpg': photo('04.jpg'),
      'Hafen/01.jpg': photo('01.jpg'),
      'Hafen/02.jpg': photo('02.jpg'),
      'Hafen/03 night sky.jpg': photo('03 night sky.jpg'),
    };
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    for (const language of languages) {
      const made = makeGallery(tool, path.join(outDir, `lang-${language}`), files, ['--lang', language, '--order', 'name', '--per-page', '2']);
      const server = await startGalleryServer('lighttpd', {
        cgi: process.env.GALLERY_CGI, sourceDir: process.env.GALLERY_SOURCE_DIR, workDir: path.join(outDir, `lang-${language}-served`), galleryFrom: made.out, pageLength: 2,
      });
      try {
        await visit(page, `${server.origin}${script}?control=Hafen/gallery.ctl&base=0&length=2&selected=1`);
        const seen = await page.evaluate(() => ({
          lang: document.documentElement.lang,
          play: document.querySelector('button.play')?.textContent,
          full: document.querySelector('button.fs')?.textContent,
          words: document.getElementById('photo').dataset,
          status: document.querySelector('header b').textContent,
        }));
        assert.equal(seen.lang, language);
        assert.deepEqual({ play: seen.play, full: seen.full }, { play: seen.words.play, full: seen.words.full }, `${language}: the buttons take the page's words`);
        if (language !== 'en') assert.notEqual(seen.play, 'Slideshow', language);
        assert.match(seen.status, /^\S+ 1–2 \S+ 3$/, `${language}: ${seen.status}`);
        assert.deepEqual(await axeViolations(page), [], `the album page in ${language}`);
        // The language's words stay within the weight of a page of two photos.
        const html = Buffer.byteLength((await get(page.url())).body);
        assert.ok(html <= 6 * 1024 + 0.6 * 1024 * 2, `${language}: ${html} bytes of HTML and CSS`);
        console.log(`an album page in ${language}: ${html} bytes of HTML and CSS`);
        await page.screenshot({ path: path.join(shots, `album-${language}.png`) });
      } finally {
        await server.stop();
      }
    }
    await context.close();
  });
});
