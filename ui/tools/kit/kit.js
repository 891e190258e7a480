// The tool-window shell every tool page stands on: the frameless window's chrome (title bar with the mascot,
// the body slot, the footer with status, Reset, Stop and the primary button), the page's only road to the
// native side (the tool commands and the two tool events), the save flow with its progress and result, the
// error card, the confirm dialog, the auto-close, and the look painted from the user's colour and menu style.
// One page, one thread: everything here runs on the page's event loop.
(function (root) {
  'use strict';

  const doc = root.document;

  // ---- loading --------------------------------------------------------------------------------------------

  // While the page is still being parsed, the scripts the shell stands on go in right behind this one, so they
  // run before the page's own scripts. The kit folder is "tools/kit/": the site root is two folders up.
  const bridgeNow = () => (root.quorla && typeof root.quorla.invoke === 'function' ? root.quorla : null);
  if (doc && doc.currentScript && doc.readyState === 'loading') {
    const site = new URL('../../', doc.currentScript.src);
    const wanted = [];
    let dev = false;
    try {
      dev = new URLSearchParams(root.location.search).has('dev');
    } catch {
      dev = false;
    }
    if (!bridgeNow() && dev) wanted.push('dev/fake-tools.js');
    if (!root.QuorlaColour) wanted.push('colour.js');
    if (!root.QuorlaCurve) wanted.push('curve.js');
    if (!root.VeskoDraw) wanted.push('vesko-draw.js');
    if (!root.QuorlaQuor) wanted.push('quor-draw.js');
    for (const file of wanted) doc.write(`<script src="${new URL(file, site).href}"></script>`);
  }

  // ---- colour maths (the look) ----------------------------------------------------------------------------

  const FALLBACK = '#f2eee8';
  const DARK_INK = '#2a1d18';
  const WHITE = '#ffffff';
  const STYLES = ['glossy', 'rainbow', 'pearl'];
  const LABEL_HEIGHTS = [0.21, 0.26, 0.31, 0.36, 0.42, 0.48, 0.55, 0.62, 0.69, 0.76, 0.82, 0.87];
  const SHINE_DARK = [0.5, 0.12, 0.38, 0.44];
  const SHINE_WHITE = [0.4, 0.08, 0.16, 0.2];
  const MIN_CONTRAST = 4.5;
  const colour = () => root.QuorlaColour;
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  // What the page paints for (h, s, l + dl): whole hue and saturation, lightness clamped to 3..97 and rounded.
  function shade(c, dl = 0) {
    return { h: Math.round(c.h), s: Math.round(c.s), l: Math.round(clamp(c.l + dl, 3, 97)) };
  }
  const css = (c, dl = 0, a = 1) => {
    const t = shade(c, dl);
    return `hsla(${t.h},${t.s}%,${t.l}%,${a})`;
  };
  const rgbOf = (c, dl = 0) => {
    const t = shade(c, dl);
    return colour().hslToRgb(t.h, t.s, t.l);
  };

  function hexRgb(text) {
    const hex = colour().isHex(text) ? text : FALLBACK;
    return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  }

  function contrast(a, b) {
    const la = colour().luminanceOf(a);
    const lb = colour().luminanceOf(b);
    return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
  }

  const shineAlpha = (shine, p) => {
    const [top, second, stop, end] = shine;
    if (p <= stop) return top + ((second - top) * p) / stop;
    if (p <= end) return second * (1 - (p - stop) / (end - stop));
    return 0;
  };
  const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

  // The colour under a label at height p (0 top, 1 bottom) of a glossy surface of colour c with a shine.
  function glossAt(c, p, shine) {
    const hsl = typeof c === 'string' ? colour().hexToHsl(c, FALLBACK) : c;
    const top = rgbOf(hsl, 14);
    const mid = rgbOf(hsl, 0);
    const bottom = rgbOf(hsl, -16);
    const base = p <= 0.55 ? mix(top, mid, p / 0.55) : mix(mid, bottom, (p - 0.55) / 0.45);
    return mix(base, [1, 1, 1], shineAlpha(shine, p));
  }

  const shineCss = ([top, second, stop, end]) =>
    `linear-gradient(180deg,rgba(255,255,255,${top}) 0%,rgba(255,255,255,${second}) ${stop * 100}%,` +
    `rgba(255,255,255,0) ${end * 100}%,rgba(255,255,255,0) 100%)`;

  const worstOn = (c, ink, shine) => Math.min(...LABEL_HEIGHTS.map((p) => contrast(hexRgb(ink), glossAt(c, p, shine))));

  // The fill colour (HSL, lightness possibly moved) and the label ink that reads on it at 4.5:1 or better.
  function fitInk(c) {
    let hsl = typeof c === 'string' ? colour().hexToHsl(c, FALLBACK) : { h: c.h, s: c.s, l: c.l };
    const white = worstOn(hsl, WHITE, SHINE_WHITE) >= worstOn(hsl, DARK_INK, SHINE_DARK);
    const ink = white ? WHITE : DARK_INK;
    const shine = white ? SHINE_WHITE : SHINE_DARK;
    let worst = worstOn(hsl, ink, shine);
    for (let i = 0; i < 80 && worst < MIN_CONTRAST; i++) {
      hsl = { ...hsl, l: clamp(hsl.l + (white ? -1 : 1), 3, 97) };
      worst = worstOn(hsl, ink, shine);
    }
    return { h: hsl.h, s: hsl.s, l: hsl.l, ink, white, shine: shineCss(shine), contrast: worst };
  }

  const gradient = (f) => `linear-gradient(180deg,${css(f, 14)} 0%,${css(f)} 55%,${css(f, -16)} 100%)`;

  function palette(color, style) {
    const hex = colour().isHex(color) ? color.toLowerCase() : FALLBACK;
    const st = STYLES.includes(style) ? style : 'glossy';
    const c = colour().hexToHsl(hex, FALLBACK);
    const { h, s } = c;
    const main = fitInk({ h, s, l: clamp(c.l, 28, 62) });
    const T = clamp(s * 0.6, 18, 62);
    const at = (sat, l) => ({ h, s: sat, l });
    const inkShadow = (f) => (f.white ? '0 1px 2px rgba(0,0,0,.35)' : '0 1px 0 rgba(255,255,255,.35)');
    const vars = {
      '--accent': hex,
      '--accent-soft': css(c, 0, 0.16),
      '--vesko': css(main),
      '--vesko-light': css(main, 14),
      '--vesko-dark': css(main, -16),
      '--vesko-edge': css(main, -22, 0.55),
      '--vesko-ink': main.ink,
      '--vesko-ink-shadow': inkShadow(main),
      '--shine': main.shine,
      '--band': gradient(main),
      '--band-edge': css(main, -22, 0.55),
      '--band-ink': main.ink,
      '--band-ink-shadow': inkShadow(main),
      '--band-shine': main.shine,
      '--tint': css(at(T, 95)),
      '--tint-top': css(at(T, 97.5)),
      '--tint-bottom': css(at(T, 92.5)),
      '--surface': css(at(40, 99.5)),
      '--surface-2': css(at(clamp(T, 18, 40), 93)),
      '--surface-hover': '#ffffff',
      '--line': css(at(30, 22), 0, 0.16),
      '--line-strong': css(at(30, 22), 0, 0.3),
      '--ink': css(at(25, 11)),
      '--muted': css(at(14, 34)),
      '--panel': css(at(10, 9)),
      '--panel-2': css(at(10, 14)),
      '--panel-ink': '#f4eef0',
    };
    let band = main;
    if (st === 'pearl') {
      band = fitInk({ h, s: clamp(s * 0.55, 18, 60), l: 86 });
      vars['--band'] = gradient(band);
      vars['--band-ink'] = band.ink;
      vars['--band-shine'] = band.shine;
      vars['--band-edge'] = css(band, -30, 0.45);
      vars['--band-ink-shadow'] = band.white ? '0 1px 2px rgba(0,0,0,.35)' : '0 1px 0 rgba(255,255,255,.5)';
      vars['--tint'] = css(at(22, 97));
      vars['--tint-top'] = css(at(22, 98.5));
      vars['--tint-bottom'] = css(at(20, 95));
    } else if (st === 'rainbow') {
      const rs = clamp(s, 62, 92);
      const hues = (n, step) => Array.from({ length: n }, (_, k) => (h + step * k) % 360);
      vars['--rainbow'] = `linear-gradient(90deg,${hues(7, 60).map((x) => css({ h: x, s: rs, l: 55 })).join(',')})`;
      vars['--rainbow-wash'] =
        `linear-gradient(90deg,${hues(5, 72).map((x) => css({ h: x, s: 70, l: 90 }, 0, 0.45)).join(',')})`;
    }
    return { vars, style: st, color: hex, main, band };
  }

  // ---- small helpers --------------------------------------------------------------------------------------

  // The element builder: attributes null or false are skipped; "class", "text" and "html" (constant markup
  // only, never outside text) are special; "onX" with a function listens to X; true is an empty attribute.
  function h(tag, attrs, ...children) {
    const el = doc.createElement(tag);
    if (attrs) {
      for (const [key, value] of Object.entries(attrs)) {
        if (value === null || value === undefined || value === false) continue;
        if (key === 'class') el.className = value;
        else if (key === 'text') el.textContent = value;
        else if (key === 'html') el.innerHTML = value;
        else if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
        else if (value === true) el.setAttribute(key, '');
        else el.setAttribute(key, String(value));
      }
    }
    const add = (child) => {
      if (child === null || child === undefined || child === false) return;
      if (Array.isArray(child)) child.forEach(add);
      else el.append(child instanceof root.Node ? child : doc.createTextNode(String(child)));
    };
    children.forEach(add);
    return el;
  }

  function errText(e) {
    if (e === null || e === undefined) return 'Something went wrong.';
    if (typeof e === 'object' && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // The user's line and the technical rest of a native text.
  function splitText(text) {
    const lines = String(text).split(/\r?\n/);
    return { first: lines[0].trim(), rest: lines.slice(1).join('\n').trim() };
  }
  const joinDetail = (...parts) => parts.map((p) => (p === null || p === undefined ? '' : String(p).trim()))
    .filter(Boolean).join('\n');

  const baseName = (path) => String(path).split(/[/\\]/).pop();

  // The kit's line icons (constant markup), shared by the controls and lists.
  const ICON = Object.freeze({
    close: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M4 4l8 8M12 4l-8 8" ' +
      'fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round"/></svg>',
    check: '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><circle cx="8" cy="8" r="8" ' +
      'fill="currentColor"/><path d="M4.6 8.2l2.2 2.2 4.6-4.8" fill="none" stroke="#fff" stroke-width="1.8" ' +
      'stroke-linecap="round" stroke-linejoin="round"/></svg>',
    error: '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><circle cx="8" cy="8" r="8" ' +
      'fill="currentColor"/><path d="M8 4.2v4.6" stroke="#fff" stroke-width="1.8" stroke-linecap="round"/>' +
      '<circle cx="8" cy="11.6" r="1.1" fill="#fff"/></svg>',
    folder: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M1.8 4.2c0-.7.5-1.2 ' +
      '1.2-1.2h3l1.4 1.6h5.6c.7 0 1.2.5 1.2 1.2v6.2c0 .7-.5 1.2-1.2 1.2H3c-.7 0-1.2-.5-1.2-1.2z" fill="none" ' +
      'stroke="currentColor" stroke-width="1.4" stroke-linejoin="round"/></svg>',
    reset: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M3.2 8a4.8 4.8 0 1 0 ' +
      '1.4-3.4M3.2 2.6v2.6h2.6" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" ' +
      'stroke-linejoin="round"/></svg>',
    up: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M4 10l4-4 4 4" fill="none" ' +
      'stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>',
    down: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M4 6l4 4 4-4" fill="none" ' +
      'stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>',
  });

  // ---- the shell ------------------------------------------------------------------------------------------

  const DEFAULT_OPTIONS = {
    title: '', primary: 'Save', reset: false, resetLabel: 'Reset', size: null, fill: false, autoClose: true,
    onReady: null, onApply: null, onReset: null,
  };
  const DEFAULT_SETTINGS = { color: '#ff7a45', style: 'glossy' };
  // What the footer says while the page is still loading and has not said what it waits for.
  const LOADING_TEXT = 'Loading...';
  const CLOSE_DELAY_MS = 1500;
  const LOG_LIMIT = 2000;

  const reducedMotion = !!(root.matchMedia && root.matchMedia('(prefers-reduced-motion: reduce)').matches);
  const noCloseParam = (() => {
    try {
      return new URLSearchParams(root.location.search).get('noclose') === '1';
    } catch {
      return false;
    }
  })();

  const S = {
    options: null, info: null, inputs: [], settings: { ...DEFAULT_SETTINGS }, palette: null,
    dirty: false, running: false, stopping: false, result: null, status: '', fraction: 0,
    hovered: false, closeTimer: null, closeArmed: false, dialog: null, quor: null, monster: null,
    resized: false, card: null, primaryDisabled: false, primaryWasDisabled: false, primaryHold: '', loading: true,
    autoClose: !noCloseParam,
    primaryLabel: 'Save', started: null, el: {}, listeners: new Map(), detailOpen: false,
  };
  let readyResolve = null;
  const ready = new Promise((resolve) => {
    readyResolve = resolve;
  });

  function emitShell(name, ...args) {
    for (const fn of (S.listeners.get(name) || []).slice()) {
      try {
        fn(...args);
      } catch (err) {
        if (root.console) root.console.error(`QuorlaTool "${name}" listener failed`, err);
      }
    }
  }

  function on(name, fn) {
    if (!S.listeners.has(name)) S.listeners.set(name, []);
    S.listeners.get(name).push(fn);
    return () => {
      const list = S.listeners.get(name) || [];
      const i = list.indexOf(fn);
      if (i >= 0) list.splice(i, 1);
    };
  }

  // ---- the bridge -----------------------------------------------------------------------------------------

  const asError = (e) => (e instanceof Error ? e : new Error(errText(e)));

  function invoke(name, args) {
    const bridge = bridgeNow();
    if (!bridge) return Promise.reject(new Error('Quorla is not running this page.'));
    try {
      return Promise.resolve(bridge.invoke(name, args === undefined ? {} : args)).catch((e) => {
        throw asError(e);
      });
    } catch (e) {
      return Promise.reject(asError(e));
    }
  }

  function listen(name, fn) {
    const bridge = bridgeNow();
    if (!bridge || typeof bridge.listen !== 'function') return Promise.resolve(null);
    return Promise.resolve(bridge.listen(name, (payload) => fn(payload === null || payload === undefined ? {} : payload)));
  }

  function log(what, text) {
    try {
      invoke('tool_log', { what, text: String(text).slice(0, LOG_LIMIT) }).catch(() => {});
    } catch {
      // logging never throws into the page
    }
  }

  if (root.addEventListener) {
    root.addEventListener('error', (e) => {
      const file = e.filename ? baseName(String(e.filename).split(/[?#]/)[0]) : '';
      log('script', `${e.message || 'error'} at ${file}:${e.lineno || 0}`);
    });
    root.addEventListener('unhandledrejection', (e) => log('promise', errText(e.reason)));
  }

  function query(op, args) {
    return invoke('tool_query', { op: String(op), args: args || {} });
  }

  // ---- the look -------------------------------------------------------------------------------------------

  function applyLook() {
    const pal = palette(S.settings.color, S.settings.style);
    S.palette = pal;
    const rootStyle = doc.documentElement.style;
    rootStyle.removeProperty('--rainbow');
    rootStyle.removeProperty('--rainbow-wash');
    for (const [name, value] of Object.entries(pal.vars)) rootStyle.setProperty(name, value);
    const body = doc.body;
    body.classList.remove('vk-glossy', 'vk-pearl', 'vk-rainbow');
    body.classList.add(`vk-${pal.style}`);
    if (pal.style === 'rainbow') {
      body.style.backgroundImage = 'var(--rainbow-wash),linear-gradient(180deg,var(--tint-top),var(--tint-bottom))';
      if (S.el.stripe) S.el.stripe.hidden = false;
    } else {
      body.style.backgroundImage = '';
      if (S.el.stripe) S.el.stripe.hidden = true;
    }
    if (S.quor) S.quor.setColour(mascotColour());
    emitShell('theme', colors());
  }

  function colors() {
    const v = (S.palette || palette(S.settings.color, S.settings.style)).vars;
    return {
      accent: v['--accent'], vesko: v['--vesko'], veskoInk: v['--vesko-ink'], light: v['--vesko-light'],
      dark: v['--vesko-dark'], tint: v['--tint'], panel: v['--panel'], panelInk: v['--panel-ink'], ink: v['--ink'],
      muted: v['--muted'], line: v['--line'], style: (S.palette && S.palette.style) || 'glossy',
    };
  }

  // The look again for other settings (a live change of colour or style): merged over the ones in force.
  function setLook(settings) {
    if (!settings || typeof settings !== 'object') return;
    S.settings = { ...S.settings, ...settings };
    if (!doc.body.classList.contains('vk')) return;
    applyLook();
    buildMascot();
  }

  // ---- the mascot -----------------------------------------------------------------------------------------

  const quorRecord = () => {
    const Q = root.QuorlaQuor;
    const own = S.settings.quor && typeof S.settings.quor === 'object' ? S.settings.quor : {};
    return { ...Q.DEFAULTS, ...own };
  };
  const mascotColour = () => root.QuorlaQuor.quorColour(quorRecord(), S.palette ? S.palette.color : S.settings.color);
  const mascotTheme = () => (S.settings.theme === 'graffiti' ? 'graffiti' : 'glossy');
  const mascotInk = () => (S.settings.ink === 'white' ? 'white' : 'black');

  function buildMascot() {
    const Q = root.QuorlaQuor;
    if (!Q || !S.el.quor) return;
    if (S.quor) S.quor.stop();
    S.monster = Q.monsterFor(quorRecord(), Q.normStats(S.settings.stats));
    S.quor = new Q.Quor(S.el.quor, {
      colour: mascotColour(), theme: mascotTheme(), ink: mascotInk(), monster: S.monster, shape: 'pebble', seed: 1,
      ground: false,
    });
    if (!reducedMotion) S.quor.start();
  }

  function mood(name) {
    const q = S.quor;
    if (!q) return;
    q.clearTimers();
    q.chew(false);
    if (name === 'saving') {
      if (reducedMotion) q.express('chew');
      else q.gulp();
      q.setFill(0);
    } else if (name === 'ok') {
      q.setFill(1);
      q.later(450, () => q.setFill(null));
      q.express('done');
      q.poke(4);
    } else if (name === 'fail') {
      q.setFill(null);
      q.express('error');
      q.poke(-3);
    } else {
      q.setFill(null);
      q.express(null);
    }
  }

  // ---- chrome ---------------------------------------------------------------------------------------------

  function buildChrome() {
    const body = doc.body;
    const marked = doc.querySelector('[data-vk-body]');
    let slot;
    if (marked && marked.tagName === 'MAIN') {
      slot = marked;
    } else {
      slot = h('main');
      if (marked) {
        marked.replaceWith(slot);
        slot.append(marked);
      } else {
        for (const child of Array.from(body.childNodes)) {
          if (child.nodeType === 1 && child.tagName === 'SCRIPT') continue;
          slot.append(child);
        }
      }
    }
    slot.classList.add('vk-body');
    if (!slot.id) slot.id = 'vk-body';
    if (S.options.fill) slot.classList.add('vk-fill');

    const E = S.el;
    E.quor = h('span', { class: 'vk-quor', 'data-drag-region': true, 'aria-hidden': 'true' });
    E.title = h('h1', { class: 'vk-title', 'data-drag-region': true });
    E.end = h('div', { class: 'vk-bar-end' });
    E.close = h('button', { type: 'button', class: 'vk-close', 'aria-label': 'Close', title: 'Close (Esc)',
      html: ICON.close, onclick: () => close(false) });
    E.stripe = h('div', { class: 'vk-stripe', hidden: true, 'aria-hidden': 'true' });
    E.bar = h('header', { class: 'vk-bar', 'data-drag-region': true },
      h('div', { class: 'vk-titlegroup', 'data-drag-region': true }, E.quor, E.title), E.end, E.close, E.stripe);

    E.detail = h('div', { class: 'vk-detail', id: 'vk-detail', hidden: true });
    E.statusIcon = h('span', { class: 'vk-status-icon', 'aria-hidden': 'true' });
    E.progress = h('div', { class: 'vk-progress', role: 'progressbar', 'aria-label': 'Saving', 'aria-valuemin': '0',
      'aria-valuemax': '100', hidden: true }, h('i'));
    E.statusText = h('span', { class: 'vk-status-text' });
    E.details = h('button', { type: 'button', class: 'vk-link vk-details', 'aria-expanded': 'false',
      'aria-controls': 'vk-detail', hidden: true, text: 'Details', onclick: toggleDetails });
    E.reveal = h('button', { type: 'button', class: 'vk-btn vk-small vk-reveal', hidden: true, onclick: reveal },
      h('span', { class: 'vk-ico', html: ICON.folder }), h('span', { text: 'Show in folder' }));
    E.status = h('div', { class: 'vk-status', role: 'status', 'aria-live': 'polite' },
      E.statusIcon, E.progress, E.statusText, E.details, E.reveal);
    E.reset = h('button', { type: 'button', class: 'vk-btn vk-reset', hidden: true, onclick: resetPressed },
      h('span', { class: 'vk-ico', html: ICON.reset }), h('span', { text: S.options.resetLabel }));
    E.stop = h('button', { type: 'button', class: 'vk-btn vk-stop', hidden: true, text: 'Stop', onclick: cancel });
    E.primary = h('button', { type: 'button', class: 'vk-btn vk-primary', text: S.primaryLabel,
      onclick: () => apply() });
    E.foot = h('footer', { class: 'vk-foot' }, E.detail, E.status,
      h('div', { class: 'vk-actions' }, E.reset, E.stop, E.primary));
    E.body = slot;

    const scripts = Array.from(body.children).filter((c) => c.tagName === 'SCRIPT');
    body.prepend(E.bar, slot, E.foot);
    for (const s of scripts) body.append(s);
    body.classList.add('vk');
  }

  function setTitle(text) {
    const t = text === null || text === undefined ? '' : String(text);
    if (S.el.title) S.el.title.textContent = t;
    if (t) doc.title = t;
  }

  function setPrimary(opts = {}) {
    if (typeof opts.label === 'string') {
      S.primaryLabel = opts.label;
      if (S.el.primary) S.el.primary.textContent = opts.label;
    }
    if ('disabled' in opts) {
      if (S.card) S.primaryWasDisabled = !!opts.disabled;
      else S.primaryDisabled = !!opts.disabled;
    }
    if ('hold' in opts) S.primaryHold = opts.hold === null || opts.hold === undefined ? '' : String(opts.hold);
    drawFooter();
  }

  // Why a save cannot run yet: what the page waits for, or the page still loading; empty when it can.
  function holdText() {
    if (S.primaryHold) return S.primaryHold;
    return S.loading ? LOADING_TEXT : '';
  }

  function setStatus(text) {
    S.status = text === null || text === undefined ? '' : String(text);
    drawFooter();
  }

  // ---- the footer -----------------------------------------------------------------------------------------

  function drawFooter() {
    const E = S.el;
    if (!E.foot) return;
    const r = S.result;
    let text = '';
    E.progress.hidden = !S.running;
    E.status.classList.toggle('vk-ok', !S.running && !!r && r.ok);
    E.status.classList.toggle('vk-bad', !S.running && !!r && !r.ok);
    E.statusIcon.innerHTML = '';
    let showDetails = false;
    let showReveal = false;
    if (S.running) {
      const pct = Math.round(S.fraction * 100);
      E.progress.firstChild.style.width = `${pct}%`;
      E.progress.classList.toggle('vk-indet', S.fraction === 0);
      E.progress.setAttribute('aria-valuenow', String(pct));
      if (S.stopping) text = 'Stopping...';
      else if (S.fraction > 0) text = `Saving ${pct}%`;
      else text = 'Saving...';
    } else if (r) {
      text = r.text;
      E.statusIcon.innerHTML = r.ok ? ICON.check : ICON.error;
      showReveal = r.ok && !!r.out;
      showDetails = !r.ok && !!r.detail;
    } else {
      text = (!S.card && holdText()) || S.status;
    }
    E.statusText.textContent = text;
    E.statusText.title = text;
    E.details.hidden = !showDetails;
    E.reveal.hidden = !showReveal;
    if (!showDetails) S.detailOpen = false;
    E.detail.hidden = !S.detailOpen;
    E.detail.textContent = S.detailOpen && r ? r.detail : '';
    E.details.setAttribute('aria-expanded', S.detailOpen ? 'true' : 'false');
    const hold = holdText();
    E.primary.disabled = S.running || S.primaryDisabled || !!S.card || !!hold;
    // A save that cannot run yet says why, on the button as in the footer.
    if (hold && !S.running) E.primary.title = hold;
    else E.primary.removeAttribute('title');
    E.reset.hidden = !S.options.reset || S.running;
    E.reset.disabled = S.running;
    E.stop.hidden = !S.running;
    E.stop.disabled = S.stopping;
  }

  function toggleDetails() {
    S.detailOpen = !S.detailOpen;
    drawFooter();
  }

  function clearResult() {
    disarmClose();
    if (!S.result) return;
    S.result = null;
    S.detailOpen = false;
    drawFooter();
  }

  function error(message, detail) {
    const { first, rest } = splitText(message === null || message === undefined ? '' : errText(message));
    S.result = { ok: false, text: first || 'That did not work.', detail: joinDetail(rest, detail), out: null };
    S.detailOpen = false;
    mood('fail');
    drawFooter();
  }

  // ---- a save ---------------------------------------------------------------------------------------------

  async function apply(params) {
    if (S.running || holdText()) return false;
    clearResult();
    let p = params;
    if (p === undefined) {
      try {
        p = S.options && typeof S.options.onApply === 'function' ? await S.options.onApply() : {};
      } catch (e) {
        error(errText(e));
        return false;
      }
      if (p === false) return false;
      if (p === null || p === undefined) p = {};
    }
    if (S.running) return false;
    S.running = true;
    S.stopping = false;
    S.fraction = 0;
    mood('saving');
    drawFooter();
    emitShell('apply', p);
    let answer;
    try {
      answer = await invoke('tool_apply', { params: p });
    } catch (e) {
      failSend(errText(e));
      return true;
    }
    if (!answer || answer.started === false) {
      failSend(answer && answer.message ? String(answer.message) : 'Quorla could not start this.');
    }
    return true;
  }

  function failSend(text) {
    if (!S.running) return;
    S.running = false;
    S.stopping = false;
    error(text);
  }

  function onProgress(payload) {
    if (!S.running) return;
    const f = payload ? payload.fraction : undefined;
    if (typeof f === 'number' && Number.isFinite(f)) S.fraction = clamp(f, 0, 1);
    if (S.quor) S.quor.setFill(S.fraction);
    drawFooter();
    emitShell('progress', S.fraction);
  }

  function onDone(payload) {
    const d = payload || {};
    const ok = !!d.ok;
    const calm = !ok && !!d.calm;
    const wasRunning = S.running;
    S.running = false;
    S.stopping = false;
    const msg = typeof d.message === 'string' ? d.message : d.message === null || d.message === undefined ? '' :
      String(d.message);
    const { first, rest } = splitText(msg);
    const out = typeof d.out === 'string' && d.out ? d.out : null;
    let text = first;
    if (!text) text = ok ? (out ? `Saved ${baseName(out)}` : 'Done') : 'That did not work.';
    S.result = { ok: ok || calm, calm, text, detail: joinDetail(rest, d.detail), out: ok ? out : null };
    S.detailOpen = false;
    if (ok) S.dirty = false;
    mood(ok || calm ? 'ok' : 'fail');
    drawFooter();
    emitShell('done', { ...d, ok });
    if (ok && wasRunning) armClose();
  }

  function cancel() {
    if (!S.running || S.stopping) return;
    S.stopping = true;
    drawFooter();
    invoke('tool_cancel', {}).catch(() => {});
  }

  function cancelQueries() {
    if (S.running) return;
    invoke('tool_cancel', {}).catch(() => {});
  }

  function reveal() {
    return invoke('tool_reveal', {}).catch((e) => error(errText(e)));
  }

  function resize(w, hgt) {
    S.resized = true;
    const size = { w: Math.max(520, Math.round(Number(w)) || 0), h: Math.max(420, Math.round(Number(hgt)) || 0) };
    return invoke('tool_resize', size).catch(() => {});
  }

  function setDirty(value) {
    const v = !!value;
    if (v && S.result && !S.running) clearResult();
    if (v === S.dirty) return;
    S.dirty = v;
    emitShell('dirty', v);
  }

  function resetPressed() {
    if (S.running) return;
    clearResult();
    if (S.options && typeof S.options.onReset === 'function') S.options.onReset();
    S.dirty = false;
    emitShell('dirty', false);
  }

  // ---- closing --------------------------------------------------------------------------------------------

  function autoCloseOn() {
    return S.autoClose && !(S.options && S.options.autoClose === false) && !noCloseParam;
  }

  function armClose() {
    if (!autoCloseOn()) return;
    S.closeArmed = true;
    if (!S.hovered) startCloseTimer();
  }

  function startCloseTimer() {
    if (S.closeTimer) clearTimeout(S.closeTimer);
    S.closeTimer = setTimeout(() => {
      S.closeTimer = null;
      if (S.closeArmed && !S.hovered && !S.running && !S.dialog) closeNow();
    }, CLOSE_DELAY_MS);
  }

  function disarmClose() {
    S.closeArmed = false;
    if (S.closeTimer) clearTimeout(S.closeTimer);
    S.closeTimer = null;
  }

  function closeNow() {
    disarmClose();
    if (S.quor) S.quor.stop();
    invoke('tool_close', {}).catch(() => root.close());
  }

  async function close(force) {
    if (S.dialog) return;
    if (force || (!S.dirty && !S.running)) {
      closeNow();
      return;
    }
    const yes = S.running
      ? await confirm('Stop saving and close?', 'The file being saved will not be finished.', 'Stop and close')
      : await confirm('Discard changes?', 'Your changes have not been saved.', 'Discard');
    if (yes) closeNow();
  }

  function confirm(title, text, yesLabel) {
    if (S.dialog) return Promise.resolve(false);
    return new Promise((resolve) => {
      const before = doc.activeElement;
      const id = 'vk-dialog-title';
      const no = h('button', { type: 'button', class: 'vk-btn', text: 'Keep editing' });
      const yes = h('button', { type: 'button', class: 'vk-btn vk-primary', text: yesLabel || 'OK' });
      const dialog = h('div', { class: 'vk-dialog', role: 'alertdialog', 'aria-modal': 'true', 'aria-labelledby': id,
        'aria-describedby': 'vk-dialog-text' },
      h('h2', { id, text: title }), h('p', { id: 'vk-dialog-text', text }), h('div', { class: 'vk-row' }, no, yes));
      const scrim = h('div', { class: 'vk-scrim' }, dialog);
      const finish = (answer) => {
        if (S.dialog !== entry) return;
        S.dialog = null;
        scrim.remove();
        if (!answer && before && typeof before.focus === 'function') before.focus();
        resolve(answer);
      };
      const entry = { scrim, no, yes, finish };
      no.addEventListener('click', () => finish(false));
      yes.addEventListener('click', () => finish(true));
      scrim.addEventListener('pointerdown', (e) => {
        if (!dialog.contains(e.target)) {
          e.preventDefault();
          finish(false);
        }
      });
      S.dialog = entry;
      doc.body.append(scrim);
      yes.focus();
    });
  }

  // The dialog's keys, caught before the page sees them.
  function dialogKey(e) {
    const d = S.dialog;
    if (!d) return false;
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      d.finish(false);
    } else if (e.key === 'Tab') {
      e.preventDefault();
      (doc.activeElement === d.yes ? d.no : d.yes).focus();
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      const target = doc.activeElement === d.no ? d.no : d.yes;
      target.click();
    }
    return true;
  }

  function installInput() {
    root.addEventListener('keydown', (e) => {
      disarmClose();
      dialogKey(e);
    }, true);
    root.addEventListener('pointerdown', () => disarmClose(), true);
    root.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || S.dialog) return;
      // Decided once every handler has had the key: a page that took Esc for itself prevented it.
      setTimeout(() => {
        if (!e.defaultPrevented && !S.dialog) close(false);
      }, 0);
    });
    const enter = () => {
      S.hovered = true;
      if (S.closeTimer) clearTimeout(S.closeTimer);
      S.closeTimer = null;
    };
    const leave = () => {
      S.hovered = false;
      if (S.closeArmed && !S.closeTimer) startCloseTimer();
    };
    const html = doc.documentElement;
    let moved = false;
    root.addEventListener('pointermove', () => {
      if (!moved) {
        moved = true;
        if (!S.hovered) enter();
      }
    }, { passive: true });
    html.addEventListener('pointerenter', enter);
    html.addEventListener('pointerleave', leave);
    doc.addEventListener('mouseout', (e) => {
      if (!e.relatedTarget && S.hovered) leave();
    });
    root.addEventListener('resize', placeCard);
  }

  // ---- the error card -------------------------------------------------------------------------------------

  function showError(options) {
    const o = typeof options === 'string' || options instanceof Error || options === null || options === undefined
      ? { headline: options } : options;
    removeCard(true);
    const head = splitText(o.headline === null || o.headline === undefined ? '' : errText(o.headline));
    const headline = head.first || 'This file could not be opened.';
    const detail = joinDetail(head.rest, o.detail === null || o.detail === undefined ? '' : errText(o.detail));
    log('error card', detail ? `${headline}\n${detail}` : headline);

    const Q = root.QuorlaQuor;
    const headingId = 'vk-errhead';
    const face = h('div', { class: 'vk-errquor', 'aria-hidden': 'true' });
    if (Q) {
      face.innerHTML = Q.thumbSVG({ ...(S.monster || {}), eyes: 'x-x', mouth: 'wobbly' },
        { colour: mascotColour(), theme: mascotTheme(), ink: mascotInk() });
    }
    const heading = h('h2', { id: headingId, tabindex: '-1', text: headline });
    const panel = h('div', { class: 'vk-detail vk-errdetail', id: 'vk-errdetail', hidden: true, text: detail });
    const detailsBtn = detail ? h('button', { type: 'button', class: 'vk-link', 'aria-expanded': 'false',
      'aria-controls': 'vk-errdetail', text: 'Details', onclick: () => {
        panel.hidden = !panel.hidden;
        detailsBtn.setAttribute('aria-expanded', panel.hidden ? 'false' : 'true');
      } }) : null;
    const retry = typeof o.retry === 'function' ? o.retry : null;
    const retryBtn = retry ? h('button', { type: 'button', class: 'vk-btn vk-primary',
      text: o.retryLabel || 'Try again', onclick: () => retryPressed(headline, retry, o.retryLabel) }) : null;
    const card = h('div', { class: 'vk-errcard', role: 'alert', 'aria-labelledby': headingId },
      face, heading, detailsBtn, detail ? panel : null, retryBtn);
    const wrap = h('div', { class: 'vk-errwrap' }, card);
    doc.body.append(wrap);
    S.primaryWasDisabled = S.primaryDisabled;
    S.card = { wrap, heading, retryBtn };
    if (S.el.body) S.el.body.setAttribute('aria-hidden', 'true');
    placeCard();
    mood('fail');
    drawFooter();
    (retryBtn || heading).focus();
  }

  async function retryPressed(headline, retry, retryLabel) {
    removeCard(true);
    try {
      await retry();
    } catch (e) {
      showError({ headline, detail: errText(e), retry, retryLabel });
    }
  }

  function placeCard() {
    if (!S.card || !S.el.bar || !S.el.foot) return;
    const top = S.el.bar.getBoundingClientRect().bottom;
    const bottom = S.el.foot.getBoundingClientRect().top;
    Object.assign(S.card.wrap.style, { top: `${top}px`, height: `${Math.max(0, bottom - top)}px` });
  }

  function removeCard(quiet) {
    if (!S.card) return;
    S.card.wrap.remove();
    S.card = null;
    if (S.el.body) S.el.body.removeAttribute('aria-hidden');
    S.primaryDisabled = S.primaryWasDisabled;
    drawFooter();
    if (!quiet && !S.running && !S.result) mood('idle');
  }

  // ---- start-up -------------------------------------------------------------------------------------------

  const domReady = () => new Promise((resolve) => {
    if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', () => resolve(), { once: true });
    else resolve();
  });

  function init(options) {
    if (S.started) {
      if (root.console) root.console.warn('QuorlaTool.init was called twice; the first call counts');
      return S.started;
    }
    S.options = { ...DEFAULT_OPTIONS, ...(options || {}) };
    S.primaryLabel = S.options.primary;
    S.started = start().then((info) => {
      readyResolve(info);
      return info;
    });
    return S.started;
  }

  // The page is loading until its onReady has ended, however start-up ends: until then no save can run.
  async function start() {
    try {
      return await startUp();
    } finally {
      S.loading = false;
      drawFooter();
    }
  }

  async function startUp() {
    await domReady();
    buildChrome();
    setTitle(S.options.title);
    applyLook();
    buildMascot();
    drawFooter();
    installInput();
    if (!bridgeNow()) {
      error('Open this page from Quorla.',
        'The page bridge is missing. To try the page in a browser, open it through the editor harness ' +
        '(dev/tools.html).');
      return null;
    }
    await Promise.all([listen('tool:progress', onProgress), listen('tool:done', onDone)]);
    let info;
    try {
      info = await invoke('tool_init', {});
    } catch (e) {
      showError({ headline: 'This window could not start.', detail: errText(e) });
      return null;
    }
    info = info && typeof info === 'object' ? info : {};
    if (!Array.isArray(info.inputs)) info.inputs = [];
    S.info = info;
    S.inputs = info.inputs;
    if (info.settings && typeof info.settings === 'object' && !Array.isArray(info.settings)) {
      S.settings = { ...S.settings, ...info.settings };
      applyLook();
      buildMascot();
    }
    if (!S.options.title) setTitle(typeof info.label === 'string' && info.label ? info.label : 'Quorla');
    const size = S.options.size;
    if (size && typeof size === 'object' && !S.resized) resize(size.w, size.h);
    if (typeof S.options.onReady === 'function') {
      try {
        await S.options.onReady(info);
      } catch (e) {
        if (!S.card) showError({ headline: 'This file could not be opened.', detail: errText(e) });
      }
    }
    return info;
  }

  // ---- the global -----------------------------------------------------------------------------------------

  const api = {
    init, ready, on, invoke, query, apply, setLook, cancel, cancelQueries, reveal, close, resize, setTitle, setPrimary,
    setStatus, error, showError, clearError: () => removeCard(false), clearResult, confirm, h,
    markDirty: () => setDirty(true),
    palette, fitInk, glossAt, contrast, hexRgb, errText, ICON,
  };
  Object.defineProperties(api, {
    info: { get: () => S.info, enumerable: true },
    inputs: { get: () => S.inputs, enumerable: true },
    settings: { get: () => ({ ...S.settings }), enumerable: true },
    body: { get: () => S.el.body || null, enumerable: true },
    barEnd: { get: () => S.el.end || null, enumerable: true },
    el: { get: () => S.el, enumerable: true },
    quor: { get: () => S.quor, enumerable: true },
    running: { get: () => S.running, enumerable: true },
    waiting: { get: holdText, enumerable: true },
    hasError: { get: () => !!S.card, enumerable: true },
    colors: { get: colors, enumerable: true },
    reducedMotion: { get: () => reducedMotion, enumerable: true },
    dirty: { get: () => S.dirty, set: setDirty, enumerable: true },
    autoClose: {
      get: () => autoCloseOn(),
      set: (v) => {
        S.autoClose = !!v && !noCloseParam;
        if (!S.autoClose) disarmClose();
      },
      enumerable: true,
    },
  });
  root.QuorlaTool = Object.freeze(api);
})(typeof globalThis !== 'undefined' ? globalThis : this);
