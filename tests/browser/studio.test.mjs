// dozkey studio in a real browser: Debian's Chromium driven by
// playwright-core. A user's session on the sample, checked against the
// command line at each step:
//   - a click on the green background makes Color 1 #00B140;
//   - the matte on screen at 1:1 is, byte for byte, the alpha `dozkey render`
//     writes with the same settings, and the result over black its colour
//     times alpha (within the canvas's rounding);
//   - for the defaults, each threshold mode, Number of Colors 0, 2 and 25, a
//     slot switched off and Enable Replace on and off, the controls on screen
//     (as the browser lays them out, not as attributes say) and those that
//     take input are the ones `dozkey info --json --param` shows and enables;
//   - the values read out under a still cursor follow the image shown;
//   - "Save preset" writes what --save-preset writes;
//   - "Copy command" gives the whole job's command, which writes the image
//     on screen; zoomed in, the region rendered is the crop of the whole
//     frame, "Copy view's command" writes that region and "Copy command"
//     still the whole frame;
//   - axe-core finds no critical or serious accessibility fault, at the
//     start and with the controls of three colours on screen; the viewer is
//     reached by Tab and the eyedropper picks by keyboard;
//   - a clip opened in the studio has a frame scrubber, and the values read
//     out on the frame scrubbed to, source and keyed, are those `dozkey
//     render` reads and keys there.
// The test reads the page as a person does (its status, read-out, controls,
// canvas and command box), never a hook of the script. It saves a
// screenshot. The studio it starts is stopped by its process
// id (SIGINT, then SIGKILL if it lingers) however the test ends.
//
// node studio.test.mjs DOZKEY SCREENSHOT.png
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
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

