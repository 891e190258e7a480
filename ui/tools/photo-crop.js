// The Crop page: a crop box over the first photo's preview, a shape list, the size in source pixels, turns and
// flips, a result preview, and the same fractions shown over every other photo.
(function () {
  'use strict';

  const T = window.QuorlaTool;
  const UI = window.QuorlaUI;
  const B = window.QuorlaBoxes;
  const h = T.h;

  const SHAPES = [['free', 'Free'], ['original', 'Original'], ['1:1', 'Square 1:1'], ['16:9', 'Wide 16:9'], ['9:16', 'Tall 9:16'],
    ['4:3', '4:3'], ['3:4', '3:4']];
  const page = { state: 'loading', src: null, crop: null, rotate: 0, flipH: false, flipV: false, el: {}, quiet: false, img: null };
  window.__photoCrop = page;

  const many = () => T.inputs.length > 1;

  function changed() {
    if (!page.crop) return false;
    const b = page.crop.get().pixels;
    return !(b.x === 0 && b.y === 0 && b.w === page.src.w && b.h === page.src.h) || page.rotate !== 0 || page.flipH || page.flipV;
  }

  function update() {
    const E = page.el;
    if (!page.crop) return;
    const got = page.crop.get();
    const b = got.pixels;
    if (document.activeElement !== E.w.input) E.w.set(b.w);
    if (document.activeElement !== E.h.input) E.h.set(b.h);
    // The shape list: the box's ratio name, added once when the list lacks it.
    const name = page.crop.ratioName;
    const known = SHAPES.some(([v]) => v === name);
    E.extra.hidden = known;
    if (!known) {
      E.extra.value = name;
      E.extra.textContent = name;
    }
    E.shape.input.value = name;
    E.flipH.setAttribute('aria-pressed', page.flipH ? 'true' : 'false');
    E.flipV.setAttribute('aria-pressed', page.flipV ? 'true' : 'false');
    const quarter = page.rotate === 90 || page.rotate === 270;
    let caption = `${quarter ? b.h : b.w} x ${quarter ? b.w : b.h} pixels`;
    if (page.rotate === 90) caption += ', turned right';
    else if (page.rotate === 270) caption += ', turned left';
    else if (page.rotate === 180) caption += ', turned upside down';
    if (page.flipH || page.flipV) caption += ', flipped';
    E.caption.textContent = caption;
    drawResult(got.fractions);
    for (const t of E.tiles) placeTileBox(t, got.fractions);
    T.setPrimary({ disabled: page.state !== 'ready' || !changed() });
  }

  // The kept part, turned and flipped as it will be saved.
  function drawResult(f) {
    const img = page.img;
    const cv = page.el.result;
    if (!img || !img.naturalWidth) return;
    const sw = f.w * img.naturalWidth;
    const sh = f.h * img.naturalHeight;
    const quarter = page.rotate === 90 || page.rotate === 270;
    const scale = Math.min(1, 256 / Math.max(sw, sh));
    const w = Math.max(1, Math.round(sw * scale));
    const hh = Math.max(1, Math.round(sh * scale));
    cv.width = quarter ? hh : w;
    cv.height = quarter ? w : hh;
    const g = cv.getContext('2d');
    g.save();
    g.translate(cv.width / 2, cv.height / 2);
    g.scale(page.flipH ? -1 : 1, page.flipV ? -1 : 1);
    g.rotate((page.rotate * Math.PI) / 180);
    g.drawImage(img, f.x * img.naturalWidth, f.y * img.naturalHeight, sw, sh, -w / 2, -hh / 2, w, hh);
    g.restore();
  }

  function placeTileBox(t, f) {
    Object.assign(t.box.style, { left: `${f.x * 100}%`, top: `${f.y * 100}%`, width: `${f.w * 100}%`, height: `${f.h * 100}%` });
  }

  function turn(by) {
    if (page.state !== 'ready') return;
    page.rotate = (((page.rotate + by) % 360) + 360) % 360;
    T.markDirty();
    update();
  }

  function flip(which) {
    if (page.state !== 'ready') return;
    if (which === 'h') page.flipH = !page.flipH;
    else page.flipV = !page.flipV;
    T.markDirty();
    update();
  }

  function loadImage(url) {
    return new Promise((resolve, reject) => {
      const img = h('img', { class: 'cr-photo', alt: '' });
      img.crossOrigin = 'anonymous';
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('The preview picture did not load.'));
      img.src = url;
    });
  }

  async function open() {
    const E = page.el;
    E.stage.replaceChildren(h('span', { text: 'Loading preview' }));
    try {
      const [proxy, probe] = await Promise.all([T.query('proxy', { index: 0, max: 2048 }),
        T.query('probe', { index: 0 }).catch(() => null)]);
      if (!proxy || !proxy.url) throw new Error('The preview copy is missing.');
      const img = await loadImage(proxy.url);
      const scale = Number(proxy.scale) > 0 ? Number(proxy.scale) : 1;
      page.src = probe && probe.width > 0 && probe.height > 0 ? { w: Math.round(probe.width), h: Math.round(probe.height) }
        : { w: Math.round((Number(proxy.width) || img.naturalWidth) / scale), h: Math.round((Number(proxy.height) || img.naturalHeight) / scale) };
      page.img = img;
      E.stage.replaceChildren(h('div', { class: 'cr-holder' }, img));
      page.crop = new B.CropBox(img, { sourceWidth: page.src.w, sourceHeight: page.src.h, ratio: 'free', minSize: 1,
        onChange: () => { if (!page.quiet) T.markDirty(); update(); }, onInput: () => { if (!page.quiet) T.markDirty(); update(); } });
      page.crop.overlay.setAttribute('aria-label', 'Crop area. Arrow keys move it, Shift moves 10 pixels.');
      E.hint.textContent = `Original ${page.src.w} x ${page.src.h} pixels.`;
      page.state = 'ready';
      update();
      T.dirty = false;
    } catch (err) {
      E.stage.replaceChildren(h('span', { text: 'No preview' }));
      T.setPrimary({ disabled: true });
      T.showError({ headline: 'This photo could not be opened.', detail: T.errText(err), retry: open });
    }
  }

  function otherTiles() {
    const E = page.el;
    E.tiles = [];
    if (!many()) return null;
    const list = h('div', { class: 'cr-tiles' });
    for (const f of T.inputs.slice(1)) {
      const pic = h('div', { class: 'cr-pic' });
      const box = h('div', { class: 'cr-box', 'aria-hidden': 'true' });
      const t = { pic, box };
      E.tiles.push(t);
      list.append(h('div', { class: 'cr-tile' }, pic, h('span', { text: f.name })));
      T.query('proxy', { index: f.index, max: 320 }).then((a) => {
        if (!a || !a.url) throw new Error('no preview');
        return loadImage(a.url);
      }).then((img) => {
        pic.style.aspectRatio = `${img.naturalWidth} / ${img.naturalHeight}`;
        pic.replaceChildren(img, box);
        if (page.crop) placeTileBox(t, page.crop.get().fractions);
      }).catch(() => pic.replaceChildren(h('span', { class: 'vk-sub', text: 'No preview' })));
    }
    return UI.section({ title: `The same crop area is used for all ${T.inputs.length} images.`,
      children: [h('p', { class: 'pc-hint', text: 'Set it on the first image. The others show where it lands.' }), list] }).el;
  }

  function build() {
    const E = page.el;
    T.body.classList.add('pc-crop');
    E.stage = h('div', { class: 'cr-stage' });
    const btn = (label, title, onClick) => UI.button({ label, title, small: true, onClick });
    E.flipH = btn('Flip left to right', 'Flip left to right (H)', () => flip('h'));
    E.flipV = btn('Flip top to bottom', 'Flip top to bottom (V)', () => flip('v'));
    const tools = h('div', { class: 'cr-tools' }, btn('Turn left', 'Turn left (Shift+R)', () => turn(-90)),
      btn('Turn right', 'Turn right (R)', () => turn(90)), h('span', { class: 'cr-sep', 'aria-hidden': 'true' }), E.flipH, E.flipV);
    E.shape = UI.select({ label: 'Shape', options: SHAPES.map(([value, label]) => ({ value, label })), value: 'free',
      onChange: (v) => page.crop && page.crop.setRatio(v) });
    E.extra = h('option', { hidden: true });
    E.shape.input.append(E.extra);
    E.swap = UI.button({ label: '\u21c4', small: true, title: 'Swap width and height', onClick: () => page.crop && page.crop.swapOrientation() });
    E.w = UI.number({ label: 'Width', unit: 'px', min: 1, max: () => (page.src ? page.src.w : 1), step: 1,
      onChange: (v) => page.crop.setSize({ w: v }) });
    E.h = UI.number({ label: 'Height', unit: 'px', min: 1, max: () => (page.src ? page.src.h : 1), step: 1,
      onChange: (v) => page.crop.setSize({ h: v }) });
    E.hint = h('p', { class: 'pc-hint' });
    E.result = h('canvas');
    E.caption = h('div', { class: 'pc-hint', role: 'status' });
    const side = h('div', { class: 'cr-side' }, h('div', { class: 'vk-row' }, E.shape.el, E.swap), UI.row(E.w, E.h), E.hint,
      UI.field('Result', h('div', {}, h('div', { class: 'cr-result' }, E.result), E.caption)), otherTiles());
    T.body.append(h('div', { class: 'cr-main' }, UI.helper('Drag the corners or edges to choose the part of the photo to keep.'),
      UI.keysHint([['R', 'turn right'], [['Shift', 'R'], 'turn left'], ['H', 'flip left to right'], ['V', 'flip top to bottom'],
        ['Arrows', 'move the crop area']]), E.stage, tools), side);
  }

  document.addEventListener('keydown', (e) => {
    if (page.state !== 'ready' || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
    const t = e.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
    const k = e.key.toLowerCase();
    if (k === 'r') turn(e.shiftKey ? -90 : 90);
    else if (k === 'h') flip('h');
    else if (k === 'v') flip('v');
    else return;
    e.preventDefault();
  });

  T.init({
    title: 'Crop photo',
    primary: 'Save cropped copy',
    reset: true,
    fill: true,
    size: { w: 960, h: 660 },
    async onReady() {
      const n = T.inputs.length;
      if (n > 1) {
        T.setTitle(`Crop ${n} photos`);
        T.setPrimary({ label: 'Save cropped copies' });
      }
      T.setPrimary({ disabled: true });
      build();
      if (!n) {
        page.el.stage.replaceChildren(h('span', { text: 'There is no photo to crop.' }));
        return;
      }
      await open();
    },
    onApply() {
      if (page.state !== 'ready' || !changed()) return false;
      const f = page.crop.get().fractions;
      return { box: { x: f.x, y: f.y, w: f.w, h: f.h }, rotate: page.rotate, flip_h: page.flipH, flip_v: page.flipV };
    },
    onReset() {
      if (!page.crop) return;
      page.rotate = 0;
      page.flipH = false;
      page.flipV = false;
      page.quiet = true;
      page.crop.setRatio('free', true);
      page.crop.reset();
      page.quiet = false;
      update();
    },
  });

  page.update = update;
})();
