// Takes doc/screenshot.png: a page of a running scripts/demo in headless
// Chromium, at a modest size.
//   scripts/demo --port 8091 &
//   node tests/web/screenshot.mjs http://127.0.0.1:8091/ doc/screenshot.png
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';

const [url = 'http://127.0.0.1:8080/', out = 'doc/screenshot.png'] = process.argv.slice(2);
const executablePath = process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const browser = await chromium.launch({
  executablePath,
  headless: true,
  // The machine's network may be closed: keep Chromium from reaching out.
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 700 } });
  const reply = await page.goto(url, { waitUntil: 'load' });
  if (!reply || !reply.ok()) throw new Error(`${url}: status ${reply?.status()}`);
  await page.screenshot({ path: out });
  console.log(`${out}: ${url}`);
} finally {
  await browser.close();
}
