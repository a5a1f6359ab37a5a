// One gallery served by two lighttpd nodes with resident workers behind
// HAProxy, all on the loopback address. Both nodes serve the same read-only
// control file, templates and pictures; each writes its own access log. In
// the middle of 10,000 requests one node is killed: every reply that came
// from a node is right, only requests in flight on the killed node may get
// HAProxy's own error, and each request that a node answered and logged has
// exactly one line across the two logs. The client connects from
// 127.0.0.2: HAProxy forwards its address and each node trusts only the
// balancer's (127.0.0.1) to say so, so every line names the visitor.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { findProgram, settlesWithin, startGalleryServer } from './lib/servers.mjs';
import { extraFiles, requestOf } from './lib/mix.mjs';
import { fetchWithin, get } from './lib/page.mjs';

const total = 10000;
const concurrency = 64;
const killAfter = 3000;
const sharedNames = ['gallery.ctl', 'broken.ctl', 'master.html', 'error.html', 'photos', 'thumbs'];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const visitor = '127.0.0.2';
const balancer = '127.0.0.1';
// What a node behind the balancer adds: the visitor's address from the
// header, believed only when the balancer sent it.
const nodeConfig = [
  '',
  'server.modules += ( "mod_extforward" )',
  `extforward.forwarder = ( "${balancer}" => "trust" )`,
  'extforward.headers = ( "X-Forwarded-For" )',
  '',
].join('\n');

async function freePort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

function haproxyConfig(port, nodes) {
  return [
    'global',
    '  maxconn 2000',
    'defaults',
    '  mode http',
    '  timeout connect 1s',
    '  timeout client 30s',
    '  timeout server 30s',
    // Only a connection that failed is tried again, on the other node.
    '  retries 3',
    '  retry-on conn-failure',
    '  option redispatch',
    '  option forwardfor',
    'frontend gallery',
    `  bind 127.0.0.1:${port}`,
    '  default_backend nodes',
    'backend nodes',
    '  balance roundrobin',
    '  option httpchk GET /thumbs/01.jpg',
    '  default-server inter 200ms fall 2 rise 2',
    ...nodes.map((node, i) => `  server node${i} ${new URL(node.origin).host} check`),
    '',
  ].join('\n');
}

