// How long the studio takes from a slider change to the new image on
// screen, measured in the browser (Debian's chromium, driven by the
// playwright-core that tests/browser/package-lock.json pins; run
// `npm ci` there first, with PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1).
//
// A 1920x1080 (or SIZE, 3840x2160 for 4K) 8-bit green screen keyed with 3
// colours in Lab94 and an edge blur of 5; the Threshold slider is moved CHANGES times (default 20), each
// time waiting for the image at full resolution. Prints the median, fastest
// and slowest time to the quarter-resolution preview and to the full image,
// as the page itself measures them (from the change to the frame painted
// after the image was drawn).
//
// node bench/studio_bench.mjs DOZKEY [CHANGES] [SIZE]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(path.join(root, 'tests/browser/package.json'))('playwright-core');
const dozkey = path.resolve(process.argv[2] || '');
const changes = Number(process.argv[3] || 20);
const size = (process.argv[4] || '1920x1080').match(/^(\d+)x(\d+)$/);
if (!process.argv[2] || !size) {
  console.error('usage: node bench/studio_bench.mjs DOZKEY [CHANGES] [WIDTHxHEIGHT]');
  process.exit(2);
}
const [width, height] = [Number(size[1]), Number(size[2])];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'dozkey-studio-bench-'));

// An RGB PNG: chroma green around a textured disc, with a soft-edged band.
function writePicture(file, width, height) {
  const crc = (buf) => {
    let c = ~0;
    for (const b of buf) {
      c ^= b;
      for (let k = 0; k < 8; ++k) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return ~c >>> 0;
  };
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, tail]);
  };
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; ++x) {
      const d = Math.hypot(x - width / 2, y - height / 2) / (height * 0.35);
      const inside = d < 1;
      const i = row + 1 + 3 * x;
      raw[i] = inside ? (x * 7 + y) % 256 : 0;
      raw[i + 1] = inside ? (y * 5) % 256 : 177 - Math.round(8 * Math.sin(x / 40));
      raw[i + 2] = inside ? 120 + (x % 90) : 64;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  fs.writeFileSync(file, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 1 })), chunk('IEND', Buffer.alloc(0))]));
}

const picture = path.join(work, 'plate.png');
writePicture(picture, width, height);
fs.writeFileSync(path.join(work, 'key.json'), JSON.stringify({
  'Threshold': 0.2, 'Color Space': 'Lab94', 'Edge Blur/Amount': 5, 'Number of Colors': 3,
  'Color 1': '#00B140', 'Color 2': '#00A940', 'Color 3': '#00B940',
}));

const studio = spawn(dozkey, ['studio', picture, '--preset', path.join(work, 'key.json')],
  { cwd: work, stdio: ['ignore', 'pipe', 'inherit'] });
process.on('exit', () => {
  if (studio.exitCode === null && studio.signalCode === null) process.kill(studio.pid, 'SIGKILL');
});

function summary(list) {
  const sorted = [...list].sort((a, b) => a - b);
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2]
    : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  return `median ${median.toFixed(0)} ms (fastest ${sorted[0].toFixed(0)}, slowest ${sorted[sorted.length - 1].toFixed(0)})`;
}

let browser = null;
try {
  let out = '';
  let address = null;
  for await (const chunk of studio.stdout) {
    out += chunk;
    const m = out.match(/http:\/\/\S+/);
    if (m) { address = m[0]; break; }
  }
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  await page.goto(address);
  // The page says "shown in N ms" once the image for its settings is on screen.
  const idle = () => page.waitForFunction(() => /^shown in /.test(document.getElementById('status').textContent),
    null, { timeout: 120000 });
  // The page's own timings: performance measures "dozkey preview" and
  // "dozkey full", from the change to the frame painted after its image.
  const measures = () => page.evaluate(() => performance.getEntriesByType('measure')
    .filter((m) => m.name.startsWith('dozkey ')).map((m) => ({ kind: m.name.slice(7), ms: m.duration })));
  await idle();
  const slider = page.locator('[data-name="Threshold"] input[type=range]');
  const preview = [], full = [];
  for (let i = 0; i < changes; ++i) {
    const before = (await measures()).length;
    // As a drag of the slider sets it: its value, then an input event.
    await slider.evaluate((el, v) => {
      el.value = v;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }, String((0.1 + 0.01 * (i % 10) + (i % 2 ? 0.005 : 0)).toFixed(3)));
    await idle();
    const timings = (await measures()).slice(before);
    for (const t of timings) (t.kind === 'preview' ? preview : full).push(t.ms);
  }
  console.log(`${width}x${height} 8-bit, 3 colours, Lab94, edge blur 5; ${changes} Threshold changes`);
  console.log('preview (quarter resolution): ' + summary(preview));
  console.log('full resolution:              ' + summary(full));
} finally {
  if (browser) await browser.close();
  if (studio.exitCode === null && studio.signalCode === null) process.kill(studio.pid, 'SIGINT');
  await new Promise((resolve) => (studio.exitCode !== null || studio.signalCode !== null ? resolve() : studio.on('exit', resolve)));
  fs.rmSync(work, { recursive: true, force: true });
}
