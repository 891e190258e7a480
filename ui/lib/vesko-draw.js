// The menu's picture: ring items around the hub, the three section pills, their shadows and halos, and the
// theme colours that the pages around the drawing borrow. Stateless; the native hit model uses the same numbers.
(function (root) {
  'use strict';

  const C = 240;
  const D = 480;
  const HUB_R = 56;
  const R0 = 64;
  const R1 = 172;
  const LABEL_R = 122;
  const QUOR_BOX = 156;
  const PILL = Object.freeze({ y: 22, h: 30, w: 88, gap: 8, r: 15, xs: Object.freeze([100, 196, 292]), pad: 4 });
  const GEOM = Object.freeze({ C, D, HUB_R, R0, R1, LABEL_R, PILL, QUOR_BOX });

  const SECTIONS = Object.freeze(['convert', 'tools', 'actions']);
  const SECTION_LABEL = Object.freeze({ convert: 'Convert', tools: 'Tools', actions: 'Actions' });
  const STYLES = Object.freeze(['glossy', 'rainbow', 'pearl']);
  const THEMES = Object.freeze(['glossy', 'graffiti']);
  const INKS = Object.freeze(['black', 'white']);
  const INK_COLOURS = Object.freeze({
    black: Object.freeze({ ink: '#111', paper: '#fff' }),
    white: Object.freeze({ ink: '#fff', paper: '#111' }),
  });
  const DARK_INK = '#2a1d18';
  const LABEL_INK = '#1d1626';
  const FALLBACK_COLOUR = '#f2eee8';
  // Labels drawn shorter than the name the native side and the log keep.
  const DISPLAY_NAMES = Object.freeze({ 'Remove background': 'Remove BG' });

  const TAU = Math.PI * 2;
  const { clamp, isHex } = root.QuorlaColour;
  const normTheme = (t) => (t === 'graffiti' ? 'graffiti' : 'glossy');
  const normInk = (k) => (k === 'white' ? 'white' : 'black');
  const normSection = (s) => (SECTIONS.includes(s) ? s : 'convert');

  // ---- colour -------------------------------------------------------------------------------------------

  const hexToHsl = (hex) => root.QuorlaColour.hexToHsl(hex, FALLBACK_COLOUR);

  // Accepts "#rrggbb" or {h, s, l}; anything else is the fallback colour.
  function toHsl(c) {
    if (c && typeof c === 'object' && Number.isFinite(c.h) && Number.isFinite(c.s) && Number.isFinite(c.l)) return c;
    return hexToHsl(c);
  }

  function hsl(colour, dl = 0, a = 1) {
    const c = toHsl(colour);
    const l = clamp(c.l + dl, 3, 97);
    return `hsla(${Math.round(c.h)},${Math.round(c.s)}%,${Math.round(l)}%,${a})`;
  }

  function luminance(colour) {
    const c = toHsl(colour);
    const h = c.h;
    const s = c.s / 100;
    const l = c.l / 100;
    const a = s * Math.min(l, 1 - l);
    const f = (n) => {
      const k = (n + h / 30) % 12;
      return l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    };
    const lin = (v) => (v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
    return 0.2126 * lin(f(0)) + 0.7152 * lin(f(8)) + 0.0722 * lin(f(4));
  }

  // WCAG: white against the fill versus the dark ink (luminance 0.0157) against it; ties go to white.
  function inkFor(colour) {
    const L = luminance(colour);
    return 1.05 / (L + 0.05) >= (L + 0.05) / (0.0157 + 0.05) ? 'light' : 'dark';
  }

  function inkColour(colour) {
    return inkFor(colour) === 'dark' ? DARK_INK : '#fff';
  }

  function secBase(hex) {
    return hex;
  }

  function veskoColour(st) {
    const c = st && st.color;
    return isHex(c) ? c : FALLBACK_COLOUR;
  }

  function pillHsl(st, active) {
    const c = hexToHsl(veskoColour(st));
    if (active) return c;
    return { h: c.h, s: clamp(0.4 * c.s, 10, 40), l: 93 };
  }

  function pillColour(st, section, active) {
    return active ? veskoColour(st) : hsl(pillHsl(st, false));
  }

  function hubColour(st) {
    const c = hexToHsl(veskoColour(st));
    return hsl({ h: c.h, s: 25, l: 96 });
  }

  function themeVars(theme, ink, hex) {
    const st = { color: hex };
    if (normTheme(theme) === 'graffiti') {
      const pair = INK_COLOURS[normInk(ink)];
      return { bg: pair.paper, fg: pair.ink, accent: pair.ink, accentInk: pair.paper, line: pair.ink,
        shadow: '4px 5px 0 rgba(0,0,0,.4)' };
    }
    const full = pillHsl(st, true);
    let accent = pillColour(st, 'convert', true);
    let accentInk = inkColour(full);
    // A near-white accent would make an "on" switch look off: use a soft taupe of its hue instead.
    if (full.l > 75) {
      const taupe = { h: full.h, s: clamp(full.s, 0, 30), l: 42 };
      accent = hsl(taupe);
      accentInk = inkColour(taupe);
    }
    return { bg: hubColour(st), fg: DARK_INK, accent, accentInk, line: 'transparent',
      shadow: '0 2px 8px rgba(0,0,0,.28)' };
  }

  // ---- shapes -------------------------------------------------------------------------------------------

  function P(r, a) {
    return [C + r * Math.sin(a), C - r * Math.cos(a)];
  }

  const num = (v, digits) => {
    const s = v.toFixed(digits);
    return s === '-0' || /^-0\.0+$/.test(s) ? s.slice(1) : s;
  };

  // Catmull-Rom through the points as cubic Béziers, closed.
  const closedD = (pts, digits = 1) =>
    root.QuorlaCurve.closedPath(pts, (p) => `${num(p[0], digits)},${num(p[1], digits)}`);

  function openD(pts, digits = 1) {
    return pts.map((p, i) => `${i ? 'L' : 'M'}${num(p[0], digits)},${num(p[1], digits)}`).join('');
  }

  function circlePath(cx, cy, r) {
    return `M${num(cx - r, 1)},${num(cy, 1)}a${num(r, 1)},${num(r, 1)} 0 1,0 ${num(2 * r, 1)},0` +
      `a${num(r, 1)},${num(r, 1)} 0 1,0 ${num(-2 * r, 1)},0Z`;
  }

  function rand(s) {
    const x = Math.sin(127.1 * s + 311.7) * 43758.5453;
    return x - Math.floor(x);
  }

  // Radii are eased into the ring over its last 3 px so lumps never reach past what the hit model uses.
  function squeeze(r, hot) {
    const hi = R1 - 0.5 + (hot ? 4 : 0);
    const lo = R0 + 0.5;
    if (r > hi - 3) return hi - 3 + 3 * Math.tanh((r - hi + 3) / 3);
    if (r < lo + 3) return lo + 3 - 3 * Math.tanh((lo + 3 - r) / 3);
    return r;
  }

  function tremble(th, seed, sk) {
    return 0.7 * Math.sin(11 * th + 3 * seed + 5 * sk) + 0.4 * Math.sin(17 * th + 9 * sk);
  }

  const spow = (v, e) => Math.sign(v) * Math.pow(Math.abs(v), e);

  function veskoShape(i, n, t = 0, opts = {}) {
    const hot = !!opts.hot;
    const graffiti = normTheme(opts.theme) === 'graffiti';
    const sk = opts.sk || 0;
    const step = TAU / n;
    const am = i * step;
    const seed = 2.3 * i + 0.7 * n;
    const outer = R1 - 2 - 5 * rand(seed) + (hot ? 4 : 0);
    const inner = R0 + 2 + 2 * rand(seed + 9);
    const mid = (outer + inner) / 2;
    const half = (outer - inner) / 2;
    const lean = (rand(seed + 4) - 0.5) * step * 0.08;
    const lump = (th) => 2.6 * (0.6 * Math.sin(2 * th + seed + 1.3 * t) + 0.4 * Math.sin(3 * th - 1.9 * t + 1.7 * seed)) +
      (graffiti ? tremble(th, seed, sk) : 0);
    const point = (th, d) => {
      const u = spow(Math.cos(th), 2 / 3.2);
      const v = spow(Math.sin(th), 2 / 3.2);
      const r = squeeze(mid + v * (half - d) + lump(th), hot);
      const k = 1 - 0.1 * (1 - (v + 1) / 2);
      const a = am + lean * (v + 1) / 2 + u * Math.max(0.02, (step / 2 - 5 / r) * k - d / r);
      return P(r, a);
    };
    const pts = [];
    for (let j = 0; j < 40; j++) pts.push(point((TAU * j) / 40, 0));
    const hl = [];
    for (let j = 0; j <= 8; j++) hl.push(point((0.62 + (0.2 * j) / 8) * Math.PI, 7));
    const label = P((mid + inner) / 2 + 0.48 * half, am + lean / 2);
    return { d: closedD(pts), pts, hl: openD(hl), am, seed, label };
  }

  // The whole ring as one item (one offer, or none): an outer and an inner edge, filled even-odd.
  function ringShape(t = 0, opts = {}) {
    const hot = !!opts.hot;
    const graffiti = normTheme(opts.theme) === 'graffiti';
    const lumpOut = (a) => 2.6 * (0.6 * Math.sin(3 * a + 1.9 + 1.3 * t) + 0.4 * Math.sin(5 * a - 1.9 * t + 3.23));
    const lumpIn = (a) => 2.6 * (0.6 * Math.sin(3 * a + 1.9 + 1.3 * t + 2) + 0.4 * Math.sin(5 * a - 1.9 * t + 3.23 + 2));
    const outerR = R1 - 3.5 + (hot ? 4 : 0);
    const outerPts = [];
    const innerPts = [];
    for (let j = 0; j < 72; j++) {
      const a = (TAU * j) / 72;
      const ro = squeeze(outerR + lumpOut(a) + (graffiti ? tremble(a, 1.9, opts.sk || 0) : 0), hot);
      outerPts.push(P(ro, a));
      const ri = squeeze(R0 + 3.5 + lumpIn(-a) + (graffiti ? tremble(-a, 3.9, opts.sk || 0) : 0), hot);
      innerPts.push(P(ri, -a));
    }
    const hl = [];
    for (let j = 0; j <= 10; j++) {
      const a = -1.25 + 0.07 * j;
      hl.push(P(squeeze(outerR - 7 + lumpOut(a), hot), a));
    }
    const pts = outerPts.concat(innerPts);
    return { d: closedD(outerPts) + closedD(innerPts), pts, hl: openD(hl), am: 0, seed: 0, label: [C, C - LABEL_R] };
  }

  function pillShape(k, t = 0, opts = {}) {
    const graffiti = normTheme(opts.theme) === 'graffiti';
    const cx = PILL.xs[k] + PILL.w / 2;
    const cy = PILL.y + PILL.h / 2;
    const pts = [];
    for (let j = 0; j < 26; j++) {
      const th = (TAU * j) / 26;
      const l = 1 + 0.03 * Math.sin(2 * th + 3.1 * k + 1.2 * t) + 0.02 * Math.sin(3 * th - 1.6 * t + 3.1 * k) +
        (graffiti ? 0.012 * Math.sin(9 * th + 3.1 * k) : 0);
      pts.push([cx + spow(Math.cos(th), 2 / 3.4) * 44 * l, cy + spow(Math.sin(th), 2 / 3.4) * 15 * l]);
    }
    return { d: closedD(pts), pts };
  }

  // The settings preview's hit test. Pill edges are inclusive and the tabs setting is not consulted; the
  // native side (which excludes the right and bottom edges and skips pills with the tabs off) is the authority
  // in the menu itself.
  function hitTest(x, y, n) {
    for (let k = 0; k < 3; k++) {
      const left = PILL.xs[k];
      if (x >= left - PILL.pad && x <= left + PILL.w + PILL.pad &&
          y >= PILL.y - PILL.pad && y <= PILL.y + PILL.h + PILL.pad) {
        return { target: 'pill', index: k, section: SECTIONS[k] };
      }
    }
    const dx = x - C;
    const dy = y - C;
    if (Math.hypot(dx, dy) < HUB_R) return { target: 'hub', index: -1, section: null };
    const count = Number.isFinite(n) ? Math.floor(n) : 0;
    if (count <= 0) return { target: 'none', index: -1, section: null };
    let a = Math.atan2(dx, -dy);
    if (a < 0) a += TAU;
    const step = TAU / count;
    const index = Math.floor(((a + step / 2) % TAU) / step) % count;
    return { target: 'vesko', index, section: null };
  }

  // ---- labels and markup ---------------------------------------------------------------------------------

  function esc(text) {
    return String(text).replace(/[&<>"']/g, (ch) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[ch]));
  }

  function displayName(label) {
    const s = String(label);
    return Object.prototype.hasOwnProperty.call(DISPLAY_NAMES, s) ? DISPLAY_NAMES[s] : s;
  }

  function isSmall(label) {
    const s = displayName(label);
    return s.length > 7 || s.includes(' ');
  }

  function bodyGrad(id, colour) {
    return `<linearGradient id="${id}" x1="0" y1="0" x2="0" y2="1">` +
      `<stop offset="0" stop-color="${hsl(colour, 14)}"/>` +
      `<stop offset="0.55" stop-color="${hsl(colour)}"/>` +
      `<stop offset="1" stop-color="${hsl(colour, -16)}"/></linearGradient>`;
  }

  function staticDefs() {
    return '';
  }

  function labelMarkup(text, at, cls, tilt, split) {
    const lines = split ? text.split(' ').filter(Boolean) : [text];
    const x = num(at[0], 1);
    const y0 = at[1] - ((lines.length - 1) * 14) / 2;
    const rot = tilt ? ` transform="rotate(${num(tilt, 2)} ${x} ${num(at[1], 1)})"` : '';
    if (lines.length === 1) return `<text class="${cls}" x="${x}" y="${num(at[1], 1)}"${rot}>${esc(lines[0])}</text>`;
    const spans = lines.map((line, j) => `<tspan x="${x}" y="${num(y0 + 14 * j, 1)}">${esc(line)}</tspan>`).join('');
    return `<text class="${cls}" x="${x}" y="${num(at[1], 1)}"${rot}>${spans}</text>`;
  }

  function normOptions(o = {}) {
    const theme = normTheme(o.theme);
    const ink = normInk(o.ink);
    const section = normSection(o.section);
    const color = veskoColour({ color: o.color });
    const labels = Array.isArray(o.labels) ? o.labels.map((l) => String(l)) : [];
    const prefix = typeof o.prefix === 'string' ? o.prefix : 'p';
    const t = Number.isFinite(o.t) ? o.t : 0;
    return { theme, ink, section, color, labels, prefix, t };
  }

  function itemVars(am, seed, colour) {
    const ox = 7 * Math.sin(am);
    const oy = -7 * Math.cos(am);
    const rk = (rand(seed + 20) - 0.5) * 6;
    let s = `--ox:${num(ox, 2)}px;--oy:${num(oy, 2)}px;--rk:${num(rk, 2)}deg`;
    if (colour) s += `;--glow:${hsl(colour, 5, 0.75)}`;
    return s;
  }

  function ringParts(o) {
    const n = o.labels.length;
    const graffiti = o.theme === 'graffiti';
    const colour = o.color;
    const veskos = [];
    let ring = '';
    let shadow = '';
    let halo = '';
    const itemSize = (label) => (isSmall(label) ? 'sm' : n > 8 ? 'md' : 'lg');
    if (n <= 1) {
      const shape = ringShape(o.t, { theme: o.theme });
      const vars = itemVars(0, 0, colour);
      const cls = n === 1 ? 'pg full' : 'pg empty';
      let inner = '';
      if (graffiti) {
        inner += `<path class="pb" data-s="p0" fill-rule="evenodd" d="${shape.d}"/>`;
        inner += `<path class="pk" data-s="k0" fill-rule="evenodd" d="${ringShape(o.t, { theme: o.theme, sk: 1 }).d}"/>`;
      } else {
        inner += `<defs>${bodyGrad(`${o.prefix}pb0`, colour)}</defs>`;
        inner += `<path class="pb" data-s="p0" fill-rule="evenodd" fill="url(#${o.prefix}pb0)" d="${shape.d}"/>`;
        inner += `<path class="ph" data-s="h0" d="${shape.hl}"/>`;
      }
      if (n === 1) {
        const text = displayName(o.labels[0]);
        const small = isSmall(text);
        inner += labelMarkup(text, shape.label, `lb ${itemSize(text)}`, graffiti ? (rand(30) - 0.5) * 10 : 0, small);
        veskos.push({ colour, am: 0, label: o.labels[0] });
      } else {
        inner += `<text class="msg"><tspan x="240" y="112">Nothing here for</tspan><tspan x="240" y="128">this file yet</tspan></text>`;
      }
      ring = `<g class="${cls}" data-i="0" style="${vars}">${inner}</g>`;
      shadow = `<path class="sp" data-i="0" data-s="p0" fill-rule="evenodd" style="${vars}" d="${shape.d}"/>`;
      halo = shadow;
    } else {
      for (let i = 0; i < n; i++) {
        const shape = veskoShape(i, n, o.t, { theme: o.theme });
        const vars = itemVars(shape.am, shape.seed, colour);
        const text = displayName(o.labels[i]);
        const small = isSmall(text);
        let inner = '';
        if (graffiti) {
          inner += `<path class="pb" data-s="p${i}" d="${shape.d}"/>`;
          inner += `<path class="pk" data-s="k${i}" d="${veskoShape(i, n, o.t, { theme: o.theme, sk: 1 }).d}"/>`;
        } else {
          inner += `<defs>${bodyGrad(`${o.prefix}pb${i}`, colour)}</defs>`;
          inner += `<path class="pb" data-s="p${i}" fill="url(#${o.prefix}pb${i})" d="${shape.d}"/>`;
          inner += `<path class="ph" data-s="h${i}" d="${shape.hl}"/>`;
        }
        const tilt = graffiti ? (rand(shape.seed + 30) - 0.5) * 10 : 0;
        inner += labelMarkup(text, shape.label, `lb ${itemSize(text)}`, tilt, small);
        ring += `<g class="pg" data-i="${i}" style="${vars}">${inner}</g>`;
        const copy = `<path class="sp" data-i="${i}" data-s="p${i}" style="${vars}" d="${shape.d}"/>`;
        shadow += copy;
        halo += copy;
        veskos.push({ colour, am: shape.am, label: o.labels[i] });
      }
    }

    let pills = '';
    let pillCopies = '';
    for (let k = 0; k < 3; k++) {
      const sec = SECTIONS[k];
      const cur = sec === o.section;
      const shape = pillShape(k, o.t, { theme: o.theme });
      const cx = PILL.xs[k] + PILL.w / 2;
      const cy = PILL.y + PILL.h / 2;
      let inner = '<defs>';
      if (!graffiti) {
        inner += bodyGrad(`${o.prefix}pp${k}`, pillHsl({ color: colour }, cur));
        inner += bodyGrad(`${o.prefix}pf${k}`, pillHsl({ color: colour }, true));
      }
      inner += `<clipPath id="${o.prefix}pc${k}"><path data-s="q${k}" d="${shape.d}"/></clipPath></defs>`;
      inner += `<path class="pb" data-s="q${k}"${graffiti ? '' : ` fill="url(#${o.prefix}pp${k})"`} d="${shape.d}"/>`;
      inner += `<g clip-path="url(#${o.prefix}pc${k})"><rect class="fill" x="${PILL.xs[k] - 3}" y="${PILL.y - 3}" ` +
        `width="${PILL.w + 6}" height="${PILL.h + 6}"${graffiti ? '' : ` fill="url(#${o.prefix}pf${k})"`}/></g>`;
      const tilt = graffiti ? (k - 1) * 2 : 0;
      const off = !graffiti && !cur ? ' off' : '';
      inner += labelMarkup(SECTION_LABEL[sec], [cx, cy], `cat${off}`, tilt, false);
      pills += `<g class="pill${cur ? ' cur' : ''}" data-k="${k}" style="transform-origin:${cx}px ${cy}px;` +
        `--glow:${hsl(colour, 5, 0.75)}">${inner}</g>`;
      pillCopies += `<path class="sp" data-k="${k}" data-s="q${k}" d="${shape.d}"/>`;
    }
    return { ring, pills, shadow: pillCopies + shadow, halo: graffiti ? pillCopies + halo : '', veskos };
  }

  function ringMarkup(options) {
    return ringParts(normOptions(options));
  }

  function menuMarkup(options) {
    const o = normOptions(options);
    const parts = ringParts(o);
    const tc = `th-${o.theme} ink-${o.ink}`;
    const box = `viewBox="0 0 ${D} ${D}" width="${D}" height="${D}"`;
    let html = `<svg class="shadow ${tc}" ${box} aria-hidden="true"><g class="shd">${parts.shadow}</g></svg>`;
    html += `<svg class="art ${tc}" ${box} data-theme="${o.theme}">${staticDefs()}`;
    if (o.theme === 'graffiti') html += `<g class="halo">${parts.halo}</g>`;
    html += `<g class="pills">${parts.pills}</g><g class="ring">${parts.ring}</g></svg>`;
    html += '<div class="quor"></div><div class="cap"></div>';
    return {
      html,
      cls: `pm ${tc}`,
      veskos: parts.veskos,
      hubColour: hubColour({ color: o.color }),
      section: o.section,
      theme: o.theme,
      ink: o.ink,
      st: { color: o.color, style: 'glossy', theme: o.theme, ink: o.ink },
    };
  }

  // One wobble frame: reshape every path that follows a shape, reading what to draw from the markup itself.
  // A path whose data did not change is not written, so it is not laid out or painted again.
  function animate(host, t) {
    if (!host || typeof host.querySelector !== 'function') return;
    const art = host.querySelector('svg.art');
    if (!art) return;
    const theme = normTheme(art.getAttribute('data-theme'));
    const graffiti = theme === 'graffiti';
    const items = Array.from(art.querySelectorAll('.ring .pg'));
    const n = items.length;
    const map = Object.create(null);
    const hot = Object.create(null);
    for (const el of items) {
      const i = Number(el.getAttribute('data-i'));
      const isHot = el.classList.contains('hot');
      hot[i] = isHot;
      const whole = el.classList.contains('full') || el.classList.contains('empty');
      const shape = whole ? ringShape(t, { theme, hot: isHot }) : veskoShape(i, n, t, { theme, hot: isHot });
      map['p' + i] = shape.d;
      map['h' + i] = shape.hl;
      if (graffiti) {
        const opts = { theme, hot: isHot, sk: 1 };
        map['k' + i] = (whole ? ringShape(t, opts) : veskoShape(i, n, t, opts)).d;
      }
    }
    for (let k = 0; k < 3; k++) map['q' + k] = pillShape(k, t, { theme }).d;
    for (const el of host.querySelectorAll('[data-s]')) {
      const d = map[el.getAttribute('data-s')];
      if (d !== undefined && el.getAttribute('d') !== d) el.setAttribute('d', d);
    }
    for (const el of host.querySelectorAll('.sp[data-i]')) {
      el.classList.toggle('hot', !!hot[Number(el.getAttribute('data-i'))]);
    }
  }

  // ---- style sheet ---------------------------------------------------------------------------------------

  // The soft shadow is painted at a quarter of its size and scaled up: a 9 px blur of the full picture costs
  // a page most of its frame time in software, and the same blur at a quarter size (2.25 px, a sixteenth of
  // the pixels) looks the same once scaled, soft as it is. The hard graffiti shadow keeps its full size.

  const CSS = `
.pm{position:absolute;left:0;top:0;width:${D}px;height:${D}px;font-family:"Segoe UI Variable Text","Segoe UI",system-ui,"DejaVu Sans",sans-serif}
.pm>svg{position:absolute;left:0;top:0;overflow:visible}
.pm .th-graffiti,.pm.th-graffiti{--ink:#111;--paper:#fff}
.pm .th-graffiti.ink-white,.pm.th-graffiti.ink-white{--ink:#fff;--paper:#111}
.pm .th-graffiti{--k:var(--ink);--p:var(--paper)}
.pm svg.shadow{opacity:.3;width:${D / 4}px;height:${D / 4}px;transform-origin:0 0;transform:translateY(10px) scale(4);filter:blur(2.25px)}
.pm svg.shadow .sp{fill:#000}
.pm svg.shadow.th-graffiti{opacity:.4;width:${D}px;height:${D}px;transform:translate(5px,7px);filter:none}
.pm text{font-family:inherit;font-weight:700;font-size:15.2px;text-anchor:middle;dominant-baseline:central;paint-order:stroke;stroke-linejoin:round;pointer-events:none}
.pm text.sm,.pm text.cat{font-size:11.2px}
.pm text.md,.pm text.msg{font-size:12.8px}
.pm .th-glossy text{fill:#fff;stroke:${LABEL_INK};stroke-width:4.5px}
.pm .th-glossy text.sm{stroke-width:3.6px}
.pm .th-glossy text.cat{stroke-width:3.4px}
.pm .th-glossy text.cat.off{fill:${LABEL_INK};stroke:none}
.pm .th-glossy .ph{fill:none;stroke:#fff;stroke-width:5px;stroke-linecap:round;stroke-linejoin:round;opacity:.5}
.pm .th-glossy .pg.empty{opacity:.82}
.pm .th-graffiti text{fill:var(--p);stroke:var(--k);stroke-width:4.5px}
.pm .th-graffiti text.sm{stroke-width:3.6px}
.pm .th-graffiti text.cat{fill:var(--k);stroke:var(--p);stroke-width:3px}
.pm .th-graffiti .pb{fill:var(--p);stroke:var(--k);stroke-width:3.4px;stroke-linejoin:round}
.pm .th-graffiti .pk{fill:none;stroke:var(--k);stroke-width:1.2px;opacity:.55}
.pm .th-graffiti .halo .sp{fill:var(--paper);stroke:var(--paper);stroke-width:10px;stroke-linejoin:round}
.pm .th-graffiti .fill{fill:var(--k)}
.pm .th-graffiti .pill.dwell text.cat{fill:var(--paper);stroke:var(--ink)}
.pm .th-graffiti .pg.hot,.pm .th-graffiti .pill.cur{--k:var(--paper);--p:var(--ink)}
.pm .pg,.pm .sp[data-i]{transform-box:view-box;transform-origin:${C}px ${C}px;transition:transform 150ms cubic-bezier(.2,1.25,.35,1),filter 120ms}
.pm .pg.hot,.pm .sp[data-i].hot{transform:translate(var(--ox),var(--oy))}
.pm .th-graffiti .pg.hot,.pm .th-graffiti .sp[data-i].hot{transform:translate(var(--ox),var(--oy)) rotate(var(--rk));transition:transform 140ms cubic-bezier(.2,1.4,.35,1),filter 120ms}
.pm .th-glossy .pg.hot{filter:brightness(1.12)}
.pm .pill{transform-box:view-box;transition:transform 150ms cubic-bezier(.2,1.25,.35,1),filter 120ms}
.pm .pill.hot{transform:scale(1.06)}
.pm .th-glossy .pill.hot{filter:drop-shadow(0 0 8px var(--glow))}
.pm .pill .fill{transform-box:fill-box;transform-origin:0 50%;transform:scaleX(0)}
.pm .pill.dwell .fill{transform:scaleX(1);transition:transform var(--dwell,260ms) linear}
.pm.no-tabs .pills,.pm.no-tabs [data-s^="q"]{display:none}
.pm .quor{position:absolute;left:${C - QUOR_BOX / 2}px;top:${C - QUOR_BOX / 2}px;width:${QUOR_BOX}px;height:${QUOR_BOX}px;pointer-events:none}
@media (prefers-reduced-motion: reduce){.pm *,.pm{transition:none!important;animation:none!important}}
`;

  root.VeskoDraw = Object.freeze({
    GEOM, SECTIONS, SECTION_LABEL, STYLES, THEMES, INKS, INK_COLOURS, DARK_INK, LABEL_INK, DISPLAY_NAMES,
    hexToHsl, hsl, luminance, inkFor, inkColour, secBase, veskoColour, pillColour, hubColour, themeVars,
    P, circlePath, closedD, rand, squeeze, veskoShape, ringShape, pillShape, hitTest,
    esc, displayName, isSmall, bodyGrad, staticDefs, menuMarkup, ringMarkup, animate, CSS,
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
