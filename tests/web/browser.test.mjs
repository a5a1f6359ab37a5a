// The example gallery in a real browser: the system's Chromium, headless,
// driven by playwright-core, against the lighttpd setup of scripts/demo.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { findProgram, startGalleryServer } from './lib/servers.mjs';
import { examplePhotos } from './lib/example.mjs';

const outDir = process.env.GALLERY_WEB_DIR;

// What a visitor sees of the grid: every visible thumbnail and whether it
// really arrived, and how many cells the page leaves hidden.
function gridState(page) {
  return page.evaluate(() => {
    const cells = [...document.querySelectorAll('.grid .cell')];
    const shown = cells.filter((cell) => getComputedStyle(cell).display !== 'none');
    return {
      status: document.querySelector('.status').textContent,
      thumbs: shown.map((cell) => {
        const img = cell.querySelector('img');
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

describe('the example gallery in Chromium', () => {
  let server;
  let browser;
  let page;

  before(async () => {
    server = await startGalleryServer('lighttpd', {
      cgi: process.env.GALLERY_CGI,
      sourceDir: process.env.GALLERY_SOURCE_DIR,
      workDir: path.join(outDir, 'browser'),
    });
    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM || findProgram('chromium'),
      headless: true,
      // This machine's network is closed: keep Chromium from reaching out.
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('loads every thumbnail and pages forward and back with the links', async () => {
    await page.goto(`${server.origin}/`, { waitUntil: 'load' });
    assert.deepEqual(await gridState(page), {
      status: 'Photos 1–5 of 12', thumbs: expectedThumbs(0, 5), hidden: 0, nextShown: true, prevShown: false,
    });

    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('a[rel=next]')]);
    assert.deepEqual(await gridState(page), {
      status: 'Photos 6–10 of 12', thumbs: expectedThumbs(5, 5), hidden: 0, nextShown: true, prevShown: true,
    });

    // The last page holds two photos; its three empty cells stay out of sight.
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('a[rel=next]')]);
    assert.deepEqual(await gridState(page), {
      status: 'Photos 11–12 of 12', thumbs: expectedThumbs(10, 2), hidden: 3, nextShown: false, prevShown: true,
    });

    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('a[rel=prev]')]);
    assert.equal((await gridState(page)).status, 'Photos 6–10 of 12');
  });

  it('shows the photo that a click on its thumbnail selects', async () => {
    await page.goto(`${server.origin}/`, { waitUntil: 'load' });
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#cell-2 a')]);
    const photo = examplePhotos[2];
    const view = await page.evaluate(() => {
      const img = document.querySelector('.large img');
      const lists = [...document.querySelectorAll('.downloads')].filter((ul) => getComputedStyle(ul).display !== 'none');
      return {
        src: img.getAttribute('src'),
        width: img.naturalWidth,
        caption: document.querySelector('.large .caption').textContent,
        downloads: lists.map((ul) => [...ul.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')])),
        marked: [...document.querySelectorAll('.cell a')].map((a) => getComputedStyle(a).outlineStyle),
      };
    });
    assert.deepEqual(view, {
      src: photo.image,
      width: 1024,
      caption: photo.description,
      downloads: [photo.downloads.map((d) => [d.label, d.path])],
      marked: ['none', 'none', 'solid', 'none', 'none'],
    });
    assert.match(page.url(), /[?&]selected=2(&|$)/);

    // The download link leads to the full image itself.
    const response = await page.request.get(new URL(photo.downloads[0].path, page.url()).href);
    assert.equal(response.status(), 200);
    assert.equal(response.headers()['content-type'], 'image/jpeg');
  });

  it('jumps with the page form, posted by the browser', async () => {
    await page.goto(`${server.origin}/`, { waitUntil: 'load' });
    await page.fill('#skip', '3');
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('.jump button')]);
    const state = await gridState(page);
    assert.equal(state.status, 'Photos 4–8 of 12');
    assert.deepEqual(state.thumbs, expectedThumbs(3, 5));
  });

  it('saves a screenshot of a page with a selected photo', async () => {
    await page.goto(`${server.origin}/cgi-bin/gallery.cgi?control=gallery.ctl&base=0&length=5&selected=1`, { waitUntil: 'load' });
    const file = path.join(outDir, 'gallery.png');
    await page.screenshot({ path: file, fullPage: true });
    const png = fs.readFileSync(file);
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.ok(png.readUInt32BE(16) === 1280 && png.readUInt32BE(20) > 900, 'a full page at the viewport width');
  });
});
