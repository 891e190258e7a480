// The ring drawing's numbers: hit test, shape bounds, colours and labels, computed in Node.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, plain } = require('./rig/scripts');

const { VeskoDraw: V } = loadScripts(['colour.js', 'curve.js', 'vesko-draw.js']).context;
const TAU = Math.PI * 2;

// Samples every cubic segment of a path made of M, C and Z (what closedD writes).
function curvePoints(d, perSegment = 8) {
  const out = [];
  for (const sub of d.split('M').filter(Boolean)) {
    const [start, ...segs] = sub.replace(/Z$/, '').split('C');
    let p0 = start.split(',').map(Number);
    for (const seg of segs) {
      const [c1, c2, p3] = seg.trim().split(' ').map((xy) => xy.split(',').map(Number));
      for (let i = 0; i <= perSegment; i++) {
        const t = i / perSegment;
        const u = 1 - t;
        out.push([0, 1].map((k) => u * u * u * p0[k] + 3 * u * u * t * c1[k] + 3 * u * t * t * c2[k] + t * t * t * p3[k]));
      }
      p0 = p3;
    }
  }
  return out;
}
const radius = ([x, y]) => Math.hypot(x - 240, y - 240);
const angleOf = (deg) => [240 + 100 * Math.sin((deg * Math.PI) / 180), 240 - 100 * Math.cos((deg * Math.PI) / 180)];

test('hitTest: pills, hub, ring and the edges where the page differs from the native model', () => {
  const cases = [
    // [x, y, n, target, index]
    [192, 30, 5, 'pill', 0], // both ends of a band included, pills tried in order
    [240, 56, 5, 'pill', 1],
    [240, 57, 5, 'vesko', 0],
    [240, 200, 5, 'hub', -1],
    [240, 400, 0, 'none', -1],
    [96, 18, 5, 'pill', 0],
    [191.9, 55.9, 5, 'pill', 0],
    [384, 30, 5, 'pill', 2], // native: not a pill (right edge excluded)
    [95.9, 30, 8, 'vesko', 7], // the band left of the pills is ring
    [384.1, 30, 4, 'vesko', 0],
    [240, 240 + 55.9, 3, 'hub', -1],
    [240, 240 + 56, 4, 'vesko', 2],
    [470, 470, 6, 'vesko', 2], // no outer radius
    [240, 400, -3, 'none', -1],
  ];
  for (const [x, y, n, target, index] of cases) {
    const hit = V.hitTest(x, y, n);
    assert.deepEqual([hit.target, hit.index], [target, index], `(${x}, ${y}) with ${n} items`);
  }
  assert.equal(V.hitTest(300, 40, 3).section, 'actions');
});

test('hitTest: items by angle, boundaries half a step either side of each centre', () => {
  // With 4 items the boundaries lie at 45, 135, 225 and 315 degrees.
  const four = [[44.9, 0], [45.1, 1], [134.9, 1], [135.1, 2], [224.9, 2], [225.1, 3], [270, 3], [314.9, 3], [315.1, 0]];
  for (const [deg, index] of four) assert.equal(V.hitTest(...angleOf(deg), 4).index, index, `${deg} degrees`);
  // With 6, straight right is item 2 and 345 degrees is item 0 again.
  assert.equal(V.hitTest(...angleOf(90), 6).index, 2);
  assert.equal(V.hitTest(...angleOf(345), 6).index, 0);
});

test('every drawn item is hit where it is drawn, and stays inside the ring', () => {
  for (const theme of ['glossy', 'graffiti']) {
    for (let n = 2; n <= 12; n++) {
      for (let i = 0; i < n; i++) {
        for (const t of [0, 0.7, 2.9, 11.3]) {
          const plain = V.veskoShape(i, n, t, { theme });
          const hot = V.veskoShape(i, n, t, { theme, hot: true });
          const label = plain.label;
          assert.equal(V.hitTest(label[0], label[1], n).index, i, `label of ${i}/${n}`);
          for (const p of curvePoints(plain.d)) {
            const r = radius(p);
            assert.ok(r >= 64.5 - 0.06 && r <= 171.5 + 0.06, `${theme} item ${i}/${n} at t ${t}: radius ${r}`);
            // Every outline point lies in the item's own wedge (the gap keeps it off the boundaries).
            if (r > 70) assert.equal(V.hitTest(p[0], p[1], n).index, i, `${theme} item ${i}/${n} point in wedge`);
          }
          for (const p of curvePoints(hot.d)) assert.ok(radius(p) < 172 + 3.5, `hovered ${i}/${n}: ${radius(p)}`);
        }
      }
    }
  }
  for (const theme of ['glossy', 'graffiti']) {
    for (const t of [0, 1.7, 8]) {
      const whole = V.ringShape(t, { theme });
      for (const p of curvePoints(whole.d)) {
        const r = radius(p);
        assert.ok(r >= 64.5 - 0.06 && r <= 171.5 + 0.06, `${theme} whole ring radius ${r}`);
      }
    }
  }
  assert.deepEqual(plain(V.ringShape(0).label), [240, 118]);
});

