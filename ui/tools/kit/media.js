// The media components of the audio and video tool pages (QuorlaMedia): a player that shows the exact frame the
// native side decodes, a waveform drawn from peak levels, a film strip with split points and track rows, and
// time-range lanes. Every time in and out is in seconds of the input file itself. Pointer drags listen on the
// window (not with pointer capture), so scripted pointer events drive them too.
(function (root) {
  'use strict';

  const doc = root.document;
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const EPS = 1e-9;
  const reducedMotion = () => !!(root.matchMedia && root.matchMedia('(prefers-reduced-motion: reduce)').matches);

  // ---- helpers --------------------------------------------------------------------------------------------

  function formatTime(t, digits = 3) {
    const d = Number.isInteger(digits) && digits >= 0 ? digits : 3;
    let v = typeof t === 'number' && Number.isFinite(t) && t > 0 ? t : 0;
    const unit = Math.pow(10, d);
    v = Math.round(v * unit) / unit;
    const hours = Math.floor(v / 3600);
    const minutes = Math.floor((v - hours * 3600) / 60);
    const seconds = v - hours * 3600 - minutes * 60;
    const secText = seconds.toFixed(d).padStart(d ? d + 3 : 2, '0');
    return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${secText}` : `${minutes}:${secText}`;
  }

  function parseTime(text) {
    const t = String(text).trim().replace(',', '.');
    const parts = t.split(':');
    if (parts.length < 1 || parts.length > 3) return NaN;
    let value = 0;
    for (const part of parts) {
      if (!/^(\d+(\.\d*)?|\.\d+)$/.test(part)) return NaN;
      value = value * 60 + Number(part);
    }
    return value;
  }

  const TYPING_SKIP = new Set(['button', 'checkbox', 'radio', 'range', 'color', 'submit', 'reset', 'image', 'file',
    'hidden']);
  function isTyping(el) {
    if (!el || el.nodeType !== 1) return false;
    if (el.isContentEditable) return true;
    const tag = el.tagName;
    if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
    return tag === 'INPUT' && !TYPING_SKIP.has(String(el.type).toLowerCase());
  }

  const CONTROL_TAGS = 'button, input, select, textarea, a[href], summary';
  const WIDGET_ROLES = ['button', 'checkbox', 'radio', 'switch', 'slider', 'spinbutton', 'tab', 'menuitem',
    'menuitemcheckbox', 'menuitemradio', 'option', 'listbox', 'combobox', 'textbox', 'link'];
  const WIDGET_SELECTOR = WIDGET_ROLES.map((r) => `[role="${r}"]`).join(',');
  function isControl(el) {
    if (!el || el.nodeType !== 1 || !el.closest) return false;
    if (el.closest(CONTROL_TAGS)) return true;
    const widget = el.closest(WIDGET_SELECTOR);
    return !!widget && !widget.closest('.pm-wrap');
  }

  function queryOf(o) {
    if (typeof o.query === 'function') return o.query;
    return (op, args) => {
      const tool = root.QuorlaTool;
      if (!tool || typeof tool.query !== 'function') return Promise.reject(new Error('QuorlaTool.query is missing'));
      return tool.query(op, args);
    };
  }

  const el = (tag, cls, attrs = {}) => {
    const e = doc.createElement(tag);
    if (cls) e.className = cls;
    for (const [k, v] of Object.entries(attrs)) if (v !== null && v !== undefined) e.setAttribute(k, String(v));
    return e;
  };

  // Window-level drag: move(ev) on every step, end(ev) once.
  function follow(move, end) {
    const onMove = (ev) => move(ev);
    const onUp = (ev) => {
      root.removeEventListener('pointermove', onMove);
      root.removeEventListener('pointerup', onUp);
      root.removeEventListener('pointercancel', onUp);
      end(ev);
    };
    root.addEventListener('pointermove', onMove);
    root.addEventListener('pointerup', onUp);
    root.addEventListener('pointercancel', onUp);
  }

  // Components are emitters: on() returns a function that unsubscribes; a throwing listener does not stop
  // the others.
  class Emitter {
    constructor() {
      this._events = new Map();
    }

    on(name, fn) {
      if (!this._events.has(name)) this._events.set(name, []);
      this._events.get(name).push(fn);
      return () => this.off(name, fn);
    }

    off(name, fn) {
      const list = this._events.get(name) || [];
      const i = list.indexOf(fn);
      if (i >= 0) list.splice(i, 1);
    }

    emit(name, ...args) {
      for (const fn of (this._events.get(name) || []).slice()) {
        try {
          fn(...args);
        } catch (err) {
          if (root.console) root.console.error(`QuorlaMedia "${name}" listener failed`, err);
        }
      }
    }
  }

  // ---- player ---------------------------------------------------------------------------------------------

  class Player extends Emitter {
    constructor(o = {}) {
      super();
      this.fps = Number.isFinite(o.fps) && o.fps > 0 ? o.fps : 0;
      this._duration = Number.isFinite(o.duration) && o.duration > 0 ? o.duration : 0;
      this.index = Number.isInteger(o.index) ? o.index : 0;
      this.frameMax = Number.isFinite(o.frameMax) ? o.frameMax : 1280;
      this.readout = o.readout || null;
      this._query = queryOf(o);
      let media = o.media;
      if (!media) {
        media = el(o.kind === 'audio' ? 'audio' : 'video');
        media.preload = 'auto';
        media.playsInline = true;
        media.setAttribute('playsinline', '');
        media.crossOrigin = 'anonymous';
        if (o.container) {
          o.container.classList.add('pm-stage');
          o.container.append(media);
        }
      }
      this.media = media;
      this.isVideo = media.tagName === 'VIDEO';
      this.frameImg = null;
      if (this.isVideo && media.parentNode) {
        const img = el('img', 'pm-frame', { alt: '', draggable: 'false' });
        img.crossOrigin = 'anonymous';
        media.after(img);
        this.frameImg = img;
      }
      this._exact = null;
      this._rangeEnd = null;
      this._loop = null;
      this._token = 0;
      this._shownT = null;
      this._raf = 0;
      this.lastFrame = null;
      this._handlers = {
        timeupdate: () => {
          this._check();
          this._tell();
        },
        seeked: () => this._tell(),
        loadedmetadata: () => {
          const d = media.duration;
          if (!this._duration && Number.isFinite(d) && d > 0) this._duration = d;
          this.emit('loaded', this.duration);
          this._tell();
        },
        play: () => {
          this.emit('play');
          this._startLoop();
        },
        pause: () => {
          this._stopLoop();
          this.emit('pause');
          this._tell();
        },
        ended: () => this.emit('ended'),
      };
      for (const [name, fn] of Object.entries(this._handlers)) media.addEventListener(name, fn);
      this._onKey = (e) => this._key(e);
      if (o.keys !== false) doc.addEventListener('keydown', this._onKey);
      if (o.url) this._load(o.url);
      this._drawReadout();
    }

    get duration() {
      if (this._duration) return this._duration;
      const d = this.media.duration;
      return Number.isFinite(d) && d > 0 ? d : 0;
    }

    get time() {
      return this._exact !== null ? this._exact : this.media.currentTime || 0;
    }

    get paused() {
      return this.media.paused;
    }

    get lastFrameIndex() {
      return this.fps ? Math.max(0, Math.ceil(this.duration * this.fps - 1e-6) - 1) : 0;
    }

    frameAt(t) {
      const x = t === undefined ? this.time : t;
      return this.fps ? Math.floor(x * this.fps + 1e-6) : 0;
    }

    readoutText() {
      const t = this.time;
      let text = `${formatTime(t, 2)} / ${formatTime(this.duration, 2)}`;
      if (this.isVideo && this.fps) text += `  frame ${this.frameAt(t) + 1}`;
      return text;
    }

    _drawReadout() {
      if (this.readout) this.readout.textContent = this.readoutText();
    }

    _tell() {
      this._drawReadout();
      this.emit('time', this.time);
    }

    // A quarter frame in, so the element lands on frame n rather than at the end of frame n - 1.
    _mediaTimeFor(t) {
      const d = this.duration;
      const inside = t + 0.25 / this.fps;
      return d ? Math.min(inside, Math.max(0, d - 0.001)) : inside;
    }

    _hideFrame() {
      if (this.frameImg) this.frameImg.classList.remove('pm-on');
      this._shownT = null;
    }

    _showFrame(t) {
      if (!this.frameImg) return;
      if (this._shownT === t && this.frameImg.classList.contains('pm-on')) return;
      const token = (this._token += 1);
      this._hideFrame();
      let request;
      try {
        request = Promise.resolve(this._query('frame', { index: this.index, t, max: this.frameMax }));
      } catch (err) {
        request = Promise.reject(err);
      }
      request.then((answer) => {
        if (token !== this._token) return;
        const url = answer && (answer.url || answer.file);
        if (!url) {
          this.emit('error', new Error('frame image failed to load'));
          return;
        }
        const img = this.frameImg;
        const shown = () => {
          if (token !== this._token) return;
          img.classList.add('pm-on');
          this._shownT = t;
          this.lastFrame = { t, url, frameT: answer.t };
          this.emit('frame', { ...this.lastFrame });
        };
        img.onload = shown;
        img.onerror = () => {
          if (token === this._token) this.emit('error', new Error('frame image failed to load'));
        };
        if (img.getAttribute('src') === url && img.complete && img.naturalWidth > 0) shown();
        else img.src = url;
      }, (err) => {
        if (token === this._token) this.emit('error', err instanceof Error ? err : new Error(String(err)));
      });
    }

    seek(t, opts = {}) {
      let x = Math.max(0, Number(t) || 0);
      const d = this.duration;
      if (d) x = Math.min(x, d);
      this._exact = null;
      this._hideFrame();
      if (opts.exact && this.isVideo && this.fps) {
        x = Math.min(this.frameAt(x), this.duration ? this.lastFrameIndex : Infinity) / this.fps;
        this._exact = x;
        this.media.currentTime = this._mediaTimeFor(x);
        if (this.media.paused) this._showFrame(x);
        else this._token += 1;
      } else {
        this._token += 1;
        this.media.currentTime = x;
      }
      this._tell();
      return x;
    }

    stepFrame(k) {
      const by = Number(k) || 0;
      this.pause();
      this._rangeEnd = null;
      if (!this.isVideo || !this.fps) return this.seek(this.time + by * 0.1);
      const n = clamp(this.frameAt(this.time) + by, 0, this.lastFrameIndex);
      const t = n / this.fps;
      this._exact = t;
      this.media.currentTime = this._mediaTimeFor(t);
      this._showFrame(t);
      this._tell();
      return t;
    }

    play() {
      if (this._exact !== null) {
        this.media.currentTime = this._exact;
        this._exact = null;
      }
      this._token += 1;
      this._hideFrame();
      const p = this.media.play();
      if (p && typeof p.catch === 'function') p.catch(() => {});
      return p;
    }

    pause() {
      this.media.pause();
    }

    toggle() {
      if (this.media.paused) this.play();
      else this.pause();
    }

    playRange(a, b) {
      this._loop = null;
      this._rangeEnd = Number(b);
      this.seek(a);
      return this.play();
    }

    loopRange(a, b) {
      this._loop = { a: Number(a), b: Number(b) };
      this._rangeEnd = null;
      const t = this.time;
      if (t < this._loop.a || t >= this._loop.b) this.seek(this._loop.a);
      return this.play();
    }

    stopLoop() {
      this._loop = null;
    }

    // Range end and loop, on every animation frame and every time update: a hidden window gets no frames.
    _check() {
      if (this.media.paused) return;
      const t = this.media.currentTime;
      if (this._rangeEnd !== null && t >= this._rangeEnd) {
        const end = this._rangeEnd;
        this._rangeEnd = null;
        this.media.pause();
        this.media.currentTime = end;
      } else if (this._loop && t >= this._loop.b) {
        this.media.currentTime = this._loop.a;
      }
    }

    _startLoop() {
      if (this._raf || reducedMotion() || typeof root.requestAnimationFrame !== 'function') return;
      const step = () => {
        this._raf = 0;
        if (this.media.paused) return;
        this._check();
        this._tell();
        this._raf = root.requestAnimationFrame(step);
      };
      this._raf = root.requestAnimationFrame(step);
    }

    _stopLoop() {
      if (this._raf) root.cancelAnimationFrame(this._raf);
      this._raf = 0;
    }

    _key(e) {
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return;
      const target = e.target && e.target.nodeType === 1 ? e.target : doc.activeElement;
      if (isTyping(target) || isTyping(doc.activeElement) || isControl(target)) return;
      const many = e.shiftKey ? 10 : 1;
      if (e.key === ' ' || e.code === 'Space') {
        e.preventDefault();
        this.toggle();
      } else if (e.key === ',' || e.code === 'Comma') {
        e.preventDefault();
        this.stepFrame(-many);
      } else if (e.key === '.' || e.code === 'Period') {
        e.preventDefault();
        this.stepFrame(many);
      } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        e.preventDefault();
        this.stepFrame((e.key === 'ArrowLeft' ? -1 : 1) * many);
      }
    }

    _load(url) {
      if (!this.media.hasAttribute('crossorigin')) this.media.crossOrigin = 'anonymous';
      if (url) this.media.src = url;
      else this.media.removeAttribute('src');
      this.media.load();
    }

    setUrl(url) {
      this.pause();
      this._hideFrame();
      this._exact = null;
      this._rangeEnd = null;
      this._token += 1;
      this._load(url);
    }

    destroy() {
      this.pause();
      this._stopLoop();
      this._token += 1;
      doc.removeEventListener('keydown', this._onKey);
      for (const [name, fn] of Object.entries(this._handlers)) this.media.removeEventListener(name, fn);
      if (this.frameImg) this.frameImg.remove();
      this.frameImg = null;
    }
  }

  // ---- timeline (waveform and film strip) -----------------------------------------------------------------

  const RULER_STEPS = [0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600];

  class Timeline extends Emitter {
    constructor(container, o, kind) {
      super();
      this.o = o;
      this.fps = Number.isFinite(o.fps) && o.fps > 0 ? o.fps : 0;
      this.duration = Number.isFinite(o.duration) && o.duration > 0 ? o.duration : 0;
      this.vs = 0;
      this.ve = this.duration || 1;
      this.playhead = 0;
      this.mode = o.selectionMode === 'cut' ? 'cut' : 'keep';
      this.player = o.player || null;
      this.trimOn = o.trim !== false;
      this.root = el('div', `pm-wrap pm-${kind}`, { tabindex: '0' });
      this.top = el('div', 'pm-top');
      this.body = el('div', 'pm-body');
      this.ruler = el('div', 'pm-ruler', { 'aria-hidden': 'true' });
      this.head = el('div', 'pm-playhead', { 'aria-hidden': 'true' });
      this.root.append(this.top, this.body, this.ruler);
      if (o.ticks === false) this.ruler.hidden = true;
      container.append(this.root);
      this.trim = { start: 0, end: this.duration };
      if (this.trimOn) this._buildTrim();
      this.body.append(this.head);
      this.body.addEventListener('pointerdown', (e) => this._bodyPress(e));
      this.root.addEventListener('keydown', (e) => this._rootKey(e));
      if (this.player) {
        this.player.on('time', (t) => this.setPlayhead(t));
        this.player.on('loaded', (d) => {
          if (!this.duration && d > 0) this.setDuration(d);
        });
      }
      if (typeof root.ResizeObserver === 'function') {
        this._ro = new root.ResizeObserver(() => this.layout());
        this._ro.observe(this.root);
      }
    }

    _initTrim() {
      const o = this.o;
      if (this.trimOn && (Number.isFinite(o.start) || Number.isFinite(o.end))) {
        this.setTrim(Number.isFinite(o.start) ? o.start : 0, Number.isFinite(o.end) ? o.end : this.duration, true);
      }
    }

    width() {
      return Math.max(1, this.body.clientWidth);
    }

    timeToX(t) {
      return ((t - this.vs) / (this.ve - this.vs || 1)) * this.width();
    }

    xToTime(x) {
      return clamp(this.vs + (x / this.width()) * (this.ve - this.vs), 0, this.duration);
    }

    snap(t) {
      if (this.fps && this.o.snapToFrames !== false) return Math.round(t * this.fps) / this.fps;
      return t;
    }

    minLen() {
      if (Number.isFinite(this.o.minLength) && this.o.minLength > 0) return this.o.minLength;
      return this.fps ? 1 / this.fps : 0.05;
    }

    keyStep(e) {
      const base = this.fps ? 1 / this.fps : Number.isFinite(this.o.step) && this.o.step > 0 ? this.o.step : 0.01;
      return e && e.shiftKey ? base * 10 : base;
    }

    _pointerTime(ev) {
      const r = this.body.getBoundingClientRect();
      return this.xToTime(ev.clientX - r.left);
    }

    _seekTo(t) {
      const x = this.snap(clamp(t, 0, this.duration));
      this.setPlayhead(x);
      if (this.player) this.player.seek(x, { exact: true });
      this.emit('seek', x);
      if (typeof this.o.onSeek === 'function') this.o.onSeek(x);
      return x;
    }

    _isBodyTarget(t) {
      return t === this.body || (t.classList && (t.classList.contains('pm-canvas') || t.classList.contains('pm-tile') ||
        t.classList.contains('pm-tiles')));
    }

    _bodyPress(e) {
      if (e.button !== 0 || !this._isBodyTarget(e.target)) return;
      e.preventDefault();
      this.root.focus({ preventScroll: true });
      this._seekTo(this._pointerTime(e));
      follow((ev) => this._seekTo(this._pointerTime(ev)), () => {});
    }

    _rootKey(e) {
      if (e.target !== this.root || e.ctrlKey || e.metaKey || e.altKey) return;
      const many = e.shiftKey ? 10 : 1;
      if (e.key === 'Home' || e.key === 'End') {
        e.preventDefault();
        this._seekTo(e.key === 'Home' ? 0 : this.duration);
      } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        e.preventDefault();
        const dir = e.key === 'ArrowLeft' ? -1 : 1;
        let t;
        if (this.player) {
          t = this.player.stepFrame(dir * many);
          this.setPlayhead(t);
        } else {
          t = clamp(this.playhead + dir * many * (this.fps ? 1 / this.fps : 0.1), 0, this.duration);
          this.setPlayhead(t);
        }
        this.emit('seek', t);
        if (typeof this.o.onSeek === 'function') this.o.onSeek(t);
      }
    }

    setPlayhead(t) {
      this.playhead = Number(t) || 0;
      const x = this.timeToX(this.playhead);
      this.head.hidden = x < -1 || x > this.width() + 1;
      this.head.style.left = `${x}px`;
    }

    setDuration(d) {
      const wasAtEnd = !this.trimOn || Math.abs(this.trim.end - this.duration) < EPS;
      this.duration = Number.isFinite(d) && d > 0 ? d : 0;
      this.vs = 0;
      this.ve = this.duration || 1;
      if (wasAtEnd || this.trim.end > this.duration) this.trim.end = this.duration;
      this.trim.start = Math.min(this.trim.start, this.trim.end);
      this.layout();
    }

    // ---- trim ----

    _buildTrim() {
      this.dimL = el('div', 'pm-dim');
      this.dimR = el('div', 'pm-dim');
      this.cut = el('div', 'pm-cut');
      this.selLabel = el('div', 'pm-sel-label', { 'aria-hidden': 'true' });
      this.hStart = el('div', 'pm-handle pm-start', { role: 'slider', tabindex: '0', 'aria-label': 'Start' });
      this.hEnd = el('div', 'pm-handle pm-end', { role: 'slider', tabindex: '0', 'aria-label': 'End' });
      this.body.append(this.dimL, this.dimR, this.cut, this.selLabel, this.hStart, this.hEnd);
      for (const [handle, name] of [[this.hStart, 'start'], [this.hEnd, 'end']]) {
        handle.addEventListener('pointerdown', (e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          e.stopPropagation();
          handle.focus({ preventScroll: true });
          follow((ev) => this._moveHandle(name, this.snap(this._pointerTime(ev)), false),
            () => this._sendTrim(true, name));
        });
        handle.addEventListener('keydown', (e) => {
          let t = null;
          const now = this.trim[name];
          if (e.key === 'ArrowLeft') t = now - this.keyStep(e);
          else if (e.key === 'ArrowRight') t = now + this.keyStep(e);
          else if (e.key === 'Home') t = 0;
          else if (e.key === 'End') t = this.fps ? this.snap(this.duration) : this.duration;
          if (t === null) return;
          e.preventDefault();
          e.stopPropagation();
          this._moveHandle(name, t, true);
        });
      }
      this.setSelectionMode(this.mode);
    }

    _sendTrim(final, handle) {
      const info = handle ? { final, handle } : { final };
      this.emit('trim', this.trim.start, this.trim.end, info);
      if (typeof this.o.onTrim === 'function') this.o.onTrim(this.trim.start, this.trim.end, info);
    }

    _moveHandle(name, t, final) {
      const m = Math.min(this.minLen(), this.duration);
      if (name === 'start') this.trim.start = clamp(t, 0, this.trim.end - m);
      else this.trim.end = clamp(t, this.trim.start + m, this.duration);
      const at = this.trim[name];
      this.layout();
      if (this.o.seekOnTrim !== false && this.player) this.player.seek(at, { exact: true });
      this.setPlayhead(at);
      this._sendTrim(final, name);
    }

    setTrim(start, end, silent) {
      const d = this.duration;
      let a = clamp(Number(start) || 0, 0, d);
      let b = clamp(end === undefined || end === null ? d : Number(end), 0, d);
      const m = Math.min(this.minLen(), d);
      if (b - a < m) {
        if (a + m <= d) b = a + m;
        else {
          b = d;
          a = d - m;
        }
      }
      this.trim = { start: a, end: b };
      this.layout();
      if (!silent) this._sendTrim(true);
    }

    getTrim() {
      return { start: this.trim.start, end: this.trim.end };
    }

    setSelectionMode(mode) {
      this.mode = mode === 'cut' ? 'cut' : 'keep';
      this.root.classList.toggle('pm-cutmode', this.mode === 'cut');
      this.layout();
    }

    _layoutTrim() {
      if (!this.trimOn || !this.hStart) return;
      const W = this.width();
      const xs = this.timeToX(this.trim.start);
      const xe = this.timeToX(this.trim.end);
      const place = (handle, x, t) => {
        handle.style.left = `${x}px`;
        handle.hidden = x < -8 || x > W + 8;
        handle.setAttribute('aria-valuemin', '0');
        handle.setAttribute('aria-valuemax', this.duration.toFixed(3));
        handle.setAttribute('aria-valuenow', t.toFixed(3));
      };
      place(this.hStart, xs, this.trim.start);
      place(this.hEnd, xe, this.trim.end);
      const cx = (v) => clamp(v, 0, W);
      const keep = this.mode === 'keep';
      this.dimL.hidden = !keep;
      this.dimR.hidden = !keep;
      this.cut.hidden = keep;
      Object.assign(this.dimL.style, { left: '0px', width: `${cx(xs)}px` });
      Object.assign(this.dimR.style, { left: `${cx(xe)}px`, width: `${W - cx(xe)}px` });
      Object.assign(this.cut.style, { left: `${cx(xs)}px`, width: `${Math.max(0, cx(xe) - cx(xs))}px` });
      const len = formatTime(this.trim.end - this.trim.start, 2);
      this.selLabel.textContent = keep ? `Selected ${len}` : `Removing ${len}`;
      const lw = this.selLabel.offsetWidth || 0;
      const mid = clamp((xs + xe) / 2, 40 + lw / 2, Math.max(40 + lw / 2, W - 40 - lw / 2));
      this.selLabel.style.left = `${mid - lw / 2}px`;
    }

    _layoutRuler() {
      if (this.o.ticks === false) return;
      const W = this.width();
      const span = this.ve - this.vs || 1;
      const step = RULER_STEPS.find((s) => (s / span) * W >= 70) || 3600;
      const digits = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
      const labels = [];
      for (let k = Math.ceil(this.vs / step - EPS); k * step <= this.ve + EPS && labels.length < 400; k++) {
        const t = k * step;
        const tick = el('span', 'pm-tick');
        tick.style.left = `${this.timeToX(t)}px`;
        tick.textContent = formatTime(t, digits);
        labels.push(tick);
      }
      this.ruler.replaceChildren(...labels);
    }

    layout() {
      this._layoutTrim();
      this._layoutRuler();
      this.setPlayhead(this.playhead);
    }
  }

  // ---- range lane -----------------------------------------------------------------------------------------

  class RangeLane extends Emitter {
    constructor(timeline, parent, o = {}) {
      super();
      this.tl = timeline;
      this.o = o;
      this.single = !!o.single;
      this.create = o.create !== undefined ? !!o.create : !this.single;
      this.deletable = o.deletable !== undefined ? !!o.deletable : !this.single;
      this.ranges = [];
      this.selected = -1;
      this.root = el('div', 'pm-lane');
      if (o.label) {
        this.labelEl = el('span', 'pm-lane-label');
        this.labelEl.textContent = o.label;
        this.root.append(this.labelEl);
      }
      parent.append(this.root);
      this.root.addEventListener('pointerdown', (e) => this._lanePress(e));
      this.set(o.ranges || [], true);
    }

    minLen() {
      return Number.isFinite(this.o.minLength) && this.o.minLength > 0 ? this.o.minLength : this.tl.minLen();
    }

    _m() {
      return Math.min(this.minLen(), this.tl.duration);
    }

    set(list, silent) {
      const d = this.tl.duration;
      const items = (Array.isArray(list) ? list : [])
        .map((r) => ({ ...r, start: clamp(Number(r.start) || 0, 0, d), end: clamp(Number(r.end) || 0, 0, d) }))
        .filter((r) => r.end > r.start)
        .sort((a, b) => a.start - b.start);
      const merged = [];
      for (const r of items) {
        const prev = merged[merged.length - 1];
        if (prev && r.start < prev.end) prev.end = Math.max(prev.end, r.end);
        else merged.push(r);
      }
      this.ranges = this.single ? merged.slice(0, 1) : merged;
      if (this.selected >= this.ranges.length) this.selected = this.ranges.length - 1;
      this.render();
      if (!silent) this._changed();
    }

    get() {
      return this.ranges.map((r) => ({ ...r }));
    }

    add(start, end) {
      const a = Number(start);
      const b = Number(end);
      this.set([...this.ranges, { start: a, end: b }]);
      const mid = (a + b) / 2;
      return this.ranges.findIndex((r) => r.start <= mid && mid <= r.end);
    }

    remove(i) {
      if (i < 0 || i >= this.ranges.length) return;
      this.ranges.splice(i, 1);
      this.selected = -1;
      this.render();
      this._changed();
    }

    select(i) {
      this.selected = i >= 0 && i < this.ranges.length ? i : -1;
      this.render();
      const copy = this.selected >= 0 ? { ...this.ranges[this.selected] } : null;
      this.emit('select', this.selected, copy);
      if (typeof this.o.onSelect === 'function') this.o.onSelect(this.selected, copy);
    }

    limits(i) {
      const lo = i > 0 ? this.ranges[i - 1].end : 0;
      const hi = i < this.ranges.length - 1 ? this.ranges[i + 1].start : this.tl.duration;
      return { lo, hi };
    }

    _changed() {
      const list = this.get();
      this.emit('change', list);
      if (typeof this.o.onChange === 'function') this.o.onChange(list);
    }

    render() {
      const old = this._els || [];
      for (const e of old.slice(this.ranges.length)) e.root.remove();
      this._els = old.slice(0, this.ranges.length);
      const W = this.tl.width();
      this.ranges.forEach((r, i) => {
        let e = this._els[i];
        if (!e) {
          e = this._buildRange(i);
          this._els[i] = e;
        }
        const x0 = this.tl.timeToX(r.start);
        const x1 = this.tl.timeToX(r.end);
        const w = Math.max(2, x1 - x0);
        Object.assign(e.root.style, { left: `${x0}px`, width: `${w}px` });
        e.root.hidden = x1 < 0 || x0 > W;
        e.root.classList.toggle('pm-narrow', w < 34);
        e.root.classList.toggle('pm-sel', i === this.selected);
        const label = r.label === undefined || r.label === null ? '' : String(r.label);
        e.label.textContent = label;
        e.root.setAttribute('aria-label',
          `${label ? `${label} ` : ''}${formatTime(r.start, 3)} to ${formatTime(r.end, 3)}`);
      });
    }

    _buildRange(i) {
      const e = { root: el('div', 'pm-range', { tabindex: '0', role: 'group' }) };
      e.label = el('span', 'pm-range-label');
      e.gl = el('span', 'pm-grip pm-grip-l', { 'aria-hidden': 'true' });
      e.gr = el('span', 'pm-grip pm-grip-r', { 'aria-hidden': 'true' });
      e.root.append(e.label, e.gl, e.gr);
      if (this.deletable) {
        e.x = el('button', 'pm-x', { type: 'button', title: 'Remove', tabindex: '-1', 'aria-label': 'Remove' });
        e.x.textContent = '\u00d7';
        e.x.addEventListener('pointerdown', (ev) => ev.stopPropagation());
        e.x.addEventListener('click', (ev) => {
          ev.stopPropagation();
          this.remove(this._indexOf(e));
        });
        e.root.append(e.x);
      }
      e.root.addEventListener('pointerdown', (ev) => this._rangePress(ev, e));
      e.root.addEventListener('keydown', (ev) => this._rangeKey(ev, e));
      e.root.addEventListener('focus', () => {
        const k = this._indexOf(e);
        if (k !== this.selected) this.select(k);
      });
      return e;
    }

    _indexOf(e) {
      return this._els.indexOf(e);
    }

    _focus(i) {
      const e = this._els[i];
      if (e) e.root.focus({ preventScroll: true });
    }

    _rangePress(ev, e) {
      if (ev.button !== 0) return;
      ev.preventDefault();
      ev.stopPropagation();
      const i = this._indexOf(e);
      if (i !== this.selected) this.select(i);
      this._focus(i);
      const r = this.ranges[i];
      const { lo, hi } = this.limits(i);
      const m = this._m();
      const t0 = this.tl._pointerTime(ev);
      const s0 = r.start;
      const e0 = r.end;
      const len = e0 - s0;
      const part = ev.target === e.gl ? 'start' : ev.target === e.gr ? 'end' : 'body';
      follow((mv) => {
        const t = this.tl._pointerTime(mv);
        if (part === 'body') {
          r.start = clamp(this.tl.snap(s0 + (t - t0)), lo, hi - len);
          r.end = r.start + len;
        } else if (part === 'start') {
          r.start = clamp(this.tl.snap(t), lo, r.end - m);
        } else {
          r.end = clamp(this.tl.snap(t), r.start + m, hi);
        }
        this.render();
        this.emit('input', i, { ...r });
      }, () => this._changed());
    }

    _rangeKey(ev, e) {
      if (ev.target !== e.root) return;
      const i = this._indexOf(e);
      const r = this.ranges[i];
      if (!r) return;
      if ((ev.key === 'Delete' || ev.key === 'Backspace') && this.deletable) {
        ev.preventDefault();
        ev.stopPropagation();
        this.remove(i);
        if (this.ranges.length) {
          const next = Math.min(i, this.ranges.length - 1);
          this.select(next);
          this._focus(next);
        }
        return;
      }
      if (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight') return;
      ev.preventDefault();
      ev.stopPropagation();
      const dir = ev.key === 'ArrowLeft' ? -1 : 1;
      const { lo, hi } = this.limits(i);
      const m = this._m();
      if (ev.altKey && ev.shiftKey) {
        r.start = clamp(r.start + dir * this.tl.keyStep(null), lo, r.end - m);
      } else if (ev.altKey) {
        r.end = clamp(r.end + dir * this.tl.keyStep(ev), r.start + m, hi);
      } else {
        const len = r.end - r.start;
        r.start = clamp(r.start + dir * this.tl.keyStep(ev), lo, hi - len);
        r.end = r.start + len;
      }
      this.render();
      this._changed();
    }

    _lanePress(ev) {
      if (ev.button !== 0 || (ev.target !== this.root && ev.target !== this.labelEl)) return;
      ev.preventDefault();
      if (!this.create) {
        this.select(-1);
        return;
      }
      const t0 = this.tl.snap(this.tl._pointerTime(ev));
      let at = this.ranges.findIndex((r) => r.start > t0);
      if (at < 0) at = this.ranges.length;
      const lo = at > 0 ? this.ranges[at - 1].end : 0;
      const hi = at < this.ranges.length ? this.ranges[at].start : this.tl.duration;
      const m = this._m();
      if (t0 < lo || t0 > hi || hi - lo < m) return;
      const r = { start: t0, end: t0 };
      this.ranges.splice(at, 0, r);
      this.selected = at;
      this.render();
      let moved = false;
      const x0 = ev.clientX;
      follow((mv) => {
        if (mv.clientX !== x0) moved = true;
        const t = clamp(this.tl.snap(this.tl._pointerTime(mv)), lo, hi);
        r.start = Math.min(t0, t);
        r.end = Math.max(t0, t);
        this.render();
        this.emit('input', at, { ...r });
      }, () => {
        if (r.end - r.start < m) {
          if (!moved) {
            this._drop(at);
            return;
          }
          if (r.start + m <= hi) r.end = r.start + m;
          else if (r.end - m >= lo) r.start = r.end - m;
          else {
            this._drop(at);
            return;
          }
        }
        this.render();
        this.select(at);
        this._focus(at);
        this._changed();
      });
    }

    _drop(i) {
      this.ranges.splice(i, 1);
      this.selected = -1;
      this.render();
    }
  }

  // ---- waveform -------------------------------------------------------------------------------------------

  class Waveform extends Timeline {
    constructor(container, o = {}) {
      const peaks = o.peaks && typeof o.peaks === 'object' ? o.peaks : null;
      const opts = { ...o };
      if (!(opts.duration > 0) && peaks && peaks.duration > 0) opts.duration = peaks.duration;
      super(container, opts, 'waveform');
      this.peaks = peaks;
      this.color = o.color || null;
      this.layoutMode = o.layout === 'overlay' ? 'overlay' : 'stacked';
      this.body.style.height = `${Number.isFinite(o.height) ? o.height : 120}px`;
      this.canvas = el('canvas', 'pm-canvas');
      this.body.prepend(this.canvas);
      this.lane = null;
      if (Array.isArray(o.ranges)) {
        this.lane = new RangeLane(this, this.top, {
          ranges: o.ranges, minLength: o.rangeMinLength, label: o.laneLabel || 'Drag here to add a range',
          onChange: (list) => {
            this.draw();
            if (typeof o.onRangesChange === 'function') o.onRangesChange(list);
          },
          onSelect: (i) => {
            if (typeof o.onRangeSelect === 'function') o.onRangeSelect(i);
          },
        });
        this.lane.on('input', () => this.draw());
      }
      this.body.addEventListener('wheel', (e) => this._wheel(e), { passive: false });
      const tool = root.QuorlaTool;
      if (tool && typeof tool.on === 'function') tool.on('theme', () => this.draw());
      this._initTrim();
      this.layout();
    }

    bins() {
      const ch = this.peaks && Array.isArray(this.peaks.channels) ? this.peaks.channels[0] : null;
      return ch && ch.length ? ch.length : 2000;
    }

    shortest() {
      return Math.min(this.duration, Math.max(0.02, (this.duration * 16) / this.bins()));
    }

    setPeaks(p) {
      this.peaks = p && typeof p === 'object' ? p : null;
      const d = this.peaks && Number.isFinite(this.peaks.duration) ? this.peaks.duration : this.duration;
      if (d !== this.duration) this.setDuration(d);
      else this.draw();
    }

    setColor(c) {
      this.color = c || null;
      this.draw();
    }

    setLayout(mode) {
      this.layoutMode = mode === 'overlay' ? 'overlay' : 'stacked';
      this.draw();
    }

    setRanges(list) {
      if (this.lane) this.lane.set(list, true);
      this.draw();
    }

    getRanges() {
      return this.lane ? this.lane.get().map((r) => ({ start: r.start, end: r.end })) : [];
    }

    setView(a, b) {
      const d = this.duration;
      const span = clamp(Number(b) - Number(a), this.shortest(), d);
      const start = clamp(Number(a) || 0, 0, d - span);
      this.vs = start;
      this.ve = start + span;
      this.layout();
      this.emit('view', this.vs, this.ve);
    }

    getView() {
      return { start: this.vs, end: this.ve };
    }

    zoom(factor, at) {
      const span = this.ve - this.vs;
      const t = Number.isFinite(at) ? at : (this.vs + this.ve) / 2;
      const next = clamp(span * factor, this.shortest(), this.duration);
      const frac = span > 0 ? (t - this.vs) / span : 0.5;
      const a = t - frac * next;
      this.setView(a, a + next);
    }

    _wheel(e) {
      if (!this.duration) return;
      if (e.ctrlKey) {
        e.preventDefault();
        this.zoom(e.deltaY < 0 ? 0.8 : 1.25, this._pointerTime(e));
        return;
      }
      const span = this.ve - this.vs;
      if (span >= this.duration - EPS) return;
      e.preventDefault();
      const delta = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
      const by = (delta / this.width()) * span;
      this.setView(this.vs + by, this.vs + by + span);
    }

    setDuration(d) {
      super.setDuration(d);
      if (this.lane) this.lane.set(this.lane.get(), true);
    }

    layout() {
      super.layout();
      if (this.lane) this.lane.render();
      this.draw();
    }

    fill() {
      const tool = root.QuorlaTool;
      return this.color || (tool && tool.colors && tool.colors.vesko) || '#ff7a45';
    }

    // One device pixel column at a time, each reading only the bins under it.
    draw() {
      const canvas = this.canvas;
      if (!canvas) return;
      const dpr = root.devicePixelRatio || 1;
      const W = Math.max(1, Math.round(this.body.clientWidth * dpr));
      const H = Math.max(1, Math.round(this.body.clientHeight * dpr));
      if (canvas.width !== W) canvas.width = W;
      if (canvas.height !== H) canvas.height = H;
      const ctx = canvas.getContext('2d');
      if (!ctx) return;
      ctx.clearRect(0, 0, W, H);
      const channels = this.peaks && Array.isArray(this.peaks.channels) ? this.peaks.channels : [];
      const d = this.duration;
      if (!d || !channels.length) return;
      ctx.fillStyle = this.fill();
      const span = this.ve - this.vs;
      if (this.lane) {
        ctx.globalAlpha = 0.22;
        for (const r of this.lane.ranges) {
          const x0 = (this.timeToX(r.start) / this.width()) * W;
          const x1 = (this.timeToX(r.end) / this.width()) * W;
          ctx.fillRect(x0, 0, Math.max(1, x1 - x0), H);
        }
      }
      const overlay = this.layoutMode === 'overlay' && channels.length > 1;
      const bands = overlay ? 1 : channels.length;
      const bandH = H / bands;
      channels.forEach((levels, c) => {
        const N = levels.length;
        if (!N) return;
        const band = overlay ? 0 : c;
        const mid = band * bandH + bandH / 2;
        ctx.globalAlpha = overlay ? (c === 0 ? 0.85 : 0.55) : 1;
        if (!overlay && channels.length > 1) {
          const a = ctx.globalAlpha;
          ctx.globalAlpha = 0.18;
          ctx.fillRect(0, Math.round(mid), W, 1);
          ctx.globalAlpha = a;
        }
        const half = bandH / 2 - 1;
        for (let x = 0; x < W; x++) {
          const t0 = this.vs + (x / W) * span;
          const t1 = this.vs + ((x + 1) / W) * span;
          let b0 = Math.floor((t0 / d) * N);
          let b1 = Math.ceil((t1 / d) * N);
          b0 = clamp(b0, 0, N - 1);
          b1 = clamp(Math.max(b1, b0 + 1), b0 + 1, N);
          let peak = 0;
          for (let b = b0; b < b1; b++) if (levels[b] > peak) peak = levels[b];
          const hgt = Math.max(1, Math.round(clamp(peak, 0, 1) * half));
          ctx.fillRect(x, mid - hgt, 1, 2 * hgt);
        }
      });
      ctx.globalAlpha = 1;
    }
  }

  // ---- film strip -----------------------------------------------------------------------------------------

  class Filmstrip extends Timeline {
    constructor(container, o = {}) {
      super(container, o, 'filmstrip');
      this.strip = o.strip || null;
      this.body.style.height = `${Number.isFinite(o.height) ? o.height : 56}px`;
      this.tilesBox = el('div', 'pm-tiles');
      this.body.prepend(this.tilesBox);
      this.splitsOn = Array.isArray(o.splits);
      this.splits = [];
      this.selectedSplit = -1;
      this.splitEls = [];
      this.tracksBox = el('div', 'pm-tracks');
      this.root.append(this.tracksBox);
      this.tracks = [];
      this.selectedTrack = null;
      this._trackN = 0;
      this._initTrim();
      if (this.splitsOn) this.setSplits(o.splits, true);
      for (const t of Array.isArray(o.tracks) ? o.tracks : []) this.addTrack(t);
      this.layout();
    }

    setStrip(strip) {
      this.strip = strip || null;
      this._layoutTiles();
    }

    _layoutTiles() {
      if (!this.tilesBox) return;
      const s = this.strip;
      const n = s && Number.isFinite(s.count) ? Math.max(0, Math.floor(s.count)) : 0;
      const url = s && (s.url || s.file);
      if (!n || !url || !(s.tile_w > 0) || !(s.tile_h > 0)) {
        this.tilesBox.replaceChildren();
        return;
      }
      const W = this.width();
      const H = this.body.clientHeight || 1;
      const slot = W / n;
      const scale = Math.max(H / s.tile_h, slot / s.tile_w);
      const tw = s.tile_w * scale;
      const tiles = [];
      for (let i = 0; i < n; i++) {
        const tile = el('div', 'pm-tile');
        Object.assign(tile.style, {
          left: `${i * slot}px`,
          width: `${slot + 0.5}px`,
          backgroundImage: `url(${JSON.stringify(String(url))})`,
          backgroundSize: `${n * tw}px ${s.tile_h * scale}px`,
          backgroundPosition: `${-i * tw + (slot - tw) / 2}px ${(H - s.tile_h * scale) / 2}px`,
        });
        tiles.push(tile);
      }
      this.tilesBox.replaceChildren(...tiles);
    }

    // ---- splits ----

    _g() {
      return this.minLen();
    }

    setSplits(points, silent) {
      const g = this._g();
      const d = this.duration;
      const sorted = (Array.isArray(points) ? points : []).map(Number)
        .filter((t) => Number.isFinite(t) && t > g / 2 && t < d - g / 2).sort((a, b) => a - b);
      const kept = [];
      for (const t of sorted) if (!kept.length || t - kept[kept.length - 1] >= g - EPS) kept.push(t);
      this.splits = kept;
      this.selectedSplit = -1;
      this._layoutSplits();
      if (!silent) this._sendSplits();
    }

    getSplits() {
      return this.splits.slice();
    }

    addSplit(t) {
      let x = Number.isFinite(t) ? t : this.player ? this.player.time : this.playhead;
      x = this.snap(x);
      const g = this._g();
      if (x < g - EPS || x > this.duration - g + EPS) return -1;
      if (this.splits.some((s) => Math.abs(s - x) < g - EPS)) return -1;
      this.splits.push(x);
      this.splits.sort((a, b) => a - b);
      const i = this.splits.indexOf(x);
      this.selectedSplit = i;
      this._layoutSplits();
      this._sendSplits();
      return i;
    }

    removeSplit(i) {
      if (i < 0 || i >= this.splits.length) return;
      this.splits.splice(i, 1);
      if (this.selectedSplit === i) this.selectedSplit = -1;
      else if (this.selectedSplit > i) this.selectedSplit -= 1;
      this._layoutSplits();
      this._sendSplits();
    }

    _sendSplits() {
      const pts = this.getSplits();
      this.emit('splits', pts);
      if (typeof this.o.onSplitsChange === 'function') this.o.onSplitsChange(pts);
    }

    _splitLimits(i) {
      const g = this._g();
      const lo = (i > 0 ? this.splits[i - 1] : 0) + g;
      const hi = (i < this.splits.length - 1 ? this.splits[i + 1] : this.duration) - g;
      return { lo, hi };
    }

    _layoutSplits() {
      if (!this.splitsOn || !this.body) return;
      while (this.splitEls.length > this.splits.length) this.splitEls.pop().remove();
      while (this.splitEls.length < this.splits.length) {
        const marker = el('div', 'pm-split', { tabindex: '0', title: 'Split point. Drag to move, Delete to remove.' });
        this.body.append(marker);
        const k = this.splitEls.length;
        this.splitEls.push(marker);
        marker.addEventListener('pointerdown', (e) => this._splitPress(e, k));
        marker.addEventListener('keydown', (e) => this._splitKey(e, k));
        marker.addEventListener('dblclick', () => this.removeSplit(k));
      }
      const W = this.width();
      this.splits.forEach((t, i) => {
        const m = this.splitEls[i];
        const x = this.timeToX(t);
        m.style.left = `${x}px`;
        m.hidden = x < -6 || x > W + 6;
        m.classList.toggle('pm-sel', i === this.selectedSplit);
        m.setAttribute('aria-label', `Split at ${formatTime(t, 3)}`);
      });
    }

    _moveSplit(i, t) {
      const { lo, hi } = this._splitLimits(i);
      this.splits[i] = clamp(this.snap(t), lo, hi);
      this._layoutSplits();
      return this.splits[i];
    }

    _splitPress(e, i) {
      if (e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      this.selectedSplit = i;
      this._layoutSplits();
      this.splitEls[i].focus({ preventScroll: true });
      follow((ev) => {
        const t = this._moveSplit(i, this._pointerTime(ev));
        this.setPlayhead(t);
        if (this.player) this.player.seek(t, { exact: true });
      }, () => this._sendSplits());
    }

    _splitKey(e, i) {
      if (e.key === 'Delete' || e.key === 'Backspace') {
        e.preventDefault();
        e.stopPropagation();
        this.removeSplit(i);
      } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        e.preventDefault();
        e.stopPropagation();
        this._moveSplit(i, this.splits[i] + (e.key === 'ArrowLeft' ? -1 : 1) * this.keyStep(e));
        this._sendSplits();
      }
    }

    // ---- tracks ----

    addTrack(track = {}) {
      const id = track.id !== undefined && track.id !== null ? track.id : `track${(this._trackN += 1)}`;
      const row = el('div', 'pm-track');
      this.tracksBox.append(row);
      const entry = { id, row, lane: null };
      entry.lane = new RangeLane(this, row, {
        single: true, minLength: track.minLength,
        ranges: [{ start: Number.isFinite(track.start) ? track.start : 0,
          end: Number.isFinite(track.end) ? track.end : this.duration, label: track.label }],
        onChange: (list) => {
          const r = list[0] || { start: 0, end: 0 };
          this.emit('trackchange', id, { start: r.start, end: r.end });
          if (typeof this.o.onTrackChange === 'function') this.o.onTrackChange(id, { start: r.start, end: r.end });
        },
        onSelect: (i) => {
          if (i >= 0) this.selectTrack(id);
        },
      });
      row.addEventListener('pointerdown', () => this.selectTrack(id));
      this.tracks.push(entry);
      return id;
    }

    removeTrack(id) {
      const i = this.tracks.findIndex((t) => t.id === id);
      if (i < 0) return;
      this.tracks[i].row.remove();
      this.tracks.splice(i, 1);
      if (this.selectedTrack === id) this.selectedTrack = null;
    }

    setTrack(id, range) {
      const t = this.tracks.find((x) => x.id === id);
      if (!t) return;
      const label = t.lane.ranges[0] ? t.lane.ranges[0].label : undefined;
      t.lane.set([{ start: range.start, end: range.end, label }], true);
    }

    getTracks() {
      return this.tracks.map((t) => {
        const r = t.lane.ranges[0] || { start: 0, end: 0 };
        return { id: t.id, start: r.start, end: r.end };
      });
    }

    selectTrack(id) {
      if (this.selectedTrack === id) return;
      this.selectedTrack = id;
      for (const t of this.tracks) t.row.classList.toggle('pm-sel', t.id === id);
      this.emit('trackselect', id);
      if (typeof this.o.onTrackSelect === 'function') this.o.onTrackSelect(id);
    }

    layout() {
      super.layout();
      this._layoutTiles();
      this._layoutSplits();
      for (const t of this.tracks || []) t.lane.render();
    }
  }

  root.QuorlaMedia = Object.freeze({ Player, Waveform, Filmstrip, RangeLane, formatTime, parseTime, isTyping, isControl,
    Emitter, follow });
})(typeof globalThis !== 'undefined' ? globalThis : this);
