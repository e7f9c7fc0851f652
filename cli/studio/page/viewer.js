// The viewer: the source, matte or result over a background, zoomed and
// panned, and the values read out under the cursor or the keyboard's point.
import { $, state } from './state.js';
import { giveBack } from './api.js';

export const canvas = $('canvas');
const ctx = canvas.getContext('2d');

// Canvases of images no longer shown, drawn over by the next of their
// size (putImageData replaces every pixel), as their memory is reused.
const spareCanvases = [];
function canvasOf(image, matte) {
  const i = spareCanvases.findIndex((c) => c.width === image.width && c.height === image.height);
  let c;
  if (i >= 0) {
    c = spareCanvases.splice(i, 1)[0];
  } else {
    c = document.createElement('canvas');
    c.width = image.width;
    c.height = image.height;
  }
  let rgba = image.rgba;
  if (matte) {
    rgba = new Uint8ClampedArray(image.rgba.length);
    for (let i = 0; i < rgba.length; i += 4) {
      rgba[i] = rgba[i + 1] = rgba[i + 2] = image.rgba[i + 3];
      rgba[i + 3] = 255;
    }
  }
  if (image.width > 0 && image.height > 0)
    c.getContext('2d').putImageData(new ImageData(rgba, image.width, image.height), 0, 0);
  return c;
}

let checker = null;
function background() {
  const choice = $('background').value;
  if (choice !== 'checker') return choice;
  if (!checker) {
    const c = document.createElement('canvas');
    c.width = c.height = 16;
    const g = c.getContext('2d');
    g.fillStyle = '#999';
    g.fillRect(0, 0, 16, 16);
    g.fillStyle = '#666';
    g.fillRect(0, 0, 8, 8);
    g.fillRect(8, 8, 8, 8);
    checker = ctx.createPattern(c, 'repeat');
  }
  return checker;
}

export function fitView() {
  const w = state.session.width, h = state.session.height;
  state.scale = Math.min(canvas.width / w, canvas.height / h) * 0.98;
  state.panX = (canvas.width - w * state.scale) / 2;
  state.panY = (canvas.height - h * state.scale) / 2;
  state.fit = true;
}

