// Boxes and marks over a picture or video (QuorlaBoxes): the crop box with its ratios, the box editor of the
// redact page, and the mark-up annotator whose scene the image engine draws over the photo. Every coordinate
// in and out is in source pixels; the element on screen only lends its aspect. Drags listen on the window.
(function (root) {
  'use strict';

  const doc = root.document;
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const SVG_NS = 'http://www.w3.org/2000/svg';

  const RATIOS = Object.freeze(['free', '1:1', '16:9', '9:16', '4:3', '3:4', 'original']);
  const TOOLS = Object.freeze(['select', 'arrow', 'line', 'rect', 'ellipse', 'pen', 'highlighter', 'text', 'number',
    'magnifier', 'hide', 'blur']);
  const TEXT_SIZES = Object.freeze({ small: 0.02, medium: 0.03, large: 0.045, xlarge: 0.07 });
  const FILLS = Object.freeze(['none', 'solid', 'highlight']);
  const HIDE_STYLES = Object.freeze({ hide: 'solid', blur: 'blur' });
  const FONT = 'Segoe UI, Arial, sans-serif';
  const HEX = /^#[0-9a-fA-F]{6}$/;
  const HANDLES = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

  const div = (cls, attrs = {}) => {
    const e = doc.createElement('div');
    if (cls) e.className = cls;
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
    return e;
  };

  // The emitter and the window-level drag of the media kit, which every page with boxes loads first.
  const M = () => root.QuorlaMedia;
  const follow = (move, end) => M().follow(move, end);
  const isTyping = (el) => M().isTyping(el);

  // ---- overlay --------------------------------------------------------------------------------------------

  class Overlay extends root.QuorlaMedia.Emitter {
    constructor(target, o = {}) {
      super();
      const found = target && /^(IMG|VIDEO|CANVAS)$/.test(target.tagName) ? target
        : target && target.querySelector ? target.querySelector('img, video, canvas') : null;
      if (!found) throw new Error('QuorlaBoxes: no img or video to sit over');
      this.o = o;
      this.target = found;
      this.stage = found.parentElement;
      if (root.getComputedStyle(this.stage).position === 'static') {
        this.stage.style.position = 'relative';
        this.stage.classList.add('pb-host');
      }
      this.overlay = div('pb-overlay', { tabindex: '0' });
      this.stage.append(this.overlay);
      [this.sw, this.sh] = this._measure();
      this.k = 1;
      this._refit = () => this.refit();
      found.addEventListener('load', this._refit);
      found.addEventListener('loadedmetadata', this._refit);
      if (typeof root.ResizeObserver === 'function') {
        this._ro = new root.ResizeObserver(this._refit);
        this._ro.observe(this.stage);
        this._ro.observe(found);
      }
    }

    _measure() {
      const o = this.o;
      if (o.sourceWidth > 0 && o.sourceHeight > 0) return [Math.round(o.sourceWidth), Math.round(o.sourceHeight)];
      const t = this.target;
      const nw = t.naturalWidth || t.videoWidth || t.width || 0;
      const nh = t.naturalHeight || t.videoHeight || t.height || 0;
      const scale = o.scale > 0 ? o.scale : 1;
      return [Math.max(1, Math.round(nw / scale)), Math.max(1, Math.round(nh / scale))];
    }

    refit() {
      if (!this.overlay) return;
      const [sw, sh] = this._measure();
      const changed = sw !== this.sw || sh !== this.sh;
      this.sw = sw;
      this.sh = sh;
      const tr = this.target.getBoundingClientRect();
      const st = this.stage.getBoundingClientRect();
      let area = { left: tr.left, top: tr.top, width: tr.width, height: tr.height };
      const fit = root.getComputedStyle(this.target).objectFit;
      if ((fit === 'contain' || fit === 'scale-down') && tr.width > 0 && tr.height > 0) {
        const s = Math.min(tr.width / sw, tr.height / sh);
        const w = sw * s;
        const h = sh * s;
        area = { left: tr.left + (tr.width - w) / 2, top: tr.top + (tr.height - h) / 2, width: w, height: h };
      }
      Object.assign(this.overlay.style, {
        left: `${area.left - st.left - this.stage.clientLeft + this.stage.scrollLeft}px`,
        top: `${area.top - st.top - this.stage.clientTop + this.stage.scrollTop}px`,
        width: `${area.width}px`,
        height: `${area.height}px`,
      });
      this.k = area.width > 0 ? area.width / sw : 1;
      if (changed) this._sourceChanged();
      this.render();
    }

    _sourceChanged() {}

    render() {}

    // A client point in source pixels (unclamped).
    toSource(clientX, clientY) {
      const r = this.overlay.getBoundingClientRect();
      return [(clientX - r.left) / ((r.width || 1) / this.sw), (clientY - r.top) / ((r.height || 1) / this.sh)];
    }

    clampPoint([x, y]) {
      return [clamp(x, 0, this.sw), clamp(y, 0, this.sh)];
    }

    destroy() {
      if (this._ro) this._ro.disconnect();
      this.target.removeEventListener('load', this._refit);
      this.target.removeEventListener('loadedmetadata', this._refit);
      if (this.overlay) this.overlay.remove();
      this.overlay = null;
    }
  }

  // ---- crop box -------------------------------------------------------------------------------------------

  const gcd = (a, b) => (b ? gcd(b, a % b) : a);

  class CropBox extends Overlay {
    constructor(target, o = {}) {
      super(target, o);
      this.minSize = Number.isFinite(o.minSize) ? o.minSize : 2;
      this._ratio = null;
      this.ratioName = 'free';
      this.overlay.classList.add('pb-cropper');
      this.clip = div('pb-cropclip');
      this.rect = div('pb-crop');
      this.grid = div('pb-grid', { 'aria-hidden': 'true' });
      for (const cls of ['pb-v1', 'pb-v2', 'pb-h1', 'pb-h2']) this.grid.append(div(`pb-line ${cls}`));
      this.sizeLabel = div('pb-size', { 'aria-hidden': 'true' });
      this.rect.append(this.grid, this.sizeLabel);
      this.clip.append(this.rect);
      this.overlay.append(this.clip);
      this.handles = {};
      for (const name of HANDLES) {
        const hd = div(`pb-handle pb-h-${name}`, { 'data-handle': name });
        this.handles[name] = hd;
        this.overlay.append(hd);
      }
      this.box = { x: 0, y: 0, w: this.sw, h: this.sh };
      if (o.ratio && o.ratio !== 'free') this.setRatio(o.ratio, true);
      if (o.box) this._setBox(o.box);
      this.overlay.addEventListener('pointerdown', (e) => this._press(e));
      this.overlay.addEventListener('keydown', (e) => this._key(e));
      if (o.onChange) this.on('change', o.onChange);
      if (o.onInput) this.on('input', o.onInput);
      this.refit();
    }

    get ratio() {
      return this._ratio ? this._ratio.slice() : null;
    }

    _sourceChanged() {
      this.box = { x: 0, y: 0, w: this.sw, h: this.sh };
      if (this._ratio) this._applyRatio();
    }

    // Fits a wanted size into the room: mode "w" follows the width, "h" the height, "max" the larger.
    fitSize(wantW, wantH, maxWIn, maxHIn, mode) {
      const maxW = Math.max(1, Math.floor(maxWIn));
      const maxH = Math.max(1, Math.floor(maxHIn));
      const r = this._ratio;
      if (!r) {
        const w = clamp(Math.round(wantW), Math.min(this.minSize, maxW), maxW);
        const h = clamp(Math.round(wantH), Math.min(this.minSize, maxH), maxH);
        return { w, h };
      }
      const [a, b] = r;
      if (a <= 64 && b <= 64) {
        const kmax = Math.floor(Math.min(maxW / a, maxH / b));
        const kw = wantW / a;
        const kh = wantH / b;
        const k0 = mode === 'w' ? kw : mode === 'h' ? kh : Math.max(kw, kh);
        const k = clamp(Math.round(k0), Math.max(1, Math.ceil(this.minSize / Math.min(a, b))), Math.max(1, kmax));
        return { w: k * a, h: k * b };
      }
      const fromH = (wantH * a) / b;
      let w = mode === 'w' ? wantW : mode === 'h' ? fromH : Math.max(wantW, fromH);
      w = Math.min(w, maxW, Math.floor((maxH * a) / b));
      w = Math.max(this.minSize, Math.round(w));
      return { w, h: Math.max(1, Math.round((w * b) / a)) };
    }

    _place(cx, cy, w0, h0) {
      const w = clamp(w0, 1, this.sw);
      const h = clamp(h0, 1, this.sh);
      const x = clamp(Math.round(cx - w / 2), 0, this.sw - w);
      const y = clamp(Math.round(cy - h / 2), 0, this.sh - h);
      this.box = { x, y, w, h };
    }

    _centre() {
      return [this.box.x + this.box.w / 2, this.box.y + this.box.h / 2];
    }

    _applyRatio() {
      const [cx, cy] = this._centre();
      const s = this.fitSize(1e9, 1e9, this.sw, this.sh, 'max');
      this._place(cx, cy, s.w, s.h);
    }

    setRatio(name, silent) {
      const text = String(name);
      if (text === 'free') {
        this._ratio = null;
      } else {
        let a;
        let b;
        if (text === 'original') {
          a = this.sw;
          b = this.sh;
        } else {
          const m = /^(\d+(?:\.\d+)?):(\d+(?:\.\d+)?)$/.exec(text);
          if (!m) throw new Error(`unknown ratio ${text}`);
          a = Math.round(Number(m[1]));
          b = Math.round(Number(m[2]));
        }
        if (!(a > 0) || !(b > 0)) throw new Error(`unknown ratio ${text}`);
        const g = gcd(a, b);
        this._ratio = [a / g, b / g];
      }
      this.ratioName = text;
      if (this._ratio) this._applyRatio();
      this.render();
      if (!silent) this._send('change');
    }

    swapOrientation() {
      const [cx, cy] = this._centre();
      const r = this._ratio;
      if (r && r[0] !== r[1]) {
        this._ratio = [r[1], r[0]];
        const m = /^(.+):(.+)$/.exec(this.ratioName);
        this.ratioName = m ? `${m[2]}:${m[1]}` : `${r[1]}:${r[0]}`;
      }
      const s = this.fitSize(this.box.h, this.box.w, this.sw, this.sh, 'max');
      this._place(cx, cy, s.w, s.h);
      this.render();
      this._send('change');
    }

    setSize(size = {}) {
      const [cx, cy] = this._centre();
      const hasW = Number.isFinite(size.w);
      const hasH = Number.isFinite(size.h);
      const mode = hasW && !hasH ? 'w' : hasH && !hasW ? 'h' : 'max';
      const s = this.fitSize(hasW ? size.w : this.box.w, hasH ? size.h : this.box.h, this.sw, this.sh, mode);
      this._place(cx, cy, s.w, s.h);
      this.render();
      this._send('change');
    }

    _setBox(b) {
      const w = clamp(Math.round(Number(b.w) || 1), 1, this.sw);
      const h = clamp(Math.round(Number(b.h) || 1), 1, this.sh);
      const x = clamp(Math.round(Number(b.x) || 0), 0, this.sw - w);
      const y = clamp(Math.round(Number(b.y) || 0), 0, this.sh - h);
      this.box = { x, y, w, h };
    }

    set(b) {
      this._setBox(b);
      this.render();
      this._send('change');
    }

    setFractions(f) {
      this.set({ x: f.x * this.sw, y: f.y * this.sh, w: f.w * this.sw, h: f.h * this.sh });
    }

    reset() {
      this.box = { x: 0, y: 0, w: this.sw, h: this.sh };
      if (this._ratio) {
        if (this.ratioName === 'original') {
          const g = gcd(this.sw, this.sh);
          this._ratio = [this.sw / g, this.sh / g];
        }
        this._applyRatio();
      }
      this.render();
      this._send('change');
    }

    get() {
      const { x, y, w, h } = this.box;
      return {
        pixels: { x, y, w, h },
        fractions: { x: x / this.sw, y: y / this.sh, w: w / this.sw, h: h / this.sh },
        ratio: this.ratioName,
        source: { width: this.sw, height: this.sh },
      };
    }

    _send(name) {
      this.emit(name, this.get());
    }

    render() {
      if (!this.overlay || !this.rect) return;
      const k = this.k;
      const { x, y, w, h } = this.box;
      Object.assign(this.rect.style, { left: `${x * k}px`, top: `${y * k}px`, width: `${w * k}px`, height: `${h * k}px` });
      this.sizeLabel.textContent = `${w} \u00d7 ${h}`;
      const pts = {
        nw: [x, y], n: [x + w / 2, y], ne: [x + w, y], e: [x + w, y + h / 2], se: [x + w, y + h],
        s: [x + w / 2, y + h], sw: [x, y + h], w: [x, y + h / 2],
      };
      for (const name of HANDLES) {
        const [px, py] = pts[name];
        Object.assign(this.handles[name].style, { left: `${px * k}px`, top: `${py * k}px` });
      }
    }

    _press(e) {
      if (e.button !== 0) return;
      const handle = e.target.dataset ? e.target.dataset.handle : null;
      const onRect = this.rect.contains(e.target);
      if (!handle && !onRect) return;
      e.preventDefault();
      this.overlay.focus({ preventScroll: true });
      this.overlay.classList.add('pb-dragging');
      const start = this.toSource(e.clientX, e.clientY);
      const b0 = { ...this.box };
      follow((ev) => {
        const p = this.toSource(ev.clientX, ev.clientY);
        if (handle) this._resize(handle, b0, p);
        else {
          this.box.x = clamp(Math.round(b0.x + p[0] - start[0]), 0, this.sw - b0.w);
          this.box.y = clamp(Math.round(b0.y + p[1] - start[1]), 0, this.sh - b0.h);
        }
        this.render();
        this._send('input');
      }, () => {
        this.overlay.classList.remove('pb-dragging');
        this._send('change');
      });
    }

    _resize(name, b0, p) {
      const [px, py] = this.clampPoint(p);
      if (name.length === 2) {
        const fx = name.includes('w') ? b0.x + b0.w : b0.x;
        const fy = name.includes('n') ? b0.y + b0.h : b0.y;
        const roomW = name.includes('w') ? fx : this.sw - fx;
        const roomH = name.includes('n') ? fy : this.sh - fy;
        const s = this.fitSize(Math.abs(px - fx), Math.abs(py - fy), roomW, roomH, 'max');
        this.box = { x: name.includes('w') ? fx - s.w : fx, y: name.includes('n') ? fy - s.h : fy, w: s.w, h: s.h };
        return;
      }
      if (name === 'e' || name === 'w') {
        const fx = name === 'w' ? b0.x + b0.w : b0.x;
        const roomW = name === 'w' ? fx : this.sw - fx;
        const cy = b0.y + b0.h / 2;
        const roomH = this._ratio ? 2 * Math.min(cy, this.sh - cy) : this.sh;
        const s = this.fitSize(Math.abs(px - fx), b0.h, roomW, roomH, 'w');
        const h = this._ratio ? s.h : b0.h;
        const y = this._ratio ? clamp(Math.round(cy - h / 2), 0, this.sh - h) : b0.y;
        this.box = { x: name === 'w' ? fx - s.w : fx, y, w: s.w, h };
        return;
      }
      const fy = name === 'n' ? b0.y + b0.h : b0.y;
      const roomH = name === 'n' ? fy : this.sh - fy;
      const cx = b0.x + b0.w / 2;
      const roomW = this._ratio ? 2 * Math.min(cx, this.sw - cx) : this.sw;
      const s = this.fitSize(b0.w, Math.abs(py - fy), roomW, roomH, 'h');
      const w = this._ratio ? s.w : b0.w;
      const x = this._ratio ? clamp(Math.round(cx - w / 2), 0, this.sw - w) : b0.x;
      this.box = { x, y: name === 'n' ? fy - s.h : fy, w, h: s.h };
    }

    _key(e) {
      const d = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[e.key];
      if (!d || e.ctrlKey || e.altKey || e.metaKey) return;
      e.preventDefault();
      const step = e.shiftKey ? 10 : 1;
      this.box.x = clamp(this.box.x + d[0] * step, 0, this.sw - this.box.w);
      this.box.y = clamp(this.box.y + d[1] * step, 0, this.sh - this.box.h);
      this.render();
      this._send('change');
    }
  }

  // ---- box editor -----------------------------------------------------------------------------------------

  class BoxEditor extends Overlay {
    constructor(target, o = {}) {
      super(target, o);
      this.minSize = Number.isFinite(o.minSize) ? o.minSize : 4;
      this.style = o.style === 'blur' ? 'blur' : 'solid';
      this.color = typeof o.color === 'string' ? o.color : '#000000';
      this.boxes = [];
      this.selected = null;
      this.time = null;
      this._n = 0;
      this.overlay.classList.add('pb-boxes');
      this.overlay.addEventListener('pointerdown', (e) => this._press(e));
      this.overlay.addEventListener('keydown', (e) => this._key(e));
      if (o.onChange) this.on('change', o.onChange);
      if (o.onSelect) this.on('select', o.onSelect);
      this.refit();
    }

    _tidy(b) {
      b.w = clamp(Math.round(Number(b.w) || 1), 1, this.sw);
      b.h = clamp(Math.round(Number(b.h) || 1), 1, this.sh);
      b.x = clamp(Math.round(Number(b.x) || 0), 0, this.sw - b.w);
      b.y = clamp(Math.round(Number(b.y) || 0), 0, this.sh - b.h);
      return b;
    }

    _nextId() {
      let id;
      do {
        id = `b${(this._n += 1)}`;
      } while (this.boxes.some((b) => b.id === id));
      return id;
    }

    add(box, opts = {}) {
      const b = this._tidy({ style: this.style, color: this.color, detected: false, ...box });
      if (b.id === undefined || b.id === null || this.boxes.some((x) => x.id === b.id)) b.id = this._nextId();
      this.boxes.push(b);
      if (opts.select !== false) this._select(b.id, true);
      this.render();
      if (!opts.silent) this._changed();
      return b.id;
    }

    addDetected(list) {
      const ids = (list || []).map((box) => this.add({ ...box, detected: true }, { select: false, silent: true }));
      this._changed();
      return ids;
    }

    update(id, props) {
      const b = this.boxes.find((x) => x.id === id);
      if (!b) return;
      Object.assign(b, props, { id });
      if (['x', 'y', 'w', 'h'].some((k) => k in props)) this._tidy(b);
      this.render();
      this._changed();
    }

    remove(id) {
      const i = this.boxes.findIndex((x) => x.id === id);
      if (i < 0) return;
      this.boxes.splice(i, 1);
      if (this.selected === id) this._select(null);
      this.render();
      this._changed();
    }

    clear() {
      this.boxes = [];
      if (this.selected !== null) this._select(null);
      this.render();
      this._changed();
    }

    select(id) {
      this._select(id);
      this.render();
    }

    _select(id, quietRender) {
      const next = id === null || id === undefined || !this.boxes.some((b) => b.id === id) ? null : id;
      if (next === this.selected) return;
      this.selected = next;
      this.emit('select', next);
      if (!quietRender) this.render();
    }

    getSelected() {
      const b = this.boxes.find((x) => x.id === this.selected);
      return b ? { ...b } : null;
    }

    get() {
      return this.boxes.map((b) => ({ ...b }));
    }

    toParams() {
      return this.boxes.map((b) => {
        const p = { x: b.x, y: b.y, w: b.w, h: b.h, style: b.style, color: b.color };
        if (b.start !== undefined && b.start !== null) p.start = b.start;
        if (b.end !== undefined && b.end !== null) p.end = b.end;
        return p;
      });
    }

    showAt(t) {
      this.time = t === null || t === undefined ? null : Number(t);
      this.render();
    }

    _changed() {
      this.emit('change', this.get());
    }

    _inRange(b) {
      if (this.time === null) return true;
      const hasStart = b.start !== undefined && b.start !== null;
      if (!hasStart) return true;
      const end = b.end !== undefined && b.end !== null ? b.end : Infinity;
      return !(this.time < b.start || this.time > end);
    }

    render() {
      if (!this.overlay || !this.boxes) return;
      const k = this.k;
      const keep = new Set();
      this._els = this._els || new Map();
      for (const b of this.boxes) {
        keep.add(b.id);
        let e = this._els.get(b.id);
        if (!e) {
          e = div('pb-box', { 'data-id': b.id });
          this._els.set(b.id, e);
        }
        if (e.parentNode !== this.overlay) this.overlay.append(e);
        const sel = b.id === this.selected;
        const inRange = this._inRange(b);
        e.hidden = !inRange && !sel;
        e.style.opacity = !inRange && sel ? '0.45' : '';
        Object.assign(e.style, { left: `${b.x * k}px`, top: `${b.y * k}px`, width: `${b.w * k}px`, height: `${b.h * k}px` });
        e.className = `pb-box pb-${b.style === 'blur' ? 'blur' : 'solid'}${b.detected ? ' pb-detected' : ''}${sel ? ' pb-sel' : ''}`;
        e.style.backgroundColor = b.style === 'blur' ? '' : b.color;
        e.replaceChildren();
        if (b.detected) e.append(Object.assign(div('pb-found'), { textContent: 'Found' }));
        if (sel) {
          for (const name of HANDLES) e.append(div(`pb-handle pb-h-${name}`, { 'data-handle': name }));
          const x = doc.createElement('button');
          x.type = 'button';
          x.className = 'pb-x';
          x.title = 'Remove box';
          x.setAttribute('aria-label', 'Remove box');
          x.textContent = '\u00d7';
          x.addEventListener('pointerdown', (ev) => ev.stopPropagation());
          x.addEventListener('click', () => this.remove(b.id));
          e.append(x);
        }
      }
      for (const [id, e] of this._els) {
        if (!keep.has(id)) {
          e.remove();
          this._els.delete(id);
        }
      }
    }

    _press(e) {
      if (e.button !== 0) return;
      e.preventDefault();
      this.overlay.focus({ preventScroll: true });
      const boxEl = e.target.closest ? e.target.closest('.pb-box') : null;
      const p0 = this.toSource(e.clientX, e.clientY);
      if (boxEl && this.overlay.contains(boxEl)) {
        const id = boxEl.dataset.id;
        const handle = e.target.dataset ? e.target.dataset.handle : null;
        this._select(id);
        const b = this.boxes.find((x) => x.id === id);
        const b0 = { ...b };
        let moved = false;
        follow((ev) => {
          const p = this.toSource(ev.clientX, ev.clientY);
          const dx = p[0] - p0[0];
          const dy = p[1] - p0[1];
          if (handle) this._resize(b, b0, handle, dx, dy);
          else {
            b.x = clamp(Math.round(b0.x + dx), 0, this.sw - b0.w);
            b.y = clamp(Math.round(b0.y + dy), 0, this.sh - b0.h);
          }
          moved = moved || b.x !== b0.x || b.y !== b0.y || b.w !== b0.w || b.h !== b0.h;
          this.render();
          this.emit('input', { ...b });
        }, () => {
          if (moved) this._changed();
        });
        return;
      }
      this._select(null);
      const [sx, sy] = this.clampPoint(p0).map(Math.round);
      let id = null;
      follow((ev) => {
        const [px, py] = this.clampPoint(this.toSource(ev.clientX, ev.clientY)).map(Math.round);
        const x = Math.min(sx, px);
        const y = Math.min(sy, py);
        const w = Math.abs(px - sx);
        const h = Math.abs(py - sy);
        if (id === null) {
          if (w < 1 && h < 1) return;
          id = this.add({ x, y, w: Math.max(1, w), h: Math.max(1, h) }, { silent: true });
        }
        const b = this.boxes.find((q) => q.id === id);
        Object.assign(b, { x, y, w: Math.max(1, w), h: Math.max(1, h) });
        this.render();
        this.emit('input', { ...b });
      }, (ev) => {
        if (id === null) return;
        const [px, py] = this.clampPoint(this.toSource(ev.clientX, ev.clientY)).map(Math.round);
        const w = Math.abs(px - sx);
        const h = Math.abs(py - sy);
        if (w < this.minSize || h < this.minSize) {
          this.boxes = this.boxes.filter((q) => q.id !== id);
          this._select(null);
          this.render();
          return;
        }
        this._changed();
      });
    }

    _resize(b, b0, handle, dx, dy) {
      const m = this.minSize;
      let { x, y } = b0;
      let right = b0.x + b0.w;
      let bottom = b0.y + b0.h;
      if (handle.includes('w')) x = clamp(Math.round(b0.x + dx), 0, right - m);
      if (handle.includes('e')) right = clamp(Math.round(right + dx), b0.x + m, this.sw);
      if (handle.includes('n')) y = clamp(Math.round(b0.y + dy), 0, bottom - m);
      if (handle.includes('s')) bottom = clamp(Math.round(bottom + dy), b0.y + m, this.sh);
      Object.assign(b, { x, y, w: right - x, h: bottom - y });
    }

    _key(e) {
      const b = this.boxes.find((x) => x.id === this.selected);
      if (!b) return;
      if (e.key === 'Delete' || e.key === 'Backspace') {
        e.preventDefault();
        this.remove(b.id);
        return;
      }
      const d = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[e.key];
      if (!d || e.ctrlKey || e.altKey || e.metaKey) return;
      e.preventDefault();
      const step = e.shiftKey ? 10 : 1;
      b.x = clamp(b.x + d[0] * step, 0, this.sw - b.w);
      b.y = clamp(b.y + d[1] * step, 0, this.sh - b.h);
      this.render();
      this._changed();
    }
  }

  // ---- the scene writer -----------------------------------------------------------------------------------

  const num = (v) => String(Math.round((Number(v) || 0) * 10) / 10);
  const whole = (v) => String(Math.round(Number(v) || 0));
  const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  const pt = (x, y) => `${num(x)} ${num(y)}`;

  // The hide rectangle in whole pixels, as the engine rounds it.
  function hideRect(it) {
    const x0 = Math.round(it.x);
    const y0 = Math.round(it.y);
    return { x: x0, y: y0, w: Math.max(0, Math.round(it.x + it.w) - x0), h: Math.max(0, Math.round(it.y + it.h) - y0) };
  }

  function inkFor(c) {
    if (!HEX.test(String(c))) return '#ffffff';
    const rgb = [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16) / 255);
    const Y = root.QuorlaColour.luminanceOf(rgb, 0.03928);
    return 1.05 / (Y + 0.05) >= (Y + 0.05) / 0.05 ? '#ffffff' : '#1a1a1a';
  }

  function fillAttrs(fill, c) {
    if (fill === 'solid') return ` fill="${esc(c)}"`;
    if (fill === 'highlight') return ` fill="${esc(c)}" fill-opacity="0.35"`;
    return ' fill="none"';
  }

  // One item as SVG text. ctx: {W, H, photo (the photo's address), pos (the item's place in the list),
  // preview (the on-screen differences), k (display px per source px), hides (hide items, for magnifiers)}.
  function itemSVG(it, ctx) {
    const c = esc(it.color || '#000');
    const lw = Number.isFinite(it.width) && it.width > 0 ? it.width : 1;
    const photoImg = (extra = '') => `<image href="${esc(ctx.photo)}" x="0" y="0" width="${whole(ctx.W)}" ` +
      `height="${whole(ctx.H)}" preserveAspectRatio="none"${extra}/>`;
    const uid = (stem) => (ctx.preview ? `${stem}-${it.id}${ctx.suffix || ''}` : `${stem}${ctx.pos}`);
    switch (it.type) {
      case 'line':
        return `<path d="M${pt(it.x1, it.y1)}L${pt(it.x2, it.y2)}" fill="none" stroke="${c}" stroke-width="${num(lw)}" ` +
          'stroke-linecap="round"/>';
      case 'arrow': {
        const dx = it.x2 - it.x1;
        const dy = it.y2 - it.y1;
        const len = Math.hypot(dx, dy);
        const ux = dx / (len || 1);
        const uy = dy / (len || 1);
        const L = Math.min(len, Math.max(4 * lw, 12));
        const bx = it.x2 - L * ux;
        const by = it.y2 - L * uy;
        const sx = it.x2 - 0.8 * L * ux;
        const sy = it.y2 - 0.8 * L * uy;
        const nx = -uy;
        const ny = ux;
        const hw = 0.55 * L;
        return `<g><path d="M${pt(it.x1, it.y1)}L${pt(sx, sy)}" fill="none" stroke="${c}" stroke-width="${num(lw)}" ` +
          `stroke-linecap="round"/><path d="M${pt(it.x2, it.y2)}L${pt(bx + hw * nx, by + hw * ny)}` +
          `L${pt(bx - hw * nx, by - hw * ny)}Z" fill="${c}" stroke="${c}" stroke-width="${num(lw / 2)}" ` +
          'stroke-linejoin="round"/></g>';
      }
      case 'rect':
        return `<rect x="${num(it.x)}" y="${num(it.y)}" width="${num(it.w)}" height="${num(it.h)}" rx="${num(lw)}"` +
          `${fillAttrs(it.fill, it.color || '#000')} stroke="${c}" stroke-width="${num(lw)}"/>`;
      case 'ellipse':
        return `<ellipse cx="${num(it.x + it.w / 2)}" cy="${num(it.y + it.h / 2)}" rx="${num(it.w / 2)}" ` +
          `ry="${num(it.h / 2)}"${fillAttrs(it.fill, it.color || '#000')} stroke="${c}" stroke-width="${num(lw)}"/>`;
      case 'pen':
      case 'highlighter': {
        const pts = (it.pts || []).slice();
        if (pts.length === 1) pts.push([pts[0][0] + 0.1, pts[0][1]]);
        const d = pts.map((p, i) => `${i ? 'L' : 'M'}${pt(p[0], p[1])}`).join('');
        return it.type === 'pen'
          ? `<path d="${d}" fill="none" stroke="${c}" stroke-width="${num(lw)}" stroke-linecap="round" ` +
            'stroke-linejoin="round"/>'
          : `<path d="${d}" fill="none" stroke="${c}" stroke-width="${num(4 * lw)}" stroke-linecap="square" ` +
            'stroke-linejoin="round" stroke-opacity="0.4"/>';
      }
      case 'text': {
        const fs = Number.isFinite(it.size) && it.size > 0 ? it.size : Math.max(8, 6 * lw);
        const lines = String(it.text === undefined || it.text === null ? '' : it.text).split('\n');
        const spans = lines.map((line, i) => `<tspan x="${num(it.x)}" y="${num(it.y + 0.9 * fs + i * 1.2 * fs)}">` +
          `${line === '' ? ' ' : esc(line)}</tspan>`).join('');
        return `<text x="${num(it.x)}" y="${num(it.y + 0.9 * fs)}" font-family="${FONT}" font-size="${num(fs)}" ` +
          `font-weight="600" fill="${c}">${spans}</text>`;
      }
      case 'number': {
        const r = Number.isFinite(it.r) && it.r > 0 ? it.r : Math.max(10, 4 * lw);
        return `<g><circle cx="${num(it.cx)}" cy="${num(it.cy)}" r="${num(r)}" fill="${c}"/>` +
          `<text x="${num(it.cx)}" y="${num(it.cy + 0.38 * r)}" text-anchor="middle" font-family="${FONT}" ` +
          `font-size="${num(1.1 * r)}" font-weight="700" fill="${inkFor(it.color)}">${esc(it.n)}</text></g>`;
      }
      case 'magnifier': {
        const z = Number.isFinite(it.zoom) && it.zoom > 0 ? it.zoom : 2;
        const id = uid('pbmag');
        const transform = ` transform="translate(${num(it.cx * (1 - z))} ${num(it.cy * (1 - z))}) scale(${num(z)})"`;
        let inner = photoImg(transform);
        if (ctx.preview && ctx.hides && ctx.hides.length) {
          const hidden = ctx.hides.map((hd) => itemSVG(hd, { ...ctx, suffix: `-in-${it.id}` })).join('');
          inner += `<g${transform}>${hidden}</g>`;
        }
        return `<defs><clipPath id="${id}"><circle cx="${num(it.cx)}" cy="${num(it.cy)}" r="${num(it.r)}"/></clipPath>` +
          `</defs><g clip-path="url(#${id})">${inner}</g><circle cx="${num(it.cx)}" cy="${num(it.cy)}" r="${num(it.r)}" ` +
          `fill="none" stroke="${c}" stroke-width="${num(lw)}"/>`;
      }
      case 'image': {
        const href = ctx.preview && it.url ? it.url : `cache:${it.file}`;
        return `<image href="${esc(href)}" x="${num(it.x)}" y="${num(it.y)}" width="${num(it.w)}" height="${num(it.h)}" ` +
          'preserveAspectRatio="none"/>';
      }
      case 'hide': {
        const r = hideRect(it);
        if (r.w <= 0 || r.h <= 0) return '';
        const rect = `x="${r.x}" y="${r.y}" width="${r.w}" height="${r.h}"`;
        if (it.style !== 'blur') return `<rect ${rect} fill="${c}"/>`;
        const id = uid('pbhide');
        if (!ctx.preview) {
          return `<defs><clipPath id="${id}"><rect ${rect}/></clipPath></defs><g clip-path="url(#${id})">${photoImg()}</g>`;
        }
        const sd = Math.max(16, Math.min(r.w, r.h) / 6) * 0.55;
        const fid = uid('pbblur');
        const k = ctx.k || 1;
        return `<defs><clipPath id="${id}"><rect ${rect}/></clipPath><filter id="${fid}" filterUnits="userSpaceOnUse" ` +
          `x="${num(r.x - 3 * sd)}" y="${num(r.y - 3 * sd)}" width="${num(r.w + 6 * sd)}" height="${num(r.h + 6 * sd)}">` +
          `<feGaussianBlur stdDeviation="${num(sd)}" edgeMode="duplicate"/></filter></defs>` +
          `<g clip-path="url(#${id})">${photoImg(` filter="url(#${fid})"`)}</g>` +
          `<rect ${rect} fill="none" stroke="#fff" stroke-opacity="0.85" stroke-width="${(1.2 / k).toFixed(3)}" ` +
          `stroke-dasharray="${(6 / k).toFixed(3)} ${(4 / k).toFixed(3)}"/>`;
      }
      default:
        return '';
    }
  }

  // ---- annotator ------------------------------------------------------------------------------------------

  const HISTORY_LIMIT = 200;
  const itemCopy = (it) => JSON.parse(JSON.stringify(it));

  class Annotator extends Overlay {
    constructor(target, o = {}) {
      super(target, o);
      this.items = [];
      this.selected = null;
      this._n = 0;
      this._undo = [];
      this._redo = [];
      this._snapshot = '[]';
      this.typing = null;
      this.tool = 'arrow';
      this.baseHref = typeof o.baseHref === 'string' ? o.baseHref : 'input:0';
      this.imageUrl = typeof o.imageUrl === 'string' ? o.imageUrl : this.target.currentSrc || this.target.src || '';
      this.style = {
        color: '#ff3b30', width: this._defaultWidth(), fill: 'none', textSize: 'medium', hideColor: '#000000',
      };
      this.overlay.classList.add('pb-annotator');
      this.layer = doc.createElementNS(SVG_NS, 'svg');
      this.layer.setAttribute('class', 'pb-svg');
      this.layer.setAttribute('preserveAspectRatio', 'none');
      this.overlay.append(this.layer);
      this.overlay.addEventListener('pointerdown', (e) => this._press(e));
      this.overlay.addEventListener('dblclick', (e) => this._dblclick(e));
      this.overlay.addEventListener('keydown', (e) => this._key(e));
      this._pageKey = (e) => this._undoKey(e);
      if (o.keys !== false) doc.addEventListener('keydown', this._pageKey);
      if (o.onChange) this.on('change', o.onChange);
      if (o.onSelect) this.on('select', o.onSelect);
      if (o.color || o.width || o.fill || o.textSize || o.hideColor) {
        this.setStyle({ color: o.color, width: o.width, fill: o.fill, textSize: o.textSize, hideColor: o.hideColor });
      }
      this.setTool(o.tool || 'arrow');
      this.refit();
    }

    _long() {
      return Math.max(this.sw, this.sh);
    }

    _defaultWidth() {
      return Math.max(2, Math.round(this._long() / 250));
    }

    textPx(name) {
      const share = TEXT_SIZES[name] || TEXT_SIZES.medium;
      return Math.max(8, Math.round(this._long() * share));
    }

    _sourceChanged() {
      if (this.style && !this.o.width) this.style.width = this._defaultWidth();
    }

    // ---- style and tools ----

    setTool(name) {
      if (!TOOLS.includes(name)) throw new Error(`unknown tool ${name}`);
      this.commitText();
      this.tool = name;
      this.overlay.classList.toggle('pb-crosshair', name !== 'select');
      if (name !== 'select') this._setSelected(null);
      this.render();
    }

    getStyle() {
      return { ...this.style };
    }

    setStyle(s = {}) {
      if (s.fill !== undefined && !FILLS.includes(s.fill)) throw new Error(`unknown fill ${s.fill}`);
      if (s.textSize !== undefined && !(s.textSize in TEXT_SIZES)) throw new Error(`unknown text size ${s.textSize}`);
      if (s.hideColor !== undefined && !HEX.test(String(s.hideColor))) throw new Error(`unknown colour ${s.hideColor}`);
      const next = { ...this.style };
      for (const key of ['color', 'width', 'fill', 'textSize', 'hideColor']) if (s[key] !== undefined) next[key] = s[key];
      this.style = next;
      if (this.typing) {
        const it = this._item(this.typing.id);
        if (it) {
          if (s.textSize !== undefined) it.size = this.textPx(s.textSize);
          if (s.color !== undefined) it.color = s.color;
          this._styleEditor();
        }
        return;
      }
      const it = this._item(this.selected);
      if (!it) return;
      if (s.color !== undefined && it.type !== 'image' && it.type !== 'hide') it.color = s.color;
      if (s.hideColor !== undefined && it.type === 'hide' && it.style === 'solid') it.color = s.hideColor;
      if (s.width !== undefined && !['image', 'text', 'hide'].includes(it.type)) it.width = s.width;
      if (s.fill !== undefined && (it.type === 'rect' || it.type === 'ellipse')) it.fill = s.fill;
      if (s.textSize !== undefined && it.type === 'text') it.size = this.textPx(s.textSize);
      this._commit();
    }

    // ---- items ----

    _newId() {
      let id;
      do {
        id = `a${(this._n += 1)}`;
      } while (this.items.some((it) => it.id === id));
      return id;
    }

    _item(id) {
      return id === null || id === undefined ? null : this.items.find((it) => it.id === id) || null;
    }

    get() {
      return this.items.map(itemCopy);
    }

    get canUndo() {
      return this._undo.length > 0;
    }

    get canRedo() {
      return this._redo.length > 0;
    }

    addItem(item) {
      const it = { color: this.style.color, width: this.style.width, ...itemCopy(item || {}) };
      if (it.type === 'hide') delete it.width;
      it.id = this._newId();
      this.items.push(it);
      this._commit();
      return it.id;
    }

    addHides(list, style) {
      if (style !== 'solid' && style !== 'blur') throw new Error(`unknown hide style ${style}`);
      const ids = [];
      for (const b of list || []) {
        const x0 = Number(b.x) || 0;
        const y0 = Number(b.y) || 0;
        const x = clamp(x0, 0, this.sw);
        const y = clamp(y0, 0, this.sh);
        const right = clamp(x0 + (Number(b.w) || 0), 0, this.sw);
        const bottom = clamp(y0 + (Number(b.h) || 0), 0, this.sh);
        if (right - x < 1 || bottom - y < 1) continue;
        const id = this._newId();
        this.items.push({ id, type: 'hide', style, color: style === 'solid' ? this.style.hideColor : '#000000',
          x, y, w: right - x, h: bottom - y });
        ids.push(id);
      }
      if (ids.length) this._commit();
      return ids;
    }

    addImage({ file, url, width, height } = {}) {
      const w0 = Number(width) > 0 ? Number(width) : 1;
      const h0 = Number(height) > 0 ? Number(height) : 1;
      const s = Math.min((0.4 * this.sw) / w0, (0.4 * this.sh) / h0, 1);
      const w = w0 * s;
      const h = h0 * s;
      const id = this._newId();
      this.items.push({ id, type: 'image', file, url, x: (this.sw - w) / 2, y: (this.sh - h) / 2, w, h, aspect: w0 / h0 });
      this.selected = id;
      this._commit();
      this.emit('select', id);
      return id;
    }

    remove(id) {
      const i = this.items.findIndex((it) => it.id === id);
      if (i < 0) return;
      if (this.typing && this.typing.id === id) this._closeEditor();
      this.items.splice(i, 1);
      if (this.selected === id) this._setSelected(null);
      this._commit();
    }

    clear() {
      this.commitText();
      this.items = [];
      this._setSelected(null);
      this._commit();
    }

    select(id) {
      this._setSelected(this._item(id) ? id : null);
      this.render();
    }

    _setSelected(id) {
      if (id === this.selected) return;
      this.selected = id;
      this.emit('select', id);
    }

    nextNumber() {
      const ns = this.items.filter((it) => it.type === 'number').map((it) => Number(it.n) || 0);
      return ns.length ? Math.max(...ns) + 1 : 1;
    }

    // ---- history ----

    _commit() {
      const snap = JSON.stringify(this.items.filter((it) => !(this.typing && this.typing.id === it.id && this.typing.isNew)));
      if (snap !== this._snapshot) {
        this._undo.push(this._snapshot);
        if (this._undo.length > HISTORY_LIMIT) this._undo.shift();
        this._redo = [];
        this._snapshot = snap;
        this.render();
        this.emit('change', this.get());
        return true;
      }
      this.render();
      return false;
    }

    _restore(snap) {
      this._snapshot = snap;
      this.items = JSON.parse(snap);
      if (!this._item(this.selected)) this._setSelected(null);
      this.render();
      this.emit('change', this.get());
    }

    undo() {
      this.commitText();
      if (!this._undo.length) return false;
      this._redo.push(this._snapshot);
      this._restore(this._undo.pop());
      return true;
    }

    redo() {
      this.commitText();
      if (!this._redo.length) return false;
      this._undo.push(this._snapshot);
      this._restore(this._redo.pop());
      return true;
    }

    // ---- output ----

    hideBoxes() {
      const out = [];
      for (const it of this.items) {
        if (it.type !== 'hide') continue;
        const r = hideRect(it);
        if (r.w <= 0 || r.h <= 0) continue;
        out.push({ ...r, style: it.style === 'blur' ? 'blur' : 'solid', color: it.style === 'blur' ? '#000000' : it.color });
      }
      return out;
    }

    toSVG() {
      this.commitText();
      const W = whole(this.sw);
      const H = whole(this.sh);
      const ctx = { W: this.sw, H: this.sh, photo: this.baseHref, preview: false };
      const body = this.items.map((it, pos) => itemSVG(it, { ...ctx, pos })).join('');
      return `<svg xmlns="${SVG_NS}" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">` +
        `<image href="${esc(this.baseHref)}" x="0" y="0" width="${W}" height="${H}" preserveAspectRatio="none"/>` +
        `${body}</svg>`;
    }

    toParams(format) {
      const scene = this.toSVG();
      return { scene, width: this.sw, height: this.sh, format: format || 'png', boxes: this.hideBoxes() };
    }

    // ---- preview ----

    _bounds(it) {
      switch (it.type) {
        case 'line':
        case 'arrow':
          return { x: Math.min(it.x1, it.x2), y: Math.min(it.y1, it.y2), w: Math.abs(it.x2 - it.x1), h: Math.abs(it.y2 - it.y1) };
        case 'number': {
          const r = it.r > 0 ? it.r : Math.max(10, 4 * (it.width || 1));
          return { x: it.cx - r, y: it.cy - r, w: 2 * r, h: 2 * r };
        }
        case 'magnifier':
          return { x: it.cx - it.r, y: it.cy - it.r, w: 2 * it.r, h: 2 * it.r };
        case 'pen':
        case 'highlighter': {
          const xs = (it.pts || []).map((p) => p[0]);
          const ys = (it.pts || []).map((p) => p[1]);
          if (!xs.length) return { x: 0, y: 0, w: 0, h: 0 };
          return { x: Math.min(...xs), y: Math.min(...ys), w: Math.max(...xs) - Math.min(...xs), h: Math.max(...ys) - Math.min(...ys) };
        }
        case 'text': {
          const fs = it.size > 0 ? it.size : Math.max(8, 6 * (it.width || 1));
          const lines = String(it.text || '').split('\n');
          const longest = Math.max(...lines.map((l) => l.length), 1);
          return { x: it.x, y: it.y, w: longest * 0.58 * fs, h: lines.length * 1.2 * fs };
        }
        case 'hide':
          return hideRect(it);
        default:
          return { x: it.x, y: it.y, w: it.w, h: it.h };
      }
    }

    _handlesOf(it) {
      if (it.type === 'line' || it.type === 'arrow') return [['p1', it.x1, it.y1], ['p2', it.x2, it.y2]];
      if (['rect', 'ellipse', 'image', 'hide'].includes(it.type)) {
        return [['nw', it.x, it.y], ['ne', it.x + it.w, it.y], ['sw', it.x, it.y + it.h], ['se', it.x + it.w, it.y + it.h]];
      }
      if (it.type === 'magnifier') return [['r', it.cx + it.r, it.cy]];
      return [];
    }

    render() {
      if (!this.layer || !this.items) return;
      const k = this.k || 1;
      this.layer.setAttribute('viewBox', `0 0 ${this.sw} ${this.sh}`);
      const hides = this.items.filter((it) => it.type === 'hide');
      const ctx = { W: this.sw, H: this.sh, photo: this.imageUrl, preview: true, k, hides };
      const hit = Math.max(12 / k, 0);
      let out = '';
      for (const it of this.items) {
        if (this.typing && this.typing.id === it.id) continue;
        let copy = '';
        const lw = it.width > 0 ? it.width : 1;
        const sw = Math.max(2 * lw, hit);
        if (it.type === 'line' || it.type === 'arrow') {
          copy = `<path d="M${pt(it.x1, it.y1)}L${pt(it.x2, it.y2)}" stroke="#000" stroke-opacity="0" ` +
            `stroke-width="${num(sw)}" fill="none" pointer-events="stroke"/>`;
        } else if (it.type === 'rect' || it.type === 'ellipse') {
          copy = `<rect x="${num(it.x)}" y="${num(it.y)}" width="${num(it.w)}" height="${num(it.h)}" stroke="#000" ` +
            `stroke-opacity="0" stroke-width="${num(sw)}" fill="none" pointer-events="stroke"/>`;
        } else if (it.type === 'pen' || it.type === 'highlighter') {
          const d = (it.pts || []).map((p, i) => `${i ? 'L' : 'M'}${pt(p[0], p[1])}`).join('');
          copy = `<path d="${d}" stroke="#000" stroke-opacity="0" stroke-width="${num(Math.max(sw, it.type === 'highlighter' ? 4 * lw : 0))}" ` +
            'fill="none" stroke-linecap="round" pointer-events="stroke"/>';
        } else if (it.type === 'magnifier') {
          copy = `<circle cx="${num(it.cx)}" cy="${num(it.cy)}" r="${num(it.r)}" fill="#000" fill-opacity="0" pointer-events="all"/>`;
        } else if (it.type === 'hide') {
          const r = hideRect(it);
          copy = `<rect x="${r.x}" y="${r.y}" width="${r.w}" height="${r.h}" fill="#000" fill-opacity="0" pointer-events="all"/>`;
        }
        out += `<g data-pb="${esc(it.id)}">${itemSVG(it, ctx)}${copy}</g>`;
      }
      const sel = this._item(this.selected);
      if (sel && !(this.typing && this.typing.id === sel.id)) {
        const b = this._bounds(sel);
        const pad = 4 / k;
        out += `<rect class="pb-selrect" x="${num(b.x - pad)}" y="${num(b.y - pad)}" width="${num(b.w + 2 * pad)}" ` +
          `height="${num(b.h + 2 * pad)}" fill="none" stroke="#fff" stroke-width="${(1.2 / k).toFixed(3)}" ` +
          `stroke-dasharray="${(5 / k).toFixed(3)} ${(4 / k).toFixed(3)}" pointer-events="none"/>`;
        for (const [name, x, y] of this._handlesOf(sel)) {
          out += `<circle class="pb-anchor" data-handle="${name}" cx="${num(x)}" cy="${num(y)}" r="${(6 / k).toFixed(3)}" ` +
            `fill="#fff" stroke="rgba(0,0,0,.6)" stroke-width="${(1 / k).toFixed(3)}"/>`;
        }
      }
      this.layer.innerHTML = out;
      if (this.typing) this._styleEditor();
    }

    // ---- pointer ----

    _newItem(tool, p) {
      const s = this.style;
      const [x, y] = p;
      const base = { id: this._newId(), color: s.color, width: s.width };
      switch (tool) {
        case 'arrow':
        case 'line':
          return { ...base, type: tool, x1: x, y1: y, x2: x, y2: y };
        case 'rect':
        case 'ellipse':
          return { ...base, type: tool, x, y, w: 0, h: 0, fill: s.fill };
        case 'hide':
        case 'blur': {
          const style = HIDE_STYLES[tool];
          return { id: base.id, type: 'hide', style, color: style === 'solid' ? s.hideColor : '#000000', x, y, w: 0, h: 0 };
        }
        case 'pen':
        case 'highlighter':
          return { ...base, type: tool, pts: [[x, y]] };
        case 'text': {
          const size = this.textPx(s.textSize);
          return { ...base, type: 'text', x, y: y - 0.6 * size, text: '', size };
        }
        case 'number':
          return { ...base, type: 'number', cx: x, cy: y, n: this.nextNumber() };
        case 'magnifier':
          return { ...base, type: 'magnifier', cx: x, cy: y, r: Math.max(20, Math.round(0.12 * Math.min(this.sw, this.sh))), zoom: 2 };
        default:
          return null;
      }
    }

    _press(e) {
      if (e.button !== 0) return;
      if (this.editor && this.editor.contains(e.target)) return;
      e.preventDefault();
      this.commitText();
      this.overlay.focus({ preventScroll: true });
      const k = this.k || 1;
      const p0 = this.toSource(e.clientX, e.clientY);
      const handle = e.target.getAttribute ? e.target.getAttribute('data-handle') : null;
      const sel = this._item(this.selected);
      if (handle && sel) {
        this._dragHandle(sel, handle);
        return;
      }
      if (this.tool === 'select') {
        const g = e.target.closest ? e.target.closest('[data-pb]') : null;
        const it = g ? this._item(g.getAttribute('data-pb')) : null;
        if (!it) {
          this._setSelected(null);
          this.render();
          return;
        }
        if (this.selected !== it.id) {
          this._setSelected(it.id);
          this.render();
        }
        this._dragItem(it, p0);
        return;
      }
      this._setSelected(null);
      const p = this.clampPoint(p0);
      const it = this._newItem(this.tool, p);
      this.items.push(it);
      if (it.type === 'text') {
        this.render();
        this._edit(it, true);
        return;
      }
      this.render();
      let last = p;
      follow((ev) => {
        const q = this.clampPoint(this.toSource(ev.clientX, ev.clientY));
        if (it.type === 'line' || it.type === 'arrow') {
          it.x2 = q[0];
          it.y2 = q[1];
        } else if (it.type === 'rect' || it.type === 'ellipse' || it.type === 'hide') {
          it.x = Math.min(p[0], q[0]);
          it.y = Math.min(p[1], q[1]);
          it.w = Math.abs(q[0] - p[0]);
          it.h = Math.abs(q[1] - p[1]);
        } else if (it.type === 'pen' || it.type === 'highlighter') {
          if (Math.hypot(q[0] - last[0], q[1] - last[1]) * k >= 1.5) {
            it.pts.push([q[0], q[1]]);
            last = q;
          }
        } else if (it.type === 'number') {
          it.cx = q[0];
          it.cy = q[1];
        } else if (it.type === 'magnifier') {
          const dist = Math.hypot(q[0] - p[0], q[1] - p[1]);
          if (dist * k > 3) it.r = Math.max(10, dist);
        }
        this.render();
      }, () => {
        const tooSmall = ((it.type === 'line' || it.type === 'arrow') && Math.hypot(it.x2 - it.x1, it.y2 - it.y1) * k < 3) ||
          ((it.type === 'rect' || it.type === 'ellipse' || it.type === 'hide') && (it.w * k < 3 || it.h * k < 3));
        if (tooSmall) {
          this.items = this.items.filter((x) => x !== it);
          this.render();
          return;
        }
        this.selected = null;
        this._setSelected(it.id);
        this._commit();
      });
    }

    _dragItem(it, p0) {
      const before = itemCopy(it);
      let moved = false;
      follow((ev) => {
        const p = this.toSource(ev.clientX, ev.clientY);
        const dx = p[0] - p0[0];
        const dy = p[1] - p0[1];
        moved = moved || dx !== 0 || dy !== 0;
        this._shift(it, before, dx, dy);
        this.render();
      }, () => {
        if (moved) this._commit();
      });
    }

    // Moves an item by (dx, dy) from its state `from`, kept inside the source.
    _shift(it, from, dx0, dy0) {
      const b = this._bounds(from);
      const dx = clamp(dx0, -b.x, this.sw - (b.x + b.w));
      const dy = clamp(dy0, -b.y, this.sh - (b.y + b.h));
      if (it.type === 'line' || it.type === 'arrow') {
        Object.assign(it, { x1: from.x1 + dx, y1: from.y1 + dy, x2: from.x2 + dx, y2: from.y2 + dy });
      } else if (it.type === 'pen' || it.type === 'highlighter') {
        it.pts = from.pts.map(([x, y]) => [x + dx, y + dy]);
      } else if (it.type === 'number' || it.type === 'magnifier') {
        it.cx = from.cx + dx;
        it.cy = from.cy + dy;
      } else {
        it.x = from.x + dx;
        it.y = from.y + dy;
      }
    }

    _dragHandle(it, handle) {
      const from = itemCopy(it);
      let moved = false;
      follow((ev) => {
        const [px, py] = this.clampPoint(this.toSource(ev.clientX, ev.clientY));
        moved = true;
        if (handle === 'p1') Object.assign(it, { x1: px, y1: py });
        else if (handle === 'p2') Object.assign(it, { x2: px, y2: py });
        else if (handle === 'r') it.r = Math.max(10, Math.hypot(px - it.cx, py - it.cy));
        else {
          const fx = handle.includes('w') ? from.x + from.w : from.x;
          const fy = handle.includes('n') ? from.y + from.h : from.y;
          let w = Math.max(4, Math.abs(px - fx));
          let h = Math.max(4, Math.abs(py - fy));
          if (it.type === 'image') {
            const aspect = from.aspect > 0 ? from.aspect : from.w / (from.h || 1);
            const room = handle.includes('w') ? fx : this.sw - fx;
            const roomH = handle.includes('n') ? fy : this.sh - fy;
            w = Math.min(w, room, roomH * aspect);
            h = w / aspect;
          }
          it.w = w;
          it.h = h;
          it.x = handle.includes('w') ? fx - w : fx;
          it.y = handle.includes('n') ? fy - h : fy;
        }
        this.render();
      }, () => {
        if (moved) this._commit();
      });
    }

    _dblclick(e) {
      const hitEl = doc.elementFromPoint(e.clientX, e.clientY);
      const g = hitEl && hitEl.closest ? hitEl.closest('[data-pb]') : null;
      const it = g ? this._item(g.getAttribute('data-pb')) : null;
      if (it && it.type === 'text') {
        e.preventDefault();
        this._edit(it, false);
      }
    }

    // ---- text in place ----

    _edit(it, isNew) {
      this.typing = { id: it.id, isNew, before: it.text };
      this._setSelected(it.id);
      const ed = doc.createElement('textarea');
      ed.className = 'pb-text-edit';
      ed.spellcheck = false;
      ed.setAttribute('autocomplete', 'off');
      ed.setAttribute('aria-label', 'Text');
      ed.value = it.text || '';
      this.editor = ed;
      this.overlay.append(ed);
      ed.addEventListener('pointerdown', (ev) => ev.stopPropagation());
      ed.addEventListener('keydown', (ev) => {
        ev.stopPropagation();
        if ((ev.key === 'Enter' && !ev.shiftKey) || ev.key === 'Escape') {
          ev.preventDefault();
          this.commitText();
          this.overlay.focus({ preventScroll: true });
        }
      });
      ed.addEventListener('input', () => this._styleEditor());
      const token = this.typing;
      ed.addEventListener('blur', () => setTimeout(() => {
        if (this.typing === token) this.commitText();
      }, 0));
      this.render();
      ed.focus({ preventScroll: true });
      ed.setSelectionRange(ed.value.length, ed.value.length);
    }

    _styleEditor() {
      const ed = this.editor;
      const it = this.typing ? this._item(this.typing.id) : null;
      if (!ed || !it) return;
      const k = this.k || 1;
      const fs = (it.size > 0 ? it.size : Math.max(8, 6 * (it.width || 1))) * k;
      Object.assign(ed.style, {
        left: `${it.x * k}px`, top: `${it.y * k}px`, fontSize: `${fs}px`, color: it.color || '#000',
        fontFamily: FONT, fontWeight: '600', lineHeight: '1.2',
      });
      ed.style.width = '0px';
      ed.style.height = '0px';
      ed.style.width = `${Math.max(fs, ed.scrollWidth + 2)}px`;
      ed.style.height = `${Math.max(fs * 1.2, ed.scrollHeight)}px`;
    }

    setEditingText(text) {
      if (!this.editor) return;
      this.editor.value = String(text);
      this._styleEditor();
    }

    _closeEditor() {
      const ed = this.editor;
      this.editor = null;
      this.typing = null;
      if (ed) ed.remove();
    }

    commitText() {
      if (!this.typing) return;
      const { id, isNew, before } = this.typing;
      const it = this._item(id);
      const raw = this.editor ? this.editor.value : it ? it.text : '';
      const text = raw.replace(/\r\n/g, '\n').replace(/\n$/, '');
      this._closeEditor();
      if (!it) {
        this.render();
        return;
      }
      if (!text.trim()) {
        this.items = this.items.filter((x) => x.id !== id);
        if (this.selected === id) this._setSelected(null);
        this._commit();
        return;
      }
      if (!isNew && text === before) {
        this.render();
        return;
      }
      it.text = text;
      this._commit();
    }

    // ---- keys ----

    _key(e) {
      if (e.target !== this.overlay) return;
      const it = this._item(this.selected);
      if (e.key === 'Escape') {
        if (it) {
          e.preventDefault();
          this._setSelected(null);
          this.render();
        }
        return;
      }
      if (!it) return;
      if (e.key === 'Delete' || e.key === 'Backspace') {
        e.preventDefault();
        this.remove(it.id);
        return;
      }
      const d = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[e.key];
      if (!d || e.ctrlKey || e.altKey) return;
      e.preventDefault();
      const step = e.shiftKey ? 10 : 1;
      this._shift(it, itemCopy(it), d[0] * step, d[1] * step);
      this._commit();
    }

    _undoKey(e) {
      if (e.defaultPrevented || !(e.ctrlKey || e.metaKey) || e.altKey) return;
      if (isTyping(e.target) || isTyping(doc.activeElement)) return;
      const key = e.key.toLowerCase();
      if (key === 'z' && !e.shiftKey) {
        e.preventDefault();
        this.undo();
      } else if (key === 'y' || (key === 'z' && e.shiftKey)) {
        e.preventDefault();
        this.redo();
      }
    }

    destroy() {
      doc.removeEventListener('keydown', this._pageKey);
      this._closeEditor();
      super.destroy();
    }
  }

  root.QuorlaBoxes = Object.freeze({ CropBox, BoxEditor, Annotator, RATIOS, TOOLS, TEXT_SIZES, FILLS, HIDE_STYLES,
    itemSVG, hideRect });
})(typeof globalThis !== 'undefined' ? globalThis : this);
