// Galleries that the built `gallery make` writes from a folder of photos,
// for the tests that serve one through a web server.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

// Node has its own from version 20.15 on; Debian 12's is older.
const crc32 = zlib.crc32 ?? ((bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
});

/** A PNG chunk of `type` holding `data`, with its length and checksum. */
export function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** An RGB PNG of `width` × `height`, its left half `left` and right half `right`. */
export function drawPng(width, height, left = [200, 30, 30], right = [30, 30, 200]) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB, no interlace
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set(x < width / 2 ? left : right, 1 + x * 3);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', zlib.deflateSync(pixels)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/**
 * Runs `gallery make` on photos written into dir/photos-in and returns the
 * gallery folder it wrote, dir/gallery.
 * files: relative name → its contents (a string or a Buffer), or { from }
 * naming a file to copy; args: further options for `gallery make`.
 */
export function makeGallery(tool, dir, files, args = []) {
  const input = path.join(dir, 'photos-in');
  fs.rmSync(dir, { recursive: true, force: true });
  for (const [name, content] of Object.entries(files)) {
    const file = path.join(input, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (content.from) fs.copyFileSync(content.from, file);
    else fs.writeFileSync(file, content);
  }
  const out = path.join(dir, 'gallery');
  runWithin(tool, ['make', input, '--out', out, '--jobs', '2', ...args]);
  return { input, out };
}

// How long a program the tests run to its end (gallery make, ffmpeg) may
// take on a loaded machine.
const programWithin = 120000;

/** Runs `program` to its end, within a bound; fails naming it and what it said. */
export function runWithin(program, args) {
  try {
    execFileSync(program, args, { stdio: ['ignore', 'ignore', 'pipe'], timeout: programWithin });
  } catch (error) {
    const what = error.code === 'ETIMEDOUT' ? `did not finish within ${programWithin / 1000} s` : `failed (${error.status ?? error.signal ?? error.code})`;
    throw new Error(`${path.basename(program)} ${args.join(' ')} ${what}${error.stderr?.length ? `:\n${error.stderr}` : ''}`, { cause: error });
  }
}