test('shapes move with time and pop out when hovered', () => {
  const a = V.veskoShape(2, 6, 0);
  assert.notEqual(V.veskoShape(2, 6, 0.5).d, a.d);
  assert.equal(V.veskoShape(2, 6, 0).d, a.d, 'a frame is a pure function of its time');
  const outer = (s) => Math.max(...s.pts.map(radius));
  assert.ok(outer(V.veskoShape(2, 6, 0, { hot: true })) > outer(a) + 2);
  assert.ok(Math.abs(a.am - (2 * TAU) / 6) < 1e-12);
  // The pill outline hugs its 88 x 30 box.
  const pill = V.pillShape(1, 0);
  const xs = pill.pts.map((p) => p[0]);
  const ys = pill.pts.map((p) => p[1]);
  assert.ok(Math.min(...xs) > 196 - 3 && Math.max(...xs) < 284 + 3);
  assert.ok(Math.min(...ys) > 22 - 2 && Math.max(...ys) < 52 + 2);
});

test('colours: conversion, lightness steps, WCAG ink and theme colours', () => {
  const round = (c) => [Math.round(c.h), Math.round(c.s), Math.round(c.l)];
  assert.deepEqual(round(V.hexToHsl('#ff0000')), [0, 100, 50]);
  assert.deepEqual(round(V.hexToHsl('#2A7FFF')), [216, 100, 58]);
  assert.deepEqual(round(V.hexToHsl('#808080')), [0, 0, 50]);
  for (const bad of ['red', '#fff', '#12345g', null, 7]) assert.deepEqual(V.hexToHsl(bad), V.hexToHsl('#f2eee8'));

  assert.equal(V.hsl('#ff0000'), 'hsla(0,100%,50%,1)');
  assert.equal(V.hsl('#ff0000', 60, 0.5), 'hsla(0,100%,97%,0.5)');
  assert.equal(V.hsl('#ff0000', -60), 'hsla(0,100%,3%,1)');

  // Light ink on dark and saturated fills, dark ink on light ones; mid greys sit near the switch.
  const inks = [['#000000', 'light'], ['#ffffff', 'dark'], ['#ff7a1a', 'dark'], ['#6b4cff', 'light'],
    ['#25d158', 'dark'], ['#c2185b', 'light'], ['#f2eee8', 'dark'], ['#7f7f7f', 'light'], ['#808080', 'dark']];
  for (const [c, ink] of inks) assert.equal(V.inkFor(c), ink, c);
  assert.equal(V.inkColour('#ffffff'), '#2a1d18');
  assert.equal(V.inkColour('#000000'), '#fff');

  assert.equal(V.veskoColour({ color: '#AbCdEf' }), '#AbCdEf');
  assert.equal(V.veskoColour({ color: 'nope' }), '#f2eee8');
  assert.equal(V.pillColour({ color: '#ff7a1a' }, 'tools', true), '#ff7a1a');
  assert.equal(V.pillColour({ color: '#ff7a1a' }, 'tools', false), 'hsla(25,40%,93%,1)');
  assert.equal(V.pillColour({ color: '#808080' }, 'tools', false), 'hsla(0,10%,93%,1)');
  assert.equal(V.hubColour({ color: '#ff7a1a' }), 'hsla(25,25%,96%,1)');

  assert.deepEqual({ ...V.themeVars('graffiti', 'white', '#ff7a1a') }, { bg: '#111', fg: '#fff', accent: '#fff',
    accentInk: '#111', line: '#fff', shadow: '4px 5px 0 rgba(0,0,0,.4)' });
  assert.deepEqual({ ...V.themeVars('graffiti', 'purple', '#ff7a1a') }, { bg: '#fff', fg: '#111', accent: '#111',
    accentInk: '#fff', line: '#111', shadow: '4px 5px 0 rgba(0,0,0,.4)' });
  const orange = V.themeVars('glossy', 'black', '#ff7a1a');
  assert.deepEqual([orange.bg, orange.fg, orange.accent, orange.accentInk, orange.line],
    ['hsla(25,25%,96%,1)', '#2a1d18', '#ff7a1a', '#2a1d18', 'transparent']);
  // A near-white colour would make an "on" switch look off: the accent becomes a taupe of its hue.
  const pale = V.themeVars('neon', 'black', '#f2eee8');
  assert.deepEqual([pale.accent, pale.accentInk], ['hsla(36,28%,42%,1)', '#fff']);
});

