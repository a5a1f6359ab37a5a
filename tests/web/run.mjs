// Runs one group of the web tests under node's test runner after checking
// that what it needs is installed; exits 77 (CTest's skip code here) with a
// one-line reason when something is missing.
//   node run.mjs lighttpd|apache|lighttpd-fastcgi|nginx-fastcgi|browser|load|scale --cgi FILE --source DIR --out DIR [--tool FILE]
// --tool names the built `gallery` program, for the tests of a gallery it makes.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { findProgram } from './lib/servers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [group, ...rest] = process.argv.slice(2);
const options = {};
for (let i = 0; i < rest.length; i += 2) options[rest[i].replace(/^--/, '')] = rest[i + 1];
if (!['lighttpd', 'apache', 'lighttpd-fastcgi', 'nginx-fastcgi', 'browser', 'load', 'scale'].includes(group) || !options.cgi || !options.source || !options.out) {
  console.error('usage: node run.mjs lighttpd|apache|lighttpd-fastcgi|nginx-fastcgi|browser|load|scale --cgi FILE --source DIR --out DIR');
  process.exit(2);
}

function skip(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(77);
}

const needs = {
  lighttpd: () => findProgram('lighttpd') || skip('lighttpd is not installed (Debian package lighttpd)'),
  apache: () => {
    findProgram('apache2') || skip('Apache httpd is not installed (Debian package apache2)');
    for (const module of ['mod_mpm_prefork.so', 'mod_cgi.so']) {
      fs.existsSync(`/usr/lib/apache2/modules/${module}`) || skip(`/usr/lib/apache2/modules/${module} is missing (Debian package apache2)`);
    }
  },
  load: () => needs.lighttpd(),
  'lighttpd-fastcgi': () => needs.lighttpd(),
  'nginx-fastcgi': () => {
    findProgram('nginx') || skip('nginx is not installed (Debian package nginx)');
    findProgram('spawn-fcgi') || skip('spawn-fcgi is not installed (Debian package spawn-fcgi)');
    fs.existsSync('/etc/nginx/fastcgi_params') || skip('/etc/nginx/fastcgi_params is missing (Debian package nginx)');
  },
  scale: () => {
    needs.lighttpd();
    findProgram('haproxy') || skip('HAProxy is not installed (Debian package haproxy)');
  },
  browser: () => {
    needs.lighttpd();
    const chromium = process.env.CHROMIUM || findProgram('chromium');
    chromium || skip('chromium is not on PATH (Debian package chromium, or set CHROMIUM)');
    for (const name of ['playwright-core', 'axe-core']) {
      try {
        // Resolved from here, where the tests that import them live.
        createRequire(import.meta.url).resolve(name);
      } catch {
        skip(`${name} is not installed (run npm ci in ${here})`);
      }
    }
  },
};
needs[group]();

const file = { browser: 'browser.test.mjs', load: 'load.test.mjs', scale: 'scale.test.mjs' }[group] ?? 'servers.test.mjs';
// Under CTest's time-out (300 s), so that a run that does not end is ended
// here, saying so, and its servers with it (lib/servers.mjs ends them when
// the test process is told to stop).
const runWithin = 280000;
const result = spawnSync(process.execPath, ['--test', path.join(here, file)], {
  stdio: 'inherit',
  timeout: runWithin,
  killSignal: 'SIGTERM',
  env: {
    ...process.env,
    GALLERY_WEB_SERVER: ['browser', 'load', 'scale'].includes(group) ? 'lighttpd' : group,
    GALLERY_CGI: path.resolve(options.cgi),
    GALLERY_SOURCE_DIR: path.resolve(options.source),
    GALLERY_WEB_DIR: path.resolve(options.out),
    GALLERY_TOOL: options.tool ? path.resolve(options.tool) : '',
  },
});
if (result.error?.code === 'ETIMEDOUT') {
  console.error(`${file} did not finish within ${runWithin / 1000} s; stopped`);
  process.exit(1);
}
process.exit(result.status ?? 1);