describe('one gallery on two nodes behind HAProxy', () => {
  let nodes = [];
  let haproxy;
  let haproxyExited;
  let killHaproxyOnExit = null;
  let origin;
  let shared;

  before(async () => {
    const env = process.env;
    const root = path.join(env.GALLERY_WEB_DIR, 'scale');
    fs.rmSync(root, { recursive: true, force: true });
    shared = path.join(root, 'shared');
    fs.mkdirSync(shared, { recursive: true });
    fs.cpSync(path.join(env.GALLERY_SOURCE_DIR, 'examples', 'gallery'), shared, { recursive: true });
    for (const [name, content] of Object.entries(extraFiles)) fs.writeFileSync(path.join(shared, name), content);
    for (const name of ['gallery.ctl', 'broken.ctl', 'master.html', 'error.html']) fs.chmodSync(path.join(shared, name), 0o444);

    for (const name of ['a', 'b']) {
      const node = await startGalleryServer('lighttpd-fastcgi', {
        cgi: env.GALLERY_CGI, sourceDir: env.GALLERY_SOURCE_DIR, workDir: path.join(root, `node-${name}`),
        extraConfig: nodeConfig,
      });
      // The node's own copies give way to the shared files.
      for (const file of sharedNames) {
        fs.rmSync(path.join(node.galleryDir, file), { recursive: true, force: true });
        fs.symlinkSync(path.join(shared, file), path.join(node.galleryDir, file));
      }
      nodes.push(node);
    }

    const port = await freePort();
    const config = path.join(root, 'haproxy.cfg');
    fs.writeFileSync(config, haproxyConfig(port, nodes));
    haproxy = spawn(findProgram('haproxy'), ['-db', '-f', config], { stdio: ['ignore', 'inherit', 'inherit'] });
    haproxyExited = new Promise((resolve) => haproxy.once('exit', resolve));
    killHaproxyOnExit = () => haproxy.kill('SIGKILL');
    process.once('exit', killHaproxyOnExit);
    origin = `http://127.0.0.1:${port}`;
    // Up once it passes a picture on from a node it has found healthy.
    const deadline = Date.now() + 15000;
    let up = false;
    while (!up && haproxy.exitCode === null && Date.now() < deadline) {
      up = await fetchWithin(`${origin}/thumbs/01.jpg`).then((r) => r.status === 200, () => false);
      if (!up) await sleep(100);
    }
    assert.ok(up, `HAProxy on ${origin} did not pass /thumbs/01.jpg on within 15 s (exit status ${haproxy.exitCode})`);
  });

  after(async () => {
    const problems = [];
    if (haproxy && haproxy.exitCode === null && haproxy.signalCode === null) {
      haproxy.kill('SIGTERM');
      const ended = await settlesWithin(haproxyExited, 10000);
      if (!ended) {
        haproxy.kill('SIGKILL');
        problems.push('HAProxy did not stop within 10 s of SIGTERM');
      }
    }
    if (killHaproxyOnExit) process.removeListener('exit', killHaproxyOnExit);
    // Every node is stopped, the killed one too (nothing it started may be left).
    for (const node of nodes) await node.stop().catch((error) => problems.push(error.message));
    assert.deepEqual(problems, [], 'stopping the balancer and the nodes');
  });

  it('logs the visitor and believes a forwarded address only from the balancer', async () => {
    const url = (base) => `${origin}/cgi-bin/gallery.cgi?control=gallery.ctl&base=${base}&length=1`;
    const through = await get(url(0), { localAddress: visitor });
    assert.equal(through.status, 200);
    // Straight to a node, with a header that claims another visitor.
    const direct = await get(`${nodes[0].origin}/cgi-bin/gallery.cgi?control=gallery.ctl&base=1&length=1`,
      { localAddress: visitor, headers: { 'X-Forwarded-For': '203.0.113.9' } });
    assert.equal(direct.status, 200);
    const lines = nodes.flatMap((node) => {
      const file = path.join(node.galleryDir, 'access.log');
      return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
    });
    assert.equal(lines.length, 2, lines.join('\n'));
    for (const line of lines) assert.ok(line.startsWith(`${visitor} `), line);
    // The load below counts the lines of its own requests only.
    for (const node of nodes) fs.rmSync(path.join(node.galleryDir, 'access.log'), { force: true });
  });

  it(`keeps every answered request right and logged once when a node dies after ${killAfter} of ${total}`, async () => {
    const requests = Array.from({ length: total }, (_, i) => requestOf(i, origin, { localAddress: visitor }));
    const outcomes = new Array(total);
    let next = 0;
    let killed = false;
    const victim = nodes[1];
    const worker = async () => {
      while (next < requests.length) {
        const request = requests[next++];
        if (!killed && request.i >= killAfter) {
          killed = true;
          // The node and every worker it started.
          try { process.kill(-victim.pid, 'SIGKILL'); } catch { process.kill(victim.pid, 'SIGKILL'); }
        }
        try {
          const response = await request.send();
          outcomes[request.i] = [502, 503, 504].includes(response.status) && !request.check(response)
            ? 'proxy error'
            : request.check(response) ? 'right' : `wrong: ${response.status} ${response.body.slice(0, 120)}`;
        } catch {
          // The proxy closed the connection without a reply: a request that
          // was on its way to the killed node.
          outcomes[request.i] = 'proxy error';
        }
      }
    };
    await Promise.all(Array.from({ length: concurrency }, worker));

    const wrong = outcomes.map((o, i) => [i, o]).filter(([, o]) => o !== 'right' && o !== 'proxy error');
    assert.deepEqual(wrong.slice(0, 5), [], 'replies that came from a node are right');
    const proxyErrors = outcomes.filter((o) => o === 'proxy error').length;
    console.log(`${proxyErrors} of ${total} requests got HAProxy's own error or no reply (in flight on the killed node)`);
    assert.ok(proxyErrors <= concurrency, `${proxyErrors} proxy errors, more than the ${concurrency} in flight`);

    const shape = /^127\.0\.0\.2 \d{4}\/\d{1,2}\/\d{1,2} \d{1,2}:\d\d:\d\d:\d\d0 \/cgi-bin\/gallery\.cgi\?control=gallery\.ctl&base=\d+&length=\d+&selected=(\d+)$/;
    const seen = new Map();
    for (const node of nodes) {
      const file = path.join(node.galleryDir, 'access.log');
      const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
      // A node killed while writing could at most lose a line, never tear one.
      for (const line of text.split('\n').filter(Boolean)) {
        const m = line.match(shape);
        assert.ok(m, `a torn or foreign line: ${JSON.stringify(line)}`);
        seen.set(Number(m[1]), (seen.get(Number(m[1])) ?? 0) + 1);
      }
    }
    assert.deepEqual([...seen].filter(([, n]) => n > 1).map(([i]) => i), [], 'no line twice');
    const missing = requests.filter((r) => r.logged && outcomes[r.i] === 'right' && !seen.has(r.i)).map((r) => r.i);
    assert.deepEqual(missing.slice(0, 10), [], 'every answered, logged request has its line');
    const unexpected = [...seen.keys()].filter((i) => !requests[i].logged);
    assert.deepEqual(unexpected.slice(0, 10), [], 'no line for a request that must leave none');
    const lines = [...seen.values()].reduce((a, b) => a + b, 0);
    console.log(`logs: ${lines} lines across the two nodes`);
  });
});
