// The tool windows' look: the palette from the user's colour and style, the label ink fitted to 4.5:1 (checked
// here against the painted CSS text with an independent contrast oracle), and the look applied to the page.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, loadScripts } = require('./rig');
const { plain } = require('./rig/scripts');

const rig = pageRig();
const kit = () => loadScripts(['colour.js', 'curve.js', 'vesko-draw.js', 'tools/kit/kit.js']).context.QuorlaTool;

// ---- an oracle of our own: CSS hsla() text to sRGB, WCAG 2.x contrast ----------------------------------------

function parseHsla(text) {
  const m = /^hsla\((\d+),(\d+)%,(\d+)%,([\d.]+)\)$/.exec(text);
  assert.ok(m, `not the painted form: ${text}`);
  return m.slice(1).map(Number);
}
function hslRgb([h, s, l]) {
  // The CSS Color 3 algorithm, written independently of the page's.
  const S = s / 100;
  const L = l / 100;
  const q = L < 0.5 ? L * (1 + S) : L + S - L * S;
  const p = 2 * L - q;
  const hue = (t0) => {
    let t = t0;
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return [hue(h / 360 + 1 / 3), hue(h / 360), hue(h / 360 - 1 / 3)];
}
const lum = (rgb) => {
  const [r, g, b] = rgb.map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
const hexRgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);

const gradientStops = (text) => {
  const m = /^linear-gradient\(180deg,(hsla\([^)]*\)) 0%,(hsla\([^)]*\)) 55%,(hsla\([^)]*\)) 100%\)$/.exec(text);
  assert.ok(m, text);
  return m.slice(1, 4);
};

// The worst contrast of the ink over the twelve label heights of a glossy surface painted with these CSS texts
// (its top, middle and bottom colours and its shine).
function worstPainted(stopTexts, ink, shineText) {
  const [top, mid, bottom] = stopTexts.map((t) => hslRgb(parseHsla(t)));
  const shine = [...shineText.matchAll(/rgba\(255,255,255,([\d.]+)\) ([\d.]+)%/g)].map((m) => [Number(m[1]), Number(m[2]) / 100]);
  const alphaAt = (p) => {
    for (let i = 1; i < shine.length; i++) {
      const [a0, p0] = shine[i - 1];
      const [a1, p1] = shine[i];
      if (p <= p1) return a0 + ((a1 - a0) * (p - p0)) / (p1 - p0 || 1);
    }
    return 0;
  };
  const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
  const heights = [0.21, 0.26, 0.31, 0.36, 0.42, 0.48, 0.55, 0.62, 0.69, 0.76, 0.82, 0.87];
  return Math.min(...heights.map((p) => {
    const base = p <= 0.55 ? mix(top, mid, p / 0.55) : mix(mid, bottom, (p - 0.55) / 0.45);
    return ratio(hexRgb(ink), mix(base, [1, 1, 1], alphaAt(p)));
  }));
}

test('the main fill keeps, raises or lowers its lightness until its ink reads at 4.5:1', () => {
  const T = kit();
  const cases = [
    // colour, fitted lightness, ink, worst contrast (rounded)
    ['#ff7a45', 62, '#2a1d18', 4.59],
    ['#ffffff', 65, '#2a1d18', 4.65],
    ['#000000', 28, '#ffffff', 6.54],
  ];
  for (const [colour, l, ink, worst] of cases) {
    const { main } = T.palette(colour, 'glossy');
    assert.equal(Math.round(main.l), l, colour);
    assert.equal(main.ink, ink, colour);
    assert.ok(Math.abs(main.contrast - worst) < 0.01, `${colour}: ${main.contrast}`);
  }
  // The steps stop at the first lightness that passes: grey 64 still fails and is raised once.
  assert.equal(T.fitInk({ h: 0, s: 0, l: 64 }).l, 65);
});

