// The mix of requests of the load tests: good pages, bad paging, hostile
// control names and a broken gallery, each with what must come back and
// whether it leaves a line in the access log.
import { get, postForm, parseGalleryPage } from './page.mjs';
import { examplePhotos } from './example.mjs';

const script = '/cgi-bin/gallery.cgi';

export const extraFiles = {
  'broken.ctl': ['broken.ctl', '16', 'master.html', 'error.html', 'broken.log', '/thumbs/01.jpg /photos/01.jpg 3 "One"', ''].join('\n'),
};

const statusLine = (base, length) => `Photos ${base + 1}–${Math.min(base + length, examplePhotos.length)} of ${examplePhotos.length}`;
// Before a gallery names its error page, the server's own one shows the message.
const notFound = (body) => body.includes('<p class="result">(0) INI file not found.</p>');
const noControl = (body) => body.includes('<p class="result">(690) Bad parameter.</p>');

// Request i: its kind, how to send it, and what must come back. Every
// request carries selected=i, so its log line is its own.
// `init` goes with every request (a local address to connect from, say).
export function requestOf(i, origin, init = {}) {
  const base = i % examplePhotos.length;
  const kinds = [
    { name: 'page', logged: true, send: () => get(`${origin}${script}?control=gallery.ctl&base=${base}&length=5&selected=${i}`, init),
      check: (r) => r.status === 200 && parseGalleryPage(r.body, r.url).status === statusLine(base, 5) },
    { name: 'posted page', logged: true, send: () => postForm(`${origin}${script}`, `control=gallery.ctl&base=${base}&length=3&selected=${i}`, undefined, init),
      check: (r) => r.status === 200 && parseGalleryPage(r.body, r.url).status === statusLine(base, 3) },
    { name: 'bad paging', logged: true, send: () => get(`${origin}${script}?control=gallery.ctl&base=${12 + base}&length=5&selected=${i}`, init),
      check: (r) => r.status === 400 && r.body.includes('<p class="result">(745) Bad parameter.</p>') },
    { name: 'absolute name', logged: false, send: () => get(`${origin}${script}?control=/etc/passwd&selected=${i}`, init),
      check: (r) => r.status === 404 && notFound(r.body) },
    { name: 'dot-dot name', logged: false, send: () => get(`${origin}${script}?control=../gallery/gallery.ctl&selected=${i}`, init),
      check: (r) => r.status === 404 && notFound(r.body) },
    { name: 'own input', logged: false, send: () => postForm(`${origin}${script}`, `control=/dev/stdin&selected=${i}&x=gallery.ctl%0A`, undefined, init),
      check: (r) => r.status === 404 && notFound(r.body) },
    { name: 'no control', logged: false, send: () => get(`${origin}${script}?base=1&selected=${i}`, init),
      check: (r) => r.status === 400 && noControl(r.body) },
    { name: 'broken gallery', logged: false, send: () => get(`${origin}${script}?control=broken.ctl&selected=${i}`, init),
      check: (r) => r.status === 500 && r.body.includes('<p class="result">(6) Bad photo line in control file.</p>') },
  ];
  return { i, ...kinds[i % kinds.length] };
}

