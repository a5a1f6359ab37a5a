// Reads the example gallery's pages (examples/gallery/master.html rendered by
// gallery.cgi) into plain values, so that tests can follow their links.
import http from 'node:http';

export function decodeEntities(text) {
  return text
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&');
}

function attr(tag, name) {
  const m = tag.match(new RegExp(`\\s${name}="([^"]*)"`));
  return m ? decodeEntities(m[1]) : null;
}

// How long a reply may take: the longest, five seconds of the program's
// retries behind a queue of others, on a loaded machine. A reply not in by
// then fails the request, naming it, rather than waiting for ever.
export const replyWithin = 60000;

function noReply(method, url, error) {
  const what = error?.name === 'TimeoutError' || error?.code === 'ETIMEDOUT' ? `no reply within ${replyWithin / 1000} s` : String(error?.message ?? error);
  return new Error(`${method} ${url}: ${what}`, { cause: error });
}

/** fetch with a bound: its reply and its whole body within replyWithin. */
export async function fetchWithin(url, init = {}) {
  const method = init.method ?? 'GET';
  try {
    const response = await fetch(url, { signal: AbortSignal.timeout(replyWithin), ...init });
    // The body under the same bound, read here so that a stalled one fails too.
    const bytes = Buffer.from(await response.arrayBuffer());
    return { status: response.status, headers: response.headers, url: response.url, bytes, text: () => bytes.toString('utf8') };
  } catch (error) {
    throw noReply(method, url, error);
  }
}

export async function get(url, init = {}) {
  if (init.localAddress) return requestFrom(url, init);
  const response = await fetchWithin(url, { redirect: 'follow', ...init });
  return { status: response.status, contentType: response.headers.get('content-type') ?? '', body: response.text(), url: response.url };
}

export function postForm(url, body, contentType = 'application/x-www-form-urlencoded', init = {}) {
  return get(url, { ...init, method: 'POST', headers: { ...init.headers, 'content-type': contentType }, body });
}

// A request whose connection leaves from `localAddress` (another loopback
// address, say), which fetch cannot choose; connections are kept for the
// next request, as fetch keeps them. No redirect is followed.
const agents = new Map();
function requestFrom(url, { localAddress, method = 'GET', headers = {}, body }) {
  if (!agents.has(localAddress)) agents.set(localAddress, new http.Agent({ keepAlive: true, localAddress }));
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method, headers, agent: agents.get(localAddress) }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => (text += chunk));
      response.on('end', () => {
        clearTimeout(timer);
        resolve({ status: response.statusCode, contentType: response.headers['content-type'] ?? '', body: text, url });
      });
      response.on('error', (error) => reject(noReply(method, url, error)));
    });
    const timer = setTimeout(() => request.destroy(Object.assign(new Error('timed out'), { code: 'ETIMEDOUT' })), replyWithin);
    request.on('error', (error) => {
      clearTimeout(timer);
      reject(noReply(method, url, error));
    });
    request.end(body);
  });
}

