// dozkey studio's page: the viewer, the eyedropper and the effect's
// controls, wired to the keyboard and the mouse. Its state is state.js's.
import { $, state, settings, showMessage, setStatus } from './state.js';
import { api } from './api.js';
import { buildControls } from './controls.js';
import { refresh, viewMoved, loadSource, pick } from './render.js';
import { canvas, draw, fitView, framePoint, readout, screenOf, showPoint } from './viewer.js';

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
    let s = state.scale * factor;
    state.panX = cx - (cx - state.panX) * (s / state.scale);
    state.panY = cy - (cy - state.panY) * (s / state.scale);
    // At 1:1 each frame pixel lies on one canvas pixel, not across four.
    if (Math.abs(s - 1) < 1e-9) {
      s = 1;
      state.panX = Math.round(state.panX);
      state.panY = Math.round(state.panY);
    }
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
    state.pointer = null;
    $('readout').textContent = '';
  });
  // The keyboard's eyedropper: a point of the frame moved by the arrow
  // keys, shown as a square and read out as the cursor's is.
  canvas.addEventListener('keydown', (ev) => {
    if (!state.session) return;
    const w = state.session.width, h = state.session.height;
    if (!state.keyPoint) state.keyPoint = [Math.floor(w / 2), Math.floor(h / 2)];
    const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    const move = moves[ev.key];
    if (move && (ev.ctrlKey || ev.metaKey)) {
      state.panX -= move[0] * 50;
      state.panY -= move[1] * 50;
      state.fit = false;
      viewMoved();
    } else if (move || ev.key === 'Home') {
      const n = ev.shiftKey ? 10 : 1;
      state.keyPoint = ev.key === 'Home' ? [0, 0] : [Math.max(0, Math.min(w - 1, state.keyPoint[0] + move[0] * n)),
        Math.max(0, Math.min(h - 1, state.keyPoint[1] + move[1] * n))];
      state.pointer = state.keyPoint;
      if (showPoint(state.keyPoint)) viewMoved();
      else draw();
    } else if (ev.key === 'Enter' || ev.key === ' ') {
      pick(state.keyPoint, ev.shiftKey);
    } else if (ev.key === '+' || ev.key === '=' || ev.key === '-') {
      const [sx, sy] = screenOf(state.keyPoint);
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
