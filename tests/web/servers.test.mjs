// gallery.cgi behind a real web server, driven over HTTP. run.mjs starts this
// file once per server; GALLERY_WEB_SERVER names it (lighttpd, apache,
// lighttpd-fastcgi or nginx-fastcgi), GALLERY_TOOL the built `gallery`.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { startGalleryServer } from './lib/servers.mjs';
import { decodeEntities, fetchWithin, get, postForm, parseGalleryPage, parseMadePage } from './lib/page.mjs';
import { examplePhotos, pageLength } from './lib/example.mjs';
import { drawPng, makeGallery } from './lib/made.mjs';

const kind = process.env.GALLERY_WEB_SERVER;
const tool = process.env.GALLERY_TOOL;
const script = '/cgi-bin/gallery.cgi';

// Further control files beside the example's own, for the error pages.
const extraFiles = {
  // Line 7 promises three downloads and holds one and a half.
  'broken.ctl': [
    'broken.ctl', '16', 'master.html', 'error.html', 'broken.log',
    '/thumbs/01.jpg /photos/01.jpg 0 "Fine"',
    '/thumbs/02.jpg /photos/02.jpg 3 "Only one" /photos/02.jpg "Second"',
    '',
  ].join('\n'),
  'mismatch.ctl': ['other.ctl', '16', 'master.html', 'error.html', 'mismatch.log', ''].join('\n'),
  // Its master template is missing: the page meant to succeed cannot be made.
  'nomaster.ctl': ['nomaster.ctl', '16', 'missing.html', 'error.html', 'nomaster.log', '/thumbs/01.jpg /photos/01.jpg 0 "One"', ''].join('\n'),
  // Templates that would be the request itself: the body a server spools to
  // a file and hands over as standard input, and the environment.
  'stdin.ctl': ['stdin.ctl', '16', '/dev/stdin', 'error.html', 'stdin.log', '/thumbs/01.jpg /photos/01.jpg 0 "One"', ''].join('\n'),
  'environ.ctl': ['environ.ctl', '16', '/proc/self/environ', 'error.html', 'environ.log', '/thumbs/01.jpg /photos/01.jpg 0 "One"', ''].join('\n'),
  // Its log is a folder, which no account can open for appending.
  'nolog.ctl': ['nolog.ctl', '16', 'master.html', 'error.html', 'photos', '/thumbs/01.jpg /photos/01.jpg 0 "One"', ''].join('\n'),
};

const fallbackPage = (message, template = '') =>
  `<head><meta name="viewport" content="width=device-width,initial-scale=1"></head><body>Unable to open source file ${template}.<p>Raw message is: ${message}<P>Please report this to technical support.</body>`;
const methodReply = '<head></head><body>Incorrect method used to pass data.  Please contact technical support.</body>';
const contentTypeReply = '<head></head><body>Incorrect content type.  Please contact technical support.</body>';

const statusLine = (base, length) => `Photos ${base + 1}–${Math.min(base + length, examplePhotos.length)} of ${examplePhotos.length}`;

// The server passes the program's Status line on as the reply's status.
function assertHtml(response, status = 200) {
  assert.equal(response.status, status, response.url);
  assert.match(response.contentType, /^text\/html/);
}

// The page shows the example's photos from `base` on, one to a cell, and
// leaves the cells past the end of the gallery empty.
function assertPageShows(page, base) {
  assert.equal(page.status, statusLine(base, pageLength));
  assert.equal(page.title, `Colour studies – ${statusLine(base, pageLength).replace('Photos', 'photos')}`);
  assert.equal(page.cells.length, pageLength);
  page.cells.forEach((cell, n) => {
    const photo = examplePhotos[base + n];
    assert.equal(cell.src, photo ? photo.thumb : '', `thumbnail of cell ${n}`);
    assert.equal(cell.alt, photo ? photo.description : '', `description of cell ${n}`);
    assert.equal(cell.loading, 'lazy', `cell ${n} loads its thumbnail lazily`);
    // The copy shown when the cell is the selected one: the same link and
    // thumbnail, marked as the current photo.
    assert.deepEqual(cell.current, { href: cell.href, ariaCurrent: 'true', src: cell.src }, `current copy of cell ${n}`);
  });
}

