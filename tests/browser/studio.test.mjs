// dozkey studio in a real browser: Debian's Chromium driven by
// playwright-core. A user's session on the sample, checked against the
// command line at each step:
//   - a click on the green background makes Color 1 #00B140;
//   - the result on screen is, byte for byte, what `dozkey render` writes
//     with the same settings;
//   - after Number of Colors changes, the controls shown, hidden, enabled and
//     disabled are those `dozkey info --json --param` gives;
//   - "Save preset" writes what --save-preset writes;
//   - the command "Copy command" gives writes the image on screen;
//   - zoomed in, the region rendered is the crop of the whole frame.
// Then it saves a screenshot. The studio it starts is stopped by its process
// id (SIGINT, then SIGKILL if it lingers) however the test ends.
//
// node studio.test.mjs DOZKEY SCREENSHOT.png
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const [dozkey, screenshot] = process.argv.slice(2).map((p) => path.resolve(p));
if (!dozkey || !screenshot) {
  console.error('usage: node studio.test.mjs DOZKEY SCREENSHOT.png');
  process.exit(2);
}
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const sample = path.join(root, 'examples/lemur_greenscreen_composite_8bit.png');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'dozkey-studio-'));

let failures = 0;
function check(ok, what, detail = '') {
  console.log((ok ? 'ok   ' : 'FAIL ') + what + (ok || !detail ? '' : ': ' + detail));
  if (!ok) failures += 1;
}

// ---- A PNG reader (8-bit RGB or RGBA, not interlaced), as RGBA bytes ------

function readPng(file) {
  const bytes = fs.readFileSync(file);
  let at = 8, width = 0, height = 0, channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || (body[9] !== 2 && body[9] !== 6) || body[12] !== 0)
        throw new Error(file + ': not an 8-bit RGB or RGBA PNG without interlace');
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = up[i];
      const c = i >= channels ? up[i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = v & 255;
    }
  }
  if (channels === 4) return { width, height, rgba: pixels };
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0, j = 0; i < pixels.length; i += 3, j += 4) {
    rgba[j] = pixels[i];
    rgba[j + 1] = pixels[i + 1];
    rgba[j + 2] = pixels[i + 2];
    rgba[j + 3] = 255;
  }
  return { width, height, rgba };
}

function alphaOf(rgba) {
  const a = Buffer.alloc(rgba.length / 4);
  for (let i = 0; i < a.length; ++i) a[i] = rgba[4 * i + 3];
  return a;
}

function crop(image, [x, y, w, h]) {
  const out = Buffer.alloc(w * h * 4);
  for (let row = 0; row < h; ++row)
    image.rgba.copy(out, row * w * 4, ((y + row) * image.width + x) * 4, ((y + row) * image.width + x + w) * 4);
  return out;
}

const params = (settings) => settings.flatMap((s) => ['--param', s]);
const run = (args) => execFileSync(dozkey, args, { cwd: work, encoding: 'utf8' });

// ---- The studio, started and stopped by its process id ---------------------

const studio = spawn(dozkey, ['studio', sample, '--save-preset', path.join(work, 'saved.json')], {
  cwd: work,
  stdio: ['ignore', 'pipe', 'pipe'],
});
let studioErr = '';
studio.stderr.on('data', (d) => { studioErr += d; });
const exited = new Promise((resolve) => studio.on('exit', (code, signal) => resolve({ code, signal })));
function stopStudio() {
  if (studio.exitCode === null && studio.signalCode === null) process.kill(studio.pid, 'SIGINT');
}
process.on('exit', () => {
  if (studio.exitCode === null && studio.signalCode === null) process.kill(studio.pid, 'SIGKILL');
});

async function addressOf() {
  let out = '';
  for await (const chunk of studio.stdout) {
    out += chunk;
    const m = out.match(/http:\/\/\S+/);
    if (m) return m[0];
  }
  throw new Error('dozkey studio printed no address: ' + out + studioErr);
}

