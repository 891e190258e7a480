// The Mark up page: the annotator over the photo's preview, a toolbar of drawing tools, a style strip that
// follows the selected mark or the tool, face and text finding that hides what it finds, and pictures added
// from a file or the clipboard. The scene goes to the image engine in source pixels.
(function () {
  'use strict';

  const T = window.QuorlaTool;
  const UI = window.QuorlaUI;
  const B = window.QuorlaBoxes;
  const h = T.h;

  // [page tool, name, key, hint]; the annotator calls the cover tool "hide".
  const TOOLS = [
    ['select', 'Select and move', 'V', 'Click a mark or box to pick it, then drag it, resize it or press Delete.'],
    null,
    ['arrow', 'Arrow', 'A', 'Press where the arrow starts and let go where it should point.'],
    ['line', 'Line', 'L', 'Drag to draw a straight line.'],
    ['rect', 'Rectangle', 'R', 'Drag to draw a box.'],
    ['ellipse', 'Ellipse', 'O', 'Drag to draw an oval.'],
    ['pen', 'Pen', 'P', 'Drag to draw freehand.'],
    ['highlighter', 'Highlighter', 'H', 'Drag across the part you want to stand out.'],
    ['text', 'Text', 'T', 'Click where the text goes. Enter finishes, Shift+Enter adds a line.'],
    ['number', 'Numbered label', 'N', 'Click to place the next number.'],
    ['magnifier', 'Magnifier', 'M', 'Click to show a spot twice as big, or drag to set its size.'],
    null,
    ['hide', 'Cover with a box', 'C', 'Drag over anything you want to hide. The saved copy keeps only the box.'],
    ['blur', 'Blur', 'B', 'Drag over anything you want to blur. The saved copy keeps only the blur.'],
  ];
  const TOOL_LIST = TOOLS.filter(Boolean);
  const BOX_COLOURS = { '#000000': 'Black', '#ffffff': 'White', '#6b7280': 'Grey', '#1f2937': 'Dark grey' };
  const WIDTHS = [['thin', 'Thin', 0.5], ['medium', 'Medium', 1], ['thick', 'Thick', 2], ['xthick', 'Extra thick', 3.5]];
  const FILLS = [['none', 'No fill'], ['solid', 'Solid fill'], ['highlight', 'See-through fill']];
  const SIZES = [['small', 'Small text'], ['medium', 'Medium text'], ['large', 'Large text'], ['xlarge', 'Huge text']];
  const PICTURE_TYPES = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', webp: 'image/webp', gif: 'image/gif',
    bmp: 'image/bmp' };
  const PICTURE_LIMIT = 30 * 1024 * 1024;
  const FIND = {
    faces: { busy: 'Looking for faces', none: 'No faces found.', one: 'face', many: 'faces', failed: 'Finding faces did not work.' },
    text: { busy: 'Looking for text', none: 'No text found.', one: 'line of text', many: 'lines of text',
      failed: 'Finding text did not work.' },
  };

  const page = { state: 'loading', src: null, ann: null, tool: 'arrow', hideStyle: 'solid', finding: null, el: {}, base: 2 };
  window.__markup = page;

  const long = () => (page.src ? Math.max(page.src.w, page.src.h) : 500);
  const widthOf = (factor) => Math.max(1, Math.round(page.base * factor * 10) / 10);
  const isTyping = (el) => el && (el.tagName === 'INPUT' || el.tagName === 'SELECT' || el.tagName === 'TEXTAREA' ||
    el.isContentEditable);

  // ---- the toolbar and the style strip ----------------------------------------------------------------------

  function setTool(name) {
    if (!TOOL_LIST.some(([t]) => t === name)) throw new Error(`unknown tool ${name}`);
    page.tool = name;
    if (name === 'hide' || name === 'blur') page.hideStyle = name === 'blur' ? 'blur' : 'solid';
    if (page.ann) page.ann.setTool(name);
    for (const [t, b] of page.el.toolButtons) {
      b.setAttribute('aria-checked', t === name ? 'true' : 'false');
      b.tabIndex = t === name ? 0 : -1;
    }
    page.el.hint.textContent = TOOL_LIST.find(([t]) => t === name)[3];
    showStyle();
  }

  function setWidth(i) {
    const w = WIDTHS[i];
    if (!w) return;
    page.el.width.set(w[0]);
    if (page.ann) page.ann.setStyle({ width: widthOf(w[2]) });
  }

  // The kind whose style the strip shows: the selected mark's, else the tool's.
  function styleKind() {
    const sel = page.ann && page.ann.sel ? page.ann.sel() : null;
    if (sel) {
      if (sel.type === 'hide') return sel.style === 'blur' ? 'blur' : 'hide';
      return sel.type;
    }
    return page.tool;
  }

  function showStyle() {
    const E = page.el;
    const kind = styleKind();
    const show = { colour: false, box: false, width: false, fill: false, size: false };
    if (['select', 'arrow', 'line', 'pen', 'highlighter', 'magnifier'].includes(kind)) Object.assign(show, { colour: true, width: true });
    else if (kind === 'rect' || kind === 'ellipse') Object.assign(show, { colour: true, width: true, fill: true });
    else if (kind === 'text') Object.assign(show, { colour: true, size: true });
    else if (kind === 'number') show.colour = true;
    else if (kind === 'hide') show.box = true;
    E.colour.el.hidden = !show.colour;
    E.box.el.hidden = !show.box;
    E.width.el.hidden = !show.width;
    E.fill.el.hidden = !show.fill;
    E.size.el.hidden = !show.size;
    E.note.textContent = kind === 'blur' ? 'Blur hides what is under it for good in the saved copy.'
      : kind === 'image' ? 'Drag a corner to resize the picture.' : '';
  }

  // A selected mark's style comes into the controls.
  function takeStyle(it) {
    const E = page.el;
    if (!it) return;
    if (it.type === 'hide') {
      if (it.style !== 'blur' && it.color) E.box.set(it.color);
      return;
    }
    if (it.color && it.type !== 'image') E.colour.set(it.color);
    if (it.fill) E.fill.set(it.fill);
    if (it.type === 'text' && it.size > 0) {
      let best = SIZES[0][0];
      for (const [name] of SIZES) {
        if (Math.abs(long() * B.TEXT_SIZES[name] - it.size) < Math.abs(long() * B.TEXT_SIZES[best] - it.size)) best = name;
      }
      E.size.set(best);
    } else if (it.width > 0) {
      let best = WIDTHS[0];
      for (const w of WIDTHS) if (Math.abs(page.base * w[2] - it.width) < Math.abs(page.base * best[2] - it.width)) best = w;
      E.width.set(best[0]);
    }
  }

  function buildToolbar() {
    const E = page.el;
    E.toolButtons = new Map();
    const group = h('div', { class: 'mu-tools', role: 'radiogroup', 'aria-label': 'Tool' });
    const usable = [];
    for (const t of TOOLS) {
      if (!t) {
        group.append(h('span', { class: 'mu-sep', 'aria-hidden': 'true' }));
        continue;
      }
      const [name, label, key] = t;
      const b = h('button', { type: 'button', class: 'mu-tool', role: 'radio', 'aria-checked': 'false', tabindex: '-1',
        title: `${label} (${key})`, 'aria-label': label, 'data-tool': name, text: key });
      b.addEventListener('click', () => setTool(name));
      b.addEventListener('keydown', (e) => {
        const next = UI.rove(e.key, usable.indexOf(b), usable.length, () => true);
        if (next === null) return;
        e.preventDefault();
        usable[next].focus();
        setTool(usable[next].getAttribute('data-tool'));
      });
      usable.push(b);
      E.toolButtons.set(name, b);
      group.append(b);
    }
    E.insert = h('button', { type: 'button', class: 'mu-tool', title: 'Insert picture (I)', 'aria-label': 'Insert picture',
      text: 'I', onclick: () => pickPicture() });
    E.file = h('input', { type: 'file', hidden: true, accept: '.png,.jpg,.jpeg,.webp,.gif,.bmp,image/png,image/jpeg,image/webp,image/gif,image/bmp' });
    E.file.addEventListener('change', () => {
      const f = E.file.files && E.file.files[0];
      E.file.value = '';
      if (f) addPicture(f);
    });
    const act = (label, title, onClick, ghost) => UI.button({ label, title, small: true, kind: ghost ? 'ghost' : null, onClick });
    E.findFaces = act('Find faces', 'Hides every face Quorla can find, with the box style you used last', () => find('faces'), true);
    E.findText = act('Find text', 'Hides every line of text Quorla can read, with the box style you used last', () => find('text'), true);
    E.undo = act('Undo', 'Undo (Ctrl+Z)', () => page.ann && page.ann.undo());
    E.redo = act('Redo', 'Redo (Ctrl+Y)', () => page.ann && page.ann.redo());
    E.del = act('Delete', 'Delete the selected mark (Delete)', () => removeSelected());
    return h('div', { class: 'mu-bar' }, group, h('span', { class: 'mu-sep', 'aria-hidden': 'true' }), E.insert, E.file,
      h('div', { class: 'mu-actions' }, E.findFaces, E.findText, h('span', { class: 'mu-sep', 'aria-hidden': 'true' }),
        E.undo, E.redo, E.del));
  }

  function buildStrip() {
    const E = page.el;
    const quiet = { dirty: false };
    E.colour = UI.swatches({ ...quiet, label: 'Colour', onChange: (c) => page.ann && page.ann.setStyle({ color: c }) });
    E.box = UI.swatches({ ...quiet, label: 'Box colour', vesko: false, colors: Object.keys(BOX_COLOURS), names: BOX_COLOURS,
      value: '#000000', onChange: (c) => page.ann && page.ann.setStyle({ hideColor: c }) });
    E.width = UI.segmented({ ...quiet, label: 'Line width', value: 'medium', options: WIDTHS.map(([value, label]) => ({ value, label })),
      onChange: (v) => setWidth(WIDTHS.findIndex(([n]) => n === v)) });
    E.fill = UI.segmented({ ...quiet, label: 'Fill', value: 'none', options: FILLS.map(([value, label]) => ({ value, label })),
      onChange: (v) => page.ann && page.ann.setStyle({ fill: v }) });
    E.size = UI.segmented({ ...quiet, label: 'Text size', value: 'medium', options: SIZES.map(([value, label]) => ({ value, label })),
      onChange: (v) => page.ann && page.ann.setStyle({ textSize: v }) });
    E.note = h('p', { class: 'mu-note', role: 'note' });
    return h('div', { class: 'mu-strip' }, E.colour.el, E.box.el, E.width.el, E.fill.el, E.size.el, E.note);
  }

  function updateActions() {
    const E = page.el;
    const ann = page.ann;
    const ready = page.state === 'ready';
    E.findFaces.disabled = !ready || !!page.finding;
    E.findText.disabled = !ready || !!page.finding;
    E.undo.disabled = !ann || !ann.canUndo;
    E.redo.disabled = !ann || !ann.canRedo;
    E.del.disabled = !ann || !ann.selected;
    E.insert.disabled = !ready;
  }

  function removeSelected() {
    if (page.ann && page.ann.selected) page.ann.remove(page.ann.selected);
  }

  // ---- finding faces and text -------------------------------------------------------------------------------

  function iou(a, b) {
    const w = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
    const hh = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
    if (w <= 0 || hh <= 0) return 0;
    const inter = w * hh;
    return inter / (a.w * a.h + b.w * b.h - inter);
  }

  async function find(what) {
    const words = FIND[what];
    if (page.state !== 'ready' || page.finding || !words) return;
    page.finding = what;
    updateActions();
    T.clearResult();
    T.setStatus(words.busy);
    let answer;
    try {
      answer = await T.query('detect', { index: 0, what });
    } catch (err) {
      page.finding = null;
      updateActions();
      T.setStatus('');
      T.showError({ headline: words.failed, detail: T.errText(err), retry: () => find(what) });
      return;
    }
    page.finding = null;
    const found = (answer && Array.isArray(answer.boxes) ? answer.boxes : [])
      .map((b) => ({ x: Number(b.x), y: Number(b.y), w: Number(b.w), h: Number(b.h) }))
      .filter((b) => [b.x, b.y].every(Number.isFinite) && b.w > 0 && b.h > 0);
    const hides = page.ann.get().filter((it) => it.type === 'hide');
    const fresh = found.filter((b) => !hides.some((hd) => iou(b, hd) > 0.6));
    if (fresh.length) page.ann.addHides(fresh, page.hideStyle);
    page.ann.select(null);
    const n = found.length;
    const noun = n === 1 ? words.one : words.many;
    let line;
    if (!n) line = words.none;
    else if (fresh.length === n) line = `Found ${n} ${noun}. ${n === 1 ? 'It is' : 'Each one is'} hidden.`;
    else if (fresh.length) line = `Found ${n} ${noun}. Hid ${fresh.length} more.`;
    else line = `Found ${n} ${noun}, already hidden.`;
    T.setStatus(line);
    updateActions();
  }

  // ---- pictures -------------------------------------------------------------------------------------------

  function pickPicture() {
    if (page.state !== 'ready') return;
    page.el.file.click();
  }

  function pictureType(file) {
    const ext = String(file.name || '').toLowerCase().split('.').pop();
    const byType = Object.values(PICTURE_TYPES).includes(String(file.type).toLowerCase());
    return byType || (!file.type && ext in PICTURE_TYPES);
  }

  function base64Of(file) {
    return new Promise((resolve, reject) => {
      const r = new FileReader();
      r.onload = () => {
        const text = String(r.result);
        resolve(text.slice(text.indexOf(',') + 1));
      };
      r.onerror = () => reject(r.error || new Error('The picture could not be read.'));
      r.readAsDataURL(file);
    });
  }

  function naturalSize(url) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.crossOrigin = 'anonymous';
      img.onload = () => (img.naturalWidth > 0 ? resolve({ width: img.naturalWidth, height: img.naturalHeight })
        : reject(new Error('This picture could not be read.')));
      img.onerror = () => reject(new Error('This picture could not be read.'));
      img.src = url;
    });
  }

  async function addPicture(file) {
    if (page.state !== 'ready') return;
    if (!pictureType(file)) {
      T.error('Pick a PNG, JPG, WebP, GIF or BMP picture.');
      return;
    }
    if (file.size > PICTURE_LIMIT) {
      T.error('This picture is too big to add. The limit is 30 MB.');
      return;
    }
    let stored;
    try {
      const data = await base64Of(file);
      stored = await T.invoke('tool_import', { name: file.name || 'picture.png', data });
      if (!stored || typeof stored.file !== 'string' || typeof stored.url !== 'string') throw new Error('The answer was not understood.');
    } catch (err) {
      T.error('The picture could not be added.', T.errText(err));
      return;
    }
    let size;
    try {
      size = await naturalSize(stored.url);
    } catch (err) {
      T.error('This picture could not be read.');
      return;
    }
    page.ann.addImage({ file: stored.file, url: stored.url, width: size.width, height: size.height });
    setTool('select');
    page.ann.overlay.focus({ preventScroll: true });
  }

  // ---- opening --------------------------------------------------------------------------------------------

  function loadImage(url) {
    return new Promise((resolve, reject) => {
      const img = h('img', { class: 'mu-photo', alt: '' });
      img.crossOrigin = 'anonymous';
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('The preview picture did not load.'));
      img.src = url;
    });
  }

  function changed() {
    const any = page.ann.items.length > 0;
    T.dirty = any;
    T.setPrimary({ disabled: !any });
    updateActions();
  }

  async function open() {
    const E = page.el;
    page.state = 'loading';
    T.setPrimary({ disabled: true });
    E.stage.replaceChildren(h('span', { text: 'Loading preview' }));
    updateActions();
    try {
      const [probe, proxy] = await Promise.all([T.query('probe', { index: 0 }).catch(() => null),
        T.query('proxy', { index: 0, max: 2048 })]);
      if (!proxy || !proxy.url) throw new Error('The preview copy is missing.');
      const img = await loadImage(proxy.url);
      const scale = Number(proxy.scale) > 0 ? Number(proxy.scale) : 1;
      page.src = probe && probe.width > 0 && probe.height > 0 ? { w: Math.round(probe.width), h: Math.round(probe.height) }
        : { w: Math.round((Number(proxy.width) || img.naturalWidth) / scale), h: Math.round((Number(proxy.height) || img.naturalHeight) / scale) };
      page.base = Math.max(2, Math.round(long() / 250));
      E.stage.replaceChildren(h('div', { class: 'mu-holder' }, img));
      if (page.ann) page.ann.destroy();
      const ann = new B.Annotator(img, { sourceWidth: page.src.w, sourceHeight: page.src.h, imageUrl: proxy.url,
        color: E.colour.value, width: page.base, tool: 'arrow', hideColor: '#000000', fill: E.fill.value,
        textSize: E.size.value });
      page.ann = ann;
      ann.sel = () => (ann.selected ? ann.get().find((it) => it.id === ann.selected) || null : null);
      ann.overlay.setAttribute('aria-label', 'Photo. Draw with the chosen tool. Arrow keys move the selected mark, Delete removes it.');
      ann.on('change', () => {
        changed();
        showStyle();
      });
      ann.on('select', () => {
        takeStyle(ann.sel());
        showStyle();
        updateActions();
      });
      page.state = 'ready';
      setTool('arrow');
      setWidth(WIDTHS.findIndex(([n]) => n === E.width.value));
      changed();
      ann.overlay.focus({ preventScroll: true });
    } catch (err) {
      page.state = 'failed';
      E.stage.replaceChildren(h('span', { text: 'No preview' }));
      T.setPrimary({ disabled: true });
      updateActions();
      T.showError({ headline: 'This photo could not be opened.', detail: T.errText(err), retry: () => {
        T.clearError();
        open();
      } });
    }
  }

  function build() {
    const E = page.el;
    T.body.classList.add('mu-page', 'vk-wide');
    E.hint = UI.helper('');
    E.stage = h('div', { class: 'mu-stage' });
    const keys = UI.keysHint([['V', 'select'], ['A', 'arrow'], ['R', 'box'], ['T', 'text'], ['C', 'cover'], ['B', 'blur'],
      ['Delete', 'remove'], [['Ctrl', 'Z'], 'undo']]);
    T.body.append(E.hint, keys, buildToolbar(), buildStrip(), E.stage);
  }

  // ---- keys and pasting ------------------------------------------------------------------------------------

  document.addEventListener('keydown', (e) => {
    if (page.state !== 'ready' || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
    if (isTyping(e.target) || (page.ann && page.ann.typing)) return;
    const k = e.key.length === 1 ? e.key.toUpperCase() : e.key;
    const tool = TOOL_LIST.find(([, , key]) => key === k);
    if (tool) setTool(tool[0]);
    else if (k === 'I') pickPicture();
    else if (k >= '1' && k <= '4') setWidth(Number(k) - 1);
    else if (k === 'Escape' && page.ann.selected) page.ann.select(null);
    else if ((k === 'Delete' || k === 'Backspace') && page.ann.selected) removeSelected();
    else return;
    e.preventDefault();
  });

  document.addEventListener('paste', (e) => {
    if (page.state !== 'ready' || isTyping(e.target) || (page.ann && page.ann.typing)) return;
    const items = e.clipboardData ? [...e.clipboardData.items] : [];
    const pic = items.find((it) => it.kind === 'file' && String(it.type).startsWith('image/'));
    if (!pic) return;
    e.preventDefault();
    const f = pic.getAsFile();
    if (f) addPicture(f);
  });

  T.init({
    title: 'Mark up photo',
    primary: 'Save marked up copy',
    reset: true,
    fill: true,
    size: { w: 980, h: 720 },
    async onReady() {
      T.setPrimary({ disabled: true });
      build();
      setTool('arrow');
      updateActions();
      if (!T.inputs.length) {
        page.el.stage.replaceChildren(h('span', { text: 'No preview' }));
        return;
      }
      await open();
    },
    onApply() {
      if (page.state !== 'ready') return false;
      page.ann.commitText();
      if (!page.ann.items.length) throw new Error('Draw something first.');
      return page.ann.toParams('same');
    },
    onReset() {
      if (!page.ann) return;
      page.ann.clear();
      setTool('arrow');
      T.setStatus('');
    },
  });

  page.setTool = setTool;
  page.setWidth = setWidth;
  page.find = find;
  page.context = () => ({ tool: page.tool, hideStyle: page.hideStyle, base: page.base, src: page.src, style: styleKind() });
})();
