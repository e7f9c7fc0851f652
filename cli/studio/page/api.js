// The page's requests to its server (studio_server.h lists them), and the
// images they answer rebuilt into RGBA.
const token = document.querySelector('meta[name="dozkey-token"]').content;
// The token stays out of the address bar (and of the history); a reload is
// let in by the cookie the page was served with.
history.replaceState(null, '', '/');

// The memory of rebuilt images no longer shown, taken again by the next
// of their size: a fresh 8 MB costs the browser more to touch the first
// time than rebuilding the image in it. (Every byte is written again.)
const spare = [];
function spareBytes(size) {
  const i = spare.findIndex((b) => b.byteLength === size);
  return i >= 0 ? new Uint8Array(spare.splice(i, 1)[0]) : new Uint8Array(size);
}
export function giveBack(image) {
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
export async function api(path, body, signal, source) {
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
