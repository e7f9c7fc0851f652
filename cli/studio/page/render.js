// Renders for the current settings and view, a quick look first; the
// eyedropper. Each change abandons the request before it.
import { $, state, settings, valueOf, setValue, showMessage, setStatus } from './state.js';
import { api } from './api.js';
import { applyStates } from './controls.js';
import { draw, showResult, visibleRegion } from './viewer.js';

let generation = 0;
let controller = null;
const nextPaint = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

export async function refresh() {
  const mine = ++generation;
  if (controller) controller.abort();
  controller = new AbortController();
  const signal = controller.signal;
  const started = performance.now();
  const list = settings();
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
      // The page's own timings, as the benchmark reads them.
      performance.measure('dozkey preview', { start: started, end: performance.now() });
    } else {
      asked = full();
    }
    const image = await asked;
    if (mine !== generation || !image) return;
    showResult(image, region !== null);
    await nextPaint();
    performance.measure('dozkey full', { start: started, end: performance.now() });
    await controls;
    if (mine !== generation) return;
    state.shown = view;
    setStatus('shown in ' + Math.round(performance.now() - started) + ' ms');
  } catch (e) {
    if (mine !== generation || e.name === 'AbortError') return;
    setStatus('');
    showMessage(e.message);
  }
}

let regionTimer = null;
export function viewMoved() {
  draw();
  // Said at once: the render of the part now on screen follows shortly.
  setStatus('rendering…');
  clearTimeout(regionTimer);
  regionTimer = setTimeout(refresh, 150);
}

export async function loadSource() {
  const frame = state.frame;
  const image = await api('source?frame=' + frame);
  image.frame = frame;
  state.source = image;
  draw();
}

// Picks frame point x, y into the slot chosen, or with `add` into the
// next free slot, one colour more.
export async function pick([x, y], add) {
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
