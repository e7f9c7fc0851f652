// dozkey studio's page: its state, in one place. The page holds the
// settings ("NAME=VALUE", as --param takes them) of the controls the user
// changed and sends them with each request; the server answers with the
// effect's own control states and renders. Every module reads and writes
// this one object; nothing of it is put on `window`.

export const $ = (id) => document.getElementById(id);

export const state = {
  session: null,        // /api/session's answer
  params: [],           // as `dozkey info --json` lists them
  names: new Map(),     // index -> the name --param takes
  controls: new Map(),  // index -> { row, set(text), inputs }
  values: new Map(),    // name -> value text, for the controls the user set
  view: 'result',       // 'source', 'matte' or 'result'
  frame: 0,
  fit: true, scale: 1, panX: 0, panY: 0,     // frame point (x, y) lies at canvas x * scale + panX
  source: null, result: null, region: null,  // images as the server sent them
  shown: null,          // the request of the image on screen at its final resolution
  pointer: null,        // the frame point the read-out is of (the cursor's or the keyboard's)
  keyPoint: null,       // the keyboard's eyedropper, a frame point
};

export function showMessage(text) {
  $('message').textContent = text || '';
  $('message').hidden = !text;
}
export function setStatus(text) { $('status').textContent = text; }

export function settings() {
  const list = [];
  for (const p of state.params) {
    const name = state.names.get(p.index);
    if (name !== undefined && state.values.has(name)) list.push(name + '=' + state.values.get(name));
  }
  return list;
}

export function paramNamed(name) {
  for (const p of state.params) if (state.names.get(p.index) === name) return p;
  return null;
}

export function valueOf(name) {
  if (state.values.has(name)) return state.values.get(name);
  const p = paramNamed(name);
  return p ? String(p.default) : '';
}

export function setValue(name, text) {
  state.values.set(name, text);
  const p = paramNamed(name);
  if (p) state.controls.get(p.index).set(text);
}

const hex2 = (v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0').toUpperCase();
// A colour value as #RRGGBB for the colour input: R,G,B from 0 to 255, or
// in floats when one has a decimal point (shown clamped).
export function colorHex(text) {
  if (/^#[0-9a-fA-F]{6}$/.test(text)) return text.toUpperCase();
  const parts = text.split(',').map(Number);
  if (parts.length !== 3 || parts.some(Number.isNaN)) return '#000000';
  const scale = text.includes('.') ? 255 : 1;
  return '#' + parts.map((v) => hex2(v * scale)).join('');
}