// The table position a gallery link leads to: its base plus its selected photo.
function photoAt(href) {
  const query = new URL(href).searchParams;
  return Number(query.get('base')) + Number(query.get('selected') ?? 0);
}

// Of the cell's previous-photo links, the one the page shows: the copy made
// for this page's base when there is one, else the general one.
function previousPhotoLink(steps, base) {
  const previous = steps.filter((s) => s.kind.split(' ').includes('prev'));
  return previous.find((s) => s.base === String(base)) ?? previous.find((s) => s.base === null);
}

async function assertJpeg(url) {
  const response = await fetchWithin(url);
  assert.equal(response.status, 200, url);
  assert.equal(response.headers.get('content-type'), 'image/jpeg', url);
  const { bytes } = response;
  assert.ok(bytes.length > 1000 && bytes[0] === 0xff && bytes[1] === 0xd8, `${url} is a JPEG`);
}

// Every reference a page makes, absolute: its links, pictures, their
// srcset candidates (the next page's too, which the viewer fetches ahead),
// players and the script. Empty ones are left out: a browser fetches none.
function referencesOf(body, pageUrl) {
  const references = [];
  for (const [, name, value] of body.matchAll(/\s(href|src|poster|srcset|data-srcset)="([^"]*)"/g)) {
    const text = decodeEntities(value);
    const urls = name.endsWith('srcset') ? text.split(',').map((candidate) => candidate.trim().split(/\s+/)[0]) : [text];
    for (const url of urls) if (url) references.push(new URL(url, pageUrl).href);
  }
  return references;
}

// Follows every reference of every page from `start` on, 8 requests at a
// time; each reference once. The answers that were not 200, and the count
// of pages and of other files fetched.
async function crawl(start, origin) {
  const seen = new Set([start]);
  const queue = [start];
  const failures = [];
  let pages = 0;
  let files = 0;
  const worker = async () => {
    while (queue.length > 0) {
      const url = queue.shift();
      const isPage = new URL(url).pathname === script || url === start;
      const response = isPage ? await get(url) : await fetchWithin(url);
      if (response.status !== 200) failures.push(`${response.status} ${url}`);
      if (!isPage) {
        ++files;
        continue;
      }
      ++pages;
      for (const reference of referencesOf(response.body, response.url)) {
        if (seen.has(reference) || !reference.startsWith(origin)) continue;
        seen.add(reference);
        queue.push(reference);
      }
    }
  };
  // A worker that finds the queue empty while others still fetch pages ends
  // early; rounds of workers go on until a round adds nothing.
  while (queue.length > 0) await Promise.all(Array.from({ length: 8 }, worker));
  return { failures, pages, files };
}

function logLines(file) {
  const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  assert.ok(text === '' || text.endsWith('\n'), 'the access log ends with a whole line');
  return text === '' ? [] : text.slice(0, -1).split('\n');
}

