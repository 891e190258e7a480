// The Collage page: several photos laid out in one picture. The layout is whole-pixel maths over the canvas; the
// same scene text is drawn in the preview with the photos' previews and sent to the image engine with
// "input:{k}" references in the user's order. Each photo keeps its own pan, keyed by its input index.
(function () {
  'use strict';

  const T = window.QuorlaTool;
  const UI = window.QuorlaUI;
  const L = window.QuorlaLists;
  const h = T.h;
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const SVG_NS = 'http://www.w3.org/2000/svg';

  const LAYOUTS = [['grid', 'Grid'], ['row', 'One row'], ['column', 'One column'], ['featured', 'First photo big']];
  const SHAPES = [['1:1', 'Square 1:1'], ['4:5', 'Portrait 4:5'], ['16:9', 'Wide 16:9'], ['9:16', 'Tall 9:16'], ['3:2', 'Photo 3:2']];
  const WIDTHS = [['1080', '1080 px'], ['2048', '2048 px'], ['4096', '4096 px']];
  const BACKGROUNDS = { '#ffffff': 'White', '#f3f0ea': 'Paper', '#e2e6eb': 'Mist', '#3a3f47': 'Slate', '#16171b': 'Ink' };
  const MIN_CELL = 8;

  const page = { state: 'loading', photos: [], settings: null, pans: {}, current: 0, el: {}, built: false, frame: 0,
    lay: null, focused: false };
  window.__collage = page;

  const defaults = (n) => ({ layout: 'grid', columns: Math.max(1, Math.min(6, Math.ceil(Math.sqrt(n)))), shape: '1:1',
    width: '2048', fit: 'fill', spacing: 1.5, corners: 1, background: '#ffffff' });

  // ---- layout maths ---------------------------------------------------------------------------------------

  // [start, end] of k cells over [a, b] with gaps s and the weights (equal when none): whole-pixel edges,
  // every gap exactly s.
  function splitting(a, b, k, s, weights) {
    const w = weights || new Array(k).fill(1);
    const total = w.reduce((x, y) => x + y, 0);
    const avail = b - a - s * (k - 1);
    const out = [];
    let acc = 0;
    for (let i = 0; i < k; i++) {
      const start = a + i * s + Math.round((avail * acc) / total);
      acc += w[i];
      out.push([start, a + i * s + Math.round((avail * acc) / total)]);
    }
    return out;
  }

  function grid(box, count, columns, s) {
    const c = clamp(columns, 1, count);
    const rows = Math.ceil(count / c);
    const cells = [];
    splitting(box.y, box.y + box.h, rows, s).forEach(([y0, y1], r) => {
      const n = r < rows - 1 ? c : count - c * (rows - 1);
      for (const [x0, x1] of splitting(box.x, box.x + box.w, n, s)) cells.push({ x: x0, y: y0, w: x1 - x0, h: y1 - y0 });
    });
    return cells;
  }

  function cellsFor(n, st, W, H, s) {
    const box = { x: s, y: s, w: W - 2 * s, h: H - 2 * s };
    if (n <= 1) return [box];
    if (st.layout === 'row') return grid(box, n, n, s);
    if (st.layout === 'column') return grid(box, n, 1, s);
    if (st.layout === 'featured') {
      const cols = clamp(st.columns, 1, n - 1);
      if (W >= H) {
        const [[a0, a1], [b0, b1]] = splitting(box.x, box.x + box.w, 2, s, [62, 38]);
        return [{ x: a0, y: box.y, w: a1 - a0, h: box.h }, ...grid({ x: b0, y: box.y, w: b1 - b0, h: box.h }, n - 1, cols, s)];
      }
      const [[a0, a1], [b0, b1]] = splitting(box.y, box.y + box.h, 2, s, [62, 38]);
      return [{ x: box.x, y: a0, w: box.w, h: a1 - a0 }, ...grid({ x: box.x, y: b0, w: box.w, h: b1 - b0 }, n - 1, cols, s)];
    }
    return grid(box, n, st.columns, s);
  }

  // The canvas, the spacing after shrinking and every cell with its photo's place.
  function layout(st = page.settings, photos = orderedPhotos()) {
    const W = Number(st.width);
    const [a, b] = st.shape.split(':').map(Number);
    const H = Math.round((W * b) / a);
    let s = Math.max(0, Math.round((W * st.spacing) / 100));
    const r0 = (W * st.corners) / 100;
    const n = photos.length;
    let cells = cellsFor(n, st, W, H, s);
    while (s > 0 && cells.some((c) => c.w < MIN_CELL || c.h < MIN_CELL)) {
      s = Math.floor(0.8 * s);
      cells = cellsFor(n, st, W, H, s);
    }
    const placed = cells.map((cell, k) => {
      const p = photos[k];
      const pan = page.pans[p.index] || { x: 0, y: 0 };
      let pic;
      let box;
      let ox = 0;
      let oy = 0;
      if (st.fit === 'fit') {
        const sc = Math.min(cell.w / p.w, cell.h / p.h);
        const pw = p.w * sc;
        const ph = p.h * sc;
        pic = { x: cell.x + (cell.w - pw) / 2, y: cell.y + (cell.h - ph) / 2, w: pw, h: ph };
        box = pic;
      } else {
        const sc = Math.max(cell.w / p.w, cell.h / p.h);
        const pw = p.w * sc;
        const ph = p.h * sc;
        ox = pw - cell.w;
        oy = ph - cell.h;
        pic = { x: cell.x - ox * (0.5 + pan.x / 2), y: cell.y - oy * (0.5 + pan.y / 2), w: pw, h: ph };
        box = cell;
      }
      return { cell, pic, box, ox, oy, rx: Math.min(r0, Math.min(box.w, box.h) / 2), photo: p };
    });
    return { W, H, s, r0, cells, placed };
  }

  // ---- the scene text -------------------------------------------------------------------------------------

  const num = (v) => {
    const r = Math.round(v * 100) / 100;
    return String(Object.is(r, -0) ? 0 : r);
  };
  const esc = (t) => String(t).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

  // hrefOf(k, photo): the picture of the k-th place ("input:{k}" for the saved scene).
  function scene(lay = layout(), hrefOf = (k) => `input:${k}`) {
    const { W, H } = lay;
    let defs = '';
    let images = '';
    lay.placed.forEach((pl, k) => {
      const b = pl.box;
      defs += `<clipPath id="c${k}"><rect x="${num(b.x)}" y="${num(b.y)}" width="${num(b.w)}" height="${num(b.h)}" ` +
        `rx="${num(pl.rx)}"/></clipPath>`;
      const p = pl.pic;
      images += `<image href="${esc(hrefOf(k, pl.photo))}" x="${num(p.x)}" y="${num(p.y)}" width="${num(p.w)}" ` +
        `height="${num(p.h)}" preserveAspectRatio="none" clip-path="url(#c${k})"/>`;
    });
    return `<svg xmlns="${SVG_NS}" width="${num(W)}" height="${num(H)}" viewBox="0 0 ${num(W)} ${num(H)}"><defs>${defs}</defs>` +
      `<rect x="0" y="0" width="${num(W)}" height="${num(H)}" fill="${esc(page.settings.background)}"/>${images}</svg>`;
  }

  // ---- state ----------------------------------------------------------------------------------------------

  function orderedPhotos() {
    const ids = page.el.list ? page.el.list.ids : page.photos.map((p) => p.index);
    return ids.map((i) => page.photos.find((p) => p.index === i));
  }

  function changed(user = true) {
    if (user) T.markDirty();
    schedule();
  }

  function set(patch, user = false) {
    Object.assign(page.settings, patch);
    syncControls();
    changed(user);
  }

  function pan(index, x, y) {
    page.pans[index] = { x: clamp(x, -1, 1), y: clamp(y, -1, 1) };
  }

  // Moves the photo of place k by (dx, dy) scene pixels inside its box.
  function nudge(k, dx, dy) {
    const lay = page.lay || layout();
    const pl = lay.placed[k];
    if (!pl || page.settings.fit !== 'fill') return;
    const cur = page.pans[pl.photo.index] || { x: 0, y: 0 };
    const axis = (p, d, o) => (o > 0.5 ? clamp(p - (2 * d) / o, -1, 1) : 0);
    pan(pl.photo.index, axis(cur.x, dx, pl.ox), axis(cur.y, dy, pl.oy));
    changed();
  }

  function centre(k) {
    const lay = page.lay || layout();
    const pl = lay.placed[k];
    if (!pl) return;
    pan(pl.photo.index, 0, 0);
    changed();
  }

  // ---- preview --------------------------------------------------------------------------------------------

  function schedule() {
    if (page.frame || page.state !== 'ready') return;
    page.frame = requestAnimationFrame(() => {
      page.frame = 0;
      draw();
    });
  }

  function draw() {
    const E = page.el;
    if (page.state !== 'ready') return;
    const lay = layout();
    page.lay = lay;
    const n = lay.placed.length;
    page.current = clamp(page.current, 0, n - 1);
    let text = scene(lay, (k, p) => p.url);
    const fill = page.settings.fit === 'fill';
    if (fill && page.focused) {
      const b = lay.placed[page.current].box;
      const accent = (T.colors && T.colors.accent) || '#ff7a45';
      text = text.replace('</svg>', `<rect x="${num(b.x)}" y="${num(b.y)}" width="${num(b.w)}" height="${num(b.h)}" ` +
        `fill="none" stroke="${esc(accent)}" stroke-width="${num(Math.max(3, lay.W / 300))}"/></svg>`);
    }
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
    const svg = document.importNode(doc.documentElement, true);
    const r = E.preview.getBoundingClientRect();
    const k = Math.max(0.01, Math.min((r.width - 16) / lay.W, (r.height - 16) / lay.H));
    svg.style.width = `${Math.floor(lay.W * k)}px`;
    svg.style.height = `${Math.floor(lay.H * k)}px`;
    svg.addEventListener('pointerdown', press);
    svg.addEventListener('dblclick', (e) => {
      const at = placeAt(e);
      if (at >= 0 && fill) centre(at);
    });
    E.preview.replaceChildren(svg);
    E.preview.classList.toggle('co-pan', fill);
    if (fill) {
      E.preview.tabIndex = 0;
      E.preview.setAttribute('aria-label', 'Preview. Drag a photo to move it inside its box.');
    } else {
      E.preview.removeAttribute('tabindex');
      E.preview.removeAttribute('aria-label');
    }
    E.size.textContent = `${lay.W} x ${lay.H} px, ${n} photos`;
  }

  function toScene(e) {
    const svg = page.el.preview.querySelector('svg');
    const r = svg.getBoundingClientRect();
    const k = r.width / page.lay.W;
    return { x: (e.clientX - r.left) / k, y: (e.clientY - r.top) / k, k };
  }

  function placeAt(e) {
    if (!page.lay) return -1;
    const p = toScene(e);
    return page.lay.placed.findIndex(({ box: b }) => p.x >= b.x && p.x < b.x + b.w && p.y >= b.y && p.y < b.y + b.h);
  }

  function press(e) {
    if (e.button !== 0 || page.settings.fit !== 'fill') return;
    const k = placeAt(e);
    if (k < 0) return;
    e.preventDefault();
    page.current = k;
    page.el.preview.focus({ preventScroll: true });
    const start = toScene(e);
    const index = page.lay.placed[k].photo.index;
    const from = { ...(page.pans[index] || { x: 0, y: 0 }) };
    const { ox, oy } = page.lay.placed[k];
    const move = (ev) => {
      const dx = (ev.clientX - e.clientX) / start.k;
      const dy = (ev.clientY - e.clientY) / start.k;
      const axis = (p, d, o) => (o > 0.5 ? clamp(p - (2 * d) / o, -1, 1) : 0);
      pan(index, axis(from.x, dx, ox), axis(from.y, dy, oy));
      changed();
    };
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    schedule();
  }

  function previewKey(e) {
    if (page.state !== 'ready' || page.settings.fit !== 'fill' || e.ctrlKey || e.altKey || e.metaKey) return;
    const n = page.lay ? page.lay.placed.length : 0;
    const step = ((page.lay ? page.lay.W : 1000) / 100) * (e.shiftKey ? 5 : 1);
    const d = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] }[e.key];
    if (d) nudge(page.current, d[0], d[1]);
    else if (e.key === 'Home') centre(page.current);
    else if (e.key === 'Tab') {
      const next = page.current + (e.shiftKey ? -1 : 1);
      if (next < 0 || next >= n) return;
      page.current = next;
      schedule();
    } else return;
    e.preventDefault();
  }

  // ---- controls -------------------------------------------------------------------------------------------

  function syncControls() {
    const E = page.el;
    if (!page.built) return;
    const st = page.settings;
    E.layout.set(st.layout);
    E.columns.set(st.columns);
    E.columns.setDisabled(st.layout === 'row' || st.layout === 'column');
    E.shape.set(st.shape);
    E.width.set(st.width);
    E.fit.set(st.fit);
    E.spacing.set(st.spacing);
    E.corners.set(st.corners);
    E.background.set(st.background);
  }

  function originalItems() {
    return page.photos.map((p) => ({ id: p.index, name: p.name, meta: `${p.w} x ${p.h}`, thumb: p.url }));
  }

  function buildControls() {
    const E = page.el;
    const n = page.photos.length;
    const st = page.settings;
    const on = (key, read = (v) => v) => (v) => {
      page.settings[key] = read(v);
      if (key === 'layout') E.columns.setDisabled(v === 'row' || v === 'column');
      changed();
    };
    E.layout = UI.select({ label: 'Layout', value: st.layout, options: LAYOUTS.map(([value, label]) => ({ value, label })),
      onChange: on('layout') });
    E.columns = UI.number({ label: 'Columns', min: 1, max: 6, step: 1, value: st.columns, onChange: on('columns', Number) });
    E.shape = UI.select({ label: 'Shape', value: st.shape, options: SHAPES.map(([value, label]) => ({ value, label })),
      onChange: on('shape') });
    E.width = UI.select({ label: 'Width', value: st.width, options: WIDTHS.map(([value, label]) => ({ value, label })),
      onChange: on('width') });
    E.fit = UI.segmented({ label: 'Photos', value: st.fit, onChange: on('fit'), options: [
      { value: 'fill', label: 'Fill each box', title: 'Trims the edges so each box is full' },
      { value: 'fit', label: 'Show whole photo', title: 'Shows all of each photo' }] });
    E.spacing = UI.slider({ label: 'Spacing', min: 0, max: 8, step: 0.5, unit: ' %', value: st.spacing, def: 1.5,
      onInput: on('spacing', Number) });
    E.corners = UI.slider({ label: 'Corners', min: 0, max: 10, step: 0.5, unit: ' %', value: st.corners, def: 1,
      onInput: on('corners', Number) });
    E.background = UI.swatches({ label: 'Background', vesko: false, colors: Object.keys(BACKGROUNDS), names: BACKGROUNDS,
      value: st.background, onChange: on('background') });
    E.list = L.orderList({ label: 'Photos in order', items: originalItems(), onChange: () => changed() });
    const restore = UI.button({ label: 'Original order', small: true, onClick: () => {
      E.list.set(originalItems());
      changed();
    } });
    E.side.replaceChildren(E.layout.el, E.columns.el, E.shape.el, E.width.el, E.fit.el,
      UI.section({ title: 'Spacing and background', children: [E.spacing, E.corners, E.background] }).el,
      UI.section({ title: 'Photo order', count: n, children: [E.list.el, restore] }).el);
    page.built = true;
    syncControls();
  }

  // ---- loading --------------------------------------------------------------------------------------------

  async function loadOne(f) {
    const [probe, proxy] = await Promise.all([T.query('probe', { index: f.index }).catch(() => null),
      T.query('proxy', { index: f.index, max: 1024 })]);
    if (!proxy || !proxy.url) throw new Error('The preview copy is missing.');
    const scale = Number(proxy.scale) > 0 ? Number(proxy.scale) : 1;
    const size = probe && probe.width > 0 && probe.height > 0 ? [probe.width, probe.height]
      : [Number(proxy.width) / scale, Number(proxy.height) / scale];
    if (!(size[0] > 0 && size[1] > 0)) throw new Error('The preview copy is missing.');
    return { index: f.index, name: f.name, w: Math.round(size[0]), h: Math.round(size[1]), url: String(proxy.url) };
  }

  async function load() {
    const E = page.el;
    page.state = 'loading';
    T.setPrimary({ disabled: true });
    E.preview.replaceChildren(h('span', { text: 'Loading preview' }));
    try {
      page.photos = await Promise.all(T.inputs.map(loadOne));
    } catch (err) {
      page.state = 'failed';
      E.preview.replaceChildren(h('span', { text: 'No preview.' }));
      T.showError({ headline: 'A photo could not be opened.', detail: T.errText(err), retry: () => {
        T.clearResult();
        return load();
      } });
      return;
    }
    if (!page.settings) page.settings = defaults(page.photos.length);
    if (!page.built) buildControls();
    page.state = 'ready';
    T.setPrimary({ disabled: false });
    draw();
  }

  function build() {
    const E = page.el;
    T.body.classList.add('co-page', 'vk-wide');
    E.preview = h('div', { class: 'co-preview' });
    E.preview.addEventListener('keydown', previewKey);
    E.preview.addEventListener('focus', () => {
      page.focused = true;
      schedule();
    });
    E.preview.addEventListener('blur', () => {
      page.focused = false;
      schedule();
    });
    E.size = h('p', { class: 'co-size', role: 'status' });
    E.side = h('div', { class: 'co-side' });
    T.body.append(h('div', { class: 'co-main' }, UI.helper('Drag a photo in the preview to choose which part shows.'),
      UI.keysHint([['Arrows', 'move the photo'], ['Tab', 'next photo'], ['Home', 'centre it']]), E.preview, E.size), E.side);
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => schedule()).observe(E.preview);
  }

  T.init({
    title: 'Make collage',
    primary: 'Save collage',
    reset: true,
    fill: true,
    size: { w: 980, h: 680 },
    async onReady() {
      T.setPrimary({ disabled: true });
      build();
      if (!T.inputs.length) {
        page.el.preview.replaceChildren(h('span', { text: 'No preview.' }));
        return;
      }
      await load();
    },
    onApply() {
      if (page.state !== 'ready') return false;
      const lay = layout();
      return { scene: scene(lay), width: lay.W, height: lay.H, format: 'jpg', order: page.el.list.ids };
    },
    onReset() {
      if (page.state !== 'ready') return;
      page.settings = defaults(page.photos.length);
      page.pans = {};
      page.current = 0;
      syncControls();
      changed(false);
    },
  });

  Object.assign(page, { layout, splitting, nudge, centre, scene, pan, set, order: () => page.el.list.ids });
})();
