// Draws the console's icon and logos into public/: a rounded tile with a stack of three machine
// frames and an indicator ring, rendered with 4x4 supersampling and written as RGBA PNG files.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const kCrcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = kCrcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png(size, pixels) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    rows[y * (size * 4 + 1)] = 0;
    pixels.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function roundedBox(x, y, left, top, right, bottom, radius) {
  const cx = Math.min(Math.max(x, left + radius), right - radius);
  const cy = Math.min(Math.max(y, top + radius), bottom - radius);
  return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 && x >= left && x <= right && y >= top && y <= bottom;
}

// The colour at a point of the unit square, or null for transparent.
function shade(x, y) {
  if (!roundedBox(x, y, 0.02, 0.02, 0.98, 0.98, 0.2)) return null;
  const ring = Math.hypot(x - 0.74, y - 0.26);
  if (ring >= 0.085 && ring <= 0.125) return [0xf2, 0xb1, 0x34];
  for (const top of [0.42, 0.58, 0.74]) {
    if (roundedBox(x, y, 0.16, top, 0.84, top + 0.11, 0.03)) {
      if (roundedBox(x, y, 0.2, top + 0.035, 0.3, top + 0.075, 0.015)) return [0x7c, 0xe0, 0xa8];
      return [0xe8, 0xee, 0xf2];
    }
  }
  if (roundedBox(x, y, 0.16, 0.2, 0.56, 0.31, 0.03)) return [0xe8, 0xee, 0xf2];
  const t = y;
  return [Math.round(0x1d + 0x10 * t), Math.round(0x4e - 0x18 * t), Math.round(0x6b - 0x10 * t)];
}

function draw(size) {
  const pixels = Buffer.alloc(size * size * 4);
  const samples = 4;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const colour = shade((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size);
          if (!colour) continue;
          r += colour[0];
          g += colour[1];
          b += colour[2];
          a += 1;
        }
      }
      const at = (py * size + px) * 4;
      if (a > 0) {
        pixels[at] = Math.round(r / a);
        pixels[at + 1] = Math.round(g / a);
        pixels[at + 2] = Math.round(b / a);
        pixels[at + 3] = Math.round((255 * a) / (samples * samples));
      }
    }
  }
  return png(size, pixels);
}

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');
mkdirSync(out, { recursive: true });
for (const [name, size] of [['favicon.png', 48], ['pelk-96.png', 96], ['pelk-256.png', 256]]) {
  writeFileSync(join(out, name), draw(size));
}