// A second studio, on a clip, started and stopped the same way.
const clipStudios = [];
process.on('exit', () => {
  for (const p of clipStudios) if (p.exitCode === null && p.signalCode === null) process.kill(p.pid, 'SIGKILL');
});
async function withStudio(args, body) {
  const proc = spawn(dozkey, ['studio', ...args], { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
  clipStudios.push(proc);
  let err = '';
  proc.stderr.on('data', (d) => { err += d; });
  const ended = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    let out = '', address = null;
    for await (const chunk of proc.stdout) {
      out += chunk;
      const m = out.match(/http:\/\/\S+/);
      if (m) { address = m[0]; break; }
    }
    if (!address) throw new Error('dozkey studio printed no address: ' + out + err);
    await body(address);
  } finally {
    if (proc.exitCode === null && proc.signalCode === null) process.kill(proc.pid, 'SIGINT');
    const timer = setTimeout(() => process.kill(proc.pid, 'SIGKILL'), 10000);
    const end = await ended;
    clearTimeout(timer);
    check(end.code === 130 && !/warning/.test(err), 'the clip\'s studio stops with status 130, warning of nothing',
      JSON.stringify(end) + err);
  }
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

    // Waits until the page says it shows the image for its current settings.
    const settled = () => page.waitForFunction(() => /^shown in /.test(document.getElementById('status').textContent) &&
      document.getElementById('message').hidden, null, { timeout: 60000 });
    // The settings this test gave through the page, as --param takes them.
    const given = [];
    await settled();

    // What a person sees of each control: whether the browser lays it out
    // (checkVisibility: no display none or hidden visibility on it or a group
    // around it, and a box of some size), and whether it takes input (its
    // fields enabled and the row not faded).
    const displayedControls = () => page.evaluate(() => Array.from(document.querySelectorAll('#controls .param'))
      .map((row) => {
        const fields = Array.from(row.querySelectorAll('input, select'));
        const box = row.getBoundingClientRect();
        return {
          name: row.dataset.name,
          visible: row.checkVisibility({ visibilityProperty: true }) && box.width > 0 && box.height > 0,
          enabled: fields.length > 0 && fields.every((f) => !f.disabled) && getComputedStyle(row).opacity === '1',
        };
      }));
    // Checks the controls on screen against `dozkey info --json` for the
    // settings given; returns how many colour slots are on screen.
    const checkControls = async (what) => {
      const info = JSON.parse(run(['info', '--json', ...params(given)]));
      const onPage = await displayedControls();
      const byName = new Map(onPage.map((c) => [c.name, c]));
      const counts = new Map();
      for (const p of info.parameters) counts.set(p.name, (counts.get(p.name) || 0) + 1);
      const wrong = [];
      const groups = [];  // whether each group around the parameter is shown
      let shown = 0, colors = 0, rows = 0;
      for (const p of info.parameters) {
        if (p.type === 'group_start') { groups.push(p.visible); continue; }
        if (p.type === 'group_end') { groups.pop(); continue; }
        if (p.index === 0) continue;
        rows += 1;
        const name = counts.get(p.name) > 1 ? p.group + '/' + p.name : p.name;
        const visible = p.visible && groups.every(Boolean);
        const c = byName.get(name);
        if (!c) { wrong.push(name + ' missing'); continue; }
        if (c.visible !== visible) wrong.push(name + (c.visible ? ' on screen' : ' not on screen'));
        else if (visible && c.enabled !== p.enabled) wrong.push(name + (c.enabled ? ' enabled' : ' disabled'));
        if (c.visible) shown += 1;
        if (c.visible && /^Color \d+$/.test(name)) colors += 1;
      }
      if (onPage.length !== rows) wrong.push(`${onPage.length} rows on the page for ${rows} controls`);
      check(wrong.length === 0, `${what}: the controls on screen (${shown}) are those the effect shows, enabled as it enables them`,
        wrong.slice(0, 10).join(', ') + (wrong.length > 10 ? ` and ${wrong.length - 10} more` : ''));
      return colors;
    };
    check(await checkControls('the defaults') === 1, 'one colour control on screen at the defaults');

    // Accessibility as axe-core judges it: no critical or serious fault.
    // Evaluated through the driver, which the page's content security policy
    // (no script but its own) leaves alone, as it should.
    const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
    const checkAccessibility = async (what) => {
      await page.evaluate(axeSource);
      const found = await page.evaluate(async () => (await window.axe.run(document)).violations
        .filter((v) => v.impact === 'critical' || v.impact === 'serious')
        .map((v) => `${v.id} (${v.impact}, ${v.nodes.length}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join('; ')})`));
      check(found.length === 0, `${what}: axe-core finds no critical or serious fault`, found.join(', '));
    };
    await checkAccessibility('at the start');

    // The viewer is reached by keyboard, after the view's own buttons.
    await page.locator('body').focus();
    let tabs = 0;
    while (tabs < 40 && !(await page.evaluate(() => document.activeElement?.id === 'canvas'))) {
      await page.keyboard.press('Tab');
      tabs += 1;
    }
    check(tabs <= 15, 'the viewer is reached in at most 15 tab stops', String(tabs));

    // The read-out says where the cursor is; the screen point of a frame
    // point is found by moving the cursor and reading it, as a person would.
    const readOut = async () => {
      const text = await page.textContent('#readout');
      const m = text.match(/^x (-?\d+) y (-?\d+)\s+source\s+([-\d ]+?)\s+result\s+([-\d ]+?)\s*$/);
      return m && { x: Number(m[1]), y: Number(m[2]), source: m[3].trim().split(/\s+/).map(Number),
        result: m[4].trim().split(/\s+/).map(Number) };
    };
    const pointAt = async (fx, fy) => {
      const r = await page.locator('#canvas').boundingBox();
      let sx = r.x + r.width / 2, sy = r.y + r.height / 2;
      await page.mouse.move(sx, sy);
      let at = await readOut();
      // The scale, from a second point.
      await page.mouse.move(sx + 200, sy + 200);
      const far = await readOut();
      // Screen pixels per frame pixel, and the step in each direction,
      // halved whenever a move overshoots.
      let stepX = 200 / Math.max(1, far.x - at.x), stepY = stepX;
      await page.mouse.move(sx, sy);
      for (let i = 0; i < 16 && at; ++i) {
        if (at.x === fx && at.y === fy) return [sx, sy];
        const ex = fx - at.x, ey = fy - at.y;
        sx += ex * stepX;
        sy += ey * stepY;
        await page.mouse.move(sx, sy);
        at = await readOut();
        if (at && Math.sign(fx - at.x) === -Math.sign(ex)) stepX /= 2;
        if (at && Math.sign(fy - at.y) === -Math.sign(ey)) stepY /= 2;
      }
      if (at && at.x === fx && at.y === fy) return [sx, sy];
      throw new Error(`no screen point shows frame point ${fx},${fy}: ${JSON.stringify(at)}`);
    };

    // Click the background at frame point 10,10.
    await page.fill('#radius', '2');
    const [cx, cy] = await pointAt(10, 10);
    await page.mouse.click(cx, cy);
    await page.waitForFunction(() => document.querySelector('[data-name="Color 1"] code')?.textContent === '#00B140',
      null, { timeout: 60000 });
    given.push('Color 1=#00B140');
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
      given.push(`${name}=${value}`);
    };
    const setCheck = async (name, on) => {
      await page.locator(`[data-name="${name}"] input[type=checkbox]`).setChecked(on);
      given.push(`${name}=${on ? 'on' : 'off'}`);
    };
    const setChoice = async (name, label) => {
      await page.selectOption(`[data-name="${name}"] select`, { label });
      given.push(`${name}=${label}`);
    };
    await setNumber('Threshold', 0.25);
    await setChoice('Color Space', 'YUV');
    await setNumber('Edge Blur/Amount', 5);
    await setChoice('Edge Blur/Distance Type', 'Euclidean');
    await settled();
    const key = ['Color 1=@10,10,2', 'Color Space=YUV', 'Threshold=0.25', 'Edge Blur/Amount=5',
      'Edge Blur/Distance Type=Euclidean'];
    run(['render', sample, '-o', 'cli.png', ...params(key)]);
    const cli = readPng(path.join(work, 'cli.png'));
    // The picture for the README: the sample keyed, with its controls.
    fs.mkdirSync(path.dirname(screenshot), { recursive: true });
    await page.screenshot({ path: screenshot });

    // The frame on the canvas at 1:1 (each frame pixel one canvas pixel), as
    // the canvas holds it: RGBA rows of the canvas's size.
    const canvasPixels = () => page.evaluate(() => {
      const c = document.getElementById('canvas');
      return { width: c.width, height: c.height, rgba: Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data) };
    });
    await page.selectOption('#background', '#000000');
    await page.click('#zoom-one');
    await settled();
    check(await page.textContent('#zoom-level') === '100%', 'the 1:1 button shows the frame at 100%');
    await page.click('[data-view="matte"]');
    const matte = await canvasPixels();
    // The frame is where the canvas is grey (the matte): the rest is the
    // viewer's dark blue-grey.
    let x0 = matte.width, y0 = matte.height, x1 = -1, y1 = -1;
    for (let y = 0; y < matte.height; ++y) {
      for (let x = 0; x < matte.width; ++x) {
        const i = 4 * (y * matte.width + x);
        if (matte.rgba[i] === matte.rgba[i + 1] && matte.rgba[i] === matte.rgba[i + 2]) {
          x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
        }
      }
    }
    check(x1 - x0 + 1 === cli.width && y1 - y0 + 1 === cli.height, 'the matte on screen is the frame\'s size',
      `${x1 - x0 + 1}x${y1 - y0 + 1}`);
    const onCanvas = (pixels, x, y) => 4 * ((y0 + y) * pixels.width + x0 + x);
    let matteWrong = 0, colorWrong = 0;
    for (let y = 0; y < cli.height; ++y)
      for (let x = 0; x < cli.width; ++x) if (matte.rgba[onCanvas(matte, x, y)] !== cli.rgba[4 * (y * cli.width + x) + 3]) matteWrong += 1;
    check(matteWrong === 0, 'the matte on screen is dozkey render\'s alpha, byte for byte', `${matteWrong} pixels differ`);
    await page.click('[data-view="result"]');
    const result = await canvasPixels();
    for (let y = 0; y < cli.height; ++y) {
      for (let x = 0; x < cli.width; ++x) {
        const o = onCanvas(result, x, y), i = 4 * (y * cli.width + x);
        for (let c = 0; c < 3; ++c)
          if (Math.abs(result.rgba[o + c] - cli.rgba[i + c] * cli.rgba[i + 3] / 255) > 1) { colorWrong += 1; break; }
      }
    }
    check(colorWrong === 0, 'the result on screen over black is dozkey render\'s colour times its alpha', `${colorWrong} pixels differ`);
    await page.selectOption('#background', 'checker');
    await page.click('#zoom-fit');
    await settled();

    // The controls on screen follow the settings, as the effect answers them.
    const steps = [
      ['Per Color on', () => setCheck('Per Color', true)],
      ['Per Color and Per Component on', () => setCheck('Per Component', true)],
      ['Per Component alone', () => setCheck('Per Color', false)],
      ['one threshold for all', () => setCheck('Per Component', false)],
      ['Number of Colors 2', () => setNumber('Number of Colors', 2)],
      ['slot 2 switched off', () => setCheck('Use Color 2', false)],
      ['slot 2 on again', () => setCheck('Use Color 2', true)],
      ['Number of Colors 25', () => setNumber('Number of Colors', 25)],
      ['Enable Replace on', () => setCheck('Enable Replace', true)],
      ['Enable Replace off', () => setCheck('Enable Replace', false)],
    ];
    for (const [what, step] of steps) {
      await step();
      await settled();
      const colors = await checkControls(what);
      if (what === 'Number of Colors 25') check(colors === 25, '25 colour controls on screen', String(colors));
    }

    // The read-out under a still cursor follows the image shown: over the
    // keyed background it reads alpha 0, and 255 once nothing is keyed.
    await pointAt(10, 10);
    const keyed = await readOut();
    await setNumber('Number of Colors', 0);
    await settled();
    const unkeyed = await readOut();
    check(keyed && unkeyed && keyed.x === 10 && unkeyed.x === 10 && keyed.result[3] === 0 && unkeyed.result[3] === 255,
      'the read-out under a still cursor follows the key', JSON.stringify([keyed, unkeyed]));
    check(await checkControls('Number of Colors 0') === 0, 'no colour control on screen with no colours');

    // More colours: the controls the effect shows and enables.
    await setNumber('Number of Colors', 3);
    await settled();
    check(await checkControls('Number of Colors 3') === 3, 'three colour controls are shown');

    // Save preset: the file equals --save-preset's.
    await page.click('#save-preset');
    await page.waitForFunction(() => /preset saved/.test(document.getElementById('status').textContent));
    // Equal only when the page sent the settings this test gave it.
    run(['render', sample, '-o', 'cli.png', '--save-preset', 'cli.json', ...params(given)]);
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
    const whole = readPng(path.join(work, 'lemur_greenscreen_composite_8bit_keyed.png'));
    check(whole.rgba.equals(readPng(path.join(work, 'cli.png')).rgba), 'the copied command writes what dozkey render does for the settings given', command);

    // Zoom in: the part on screen is rendered by itself; what the read-out
    // says there is the crop of the whole frame.
    for (let i = 0; i < 3; ++i) await page.click('#zoom-in');
    await settled();
    await page.click('#copy-view-command');
    await page.waitForFunction(() => /--region/.test(document.getElementById('command').value));
    const regionCommand = await page.inputValue('#command');
    const region = (regionCommand.match(/--region (\d+),(\d+),(\d+),(\d+)/) || []).slice(1).map(Number);
    check(region.length === 4 && region[2] < whole.width && region[3] < whole.height,
      'zoomed in, the view\'s command renders the part on screen', regionCommand);
    execFileSync('/bin/sh', ['-c', regionCommand], {
      cwd: work, env: { ...process.env, PATH: path.dirname(dozkey) + ':' + process.env.PATH },
    });
    const regionFile = readPng(path.join(work, 'lemur_greenscreen_composite_8bit_keyed.png'));
    if (region.length === 4) {
      check(regionFile.rgba.equals(crop(whole, region)), 'the zoomed view\'s command writes the crop of the frame', regionCommand);
      const [rx, ry, rw, rh] = region;
      const samples = [[rx + 1, ry + 1], [rx + rw - 2, ry + rh - 2], [rx + (rw >> 1), ry + (rh >> 1)], [rx + 3, ry + rh - 4]];
      const wrong = [];
      for (const [fx, fy] of samples) {
        await pointAt(fx, fy);
        const at = await readOut();
        const i = 4 * (fy * whole.width + fx);
        if (!at || at.result.join(',') !== Array.from(whole.rgba.subarray(i, i + 4)).join(',')) wrong.push(`${fx},${fy}: ${JSON.stringify(at)}`);
      }
      check(wrong.length === 0, 'zoomed in, the values read out are those of the whole frame', wrong.join('; '));
    }
    // "Copy command" is still the whole job's.
    await page.click('#copy-command');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'command copied');
    const jobCommand = await page.inputValue('#command');
    check(!/--region|--resolution|--frames/.test(jobCommand), 'zoomed in, "Copy command" gives the whole job', jobCommand);
    execFileSync('/bin/sh', ['-c', jobCommand], {
      cwd: work, env: { ...process.env, PATH: path.dirname(dozkey) + ':' + process.env.PATH },
    });
    check(readPng(path.join(work, 'lemur_greenscreen_composite_8bit_keyed.png')).rgba.equals(whole.rgba),
      'zoomed in, the job\'s command writes the whole frame');
    // The eyedropper by keyboard: to frame point 10,10 by the arrow keys, as
    // the read-out says, and Shift+Enter adds the colour there.
    await page.click('#zoom-fit');
    await settled();
    await checkAccessibility('with three colours');
    await page.locator('#canvas').focus();
    await page.keyboard.press('Home');
    for (let i = 0; i < 10; ++i) await page.keyboard.press('ArrowRight');
    for (let i = 0; i < 10; ++i) await page.keyboard.press('ArrowDown');
    const atKeys = await readOut();
    check(atKeys && atKeys.x === 10 && atKeys.y === 10, 'the arrow keys move the eyedropper to 10,10', JSON.stringify(atKeys));
    await page.keyboard.press('Shift+Enter');
    await page.waitForFunction(() => document.querySelector('[data-name="Color 4"] code')?.textContent === '#00B140',
      null, { timeout: 60000 });
    given.push('Number of Colors=4', 'Color 4=#00B140');
    await settled();
    check(await checkControls('a colour added by keyboard') === 4, 'Shift+Enter in the viewer adds a fourth colour');

    // A clip: a ramp moving from frame to frame beside flat green, 64x48,
    // four frames of BT.709 limited-range video.
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      "color=c=black:size=32x48:rate=25,format=gbrp,geq=r='mod(X*8+N*40,256)':g='mod(Y*5,256)':b=128",
      '-f', 'lavfi', '-i', 'color=c=0x00B140:size=32x48:rate=25', '-filter_complex',
      '[0][1]hstack,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p', '-frames:v', '4', '-c:v', 'libx264',
      '-qp', '0', '-colorspace', 'bt709', '-color_range', 'tv', '-color_primaries', 'bt709', '-color_trc', 'bt709',
      path.join(work, 'cam.mp4')]);
    // `dozkey render`'s frame of the clip: with no colour slot, the source.
    const clipFrame = (frame, settings) => {
      run(['render', 'cam.mp4', '-o', 'cam_cli.####.png', '--frames', `${frame}-${frame}`, '-q', ...params(settings)]);
      return readPng(path.join(work, `cam_cli.${String(frame).padStart(4, '0')}.png`));
    };
    const pixel = (image, x, y) => Array.from(image.rgba.subarray(4 * (y * image.width + x), 4 * (y * image.width + x) + 4));
    await withStudio(['cam.mp4'], async (clipAddress) => {
      await page.goto(clipAddress);
      await settled();
      check(await page.locator('#frame').isVisible() && await page.getAttribute('#frame', 'max') === '3',
        'a clip opened in the studio has a scrubber over its frames 0 to 3');
      await checkAccessibility('on a clip, with its scrubber');
      const frame0 = clipFrame(0, ['Number of Colors=0']);
      const frame2 = clipFrame(2, ['Number of Colors=0']);
      await page.locator('#frame').focus();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.getElementById('frame-number').textContent === '2');
      await settled();
      const wrong = [];
      for (const [x, y] of [[48, 20], [5, 5], [20, 40]]) {
        await pointAt(x, y);
        const at = await readOut();
        if (!at || at.source.join(',') !== pixel(frame2, x, y).join(',')) wrong.push(`${x},${y}: ${JSON.stringify(at)}`);
      }
      check(wrong.length === 0, 'scrubbed to frame 2, the source read out is render\'s frame 2', wrong.join('; '));
      check(pixel(frame0, 5, 5).join(',') !== pixel(frame2, 5, 5).join(','), 'the clip\'s frames 0 and 2 differ');
      // A click on the green keys it as render keys frame 2.
      const [gx, gy] = await pointAt(48, 20);
      await page.mouse.click(gx, gy);
      const picked = run(['pick', 'cam.mp4', '48,20', '2']).split('\n')[0];
      await page.waitForFunction((hex) => document.querySelector('[data-name="Color 1"] code')?.textContent === hex,
        picked, { timeout: 60000 });
      await settled();
      const keyed = clipFrame(2, [`Color 1=${picked}`]);
      const keyedWrong = [];
      for (const [x, y] of [[48, 20], [5, 5], [31, 10]]) {
        await pointAt(x, y);
        const at = await readOut();
        if (!at || at.result.join(',') !== pixel(keyed, x, y).join(',')) keyedWrong.push(`${x},${y}: ${JSON.stringify(at)}`);
      }
      check(keyedWrong.length === 0 && pixel(keyed, 48, 20)[3] === 0,
        'the clip\'s frame 2 keyed on the page reads out as render keys it', keyedWrong.join('; '));
    });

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