describe(`gallery.cgi behind ${kind}`, () => {
  let server;
  let origin;

  before(async () => {
    const env = process.env;
    server = await startGalleryServer(kind, {
      cgi: env.GALLERY_CGI,
      sourceDir: env.GALLERY_SOURCE_DIR,
      workDir: path.join(env.GALLERY_WEB_DIR, kind),
      extraFiles,
    });
    origin = server.origin;
  });

  after(async () => {
    await server?.stop();
  });

  it('serves the first page from / and follows its next and previous links', async () => {
    const first = await get(`${origin}/`);
    assertHtml(first);
    assert.equal(first.url, `${origin}${script}?control=gallery.ctl&base=0&length=5`);
    assert.ok(first.body.startsWith('<!DOCTYPE html>'), 'the program header does not leak into the body');
    const page1 = parseGalleryPage(first.body, first.url);
    assertPageShows(page1, 0);
    assert.equal(page1.prev.to, 0);
    assert.equal(page1.next.to, 5);
    for (const cell of page1.cells) await assertJpeg(new URL(cell.src, first.url));

    const second = await get(page1.next.href);
    assertHtml(second);
    const page2 = parseGalleryPage(second.body, second.url);
    assertPageShows(page2, 5);
    assert.deepEqual([page2.prev.to, page2.next.to], [0, 10]);

    const third = await get(page2.next.href);
    const page3 = parseGalleryPage(third.body, third.url);
    assertPageShows(page3, 10); // two photos, then three empty cells
    assert.deepEqual([page3.prev.to, page3.next.to], [5, 10], 'the last page has no further page');

    const back = await get(page3.prev.href);
    assertPageShows(parseGalleryPage(back.body, back.url), 5);
  });

  it('shows the photo a thumbnail selects, with its description and download links', async () => {
    // page base, cell clicked: a photo with a space in its file names, one
    // with a single download, one on the second page, the first of a page
    // that starts between two pages of five, the last of a page
    for (const [base, cell] of [[0, 2], [10, 1], [5, 3], [3, 0], [5, 4]]) {
      const listing = await get(`${origin}${script}?control=gallery.ctl&base=${base}&length=5`);
      const href = parseGalleryPage(listing.body, listing.url).cells[cell].href;
      assert.equal(href, `${origin}${script}?control=gallery.ctl&base=${base}&length=5&selected=${cell}`);

      const response = await get(href);
      assertHtml(response);
      const page = parseGalleryPage(response.body, response.url);
      const photo = examplePhotos[base + cell];
      assertPageShows(page, base);
      assert.deepEqual(page.large, { src: photo.image, alt: photo.description, caption: photo.description });
      assert.equal(page.shownDownloads, String(cell), 'the selected photo\'s download list is the one shown');
      assert.equal(page.shownCurrent, String(cell), 'the selected cell shows its copy marked as current');
      assert.equal(page.shownPhotoSteps, String(cell), 'the selected photo\'s previous and next links are the ones shown');

      // The previous and next photo links lead to the neighbours in the
      // gallery, across the page's ends; the last photo has no next one.
      const here = base + cell;
      const steps = page.photoSteps[cell];
      assert.equal(photoAt(previousPhotoLink(steps, base).href), here - 1, `photo before ${here}`);
      const next = steps.find((s) => s.kind.split(' ').includes('next'));
      assert.equal(next.has, examplePhotos[here + 1]?.thumb ?? '', `whether photo ${here} has a next one`);
      if (next.has) assert.equal(photoAt(next.href), here + 1, `photo after ${here}`);
      assert.deepEqual(
        page.downloads[cell],
        photo.downloads.map((d) => ({ href: `${origin}${d.path}`, label: d.label })),
      );
      await assertJpeg(new URL(page.large.src, response.url));
      for (const link of page.downloads[cell]) await assertJpeg(link.href);
    }
  });

  it('answers the page form posted as a browser posts it', async () => {
    const listing = await get(`${origin}${script}?control=gallery.ctl&base=0&length=5`);
    const { form } = parseGalleryPage(listing.body, listing.url);
    assert.equal(form.method, 'post');
    const fields = new URLSearchParams();
    for (const { name, value } of form.fields) fields.append(name, name === 'base' ? '7' : value);
    assert.equal(fields.toString(), 'control=gallery.ctl&length=5&base=7');

    const response = await postForm(form.action, fields.toString());
    assertHtml(response);
    assertPageShows(parseGalleryPage(response.body, response.url), 7);
  });

  it('rejects other methods and other form encodings with the fixed replies', async () => {
    const cases = [
      { method: 'PUT', body: 'control=gallery.ctl', type: 'application/x-www-form-urlencoded', reply: methodReply, status: 405 },
      { method: 'DELETE', reply: methodReply, status: 405 },
      { method: 'PATCH', body: 'control=gallery.ctl', type: 'application/x-www-form-urlencoded', reply: methodReply, status: 405 },
      // a link checker's first try; it then falls back to GET
      { method: 'HEAD', reply: '', status: 405 },
      // what fetch and many scripts send by default
      { method: 'POST', body: 'control=gallery.ctl', type: 'application/x-www-form-urlencoded;charset=UTF-8', reply: contentTypeReply, status: 415 },
      { method: 'POST', body: 'control=gallery.ctl', type: 'multipart/form-data; boundary=x', reply: contentTypeReply, status: 415 },
    ];
    for (const { method, body, type, reply, status } of cases) {
      const what = `${method} ${type ?? ''}`;
      const headers = type ? { 'content-type': type } : {};
      const response = await fetchWithin(`${origin}${script}?control=gallery.ctl`, { method, body, headers });
      assert.equal(response.status, status, what);
      assert.match(response.headers.get('content-type') ?? '', /^text\/html/, what);
      if (status === 405) assert.equal(response.headers.get('allow'), 'GET, POST', what);
      assert.equal(response.text(), reply, what);
    }
  });

  it('shows the gallery\'s error page for a broken control file and for a page past the end', async () => {
    const cases = [
      { query: 'control=broken.ctl', message: '(7) Bad photo line in control file.', control: 'broken.ctl', status: 500 },
      { query: 'control=gallery.ctl&base=12&length=5', message: '(745) Bad parameter.', control: 'gallery.ctl', status: 400 },
      { query: 'control=gallery.ctl&base=0&selected=-1', message: '(745) Bad parameter.', control: 'gallery.ctl', status: 400 },
    ];
    for (const { query, message, control, status } of cases) {
      const response = await get(`${origin}${script}?${query}`);
      assertHtml(response, status);
      assert.match(response.body, /<title>Colour studies – page not available<\/title>/);
      assert.ok(response.body.includes(`<p class="result">${message}</p>`), `${query}: ${message}`);
      assert.ok(response.body.includes(`href="?control=${control}&amp;base=0&amp;length=5"`), 'links back to the gallery');
    }
    // A control file that fails while loading leaves no line in its log.
    assert.equal(fs.existsSync(path.join(server.galleryDir, 'broken.log')), false);
  });

  it('waits out the retries, then shows the server\'s error page or, with a template known, the gallery\'s', async () => {
    // Each takes about five seconds of retries: run them together. Before
    // a gallery names its own, the collection's error page of the
    // configuration's GALLERY_ERROR_TEMPLATE shows the message.
    const sitePages = [
      { query: '', message: '(690) Bad parameter.', status: 400 },
      { query: '?base=3&length=5', message: '(690) Bad parameter.', status: 400 },
      { query: '?control=nosuch.ctl', message: '(0) INI file not found.', status: 404 },
      { query: '?control=mismatch.ctl', message: '(1) name of control file does not match first line of control file.', status: 404 },
    ];
    const [noLog, noMaster, ...responses] = await Promise.all(
      ['?control=nolog.ctl', '?control=nomaster.ctl', ...sitePages.map((c) => c.query)].map((query) => get(`${origin}${script}${query}`)),
    );
    responses.forEach((response, i) => {
      assertHtml(response, sitePages[i].status);
      assert.match(response.body, /<meta name="viewport"/, sitePages[i].query);
      assert.match(response.body, /<title>Colour studies – page not available<\/title>/, sitePages[i].query);
      assert.ok(response.body.includes(`<p class="result">${sitePages[i].message}</p>`), sitePages[i].query);
    });
    assertHtml(noMaster, 500);
    assert.equal(noMaster.body, fallbackPage('', 'missing.html'), 'a master template that cannot be opened');
    assertHtml(noLog, 503);
    assert.ok(noLog.body.includes('<p class="result">(711) Unable to access log.</p>'), 'log that cannot be opened');
  });

  it('never shows the request itself as a page: not its spooled body, not its environment', async () => {
    // Over 64 KB, so that a server that spools bodies to a file does so.
    const markup = '<script>alert(1)</script>';
    const body = `control=stdin.ctl&x=${'x'.repeat(70 * 1024)}&y=${encodeURIComponent(markup)}`;
    const [stdin, environ] = await Promise.all([
      postForm(`${origin}${script}`, body),
      get(`${origin}${script}?control=environ.ctl&y=${encodeURIComponent(markup)}`),
    ]);
    assertHtml(stdin, 500);
    assert.equal(stdin.body, fallbackPage('', '/dev/stdin'));
    assertHtml(environ, 500);
    assert.equal(environ.body, fallbackPage('', '/proc/self/environ'));
  });

  // The configuration of deploy/ serves all three picture folders that
  // `gallery make` writes, each of the page's links among them.
  it('serves every picture of a gallery made by gallery make: thumbnails, photos and full-size originals', { skip: !tool && 'the gallery program was not built' }, async () => {
    const env = process.env;
    const examples = path.join(env.GALLERY_SOURCE_DIR, 'examples', 'gallery', 'photos');
    // A subfolder and a space to encode, and a PNG, whose original keeps its own type.
    const files = {
      '01.jpg': { from: path.join(examples, '01.jpg') },
      'day two/03 night sky.jpg': { from: path.join(examples, '03 night sky.jpg') },
      'swatch.png': drawPng(120, 80),
    };
    const made = makeGallery(tool, path.join(env.GALLERY_WEB_DIR, `${kind}-made-photos`), files, ['--order', 'name', '--flat']);
    // A clip's web copy stands beside the web-size photos; browsers play it
    // only as video/mp4, fetched in ranges.
    const clip = Buffer.concat([Buffer.from([0, 0, 0, 24]), Buffer.from('ftypisom\0\0\x02\0isommp41'), Buffer.alloc(64)]);
    fs.writeFileSync(path.join(made.out, 'photos', 'clip.mp4'), clip);
    const madeServer = await startGalleryServer(kind, {
      cgi: env.GALLERY_CGI,
      sourceDir: env.GALLERY_SOURCE_DIR,
      workDir: path.join(env.GALLERY_WEB_DIR, `${kind}-made`),
      galleryFrom: made.out,
    });
    try {
      const response = await get(`${madeServer.origin}${script}?control=gallery.ctl&base=0&length=20`);
      assertHtml(response);
      const page = parseMadePage(response.body, response.url);
      const shown = page.cells.filter((c) => c.src);
      assert.equal(shown.length, 3, 'one cell per photo');
      // Each thumbnail at 1x and 2x, each large view in every width: all of them files the server has.
      const thumbs = shown.flatMap((c) => [new URL(c.src, response.url).href, ...c.srcset.map((s) => s.href)]);
      assert.equal(thumbs.length, 6);
      const large = page.photos.filter((p) => p.src).flatMap((p) => [p.src, ...p.srcset.map((s) => s.href)]);
      assert.equal(large.length, 3 * 4, 'the web size and its three candidates for each photo');
      const downloads = Object.values(page.downloads).flat();
      const originals = downloads.filter((d) => d.label.startsWith('Full size'));
      assert.equal(downloads.length, 6, 'a web-size and a full-size download per photo');
      assert.deepEqual(
        originals.map((d) => decodeURIComponent(new URL(d.href).pathname)).sort(),
        Object.keys(files).map((name) => `/originals/${name}`).sort(),
      );

      const video = await fetchWithin(`${madeServer.origin}/photos/clip.mp4`, { headers: { Range: 'bytes=4-11' } });
      assert.equal(video.status, 206, 'the web copy is served in ranges');
      assert.equal(video.headers.get('content-type'), 'video/mp4');
      assert.equal(video.bytes.toString('latin1'), 'ftypisom');

      const links = [...thumbs, ...large, ...downloads.map((d) => d.href)].map((link) => new URL(link, response.url).href);
      for (const link of links) {
        const reply = await fetchWithin(link);
        const { bytes } = reply;
        assert.equal(reply.status, 200, link);
        assert.equal(reply.headers.get('content-type'), link.endsWith('.png') ? 'image/png' : 'image/jpeg', link);
        const pathname = decodeURIComponent(new URL(link).pathname);
        if (pathname.startsWith('/originals/')) {
          // The download is the original as the run published it: the
          // photo's own picture (a JPEG's scans to its end, a PNG's image
          // data) with its metadata written anew.
          const name = pathname.slice('/originals/'.length);
          assert.ok(bytes.equals(fs.readFileSync(path.join(made.out, 'originals', name))), link);
          const source = fs.readFileSync(path.join(made.input, name));
          let picture;
          if (name.endsWith('.png')) {
            const at = source.indexOf('IDAT') - 4;
            picture = source.subarray(at, at + 12 + source.readUInt32BE(at));
          } else {
            picture = source.subarray(source.indexOf(Buffer.from([0xff, 0xda])), source.lastIndexOf(Buffer.from([0xff, 0xd9])) + 2);
          }
          assert.ok(picture.length > 100 && bytes.includes(picture), `${link} holds the photo's own picture`);
        } else {
          assert.ok(bytes.length > 100 && bytes[0] === 0xff && bytes[1] === 0xd8, `${link} is a JPEG`);
        }
      }
    } finally {
      await madeServer.stop();
    }
  });

  // Folders a shared family folder holds, a line feed in one of them: every
  // href and src of every page, the pages' own links among them, answers.
  it('answers every link and picture of every page of a collection whose albums have awkward names', { skip: !tool && 'the gallery program was not built' }, async () => {
    const env = process.env;
    const picture = (n) => drawPng(120, 80, [20 * n, 90, 160], [160, 20 * n, 60]);
    const folders = ['Rock & Roll', 'C# notes', '1+1', '100% fun', 'a?b=c', 'line\nfeed'];
    const files = Object.fromEntries(folders.map((folder, n) => [`${folder}/p${n}.png`, picture(n)]));
    files['a?b=c/100% #1 & more.png'] = picture(7);
    // Pages of eight: every page here has empty cells.
    const made = makeGallery(tool, path.join(env.GALLERY_WEB_DIR, `${kind}-names-photos`), files, ['--per-page', '8', '--album-order', 'name']);
    const namesServer = await startGalleryServer(kind, {
      cgi: env.GALLERY_CGI,
      sourceDir: env.GALLERY_SOURCE_DIR,
      workDir: path.join(env.GALLERY_WEB_DIR, `${kind}-names`),
      galleryFrom: made.out,
      pageLength: 8,
    });
    try {
      const top = await get(`${namesServer.origin}/`);
      assertHtml(top);
      const names = [...top.body.matchAll(/<span class="name">([^<]+)<\/span>/g)].map((m) => decodeEntities(m[1]));
      assert.deepEqual(names.sort(), folders.map((folder) => folder.replace('\n', ' ')).sort(), 'every album is an entry of the top index');
      const { failures, pages, files: fetched } = await crawl(top.url, namesServer.origin);
      assert.deepEqual(failures, []);
      // The top and every album's pages, with the two thumbnails, the web size and the original of each photo.
      assert.ok(pages > folders.length * 8, `${pages} pages`);
      assert.ok(fetched >= Object.keys(files).length * 4, `${fetched} other files`);
    } finally {
      await namesServer.stop();
    }
  });

  it('logs exactly one well-formed line for each of 200 requests, 16 at a time', async () => {
    const logFile = path.join(server.galleryDir, 'access.log');
    const before = logLines(logFile).length;

    // Distinct paging values make every request's log line its own.
    const requests = Array.from({ length: 200 }, (_, i) => ({
      base: i % examplePhotos.length,
      length: 1 + Math.floor(i / examplePhotos.length),
      selected: i % 3,
      post: i % 4 === 3,
    }));
    let next = 0;
    const failures = [];
    const worker = async () => {
      while (next < requests.length) {
        const r = requests[next++];
        const response = r.post
          ? await postForm(`${origin}${script}`, `selected=${r.selected}&length=${r.length}&base=${r.base}&control=gallery.ctl`)
          : await get(`${origin}${script}?control=gallery.ctl&base=${r.base}&length=${r.length}&selected=${r.selected}`);
        const status = parseGalleryPage(response.body, response.url).status;
        if (response.status !== 200 || status !== statusLine(r.base, r.length)) failures.push({ r, status: response.status, shown: status });
      }
    };
    await Promise.all(Array.from({ length: 16 }, worker));
    assert.deepEqual(failures, []);

    const lines = logLines(logFile).slice(before);
    assert.equal(lines.length, requests.length);
    const stamp = /^127\.0\.0\.1 (\d{4})\/([1-9]\d?)\/([1-9]\d?) (0|[1-9]\d?):(\d\d):(\d\d):(\d\d0) (\S+)$/;
    const year = new Date().getFullYear();
    const urls = lines.map((line) => {
      const m = line.match(stamp);
      assert.ok(m, `well-formed: ${JSON.stringify(line)}`);
      const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number);
      assert.ok(Math.abs(y - year) <= 1 && mo <= 12 && d <= 31 && h <= 23 && mi <= 59 && s <= 59, line);
      return m[8];
    });
    const expected = requests.map((r) => `${script}?control=gallery.ctl&base=${r.base}&length=${r.length}&selected=${r.selected}`);
    assert.deepEqual(urls.sort(), expected.sort());
  });
});

