// 10,000 requests through lighttpd, 64 at a time: good pages, bad paging,
// hostile control names, a broken gallery. Every reply must be the right
// one, and the access log must hold exactly one whole line for each request
// whose control file loaded, none torn and none twice. Traffic goes to the
// loopback address only, and the run ends by itself.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { startGalleryServer } from './lib/servers.mjs';
import { get, postForm, parseGalleryPage } from './lib/page.mjs';
import { examplePhotos } from './lib/example.mjs';

const script = '/cgi-bin/gallery.cgi';
const total = 10000;
const concurrency = 64;

const extraFiles = {
  'broken.ctl': ['broken.ctl', '16', 'master.html', 'error.html', 'broken.log', '/thumbs/01.jpg /photos/01.jpg 3 "One"', ''].join('\n'),
};

const statusLine = (base, length) => `Photos ${base + 1}–${Math.min(base + length, examplePhotos.length)} of ${examplePhotos.length}`;
const notFound = '<head></head><body>Unable to open source file .<p>Raw message is: (0) INI file not found.<P>Please report this to technical support.</body>';
const noControl = '<head></head><body>Unable to open source file .<p>Raw message is: (690) Bad parameter.<P>Please report this to technical support.</body>';

// Request i: its kind, how to send it, and what must come back. Every
// request carries selected=i, so its log line is its own.
function requestOf(i, origin) {
  const base = i % examplePhotos.length;
  const kinds = [
    { name: 'page', logged: true, send: () => get(`${origin}${script}?control=gallery.ctl&base=${base}&length=5&selected=${i}`),
      check: (r) => r.status === 200 && parseGalleryPage(r.body, r.url).status === statusLine(base, 5) },
    { name: 'posted page', logged: true, send: () => postForm(`${origin}${script}`, `control=gallery.ctl&base=${base}&length=3&selected=${i}`),
      check: (r) => r.status === 200 && parseGalleryPage(r.body, r.url).status === statusLine(base, 3) },
    { name: 'bad paging', logged: true, send: () => get(`${origin}${script}?control=gallery.ctl&base=${12 + base}&length=5&selected=${i}`),
      check: (r) => r.status === 400 && r.body.includes('<p class="result">(745) Bad parameter.</p>') },
    { name: 'absolute name', logged: false, send: () => get(`${origin}${script}?control=/etc/passwd&selected=${i}`),
      check: (r) => r.status === 404 && r.body === notFound },
    { name: 'dot-dot name', logged: false, send: () => get(`${origin}${script}?control=../gallery/gallery.ctl&selected=${i}`),
      check: (r) => r.status === 404 && r.body === notFound },
    { name: 'own input', logged: false, send: () => postForm(`${origin}${script}`, `control=/dev/stdin&selected=${i}&x=gallery.ctl%0A`),
      check: (r) => r.status === 404 && r.body === notFound },
    { name: 'no control', logged: false, send: () => get(`${origin}${script}?base=1&selected=${i}`),
      check: (r) => r.status === 400 && r.body === noControl },
    { name: 'broken gallery', logged: false, send: () => get(`${origin}${script}?control=broken.ctl&selected=${i}`),
      check: (r) => r.status === 500 && r.body.includes('<p class="result">(6) Bad photo line in control file.</p>') },
  ];
  return { i, ...kinds[i % kinds.length] };
}

describe('gallery.cgi under load through lighttpd', () => {
  let server;

  before(async () => {
    const env = process.env;
    server = await startGalleryServer('lighttpd', {
      cgi: env.GALLERY_CGI,
      sourceDir: env.GALLERY_SOURCE_DIR,
      workDir: path.join(env.GALLERY_WEB_DIR, 'load'),
      extraFiles,
    });
  });

  after(async () => {
    await server?.stop();
  });

  it(`answers ${total} requests, ${concurrency} at a time, each rightly, and logs each loaded one once`, async () => {
    const requests = Array.from({ length: total }, (_, i) => requestOf(i, server.origin));
    let next = 0;
    const wrong = [];
    const worker = async () => {
      while (next < requests.length) {
        const request = requests[next++];
        let response;
        try {
          response = await request.send();
        } catch (error) {
          wrong.push({ i: request.i, kind: request.name, error: String(error) });
          continue;
        }
        if (!request.check(response)) wrong.push({ i: request.i, kind: request.name, status: response.status, body: response.body.slice(0, 200) });
      }
    };
    const started = Date.now();
    await Promise.all(Array.from({ length: concurrency }, worker));
    const seconds = (Date.now() - started) / 1000;
    console.log(`${total} requests in ${seconds.toFixed(1)} s (${Math.round(total / seconds)} per second)`);
    assert.deepEqual(wrong.slice(0, 5), []);

    const text = fs.readFileSync(path.join(server.galleryDir, 'access.log'), 'utf8');
    assert.ok(text.endsWith('\n'), 'the log ends with a whole line');
    const shape = /^127\.0\.0\.1 \d{4}\/\d{1,2}\/\d{1,2} \d{1,2}:\d\d:\d\d:\d\d0 \/cgi-bin\/gallery\.cgi\?control=gallery\.ctl&base=\d+&length=\d+&selected=(\d+)$/;
    const seen = new Map();
    for (const line of text.slice(0, -1).split('\n')) {
      const m = line.match(shape);
      assert.ok(m, `a torn or foreign line: ${JSON.stringify(line)}`);
      const i = Number(m[1]);
      seen.set(i, (seen.get(i) ?? 0) + 1);
    }
    const twice = [...seen].filter(([, n]) => n > 1).map(([i]) => i);
    assert.deepEqual(twice, [], 'lines written twice');
    const expected = requests.filter((r) => r.logged).map((r) => r.i);
    const missing = expected.filter((i) => !seen.has(i));
    const unexpected = [...seen.keys()].filter((i) => !requests[i]?.logged);
    assert.deepEqual(missing.slice(0, 10), [], 'requests without their line');
    assert.deepEqual(unexpected.slice(0, 10), [], 'lines of requests that must leave none');
    assert.equal(seen.size, expected.length);
    assert.equal(fs.existsSync(path.join(server.galleryDir, 'broken.log')), false);
  });
});