export function draw() {
  const rect = canvas.getBoundingClientRect();
  if (canvas.width !== Math.round(rect.width) || canvas.height !== Math.round(rect.height)) {
    canvas.width = Math.round(rect.width);
    canvas.height = Math.round(rect.height);
    if (state.fit) fitView();
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = '#1e1f22';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (!state.session) return;
  const s = state.scale;
  ctx.setTransform(s, 0, 0, s, state.panX, state.panY);
  // Smooth when the picture is shown small or a little enlarged; zoomed
  // in, each pixel shows as a square.
  ctx.imageSmoothingEnabled = s < 2;
  if (state.view !== 'matte') {
    ctx.fillStyle = background();
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillRect(state.panX, state.panY, state.session.width * s, state.session.height * s);
    ctx.restore();
  }
  const place = (image, c) => {
    const n = image.downsample;
    ctx.drawImage(c, image.left * n, image.top * n, image.width * n, image.height * n);
  };
  if (state.view === 'source') {
    if (state.source) place(state.source, canvasFor(state.source, false));
  } else {
    const matte = state.view === 'matte';
    if (state.result) place(state.result, canvasFor(state.result, matte));
    if (state.region) place(state.region, canvasFor(state.region, matte));
  }
  if (state.keyPoint && document.activeElement === canvas) {
    // The keyboard's point: a square around its pixel, dark and light so
    // that it shows on any picture.
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const [sx, sy] = screenOf(state.keyPoint);
    const r = Math.max(4, s / 2 + 2);
    ctx.lineWidth = 1;
    ctx.strokeStyle = '#000';
    ctx.strokeRect(Math.round(sx - r) - 0.5, Math.round(sy - r) - 0.5, 2 * r + 1, 2 * r + 1);
    ctx.strokeStyle = '#fff';
    ctx.strokeRect(Math.round(sx - r) + 0.5, Math.round(sy - r) + 0.5, 2 * r - 1, 2 * r - 1);
  }
  readout();
  $('zoom-level').textContent = state.fit ? 'fit' : Math.round(s * 100) + '%';
}

// The canvas that shows `image` as itself or as its matte, made when
// first drawn.
const drawn = new WeakMap();
function canvasFor(image, matte) {
  let pair = drawn.get(image);
  if (!pair) drawn.set(image, (pair = {}));
  const key = matte ? 'matte' : 'image';
  if (!pair[key]) pair[key] = canvasOf(image, matte);
  return pair[key];
}

export function showResult(image, isRegion) {
  const before = [state.result, state.region];
  if (isRegion) {
    state.region = image;
  } else {
    state.result = image;
    state.region = null;
  }
  for (const old of before) {
    if (!old || old === state.result || old === state.region) continue;
    giveBack(old);
    const pair = drawn.get(old);
    if (pair) {
      drawn.delete(old);
      for (const c of [pair.image, pair.matte]) if (c) spareCanvases.push(c);
      while (spareCanvases.length > 2) spareCanvases.shift();
    }
  }
  draw();
}

// The part of the frame on screen, X,Y,W,H, when it is not the whole frame.
export function visibleRegion() {
  const w = state.session.width, h = state.session.height, s = state.scale;
  const x0 = Math.max(0, Math.floor(-state.panX / s)), y0 = Math.max(0, Math.floor(-state.panY / s));
  const x1 = Math.min(w, Math.ceil((canvas.width - state.panX) / s));
  const y1 = Math.min(h, Math.ceil((canvas.height - state.panY) / s));
  if (x1 <= x0 || y1 <= y0) return null;
  if (x0 === 0 && y0 === 0 && x1 === w && y1 === h) return null;
  return [x0, y0, x1 - x0, y1 - y0];
}

export function framePoint(ev) {
  const rect = canvas.getBoundingClientRect();
  return [Math.floor((ev.clientX - rect.left - state.panX) / state.scale),
    Math.floor((ev.clientY - rect.top - state.panY) / state.scale)];
}

function pixelOf(image, x, y) {
  if (!image) return null;
  const n = image.downsample;
  const px = Math.floor(x / n) - image.left, py = Math.floor(y / n) - image.top;
  if (px < 0 || py < 0 || px >= image.width || py >= image.height) return null;
  const i = (py * image.width + px) * 4;
  return Array.from(image.rgba.subarray(i, i + 4));
}

// The canvas point at the centre of frame pixel p.
export function screenOf(p) {
  return [state.panX + (p[0] + 0.5) * state.scale, state.panY + (p[1] + 0.5) * state.scale];
}
// Pans so that frame pixel p is on screen; true when the view moved.
export function showPoint(p) {
  const [sx, sy] = screenOf(p);
  const margin = Math.max(8, state.scale);
  let dx = 0, dy = 0;
  if (sx < margin) dx = margin - sx;
  if (sx > canvas.width - margin) dx = canvas.width - margin - sx;
  if (sy < margin) dy = margin - sy;
  if (sy > canvas.height - margin) dy = canvas.height - margin - sy;
  if (dx === 0 && dy === 0) return false;
  state.panX += dx;
  state.panY += dy;
  state.fit = false;
  return true;
}
// The values at state.pointer (that of `ev`, when given), made again each
// time the image shown changes, so that a still cursor's follow the key.
export function readout(ev) {
  if (ev) state.pointer = framePoint(ev);
  if (!state.pointer || !state.session) return;
  const [x, y] = state.pointer;
  if (x < 0 || y < 0 || x >= state.session.width || y >= state.session.height) {
    $('readout').textContent = '';
    return;
  }
  const src = pixelOf(state.source, x, y);
  const res = pixelOf(state.region, x, y) || pixelOf(state.result, x, y);
  const text = (v) => (v ? v.map((c) => String(c).padStart(3)).join(' ') : '  -');
  $('readout').textContent = 'x ' + x + ' y ' + y + '   source ' + text(src) + '   result ' + text(res);
}
