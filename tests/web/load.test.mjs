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
import { extraFiles, requestOf } from './lib/mix.mjs';

const script = '/cgi-bin/gallery.cgi';
const total = 10000;
const concurrency = 64;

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