/** The parts of a gallery page that a visitor uses, with links made absolute. */
export function parseGalleryPage(body, pageUrl) {
  const abs = (href) => (href === null ? null : new URL(href, pageUrl).href);
  const status = body.match(/<p class="status">([^<]*)<\/p>/)?.[1] ?? null;
  const title = body.match(/<title>([^<]*)<\/title>/)?.[1] ?? null;
  const step = (rel) => {
    const tag = body.match(new RegExp(`<a class="step" rel="${rel}"[^>]*>`))?.[0];
    return tag ? { to: Number(attr(tag, 'data-to')), href: abs(attr(tag, 'href')) } : null;
  };
  // Each cell holds its thumbnail twice: in a plain link, and in a link
  // marked as the current photo, which the page shows for the selected cell.
  const cells = [...body.matchAll(/<li class="cell" id="cell-(\d+)">(.*?)<\/li>/g)].map((m) => {
    const link = (kind) => m[2].match(new RegExp(`<a class="${kind}"([^>]*)><img ([^>]*)>`));
    const [pick, here] = [link('pick'), link('here')];
    return {
      n: Number(m[1]),
      href: pick ? abs(attr(pick[1], 'href')) : null,
      src: pick ? attr(` ${pick[2]}`, 'src') : null,
      alt: pick ? attr(` ${pick[2]}`, 'alt') : null,
      loading: pick ? attr(` ${pick[2]}`, 'loading') : null,
      current: here ? { href: abs(attr(here[1], 'href')), ariaCurrent: attr(here[1], 'aria-current'), src: attr(` ${here[2]}`, 'src') } : null,
    };
  });
  const figure = body.match(/<figure class="large"[^>]*>\s*<img ([^>]*)>[\s\S]*?<figcaption>\s*<p class="caption">([^<]*)<\/p>/);
  const large = figure ? { src: attr(` ${figure[1]}`, 'src'), alt: attr(` ${figure[1]}`, 'alt'), caption: decodeEntities(figure[2]) } : null;
  // The previous and next photo links beside the large view, one block per
  // cell; data-has is the neighbour's thumbnail, empty where there is none.
  const photoSteps = {};
  for (const m of body.matchAll(/<nav class="photo-nav" id="pn-(\d+)"[^>]*>([\s\S]*?)<\/nav>/g)) {
    photoSteps[m[1]] = [...m[2].matchAll(/<a class="photo-step ([^"]*)"([^>]*)>/g)].map((a) => ({
      kind: a[1],
      has: attr(a[2], 'data-has'),
      base: attr(a[2], 'data-base'),
      href: abs(attr(a[2], 'href')),
    }));
  }
  const downloads = {};
  for (const m of body.matchAll(/<ul class="downloads" id="dl-(\d+)">(.*?)<\/ul>/g)) {
    downloads[m[1]] = [...m[2].matchAll(/<a href="([^"]*)">([^<]*)<\/a>/g)].map((a) => ({ href: abs(decodeEntities(a[1])), label: a[2] }));
  }
  const shownDownloads = body.match(/#dl-(\d+)\{display:flex\}/)?.[1] ?? null;
  const shownCurrent = body.match(/#cell-(\d+) \.here\{display:block\}/)?.[1] ?? null;
  const shownPhotoSteps = body.match(/#pn-(\d+)\{display:flex\}/)?.[1] ?? null;
  const formTag = body.match(/<form class="jump"[^>]*>/)?.[0];
  const formBody = body.match(/<form class="jump"[^>]*>([\s\S]*?)<\/form>/)?.[1] ?? '';
  const form = formTag
    ? {
        method: attr(formTag, 'method'),
        action: abs(attr(formTag, 'action')),
        fields: [...formBody.matchAll(/<input [^>]*>/g)].map((m) => ({ name: attr(m[0], 'name'), value: attr(m[0], 'value') })),
      }
    : null;
  return { status, title, prev: step('prev'), next: step('next'), cells, large, photoSteps, downloads, shownDownloads, shownCurrent, shownPhotoSteps, form };
}

/**
 * The parts of a page written from the theme by `gallery make`: per cell its
 * link and thumbnails (1x src, 2x srcset), per photo its large image's
 * candidates, and its download links (without the placeholders of slots
 * that hold nothing).
 */
export function parseMadePage(body, pageUrl) {
  const abs = (href) => new URL(href, pageUrl).href;
  const candidates = (srcset) => (srcset ?? '').split(',').map((c) => c.trim().split(/\s+/)).filter((c) => c[0]).map(([url, size]) => ({ href: abs(url), size }));
  const cells = [...body.matchAll(/<li id="cell-(\d+)"><a ([^>]*)><img ([^>]*)>/g)].map((m) => ({
    n: Number(m[1]),
    href: abs(attr(` ${m[2]}`, 'href')),
    src: attr(` ${m[3]}`, 'src'),
    srcset: candidates(attr(` ${m[3]}`, 'srcset')),
  }));
  const photos = [...body.matchAll(/<img id="p(\d+)" ([^>]*)>/g)].map((m) => ({
    n: Number(m[1]),
    src: attr(` ${m[2]}`, 'src'),
    srcset: candidates(attr(` ${m[2]}`, 'srcset')),
    sizes: attr(` ${m[2]}`, 'sizes'),
  }));
  const downloads = {};
  for (const m of body.matchAll(/<ul id="dl-(\d+)">(.*?)<\/ul>/g)) {
    downloads[m[1]] = [...m[2].matchAll(/<a href="([^"]*)">([^<]+)<\/a>/g)].map((a) => ({ href: abs(decodeEntities(a[1])), label: a[2] }));
  }
  return { cells, photos, downloads };
}
