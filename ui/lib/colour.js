// Colour helpers shared by the drawing scripts and the tool-page kit: the "#rrggbb" check, the HSL form they
// shade with and the luminance their contrast checks measure. Loaded before curve.js, vesko-draw.js
// and quor-draw.js.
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

  // HSL (degrees, percent, percent) as [r, g, b] in 0..1, by the CSS conversion.
  function hslToRgb(h, s, l) {
    const sat = s / 100;
    const lig = l / 100;
    const a = sat * Math.min(lig, 1 - lig);
    const f = (n) => {
      const k = (n + h / 30) % 12;
      return lig - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    };
    return [f(0), f(8), f(4)];
  }

  // Relative luminance of [r, g, b] in 0..1. WCAG 2.x linearises below 0.04045; older texts (and the menu's
  // ink choice) use 0.03928.
  function luminanceOf(rgb, knee = 0.04045) {
    const lin = (v) => (v <= knee ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
    return 0.2126 * lin(rgb[0]) + 0.7152 * lin(rgb[1]) + 0.0722 * lin(rgb[2]);
  }

  root.QuorlaColour = Object.freeze({ clamp, isHex, hexToHsl, hslToRgb, luminanceOf });
})(typeof globalThis !== 'undefined' ? globalThis : this);
