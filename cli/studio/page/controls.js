// The effect's controls, made from `dozkey info --json` and shown, hidden,
// enabled and disabled as its update-parameters-UI answer says.
import { $, state, valueOf, colorHex } from './state.js';
import { refresh } from './render.js';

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

export function buildControls(info) {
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
export function applyStates(info) {
  for (const p of info.parameters) {
    const control = state.controls.get(p.index);
    if (!control || !control.row) continue;
    control.row.hidden = !p.visible;
    control.row.classList.toggle('disabled', !p.enabled);
    for (const input of control.inputs) input.disabled = !p.enabled;
  }
}
