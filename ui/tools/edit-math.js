// The photo edit maths (QuorlaEditMath), twice: plain per-pixel code for the processor and a WebGL2 fragment
// shader for the live preview. The native Edit tool applies the same steps, constants and order at full size;
// edit-math.md states them for all three. Works as a page global, in a worker (importScripts) and as a module.
(function (root) {
  'use strict';

  // key, label, min, max, slider step, unit, decimals, divisor to working units, section.
  const RANGES = Object.freeze([
    ['exposure', 'Exposure', -5, 5, 0.01, ' EV', 2, 1, 'Light'],
    ['brightness', 'Brightness', -100, 100, 1, '', 0, 100, 'Light'],
    ['contrast', 'Contrast', -100, 100, 1, '', 0, 100, 'Light'],
    ['highlights', 'Highlights', -100, 100, 1, '', 0, 100, 'Light'],
    ['shadows', 'Shadows', -100, 100, 1, '', 0, 100, 'Light'],
    ['whites', 'Whites', -100, 100, 1, '', 0, 100, 'Light'],
    ['blacks', 'Blacks', -100, 100, 1, '', 0, 100, 'Light'],
    ['gamma', 'Gamma', -100, 100, 1, '', 0, 100, 'Light'],
    ['temperature', 'Temperature', -100, 100, 1, '', 0, 100, 'Colour'],
    ['tint', 'Tint', -100, 100, 1, '', 0, 100, 'Colour'],
    ['saturation', 'Saturation', -100, 100, 1, '', 0, 100, 'Colour'],
    ['vibrance', 'Vibrance', -100, 100, 1, '', 0, 100, 'Colour'],
    ['hue', 'Hue', -180, 180, 1, '\u00b0', 0, 1, 'Colour'],
    ['clarity', 'Clarity', -100, 100, 1, '', 0, 100, 'Detail'],
    ['dehaze', 'Dehaze', -100, 100, 1, '', 0, 100, 'Detail'],
    ['sharpen', 'Sharpen', 0, 100, 1, '', 0, 100, 'Detail'],
    ['noise', 'Noise reduction', 0, 100, 1, '', 0, 100, 'Detail'],
    ['grain', 'Grain', 0, 100, 1, '', 0, 100, 'Detail'],
    ['vignette', 'Vignette', -100, 100, 1, '', 0, 100, 'Effects'],
  ].map(([key, label, min, max, step, unit, decimals, divisor, section]) =>
    Object.freeze({ key, label, min, max, step, unit, decimals, divisor, section })));

  // Short working names, in the order of RANGES.
  const SHORT = ['ev', 'br', 'ct', 'hl', 'sh', 'wh', 'bl', 'gm', 'temp', 'tint', 'sat', 'vib', 'hue', 'cla', 'dhz', 'shp',
    'nr', 'grn', 'vig'];

  const W = [0.2126, 0.7152, 0.0722];
  const LE = 1 / 1024;
  const MID = -2.4739311883324122;
  const PIV = 0.46135612950044164;

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const eotf = (v) => (v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
  const oetf = (l) => (l <= 0.0031308 ? 12.92 * l : 1.055 * Math.pow(l, 1 / 2.4) - 0.055);
  const unitStep = (t0) => {
    const t = clamp(t0, 0, 1);
    return (3 - 2 * t) * t * t;
  };
  const smoothstep = (a, b, x) => unitStep((x - a) / (b - a));
  const lerp = (p, q, w) => (q - p) * w + p;
  const lum = (r, g, b) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

  // Clamped working values and the derived values of one set of params.
  function normalize(params) {
    const p = params && typeof params === 'object' ? params : {};
    const n = {};
    RANGES.forEach((r, i) => {
      const v = Number(p[r.key]);
      n[SHORT[i]] = Number.isFinite(v) && typeof p[r.key] === 'number' ? clamp(v, r.min, r.max) / r.divisor : 0;
    });
    n.e = Math.pow(2, n.ev);
    const gR = Math.pow(2, 0.3 * n.temp);
    const gG = Math.pow(2, -0.3 * n.tint);
    const gB = Math.pow(2, -0.3 * n.temp);
    const k = 0.2126 * gR + 0.7152 * gG + 0.0722 * gB;
    n.gain = [gR / k, gG / k, gB / k];
    const a = (Math.PI * n.hue) / 180;
    const cs = Math.cos(a);
    const sn = Math.sin(a);
    // Row-major.
    n.hm = [
      0.213 + 0.787 * cs - 0.213 * sn, 0.715 - 0.715 * cs - 0.715 * sn, 0.072 - 0.072 * cs + 0.928 * sn,
      0.213 - 0.213 * cs + 0.143 * sn, 0.715 + 0.285 * cs + 0.140 * sn, 0.072 - 0.072 * cs - 0.283 * sn,
      0.213 - 0.213 * cs - 0.787 * sn, 0.715 - 0.715 * cs + 0.715 * sn, 0.072 + 0.928 * cs + 0.072 * sn,
    ];
    n.zero = SHORT.every((s) => n[s] === 0);
    return n;
  }

  // ---- base planes ----------------------------------------------------------------------------------------

  function gridFor(r, w, h) {
    const g = Math.max(1, Math.floor(r / 8));
    return { g, gw: Math.ceil(w / g), gh: Math.ceil(h / g), rg: Math.max(1, Math.round(r / g)) };
  }

  // The mean over a (2 rg + 1) square of cells clipped at the edges: rows first, then columns.
  function boxMean(values, gw, gh, rg) {
    const across = new Float64Array(values.length);
    const prefix = new Float64Array(Math.max(gw, gh) + 1);
    const window = (n, get, put) => {
      prefix[0] = 0;
      for (let i = 0; i < n; i++) prefix[i + 1] = prefix[i] + get(i);
      for (let i = 0; i < n; i++) {
        const lo = Math.max(0, i - rg);
        const hi = Math.min(n - 1, i + rg);
        put(i, (prefix[hi + 1] - prefix[lo]) / (hi - lo + 1));
      }
    };
    for (let r = 0; r < gh; r++) window(gw, (i) => values[r * gw + i], (i, v) => { across[r * gw + i] = v; });
    const out = new Float64Array(values.length);
    for (let c = 0; c < gw; c++) window(gh, (j) => across[j * gw + c], (j, v) => { out[j * gw + c] = v; });
    return out;
  }

  function cellMeans(plane, w, h, G) {
    const n = G.gw * G.gh;
    const sum = new Float64Array(n);
    const sq = new Float64Array(n);
    const count = new Float64Array(n);
    for (let y = 0; y < h; y++) {
      const row = Math.floor(y / G.g) * G.gw;
      for (let x = 0; x < w; x++) {
        const c = row + Math.floor(x / G.g);
        const v = plane[y * w + x];
        sum[c] += v;
        sq[c] += v * v;
        count[c] += 1;
      }
    }
    for (let i = 0; i < n; i++) {
      sum[i] /= count[i];
      sq[i] /= count[i];
    }
    return { mean: sum, meanSq: sq };
  }

  // Edge-aware smoothing of a plane into `out` (every 4th float from `offset`); answers the cell means' box mean.
  function smooth(plane, w, h, r, eps, out, offset) {
    const G = gridFor(r, w, h);
    const { mean, meanSq } = cellMeans(plane, w, h, G);
    const m = boxMean(mean, G.gw, G.gh, G.rg);
    const m2 = boxMean(meanSq, G.gw, G.gh, G.rg);
    const a = new Float64Array(m.length);
    const b = new Float64Array(m.length);
    for (let i = 0; i < m.length; i++) {
      const v = Math.max(m2[i] - m[i] * m[i], 0);
      a[i] = v / (v + eps);
      b[i] = m[i] - a[i] * m[i];
    }
    const A = boxMean(a, G.gw, G.gh, G.rg);
    const B = boxMean(b, G.gw, G.gh, G.rg);
    for (let y = 0; y < h; y++) {
      const v = (y + 0.5) / G.g - 0.5;
      const j0 = Math.floor(v);
      const wy = v - j0;
      const r0 = clamp(j0, 0, G.gh - 1) * G.gw;
      const r1 = clamp(j0 + 1, 0, G.gh - 1) * G.gw;
      for (let x = 0; x < w; x++) {
        const u = (x + 0.5) / G.g - 0.5;
        const i0 = Math.floor(u);
        const wx = u - i0;
        const c0 = clamp(i0, 0, G.gw - 1);
        const c1 = clamp(i0 + 1, 0, G.gw - 1);
        const bil = (P) => lerp(lerp(P[r0 + c0], P[r0 + c1], wx), lerp(P[r1 + c0], P[r1 + c1], wx), wy);
        out[(y * w + x) * 4 + offset] = bil(A) * plane[y * w + x] + bil(B);
      }
    }
    return m;
  }

  // Linear channels of pixel i: [r, g, b].
  function reader(src, ch, max) {
    const table = max === 255 ? Float64Array.from({ length: 256 }, (_, v) => eotf(v / 255)) : null;
    const lin = table ? (v) => table[v] : (v) => eotf(v / max);
    const grey = ch <= 2;
    return (i, out) => {
      const o = i * ch;
      if (grey) {
        const v = lin(src[o]);
        out[0] = v;
        out[1] = v;
        out[2] = v;
      } else {
        out[0] = lin(src[o]);
        out[1] = lin(src[o + 1]);
        out[2] = lin(src[o + 2]);
      }
      return out;
    };
  }

  function computeBases(src, w, h, ch, max, scale) {
    const n = w * h;
    const long = Math.max(w, h);
    const read = reader(src, ch, max);
    const l = new Float64Array(n);
    const p0 = new Float64Array(n);
    const dark = new Float64Array(n);
    const c = [0, 0, 0];
    for (let i = 0; i < n; i++) {
      read(i, c);
      const Y = lum(c[0], c[1], c[2]);
      l[i] = Math.log2(Y + LE);
      p0[i] = oetf(Y);
      dark[i] = Math.min(c[0], c[1], c[2]);
    }
    const base = new Float32Array(n * 4);
    smooth(l, w, h, 0.03 * long, 0.25, base, 0);
    smooth(l, w, h, 0.008 * long, 1.0, base, 1);
    const hazeMeans = smooth(dark, w, h, 0.02 * long, 0.01, base, 3);
    let air = 0.05;
    for (const v of hazeMeans) if (v > air) air = v;
    blurInto(p0, w, h, 1.0 * (Number(scale) > 0 ? scale : 1), base, 2);
    return { base, air };
  }

  function blurInto(p0, w, h, sigma, out, offset) {
    if (!(sigma >= 0.25)) {
      for (let i = 0; i < w * h; i++) out[i * 4 + offset] = p0[i];
      return;
    }
    const r = Math.ceil(3 * sigma);
    const k = [];
    let total = 0;
    for (let i = -r; i <= r; i++) {
      const v = Math.exp(-(i * i) / (sigma * 2 * sigma));
      k.push(v);
      total += v;
    }
    for (let i = 0; i < k.length; i++) k[i] /= total;
    const across = new Float64Array(w * h);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        let s = 0;
        for (let i = -r; i <= r; i++) s += k[i + r] * p0[y * w + clamp(x + i, 0, w - 1)];
        across[y * w + x] = s;
      }
    }
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        let s = 0;
        for (let i = -r; i <= r; i++) s += k[i + r] * across[clamp(y + i, 0, h - 1) * w + x];
        out[(y * w + x) * 4 + offset] = s;
      }
    }
  }

  // The cheap planes the preview shows until the exact ones arrive: no smoothing.
  function quickBases(src, w, h, ch, max) {
    const n = w * h;
    const read = reader(src, ch, max);
    const base = new Float32Array(n * 4);
    const c = [0, 0, 0];
    let air = 0.05;
    for (let i = 0; i < n; i++) {
      read(i, c);
      const Y = lum(c[0], c[1], c[2]);
      const t = Math.log2(Y + LE);
      const d = Math.min(c[0], c[1], c[2]);
      base[i * 4] = t;
      base[i * 4 + 1] = t;
      base[i * 4 + 2] = oetf(Y);
      base[i * 4 + 3] = d;
      if (d > air) air = d;
    }
    return { base, air };
  }

  // ---- one pixel ------------------------------------------------------------------------------------------

  function hash(i, j) {
    let x = (Math.imul(i, 73856093) ^ Math.imul(j, 19349663)) >>> 0;
    x = (x ^ (x >>> 16)) >>> 0;
    x = Math.imul(x, 0x7feb352d) >>> 0;
    x = (x ^ (x >>> 15)) >>> 0;
    x = Math.imul(x, 0x846ca68b) >>> 0;
    x = (x ^ (x >>> 16)) >>> 0;
    return (x / 4294967295) * 2 - 1;
  }

  function valueNoise(u, v) {
    const i = Math.floor(u);
    const j = Math.floor(v);
    const su = unitStep(u - i);
    const sv = unitStep(v - j);
    return lerp(lerp(hash(i, j), hash(i + 1, j), su), lerp(hash(i, j + 1), hash(i + 1, j + 1), su), sv);
  }

  function scaleTo(c, Y, Yt) {
    const k = Yt / Math.max(Y, 0.00001);
    const add = Yt - Y * k;
    c[0] = c[0] * k + add;
    c[1] = c[1] * k + add;
    c[2] = c[2] * k + add;
  }

  // One pixel: rgb (sRGB 0..1), its bases [T, C, D, H], air, position (x, y) in a w x h picture, scale.
  // n is normalize(params) (or the params themselves). Answers sRGB 0..1, clamped.
  function pixel(n0, rgb, bases, air, x, y, w, h, scale) {
    const n = n0 && n0.gain ? n0 : normalize(n0);
    if (n.zero) return [clamp(rgb[0], 0, 1), clamp(rgb[1], 0, 1), clamp(rgb[2], 0, 1)];
    return pixelLinear(n, [eotf(rgb[0]), eotf(rgb[1]), eotf(rgb[2])], bases[0], bases[1], bases[2], bases[3], air, x, y, w, h,
      scale);
  }

  function pixelLinear(n, c, T, C, D, H, air, x, y, w, h, scale) {
    const lum0 = lum(c[0], c[1], c[2]);
    if (n.temp !== 0 || n.tint !== 0) {
      c[0] *= n.gain[0];
      c[1] *= n.gain[1];
      c[2] *= n.gain[2];
    }
    if (n.ev !== 0) {
      c[0] *= n.e;
      c[1] *= n.e;
      c[2] *= n.e;
    }
    if (n.dhz !== 0) {
      const A = air * n.e;
      if (n.dhz > 0) {
        const t = Math.max(1 - 0.95 * n.dhz * Math.min((H * n.e) / A, 1), 0.1);
        for (let i = 0; i < 3; i++) c[i] = Math.max((c[i] - A) / t + A, c[i] * (1 - 0.5 * n.dhz));
      } else {
        for (let i = 0; i < 3; i++) c[i] += (A - c[i]) * 0.6 * -n.dhz;
      }
    }
    if (n.hl !== 0 || n.sh !== 0 || n.cla !== 0) {
      const Y = lum(c[0], c[1], c[2]);
      const L = Math.log2(Math.max(Y, 0) + LE);
      const xb = T + n.ev - MID;
      let d = 0;
      if (n.hl !== 0) d += n.hl * 1.5 * smoothstep(-0.5, 2.5, xb);
      if (n.sh !== 0) d += n.sh * 1.8 * (1 - smoothstep(-5, 0, xb));
      if (n.cla !== 0) {
        const q = (L - MID) / 3.5;
        d += n.cla * 0.7 * (L - (C + n.ev)) * Math.max(1 - q * q, 0);
      }
      scaleTo(c, Y, Math.max(Math.pow(2, L + d) - LE, 0));
    }
    if (n.wh !== 0 || n.bl !== 0 || n.ct !== 0 || n.br !== 0 || n.gm !== 0) {
      const Y = lum(c[0], c[1], c[2]);
      let v = oetf(Math.max(Y, 0));
      if (n.wh !== 0) {
        const m = Math.min(v, 1.5);
        v *= 1 + 0.25 * n.wh * m * m;
      }
      if (n.bl !== 0) {
        const m = 1 - Math.min(v, 1);
        v = Math.max(v + 0.1 * n.bl * m * m * m * m, 0);
      }
      if (n.ct > 0) {
        const vv = Math.min(v, 1);
        let S;
        if (vv < PIV) {
          const k = vv / PIV;
          S = PIV * k * k;
        } else {
          const k = (1 - vv) / (1 - PIV);
          S = 1 - (1 - PIV) * k * k;
        }
        S += Math.max(v - 1, 0);
        v += (S - v) * n.ct;
      } else if (n.ct < 0) {
        v = PIV + (v - PIV) * (1 + 0.45 * n.ct);
      }
      if (n.br !== 0) {
        const vv = clamp(v, 0, 1);
        v += n.br * vv * (1 - vv);
      }
      if (n.gm !== 0 && v > 0) v = Math.pow(v, Math.pow(2, -0.6 * n.gm));
      scaleTo(c, Y, eotf(Math.max(v, 0)));
    }
    let e = [oetf(Math.max(c[0], 0)), oetf(Math.max(c[1], 0)), oetf(Math.max(c[2], 0))];
    if (n.hue !== 0) {
      const m = n.hm;
      e = [m[0] * e[0] + m[1] * e[1] + m[2] * e[2], m[3] * e[0] + m[4] * e[1] + m[5] * e[2], m[6] * e[0] + m[7] * e[1] + m[8] * e[2]];
    }
    if (n.sat !== 0 || n.vib !== 0) {
      const Yl = lum(e[0], e[1], e[2]);
      const mx = Math.max(e[0], e[1], e[2]);
      const mn = Math.min(e[0], e[1], e[2]);
      const dd = mx - mn;
      const sv = mx > 0.000001 ? dd / mx : 0;
      let f = 1 + n.sat;
      if (n.vib > 0) {
        let hue = 0;
        if (dd > 0) {
          if (e[0] === mx) hue = (60 * (e[1] - e[2])) / dd;
          else if (e[1] === mx) hue = 60 * ((e[2] - e[0]) / dd + 2);
          else hue = 60 * ((e[0] - e[1]) / dd + 4);
          if (hue < 0) hue += 360;
        }
        const dh = (((hue - 25 + 540) % 360) - 180) / 18;
        const skin = Math.exp(-(dh * dh));
        f *= 1 + n.vib * (1 - sv) * (1 - sv) * (1 - 0.75 * skin);
      } else if (n.vib < 0) {
        f *= 1 + n.vib * (1 - 0.5 * sv);
      }
      for (let i = 0; i < 3; i++) e[i] = Yl + (e[i] - Yl) * f;
    }
    if (n.shp !== 0 || n.nr !== 0) {
      const d = oetf(lum0) - D;
      const d2 = d * d;
      let k = 0;
      if (n.shp !== 0) k = (2 * n.shp * d2) / (d2 + 0.0004);
      if (n.nr !== 0) {
        const s = 0.004 + 0.03 * n.nr;
        k -= (n.nr * s * s) / (d2 + s * s);
      }
      for (let i = 0; i < 3; i++) e[i] += d * k;
    }
    if (n.grn !== 0) {
      const gs = Math.max(1.5, Math.max(w, h) / scale / 2500);
      const nz = valueNoise(x / scale / gs, y / scale / gs);
      const Yl = clamp(lum(e[0], e[1], e[2]), 0, 1);
      const add = (3 * Yl * (1 - Yl) + 0.25) * n.grn * 0.12 * nz;
      for (let i = 0; i < 3; i++) e[i] += add;
    }
    if (n.vig !== 0) {
      const nx = ((x + 0.5) / w) * 2 - 1;
      const ny = ((y + 0.5) / h) * 2 - 1;
      const f = 0.85 * n.vig * smoothstep(0.3, 1.0, Math.sqrt((nx * nx + ny * ny) / 2));
      for (let i = 0; i < 3; i++) e[i] = n.vig < 0 ? e[i] * (1 + f) : e[i] + (1 - e[i]) * f;
    }
    return [clamp(e[0], 0, 1), clamp(e[1], 0, 1), clamp(e[2], 0, 1)];
  }

  // A whole picture: 3 channels out, or 4 (alpha copied) for 2- or 4-channel sources; same sample type.
  function apply(src, w, h, ch, max, params, scale, bases) {
    const n = normalize(params);
    const outCh = ch === 2 || ch === 4 ? 4 : 3;
    const count = w * h;
    const out = new src.constructor(count * outCh);
    const sc = Number(scale) > 0 ? scale : 1;
    const grey = ch <= 2;
    if (n.zero) {
      for (let i = 0; i < count; i++) {
        for (let c = 0; c < 3; c++) out[i * outCh + c] = src[i * ch + (grey ? 0 : c)];
        if (outCh === 4) out[i * outCh + 3] = src[i * ch + ch - 1];
      }
      return out;
    }
    const B = bases && bases.base ? bases : computeBases(src, w, h, ch, max, sc);
    const read = reader(src, ch, max);
    const base = B.base;
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const i = y * w + x;
        const c = read(i, [0, 0, 0]);
        const e = pixelLinear(n, c, base[i * 4], base[i * 4 + 1], base[i * 4 + 2], base[i * 4 + 3], B.air, x, y, w, h, sc);
        for (let k = 0; k < 3; k++) out[i * outCh + k] = Math.floor(e[k] * max + 0.5);
        if (outCh === 4) out[i * outCh + 3] = src[i * ch + ch - 1];
      }
    }
    return out;
  }

  // ---- the shader -----------------------------------------------------------------------------------------

  function uniforms(params, w, h, scale, air) {
    const n = normalize(params);
    const m = n.hm;
    return {
      u_size: [w, h], u_scale: Number(scale) > 0 ? scale : 1, u_air: air, u_ev: n.ev, u_e: n.e, u_br: n.br, u_ct: n.ct,
      u_hl: n.hl, u_sh: n.sh, u_wh: n.wh, u_bl: n.bl, u_gm: n.gm, u_temp: n.temp, u_tint: n.tint, u_sat: n.sat,
      u_vib: n.vib, u_hue: n.hue, u_cla: n.cla, u_dhz: n.dhz, u_shp: n.shp, u_nr: n.nr, u_grn: n.grn, u_vig: n.vig,
      u_gain: n.gain.slice(),
      // Column-major for uniformMatrix3fv.
      u_hm: [m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]],
    };
  }

  const VERTEX_SHADER = `#version 300 es
layout(location = 0) in vec2 a_pos;
void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }
`;

  const FRAGMENT_SHADER = `#version 300 es
precision highp float;
precision highp int;
uniform sampler2D u_img;
uniform sampler2D u_base;
uniform vec2 u_size;
uniform float u_scale, u_air, u_ev, u_e, u_br, u_ct, u_hl, u_sh, u_wh, u_bl, u_gm, u_temp, u_tint, u_sat, u_vib,
  u_hue, u_cla, u_dhz, u_shp, u_nr, u_grn, u_vig;
uniform vec3 u_gain;
uniform mat3 u_hm;
out vec4 outColor;
const vec3 W = vec3(0.2126, 0.7152, 0.0722);
const float LE = 1.0 / 1024.0;
const float MID = -2.4739311883324122;
const float PIV = ${PIV.toFixed(16)};
float eotf(float v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }
float oetf(float l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * pow(max(l, 0.0), 1.0 / 2.4) - 0.055; }
float sstep(float a, float b, float x) { float t = clamp((x - a) / (b - a), 0.0, 1.0); return t * t * (3.0 - 2.0 * t); }
vec3 scaleTo(vec3 c, float Y, float Yt) { float k = Yt / max(Y, 0.00001); return c * k + (Yt - Y * k); }
float hash(int i, int j) {
  uint x = (uint(i) * 73856093u) ^ (uint(j) * 19349663u);
  x ^= x >> 16u; x *= 0x7feb352du; x ^= x >> 15u; x *= 0x846ca68bu; x ^= x >> 16u;
  return float(x) / 4294967295.0 * 2.0 - 1.0;
}
float noise(vec2 p) {
  vec2 f = floor(p); vec2 t = p - f; vec2 s = t * t * (3.0 - 2.0 * t);
  int i = int(f.x); int j = int(f.y);
  return mix(mix(hash(i, j), hash(i + 1, j), s.x), mix(hash(i, j + 1), hash(i + 1, j + 1), s.x), s.y);
}
void main() {
  int px = int(gl_FragCoord.x);
  int py = int(u_size.y) - 1 - int(gl_FragCoord.y);
  vec4 src = texelFetch(u_img, ivec2(px, py), 0);
  vec4 B = texelFetch(u_base, ivec2(px, py), 0);
  float x = float(px); float y = float(py);
  vec3 c = vec3(eotf(src.r), eotf(src.g), eotf(src.b));
  float lum0 = dot(W, c);
  if (u_temp != 0.0 || u_tint != 0.0) c *= u_gain;
  if (u_ev != 0.0) c *= u_e;
  if (u_dhz != 0.0) {
    float A = u_air * u_e;
    if (u_dhz > 0.0) {
      float t = max(1.0 - 0.95 * u_dhz * min(B.w * u_e / A, 1.0), 0.1);
      c = max((c - A) / t + A, c * (1.0 - 0.5 * u_dhz));
    } else {
      c += (A - c) * 0.6 * -u_dhz;
    }
  }
  if (u_hl != 0.0 || u_sh != 0.0 || u_cla != 0.0) {
    float Y = dot(W, c);
    float L = log2(max(Y, 0.0) + LE);
    float xb = B.x + u_ev - MID;
    float d = 0.0;
    if (u_hl != 0.0) d += u_hl * 1.5 * sstep(-0.5, 2.5, xb);
    if (u_sh != 0.0) d += u_sh * 1.8 * (1.0 - sstep(-5.0, 0.0, xb));
    if (u_cla != 0.0) { float q = (L - MID) / 3.5; d += u_cla * 0.7 * (L - (B.y + u_ev)) * max(1.0 - q * q, 0.0); }
    c = scaleTo(c, Y, max(exp2(L + d) - LE, 0.0));
  }
  if (u_wh != 0.0 || u_bl != 0.0 || u_ct != 0.0 || u_br != 0.0 || u_gm != 0.0) {
    float Y = dot(W, c);
    float v = oetf(max(Y, 0.0));
    if (u_wh != 0.0) { float m = min(v, 1.5); v *= 1.0 + 0.25 * u_wh * m * m; }
    if (u_bl != 0.0) { float m = 1.0 - min(v, 1.0); v = max(v + 0.1 * u_bl * m * m * m * m, 0.0); }
    if (u_ct > 0.0) {
      float vv = min(v, 1.0);
      float S;
      if (vv < PIV) { float k = vv / PIV; S = PIV * k * k; } else { float k = (1.0 - vv) / (1.0 - PIV); S = 1.0 - (1.0 - PIV) * k * k; }
      S += max(v - 1.0, 0.0);
      v += (S - v) * u_ct;
    } else if (u_ct < 0.0) {
      v = PIV + (v - PIV) * (1.0 + 0.45 * u_ct);
    }
    if (u_br != 0.0) { float vv = clamp(v, 0.0, 1.0); v += u_br * vv * (1.0 - vv); }
    if (u_gm != 0.0 && v > 0.0) v = pow(v, exp2(-0.6 * u_gm));
    c = scaleTo(c, Y, eotf(max(v, 0.0)));
  }
  vec3 e = vec3(oetf(max(c.r, 0.0)), oetf(max(c.g, 0.0)), oetf(max(c.b, 0.0)));
  if (u_hue != 0.0) e = u_hm * e;
  if (u_sat != 0.0 || u_vib != 0.0) {
    float Yl = dot(W, e);
    float mx = max(e.r, max(e.g, e.b));
    float mn = min(e.r, min(e.g, e.b));
    float dd = mx - mn;
    float sv = mx > 0.000001 ? dd / mx : 0.0;
    float f = 1.0 + u_sat;
    if (u_vib > 0.0) {
      float hue = 0.0;
      if (dd > 0.0) {
        if (e.r == mx) hue = 60.0 * (e.g - e.b) / dd;
        else if (e.g == mx) hue = 60.0 * ((e.b - e.r) / dd + 2.0);
        else hue = 60.0 * ((e.r - e.g) / dd + 4.0);
        if (hue < 0.0) hue += 360.0;
      }
      float dh = (mod(hue - 25.0 + 540.0, 360.0) - 180.0) / 18.0;
      float skin = exp(-(dh * dh));
      f *= 1.0 + u_vib * (1.0 - sv) * (1.0 - sv) * (1.0 - 0.75 * skin);
    } else if (u_vib < 0.0) {
      f *= 1.0 + u_vib * (1.0 - 0.5 * sv);
    }
    e = Yl + (e - Yl) * f;
  }
  if (u_shp != 0.0 || u_nr != 0.0) {
    float d = oetf(lum0) - B.z;
    float d2 = d * d;
    float k = 0.0;
    if (u_shp != 0.0) k = 2.0 * u_shp * d2 / (d2 + 0.0004);
    if (u_nr != 0.0) { float s = 0.004 + 0.03 * u_nr; k -= u_nr * s * s / (d2 + s * s); }
    e += d * k;
  }
  if (u_grn != 0.0) {
    float gs = max(1.5, max(u_size.x, u_size.y) / u_scale / 2500.0);
    float n = noise(vec2(x, y) / u_scale / gs);
    float Yl = clamp(dot(W, e), 0.0, 1.0);
    e += (3.0 * Yl * (1.0 - Yl) + 0.25) * u_grn * 0.12 * n;
  }
  if (u_vig != 0.0) {
    vec2 nv = (vec2(x, y) + 0.5) / u_size * 2.0 - 1.0;
    float f = 0.85 * u_vig * sstep(0.3, 1.0, sqrt(dot(nv, nv) / 2.0));
    e = u_vig < 0.0 ? e * (1.0 + f) : e + (1.0 - e) * f;
  }
  outColor = vec4(clamp(e, 0.0, 1.0), src.a);
}
`;

  const api = Object.freeze({ RANGES, KEYS: Object.freeze(RANGES.map((r) => r.key)), W, LE, MID, PIV, normalize,
    computeBases, quickBases, apply, pixel, uniforms, VERTEX_SHADER, FRAGMENT_SHADER, eotf, oetf, hash });
  if (typeof module === 'object' && module.exports) module.exports = api;
  root.QuorlaEditMath = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