async function main() {
  const address = await addressOf();
  check(/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/.test(address), 'the address is on loopback with a token', address);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 820 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    await page.goto(address);

    const studioState = () => page.evaluate(() => {
      const s = window.dozkeyStudio;
      return { shown: s.shown, busy: s.busy, result: s.result && { ...s.result, rgba: Array.from(s.result.rgba) },
        region: s.region && { ...s.region, rgba: Array.from(s.region.rgba) } };
    });
    // Waits until the page shows the image for its current settings.
    const settled = async () => {
      await page.waitForFunction(() => {
        const s = window.dozkeyStudio;
        return s.shown !== null && !s.busy && document.getElementById('message').hidden;
      }, null, { timeout: 60000 });
      return page.evaluate(() => window.dozkeyStudio.shown);
    };
    const pageSettings = () => page.evaluate(() => window.dozkeyStudio.shown.settings);
    await settled();

    // Click the background at frame point 10,10.
    const screenPoint = (x, y) => page.evaluate(([fx, fy]) => {
      const s = window.dozkeyStudio;
      const r = document.getElementById('canvas').getBoundingClientRect();
      return [r.left + s.panX + (fx + 0.5) * s.scale, r.top + s.panY + (fy + 0.5) * s.scale];
    }, [x, y]);
    await page.fill('#radius', '2');
    const [cx, cy] = await screenPoint(10, 10);
    await page.mouse.click(cx, cy);
    await page.waitForFunction(() => (window.dozkeyStudio.shown?.settings || []).includes('Color 1=#00B140'),
      null, { timeout: 60000 });
    await settled();
    const swatch = await page.textContent('[data-name="Color 1"] code');
    check(swatch === '#00B140', 'a click on the background makes Color 1 #00B140', swatch);

    // Tune by the controls, as a user would.
    // The field is left as a user leaves it, so that the change the browser
    // sends when it loses focus comes now, not at a later click (where its
    // render's status could hide the one that click shows).
    const setNumber = async (name, value) => {
      const input = page.locator(`[data-name="${name}"] input[type=number]`);
      await input.fill(String(value));
      await input.dispatchEvent('change');
      await input.evaluate((el) => el.blur());
    };
    await setNumber('Threshold', 0.25);
    await page.selectOption('[data-name="Color Space"] select', { label: 'YUV' });
    await setNumber('Edge Blur/Amount', 5);
    await page.selectOption('[data-name="Edge Blur/Distance Type"] select', { label: 'Euclidean' });
    await settled();
    const key = ['Color 1=@10,10,2', 'Color Space=YUV', 'Threshold=0.25', 'Edge Blur/Amount=5',
      'Edge Blur/Distance Type=Euclidean'];
    run(['render', sample, '-o', 'cli.png', ...params(key)]);
    const cli = readPng(path.join(work, 'cli.png'));
    let s = await studioState();
    const shownAlpha = alphaOf(Buffer.from(s.result.rgba));
    check(s.result.width === cli.width && s.result.height === cli.height && s.result.downsample === 1,
      'the result shown is the whole frame at full resolution', `${s.result.width}x${s.result.height}`);
    check(shownAlpha.equals(alphaOf(cli.rgba)), 'the alpha shown equals dozkey render\'s, byte for byte');
    check(Buffer.from(s.result.rgba).equals(cli.rgba), 'the colour shown equals dozkey render\'s too');

    // The picture for the README: the sample keyed, with its controls.
    fs.mkdirSync(path.dirname(screenshot), { recursive: true });
    await page.screenshot({ path: screenshot });

    // More colours: the controls the effect shows and enables.
    await setNumber('Number of Colors', 3);
    await settled();
    const settings = await pageSettings();
    check(settings.includes('Number of Colors=3'), 'Number of Colors is among the settings', settings.join(' '));
    const info = JSON.parse(run(['info', '--json', ...params(settings)]));
    const onPage = await page.evaluate(() => Array.from(document.querySelectorAll('.param')).map((row) => ({
      name: row.dataset.name, visible: !row.hidden, enabled: !row.classList.contains('disabled'),
    })));
    const byName = new Map(onPage.map((c) => [c.name, c]));
    const counts = new Map();
    for (const p of info.parameters) counts.set(p.name, (counts.get(p.name) || 0) + 1);
    let mismatches = [];
    let visibleColors = 0;
    for (const p of info.parameters) {
      if (p.index === 0 || p.type === 'group_start' || p.type === 'group_end') continue;
      const name = counts.get(p.name) > 1 ? p.group + '/' + p.name : p.name;
      const c = byName.get(name);
      if (!c || c.visible !== p.visible || c.enabled !== p.enabled) mismatches.push(name);
      if (/^Color \d+$/.test(name) && p.visible) visibleColors += 1;
    }
    check(mismatches.length === 0 && byName.size === info.parameters.filter((p) => p.type !== 'layer' &&
      p.type !== 'group_start' && p.type !== 'group_end').length,
    'every control is shown and enabled as dozkey info --json --param says', mismatches.join(', '));
    check(visibleColors === 3, 'three colour controls are shown', String(visibleColors));

    // Save preset: the file equals --save-preset's.
    await page.click('#save-preset');
    await page.waitForFunction(() => /preset saved/.test(document.getElementById('status').textContent));
    run(['render', sample, '-o', 'cli.png', '--save-preset', 'cli.json', ...params(settings)]);
    check(fs.readFileSync(path.join(work, 'saved.json'), 'utf8') === fs.readFileSync(path.join(work, 'cli.json'), 'utf8'),
      'the saved preset equals dozkey render --save-preset\'s');

    // Copy command: run it, and compare with the image on screen.
    await page.click('#copy-command');
    await page.waitForFunction(() => document.getElementById('command').value !== '');
    const command = await page.inputValue('#command');
    check(command.startsWith('dozkey render '), 'the command is a dozkey render command', command);
    execFileSync('/bin/sh', ['-c', command], {
      cwd: work, env: { ...process.env, PATH: path.dirname(dozkey) + ':' + process.env.PATH },
    });
    s = await studioState();
    const copied = readPng(path.join(work, 'lemur_greenscreen_composite_8bit_keyed.png'));
    check(Buffer.from(s.result.rgba).equals(copied.rgba), 'the copied command writes the image on screen', command);
    const whole = copied;

    // Zoom in: the visible region is rendered by itself, and equals the crop.
    for (let i = 0; i < 3; ++i) await page.click('#zoom-in');
    await page.waitForFunction(() => window.dozkeyStudio.shown?.region, null, { timeout: 60000 });
    await settled();
    s = await studioState();
    const region = s.shown.region;
    check(region !== null && s.region !== null && s.region.width === region[2] && s.region.height === region[3],
      'zoomed in, the visible region is rendered', JSON.stringify(region));
    if (region && s.region)
      check(Buffer.from(s.region.rgba).equals(crop(whole, region)), 'the region equals the crop of the frame');
    await page.click('#copy-command');
    await page.waitForFunction(() => /--region/.test(document.getElementById('command').value));
    const regionCommand = await page.inputValue('#command');
    execFileSync('/bin/sh', ['-c', regionCommand], {
      cwd: work, env: { ...process.env, PATH: path.dirname(dozkey) + ':' + process.env.PATH },
    });
    const regionFile = readPng(path.join(work, 'lemur_greenscreen_composite_8bit_keyed.png'));
    check(s.region && Buffer.from(s.region.rgba).equals(regionFile.rgba), 'the zoomed view\'s command writes the region shown', regionCommand);

    check(errors.length === 0, 'the page reported no error', errors.join('; '));
  } finally {
    await browser.close();
  }
}

let thrown = null;
try {
  await main();
} catch (e) {
  thrown = e;
} finally {
  stopStudio();
  const timer = setTimeout(() => process.kill(studio.pid, 'SIGKILL'), 10000);
  const end = await exited;
  clearTimeout(timer);
  check(end.code === 130, 'Ctrl-C stops the studio with status 130', JSON.stringify(end) + studioErr);
  check(!/warning/.test(studioErr), 'the studio warned of nothing', studioErr);
  fs.rmSync(work, { recursive: true, force: true });
}
if (thrown) {
  console.error(thrown);
  failures += 1;
}
console.log(failures === 0 ? 'studio browser test passed' : failures + ' check(s) failed');
process.exit(failures === 0 ? 0 : 1);