test('what the page paints is what was measured: every label on a fill reads at 4.5:1 or better', () => {
  const T = kit();
  const colours = ['#ff7a45', '#ffffff', '#000000', '#808080', '#00ff00', '#ffff00', '#29b6ff', '#6b4cff', '#ff3b4e',
    '#1d1626', '#f2eee8', '#777777', '#ffcf3a', '#00ffff', '#ff00ff', '#0000ff', '#7f7f00', '#c4501f'];
  for (const colour of colours) {
    for (const style of ['glossy', 'pearl', 'rainbow']) {
      const p = plain(T.palette(colour, style));
      const v = p.vars;
      const main = worstPainted([v['--vesko-light'], v['--vesko'], v['--vesko-dark']], v['--vesko-ink'], v['--shine']);
      assert.ok(main >= 4.5, `${colour} ${style}: main fill ${main.toFixed(3)}`);
      assert.deepEqual(gradientStops(v['--band']), style === 'pearl' ? gradientStops(v['--band']) :
        [v['--vesko-light'], v['--vesko'], v['--vesko-dark']]);
      if (style === 'pearl') {
        const band = worstPainted(gradientStops(v['--band']), v['--band-ink'], v['--band-shine']);
        assert.ok(band >= 4.5, `${colour} pearl band ${band.toFixed(3)}`);
      } else {
        assert.equal(p.vars['--band-ink'], p.vars['--vesko-ink'], 'the band is the main fill');
      }
    }
  }
});

test('bad colours and styles fall back; tint and surface saturations follow the colour within their ranges', () => {
  const T = kit();
  for (const bad of [undefined, null, '', '#fff', 'red', '#12345g', '#1234567']) {
    const p = T.palette(bad, 'neon');
    assert.equal(p.color, '#f2eee8', String(bad));
    assert.equal(p.style, 'glossy');
    assert.equal(p.vars['--accent'], '#f2eee8');
  }
  assert.equal(T.palette('#FF7A45', 'glossy').vars['--accent'], '#ff7a45');
  const sat = (text) => parseHsla(text)[1];
  const red = T.palette('#ff0000', 'glossy').vars;
  assert.deepEqual([sat(red['--tint']), sat(red['--surface-2'])], [60, 40]);
  const grey = T.palette('#808080', 'glossy').vars;
  assert.deepEqual([sat(grey['--tint']), sat(grey['--surface-2'])], [18, 18]);
  // The clamp paints 97.5 and 99.5 as 97.
  assert.equal(parseHsla(red['--tint-top'])[2], 97);
  assert.equal(parseHsla(red['--surface'])[2], 97);
  const rainbow = T.palette('#ff7a45', 'rainbow').vars;
  assert.equal((rainbow['--rainbow'].match(/hsla/g) || []).length, 7);
  assert.equal((rainbow['--rainbow-wash'].match(/hsla/g) || []).length, 5);
  assert.ok(!('--rainbow' in T.palette('#ff7a45', 'pearl').vars));
});

test('the look is painted on the page: pearl after rainbow leaves only vk-pearl and no stripe or wash', async () => {
  const { page } = await rig.open('__rig/kit.html', {
    label: 'tool-1', viewport: { width: 520, height: 420 },
    answers: { tool_init: { id: 1, label: 'Crop', inputs: [], settings: { color: '#29b6ff', style: 'rainbow' } } },
  });
  const look = () => page.evaluate(() => {
    const rootStyle = document.documentElement.style;
    return {
      classes: Array.from(document.body.classList).filter((c) => /^vk-(glossy|pearl|rainbow)$/.test(c)),
      rainbow: rootStyle.getPropertyValue('--rainbow'),
      wash: rootStyle.getPropertyValue('--rainbow-wash'),
      stripe: !QuorlaTool.el.stripe.hidden,
      background: document.body.style.backgroundImage,
      accent: rootStyle.getPropertyValue('--accent'),
      band: getComputedStyle(QuorlaTool.el.bar).color,
    };
  });
  const themes = await page.evaluate(() => {
    window.themes = [];
    QuorlaTool.on('theme', (c) => window.themes.push(c));
    return QuorlaTool.init({}).then(() => window.themes.map((c) => [c.accent, c.style]));
  });
  assert.deepEqual(themes, [['#ff7a45', 'glossy'], ['#29b6ff', 'rainbow']], 'default look first, then the user\'s');
  const before = await look();
  assert.deepEqual(before.classes, ['vk-rainbow']);
  assert.ok(before.rainbow && before.wash && before.stripe && /rainbow-wash/.test(before.background));
  await page.evaluate(() => QuorlaTool.setLook({ style: 'pearl' }));
  const after = await look();
  assert.deepEqual(after.classes, ['vk-pearl']);
  assert.deepEqual([after.rainbow, after.wash, after.stripe, after.background], ['', '', false, '']);
  assert.equal(after.accent, '#29b6ff');
  const colors = plain(await page.evaluate(() => QuorlaTool.colors));
  assert.equal(colors.style, 'pearl');
  assert.equal(colors.veskoInk, '#2a1d18');
});