test('labels: display names, sizes, line splits and escaping', () => {
  const itemText = (labels, i) => {
    const html = V.menuMarkup({ labels }).html;
    const group = html.split('<g class="pg').slice(1)[i];
    return group.slice(group.indexOf('<text'), group.indexOf('</text>') + 7);
  };
  const rb = itemText(['PDF', 'Remove background'], 1);
  assert.match(rb, /class="lb sm"/);
  assert.deepEqual([...rb.matchAll(/<tspan[^>]*>([^<]*)</g)].map((m) => m[1]), ['Remove', 'BG']);
  assert.match(itemText(['PDF', 'PNG'], 0), /class="lb lg"[^>]*>PDF</);
  const nine = ['WEBP', 'PNG', 'JPG', 'GIF', 'BMP', 'TIFF', 'ICO', 'AVIF', 'HEIC'];
  assert.match(itemText(nine, 0), /class="lb md"[^>]*>WEBP</);
  assert.match(itemText(['Compress', 'PNG'], 0), /class="lb sm"[^>]*>Compress</, 'longer than 7 is small, on one line');
  assert.equal(V.esc(`<a href="x">Tom & Jerry's</a>`), '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;');
  const hostile = V.menuMarkup({ labels: ['<img src=x onerror=alert(1)>', 'B'] }).html;
  assert.ok(!hostile.includes('<img'), 'labels never become markup');
  assert.equal(V.menuMarkup({ labels: ['Remove background'] }).veskos[0].label, 'Remove background');
});

test('menuMarkup: options normalised, items and the one- and no-item rings', () => {
  const m = V.menuMarkup({ color: 'bogus', theme: 'neon', ink: 'purple', section: 'other', labels: ['A', 'B', 'C'] });
  assert.deepEqual([m.theme, m.ink, m.section, m.cls], ['glossy', 'black', 'convert', 'pm th-glossy ink-black']);
  assert.deepEqual({ ...m.st }, { color: '#f2eee8', style: 'glossy', theme: 'glossy', ink: 'black' });
  assert.deepEqual(plain(m.veskos.map((v) => v.colour)), ['#f2eee8', '#f2eee8', '#f2eee8']);
  assert.ok(!/ff7a1a/.test(m.html));

  const one = V.menuMarkup({ prefix: 's', labels: ['PNG'], color: '#ff7a1a', section: 'tools' });
  assert.deepEqual(plain(one.veskos.map((v) => [v.am, v.label])), [[0, 'PNG']]);
  assert.match(one.html, /<g class="pg full" data-i="0"/);
  assert.match(one.html, /id="spb0"/);
  assert.match(one.html, /<g class="pill cur" data-k="1"/);
  const none = V.menuMarkup({ labels: [] });
  assert.deepEqual(plain(none.veskos), []);
  assert.match(none.html, /class="pg empty"/);
  assert.match(none.html, /Nothing here for<\/tspan><tspan[^>]*>this file yet/);

  const g = V.menuMarkup({ theme: 'graffiti', labels: ['A', 'B'] });
  assert.match(g.html, /<g class="halo">/);
  assert.match(g.html, /data-s="k1"/);
  assert.ok(!/<g class="halo">/.test(V.menuMarkup({ labels: ['A', 'B'] }).html));
  const r = V.ringMarkup({ theme: 'glossy', labels: ['A', 'B'] });
  assert.equal(r.halo, '');
  assert.deepEqual(Object.keys(r).sort(), ['halo', 'pills', 'ring', 'shadow', 'veskos']);
});
