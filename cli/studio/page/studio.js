// dozkey studio's page: the viewer, the eyedropper and the effect's
// controls. The page holds the settings ("NAME=VALUE", as --param takes
// them) of the controls the user changed and sends them with each request;
// the server answers with the effect's own control states and renders.
'use strict';

(() => {
  const token = document.querySelector('meta[name="dozkey-token"]').content;
  // The token stays out of the address bar (and of the history); a reload
  // is let in by the cookie the page was served with.
  history.replaceState(null, '', '/');
  const $ = (id) => document.getElementById(id);
  const canvas = $('canvas');
  const ctx = canvas.getContext('2d');

  const state = {
    session: null,
    params: [],           // as `dozkey info --json` lists them
    names: new Map(),     // index -> the name --param takes
    controls: new Map(),  // index -> { row, set(text) }
    values: new Map(),    // name -> value text, for the controls the user set
    view: 'result',
    frame: 0,
    fit: true, scale: 1, panX: 0, panY: 0,
    source: null, result: null, region: null,  // images as the server sent them
    shown: null,          // the request of the image on screen at its final resolution
    busy: false,
    timings: [],          // { kind: 'preview' | 'full', ms } from a change to its image on screen
  };
  window.dozkeyStudio = state;

  // ---- Requests ---------------------------------------------------------

  // The memory of rebuilt images no longer shown, taken again by the next
  // of their size: a fresh 8 MB costs the browser more to touch the first
  // time than rebuilding the image in it. (Every byte is written again.)
  const spare = [];
  function spareBytes(size) {
    const i = spare.findIndex((b) => b.byteLength === size);
    return i >= 0 ? new Uint8Array(spare.splice(i, 1)[0]) : new Uint8Array(size);
  }
  function giveBack(image) {
    if (!image || !image.rebuilt) return;
    image.rebuilt = false;
    spare.push(image.rgba.buffer);
    if (spare.length > 2) spare.shift();
  }

  // A render sent as its differences from the source frame (studio_wire.h):
  // the RGBA bytes rebuilt from `bytes` and `source`, the source image of
  // the same frame. The reference of pixel (x, y) is the source's pixel at
  // column left + x * step, row top + y * step.
  function rebuild(bytes, width, height, source, left, top, step) {
    // Filled as plain bytes (faster to store than clamped ones), handed
    // over as the clamped array ImageData takes.
    const rgba = spareBytes(width * height * 4);
    const n = width * height;
    // Both as plain bytes, so that a run of the source's colour is copied
    // as a block rather than converted byte by byte.
    const src = new Uint8Array(source.rgba.buffer, source.rgba.byteOffset, source.rgba.length);
    const srcWidth = source.width;
    const bad = () => new Error('the server sent a malformed image');
    if (left < 0 || top < 0 || step < 1 || (n > 0 && (left + (width - 1) * step >= srcWidth ||
        top + (height - 1) * step >= source.height))) throw bad();
    let at = 0;
    const number = () => {
      let v = 0, scale = 1, b;
      do {
        if (at >= bytes.length || scale > 2 ** 49) throw bad();
        b = bytes[at++];
        v += (b & 127) * scale;
        scale *= 128;
      } while (b & 128);
      return v;
    };
    if (bytes.length < 4) throw bad();
    const colorEnd = 4 + (bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) + bytes[3] * 2 ** 24;
    at = 4;
    // Colour: each run's pixels, row by row.
    let x = 0, y = 0;
    while (y < height && width > 0) {
      const t = number();
      let count = Math.floor(t / 2) + 1;
      const literal = t % 2 === 1;
      if (literal && at + 3 * count > colorEnd) throw bad();
      while (count > 0) {
        if (y >= height) throw bad();
        const take = Math.min(count, width - x);
        let o = (y * width + x) * 4;
        if (literal) {
          for (let k = 0; k < take; ++k, o += 4) {
            rgba[o] = bytes[at++];
            rgba[o + 1] = bytes[at++];
            rgba[o + 2] = bytes[at++];
          }
        } else {
          const s0 = ((top + y * step) * srcWidth + left + x * step) * 4;
          if (step === 1) {
            rgba.set(src.subarray(s0, s0 + 4 * take), o);
          } else {
            for (let k = 0, s = s0; k < take; ++k, o += 4, s += 4 * step) {
              rgba[o] = src[s];
              rgba[o + 1] = src[s + 1];
              rgba[o + 2] = src[s + 2];
            }
          }
        }
        count -= take;
        x += take;
        if (x === width) { x = 0; y += 1; }
      }
    }
    if (at !== colorEnd) throw bad();
    // Alpha, over what the colour runs left.
    let p = 0;
    while (p < n) {
      const t = number();
      const count = Math.floor(t / 2) + 1;
      if (p + count > n) throw bad();
      if (t % 2 === 0) {
        if (at >= bytes.length) throw bad();
        const v = bytes[at++];
        for (let o = p * 4 + 3, end = (p + count) * 4; o < end; o += 4) rgba[o] = v;
      } else {
        if (at + count > bytes.length) throw bad();
        for (let o = p * 4 + 3, end = (p + count) * 4; o < end; o += 4) rgba[o] = bytes[at++];
      }
      p += count;
    }
    if (at !== bytes.length) throw bad();
    return new Uint8ClampedArray(rgba.buffer);
  }

  // `source`: the source image a render may be sent against.
  async function api(path, body, signal, source) {
    const init = { headers: { 'X-Dozkey-Token': token }, signal };
    if (body !== undefined) {
      init.method = 'POST';
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const r = await fetch('/api/' + path, init);
    if (r.status === 409) return null;  // a newer render took its place
    if (!r.ok) {
      let message = r.status + ' ' + r.statusText;
      try { message = (await r.json()).error; } catch (e) { /* not JSON: the status says it */ }
      throw new Error(message);
    }
    if ((r.headers.get('Content-Type') || '').startsWith('application/json')) return r.json();
    const h = (name) => Number(r.headers.get(name));
    const image = { width: h('X-Width'), height: h('X-Height'), left: h('X-Left'), top: h('X-Top'),
      downsample: h('X-Downsample') };
    const bytes = new Uint8Array(await r.arrayBuffer());
    if (r.headers.get('X-Encoding') === 'against-source') {
      if (!source) throw new Error('the server sent a render against a source the page does not hold');
      image.rgba = rebuild(bytes, image.width, image.height, source, h('X-Source-Left'), h('X-Source-Top'),
        image.downsample);
      image.rebuilt = true;
    } else {
      image.rgba = new Uint8ClampedArray(bytes.buffer, bytes.byteOffset, bytes.length);
    }
    return image;
  }

  function showMessage(text) {
    $('message').textContent = text || '';
    $('message').hidden = !text;
  }
  function setStatus(text) { $('status').textContent = text; }

  // ---- Settings ---------------------------------------------------------

  function settings() {
    const list = [];
    for (const p of state.params) {
      const name = state.names.get(p.index);
      if (name !== undefined && state.values.has(name)) list.push(name + '=' + state.values.get(name));
    }
    return list;
  }

  function paramNamed(name) {
    for (const p of state.params) if (state.names.get(p.index) === name) return p;
    return null;
  }

  function valueOf(name) {
    if (state.values.has(name)) return state.values.get(name);
    const p = paramNamed(name);
    return p ? String(p.default) : '';
  }

  function setValue(name, text) {
    state.values.set(name, text);
    const p = paramNamed(name);
    if (p) state.controls.get(p.index).set(text);
  }

  const hex2 = (v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0').toUpperCase();
  // A colour value as #RRGGBB for the colour input: R,G,B from 0 to 255, or
  // in floats when one has a decimal point (shown clamped).
  function colorHex(text) {
    if (/^#[0-9a-fA-F]{6}$/.test(text)) return text.toUpperCase();
    const parts = text.split(',').map(Number);
    if (parts.length !== 3 || parts.some(Number.isNaN)) return '#000000';
    const scale = text.includes('.') ? 255 : 1;
    return '#' + parts.map((v) => hex2(v * scale)).join('');
  }

  // ---- Controls ---------------------------------------------------------

  function qualifiedNames(params) {
    const counts = new Map();
    for (const p of params) counts.set(p.name, (counts.get(p.name) || 0) + 1);
    for (const p of params) {
      if (p.index === 0 || p.type === 'group_end' || p.type === 'group_start') continue;
      state.names.set(p.index, counts.get(p.name) > 1 ? p.group + '/' + p.name : p.name);
    }
  }

  function changed(name, text) {
    state.values.set(name, text);
    refresh();
  }

  function makeControl(p, name) {
    const row = document.createElement('div');
    row.className = 'param';
    const label = document.createElement('label');
    label.textContent = p.name;
    label.title = name + ' (' + p.type + ')';
    const value = document.createElement('div');
    value.className = 'value';
    row.append(label, value);
    const id = 'param-' + p.index;
    label.htmlFor = id;
    let set;
    if (p.type === 'checkbox') {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.id = id;
      const text = document.createElement('span');
      text.textContent = p.box_text || '';
      value.append(box, text);
      box.addEventListener('change', () => changed(name, box.checked ? 'on' : 'off'));
      set = (t) => { box.checked = /^(on|true|1)$/i.test(t); };
    } else if (p.type === 'popup') {
      const select = document.createElement('select');
      select.id = id;
      p.choices.forEach((choice, i) => select.add(new Option(choice, String(i + 1))));
      value.append(select);
      select.addEventListener('change', () => changed(name, p.choices[select.value - 1]));
      set = (t) => {
        const i = p.choices.findIndex((c) => c.toLowerCase() === String(t).toLowerCase());
        select.value = i >= 0 ? String(i + 1) : String(t);
      };
    } else if (p.type === 'slider' || p.type === 'float_slider') {
      const range = document.createElement('input');
      range.type = 'range';
      range.setAttribute('aria-label', name);
      range.min = Math.max(p.slider_min, p.valid_min);
      range.max = Math.min(p.slider_max, p.valid_max);
      range.step = p.type === 'slider' ? 1 : Math.pow(10, -Math.max(p.precision || 0, 2));
      const number = document.createElement('input');
      number.type = 'number';
      number.id = id;
      number.min = p.valid_min;
      number.max = p.valid_max;
      number.step = 'any';
      value.append(range, number);
      range.addEventListener('input', () => { number.value = range.value; changed(name, range.value); });
      number.addEventListener('change', () => { range.value = number.value; changed(name, number.value); });
      set = (t) => { range.value = t; number.value = t; };
    } else if (p.type === 'color') {
      const color = document.createElement('input');
      color.type = 'color';
      color.id = id;
      const text = document.createElement('code');
      value.append(color, text);
      color.addEventListener('input', () => {
        text.textContent = color.value.toUpperCase();
        changed(name, color.value.toUpperCase());
      });
      set = (t) => { color.value = colorHex(t).toLowerCase(); text.textContent = t; };
    } else {
      set = () => {};
    }
    set(valueOf(name));
    return { row, set, inputs: value.querySelectorAll('input, select') };
  }

  function buildControls(info) {
    state.params = info.parameters;
    qualifiedNames(state.params);
    const form = $('controls');
    form.replaceChildren();
    const stack = [form];
    for (const p of state.params) {
      if (p.index === 0) continue;
      const parent = stack[stack.length - 1];
      if (p.type === 'group_start') {
        const set = document.createElement('fieldset');
        const legend = document.createElement('legend');
        legend.textContent = p.name;
        set.append(legend);
        parent.append(set);
        stack.push(set);
        state.controls.set(p.index, { row: set, set: () => {}, inputs: [] });
      } else if (p.type === 'group_end') {
        if (stack.length > 1) stack.pop();
        state.controls.set(p.index, { row: null, set: () => {}, inputs: [] });
      } else {
        const control = makeControl(p, state.names.get(p.index));
        control.row.dataset.name = state.names.get(p.index);
        parent.append(control.row);
        state.controls.set(p.index, control);
      }
    }
    applyStates(info);
  }

  // Shows, hides, enables and disables the controls as the effect's
  // update-parameters-UI answer says.
  function applyStates(info) {
    for (const p of info.parameters) {
      const control = state.controls.get(p.index);
      if (!control || !control.row) continue;
      control.row.hidden = !p.visible;
      control.row.classList.toggle('disabled', !p.enabled);
      for (const input of control.inputs) input.disabled = !p.enabled;
    }
  }

  // ---- Viewer -----------------------------------------------------------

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

  function fitView() {
    const w = state.session.width, h = state.session.height;
    state.scale = Math.min(canvas.width / w, canvas.height / h) * 0.98;
    state.panX = (canvas.width - w * state.scale) / 2;
    state.panY = (canvas.height - h * state.scale) / 2;
    state.fit = true;
  }

  function draw() {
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
    if (keyPoint && document.activeElement === canvas) {
      // The keyboard's point: a square around its pixel, dark and light so
      // that it shows on any picture.
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      const [sx, sy] = screenOf(keyPoint);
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

  function showResult(image, isRegion) {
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
  function visibleRegion() {
    const w = state.session.width, h = state.session.height, s = state.scale;
    const x0 = Math.max(0, Math.floor(-state.panX / s)), y0 = Math.max(0, Math.floor(-state.panY / s));
    const x1 = Math.min(w, Math.ceil((canvas.width - state.panX) / s));
    const y1 = Math.min(h, Math.ceil((canvas.height - state.panY) / s));
    if (x1 <= x0 || y1 <= y0) return null;
    if (x0 === 0 && y0 === 0 && x1 === w && y1 === h) return null;
    return [x0, y0, x1 - x0, y1 - y0];
  }

  function framePoint(ev) {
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

  // The frame point under a still cursor: the read-out is made again from
  // it whenever the image shown changes, not only when the mouse moves.
  let pointer = null;
  let keyPoint = null;  // the keyboard's eyedropper, a frame point
  // The canvas point at the centre of frame pixel p.
  function screenOf(p) {
    return [state.panX + (p[0] + 0.5) * state.scale, state.panY + (p[1] + 0.5) * state.scale];
  }
  // Pans so that frame pixel p is on screen; true when the view moved.
  function showPoint(p) {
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
  function readout(ev) {
    if (ev) pointer = framePoint(ev);
    if (!pointer || !state.session) return;
    const [x, y] = pointer;
    if (x < 0 || y < 0 || x >= state.session.width || y >= state.session.height) {
      $('readout').textContent = '';
      return;
    }
    const src = pixelOf(state.source, x, y);
    const res = pixelOf(state.region, x, y) || pixelOf(state.result, x, y);
    const text = (v) => (v ? v.map((c) => String(c).padStart(3)).join(' ') : '  -');
    $('readout').textContent = 'x ' + x + ' y ' + y + '   source ' + text(src) + '   result ' + text(res);
  }

  // ---- Rendering ----------------------------------------------------------

  let generation = 0;
  let controller = null;
  const nextPaint = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  async function refresh() {
    const mine = ++generation;
    if (controller) controller.abort();
    controller = new AbortController();
    const signal = controller.signal;
    const started = performance.now();
    const list = settings();
    state.busy = true;
    setStatus('rendering…');
    showMessage('');
    try {
      // Its failure is the render's too, and reported there; a superseded
      // one is no failure.
      const controls = api('controls', { settings: list }, signal).then((info) => {
        if (mine === generation) applyStates(info);
      }, (e) => {
        if (mine === generation && e.name !== 'AbortError') throw e;
      });
      const final = Number($('resolution').value);
      const region = visibleRegion();
      const frame = state.frame;
      // Renders travel as their differences from the source the page
      // holds, when it holds this frame's: a key mostly changes alpha alone.
      const source = state.source && state.source.frame === frame ? state.source : null;
      const against_source = source !== null;
      // A quick look at a lower resolution first, then the image asked for,
      // requested as soon as the preview is in so that it renders while the
      // preview is drawn.
      const view = { settings: list, frame, resolution: final, region };
      const full = () => api('render', { ...view, against_source }, signal, source);
      let asked;
      if (final < 4 || region) {
        const preview = await api('render', { settings: list, frame, resolution: 4, against_source }, signal,
          source);
        if (mine !== generation || !preview) return;
        asked = full();
        // Its failure is reported below, where it is awaited.
        asked.catch(() => {});
        showResult(preview, false);
        await nextPaint();
        state.timings.push({ kind: 'preview', ms: performance.now() - started });
      } else {
        asked = full();
      }
      const image = await asked;
      if (mine !== generation || !image) return;
      showResult(image, region !== null);
      await nextPaint();
      state.timings.push({ kind: 'full', ms: performance.now() - started });
      await controls;
      if (mine !== generation) return;
      state.shown = view;
      state.busy = false;
      setStatus('shown in ' + Math.round(performance.now() - started) + ' ms');
    } catch (e) {
      if (mine !== generation || e.name === 'AbortError') return;
      state.busy = false;
      setStatus('');
      showMessage(e.message);
    }
  }

  let regionTimer = null;
  function viewMoved() {
    draw();
    // Said at once: the render of the part now on screen follows shortly.
    setStatus('rendering…');
    clearTimeout(regionTimer);
    regionTimer = setTimeout(refresh, 150);
  }

  async function loadSource() {
    const frame = state.frame;
    const image = await api('source?frame=' + frame);
    image.frame = frame;
    state.source = image;
    draw();
  }

  // ---- Eyedropper ---------------------------------------------------------

  // Picks frame point x, y into the slot chosen, or with `add` into the
  // next free slot, one colour more.
  async function pick([x, y], add) {
    if (x < 0 || y < 0 || x >= state.session.width || y >= state.session.height) return;
    try {
      const radius = Number($('radius').value) || 0;
      const { value } = await api('pick', { frame: state.frame, x, y, radius });
      let slot = Number($('slot').value);
      if (add) {
        const count = Number(valueOf('Number of Colors'));
        if (count >= 25) {
          showMessage('Number of Colors is at its most, 25: pick into a slot instead');
          return;
        }
        slot = count + 1;
        setValue('Number of Colors', String(slot));
        $('slot').value = String(slot);
      }
      setValue('Color ' + slot, value);
      refresh();
    } catch (e) {
      showMessage(e.message);
    }
  }

  // ---- Wiring ---------------------------------------------------------------

  function wire() {
    for (const b of document.querySelectorAll('[data-view]')) {
      b.addEventListener('click', () => {
        state.view = b.dataset.view;
        for (const o of document.querySelectorAll('[data-view]')) {
          o.classList.toggle('on', o === b);
          o.setAttribute('aria-pressed', String(o === b));
        }
        draw();
      });
    }
    $('background').addEventListener('change', draw);
    $('resolution').addEventListener('change', refresh);
    const zoomAt = (factor, cx, cy) => {
      const s = state.scale * factor;
      state.panX = cx - (cx - state.panX) * (s / state.scale);
      state.panY = cy - (cy - state.panY) * (s / state.scale);
      state.scale = s;
      state.fit = false;
      viewMoved();
    };
    $('zoom-in').addEventListener('click', () => zoomAt(2, canvas.width / 2, canvas.height / 2));
    $('zoom-out').addEventListener('click', () => zoomAt(0.5, canvas.width / 2, canvas.height / 2));
    $('zoom-fit').addEventListener('click', () => { fitView(); viewMoved(); });
    $('zoom-one').addEventListener('click', () => zoomAt(1 / state.scale, canvas.width / 2, canvas.height / 2));
    canvas.addEventListener('wheel', (ev) => {
      ev.preventDefault();
      const rect = canvas.getBoundingClientRect();
      zoomAt(ev.deltaY < 0 ? 1.25 : 0.8, ev.clientX - rect.left, ev.clientY - rect.top);
    }, { passive: false });
    let drag = null;
    canvas.addEventListener('pointerdown', (ev) => {
      drag = { x: ev.clientX, y: ev.clientY, panX: state.panX, panY: state.panY, moved: false };
      canvas.setPointerCapture(ev.pointerId);
    });
    canvas.addEventListener('pointermove', (ev) => {
      readout(ev);
      if (!drag) return;
      const dx = ev.clientX - drag.x, dy = ev.clientY - drag.y;
      if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
      if (drag.moved) {
        state.panX = drag.panX + dx;
        state.panY = drag.panY + dy;
        state.fit = false;
        draw();
      }
    });
    canvas.addEventListener('pointerleave', () => {
      pointer = null;
      $('readout').textContent = '';
    });
    // The keyboard's eyedropper: a point of the frame moved by the arrow
    // keys, shown as a square and read out as the cursor's is.
    canvas.addEventListener('keydown', (ev) => {
      if (!state.session) return;
      const w = state.session.width, h = state.session.height;
      if (!keyPoint) keyPoint = [Math.floor(w / 2), Math.floor(h / 2)];
      const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
      const move = moves[ev.key];
      if (move && (ev.ctrlKey || ev.metaKey)) {
        state.panX -= move[0] * 50;
        state.panY -= move[1] * 50;
        state.fit = false;
        viewMoved();
      } else if (move || ev.key === 'Home') {
        const n = ev.shiftKey ? 10 : 1;
        keyPoint = ev.key === 'Home' ? [0, 0] : [Math.max(0, Math.min(w - 1, keyPoint[0] + move[0] * n)),
          Math.max(0, Math.min(h - 1, keyPoint[1] + move[1] * n))];
        pointer = keyPoint;
        if (showPoint(keyPoint)) viewMoved();
        else draw();
      } else if (ev.key === 'Enter' || ev.key === ' ') {
        pick(keyPoint, ev.shiftKey);
      } else if (ev.key === '+' || ev.key === '=' || ev.key === '-') {
        const [sx, sy] = screenOf(keyPoint);
        zoomAt(ev.key === '-' ? 0.5 : 2, sx, sy);
      } else if (ev.key === '0') {
        fitView();
        viewMoved();
      } else {
        return;
      }
      ev.preventDefault();
    });
    canvas.addEventListener('focus', draw);
    canvas.addEventListener('blur', draw);
    canvas.addEventListener('pointerup', (ev) => {
      const d = drag;
      drag = null;
      if (!d) return;
      if (d.moved) viewMoved();
      else pick(framePoint(ev), ev.shiftKey);
    });
    window.addEventListener('resize', () => { if (state.fit) fitView(); viewMoved(); });
    $('frame').addEventListener('change', async () => {
      state.frame = Number($('frame').value);
      $('frame-number').textContent = state.frame;
      try { await loadSource(); } catch (e) { showMessage(e.message); }
      refresh();
    });
    $('save-preset').addEventListener('click', async () => {
      try {
        const answer = await api('preset', { settings: settings(), save: state.session.save_preset !== null });
        if (answer.saved) {
          showMessage('');
          setStatus('preset saved to ' + answer.saved);
        } else {
          const a = document.createElement('a');
          a.href = URL.createObjectURL(new Blob([answer.preset], { type: 'application/json' }));
          a.download = 'preset.json';
          a.click();
          URL.revokeObjectURL(a.href);
        }
      } catch (e) { showMessage(e.message); }
    });
    // "Copy command": the whole job's command (every frame, the whole
    // picture); "Copy view's command": what the viewer shows alone.
    const copyCommand = async (ofView) => {
      try {
        const body = ofView
          ? { ...(state.shown || { settings: settings(), frame: state.frame, resolution: 1, region: null }),
            view: true }
          : { settings: settings() };
        const { command } = await api('command', body);
        const box = $('command');
        box.value = command;
        box.hidden = false;
        box.setAttribute('aria-label', ofView ? "dozkey render command of the view" : 'dozkey render command');
        try {
          await navigator.clipboard.writeText(command);
        } catch (e) {
          box.select();
          document.execCommand('copy');
        }
        setStatus(ofView ? "view's command copied" : 'command copied');
      } catch (e) { showMessage(e.message); }
    };
    $('copy-command').addEventListener('click', () => copyCommand(false));
    $('copy-view-command').addEventListener('click', () => copyCommand(true));
  }

  async function start() {
    wire();
    try {
      state.session = await api('session');
      state.frame = state.session.first;
      $('input-name').textContent = state.session.input;
      document.title = 'dozkey studio: ' + state.session.input;
      for (const s of state.session.settings) {
        const at = s.indexOf('=');
        state.values.set(s.slice(0, at).trim(), s.slice(at + 1).trim());
      }
      if (state.session.sequence) {
        $('frame-bar').hidden = false;
        $('frame').min = state.session.first;
        $('frame').max = state.session.last;
        $('frame').value = state.frame;
        $('frame-number').textContent = state.frame;
      }
      for (let i = 1; i <= 25; ++i) $('slot').add(new Option('Color ' + i, String(i)));
      buildControls(await api('controls', { settings: settings() }));
      await loadSource();
      fitView();
      draw();
      await refresh();
    } catch (e) {
      showMessage(e.message);
    }
  }

  start();
})();
