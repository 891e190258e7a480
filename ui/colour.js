// Colour helpers shared by the drawing scripts: the "#rrggbb" check and the HSL form they shade with.
// Loaded before vesko-draw.js and quor-draw.js.
(function (root) {
  'use strict';

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const isHex = (c) => typeof c === 'string' && /^#[0-9a-fA-F]{6}$/.test(c);

  // "#rrggbb" as { h: 0-360, s: 0-100, l: 0-100 }; anything else is read as `fallback`.
  function hexToHsl(hex, fallback) {
    const c = isHex(hex) ? hex : fallback;
    const r = parseInt(c.slice(1, 3), 16) / 255;
    const g = parseInt(c.slice(3, 5), 16) / 255;
    const b = parseInt(c.slice(5, 7), 16) / 255;
    const max = Math.max(r, g, b);
    const min = Math.min(r, g, b);
    const l = (max + min) / 2;
    const chroma = max - min;
    let h = 0;
    let s = 0;
    if (chroma > 0) {
      s = chroma / (1 - Math.abs(2 * l - 1));
      if (max === r) h = ((g - b) / chroma) % 6;
      else if (max === g) h = (b - r) / chroma + 2;
      else h = (r - g) / chroma + 4;
      h *= 60;
      if (h < 0) h += 360;
    }
    return { h, s: s * 100, l: l * 100 };
  }

  root.QuorlaColour = Object.freeze({ clamp, isHex, hexToHsl });
})(typeof globalThis !== 'undefined' ? globalThis : this);