// The configuration without GALLERY_ERROR_TEMPLATE: a gallery that is gone
// gets the program's own short page, readable on a phone, the name escaped.
describe(`gallery.cgi behind ${kind} without a server error page`, () => {
  let server;

  before(async () => {
    const env = process.env;
    server = await startGalleryServer(kind, {
      cgi: env.GALLERY_CGI,
      sourceDir: env.GALLERY_SOURCE_DIR,
      workDir: path.join(env.GALLERY_WEB_DIR, `${kind}-no-error-page`),
      serverErrorPage: false,
    });
  });

  after(async () => {
    await server?.stop();
  });

  it('shows the fixed page for a control file that is not there', async () => {
    const response = await get(`${server.origin}${script}?control=renamed.ctl`);
    assertHtml(response, 404);
    assert.equal(response.body, fallbackPage('(0) INI file not found.'));
  });
});

// Installed from the package, the program lives in one place and each
// gallery folder holds a link to it: the server starts it in the link's
// folder, so it serves and logs the gallery there.
describe(`the installed gallery.cgi by a link, behind ${kind}`, () => {
  let server;

  before(async () => {
    const env = process.env;
    server = await startGalleryServer(kind, {
      cgi: env.GALLERY_CGI,
      sourceDir: env.GALLERY_SOURCE_DIR,
      workDir: path.join(env.GALLERY_WEB_DIR, `${kind}-linked`),
      linkedProgram: true,
    });
  });

  after(async () => {
    await server?.stop();
  });

  it('serves the gallery of the folder that holds the link, and logs there', async () => {
    assert.ok(fs.lstatSync(path.join(server.galleryDir, 'gallery.cgi')).isSymbolicLink());
    const first = await get(`${server.origin}/`);
    assertHtml(first);
    assertPageShows(parseGalleryPage(first.body, first.url), 0);
    const lines = logLines(path.join(server.galleryDir, 'access.log'));
    assert.ok(lines.some((line) => line.endsWith(`${script}?control=gallery.ctl&base=0&length=5`)), lines.join('\n'));
    assert.ok(!fs.existsSync(path.join(server.runDir, 'lib', 'cgi-bin', 'access.log')), 'nothing is written beside the installed program');
  });
});
