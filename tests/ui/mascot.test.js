// The mascot's tables and unlock rules, computed in Node: normalised counters, unlock sets, monsters,
// colours and the still thumbnail's layers.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, plain } = require('./rig/scripts');

const loaded = loadScripts(['colour.js', 'curve.js', 'quor-draw.js']);
const Q = loaded.context.QuorlaQuor;
const zeroKinds = Object.fromEntries(['image', 'svg', 'audio', 'video', 'gif', 'pdf', 'doc', 'slides', 'sheet',
  'subtitle', 'archive', 'other'].map((k) => [k, 0]));
const counters = (fields) => ({ converted: 0, convert: 0, tools: 0, actions: 0, kinds: { ...zeroKinds }, tester: false,
  ...fields });
const ids = (sets) => plain(sets.map((s) => s.id));

test('normStats reads anything; a number is a count of conversions, an object keeps only what it says', () => {
  const cases = [
    [7, counters({ converted: 7, convert: 7 })],
    [{ converted: 'x', tester: 'yes' }, counters({})],
    // Unlike the native normalisation: no fallback of convert to converted, decimals and number texts count.
    [{ converted: 7 }, counters({ converted: 7 })],
    [{ converted: 2.5, convert: '3', tools: -4, actions: '' }, counters({ converted: 2.5, convert: 3 })],
    [{ kinds: { image: 4, raw: 9, pdf: 'x' }, tester: true }, counters({ kinds: { ...zeroKinds, image: 4 }, tester: true })],
    [{ kinds: [1, 2], tester: 1 }, counters({})],
    [null, counters({})],
    ['12', counters({})],
    [NaN, counters({})],
    [-3, counters({})],
  ];
  for (const [input, want] of cases) assert.deepEqual(plain(Q.normStats(input)), want, JSON.stringify(input));
});

test('unlock sets open by their rules', () => {
  const open = (c) => ids(Q.UNLOCK_SETS.filter((s) => Q.setUnlocked(s, c)));
  assert.deepEqual(open(0), ['starter']);
  assert.deepEqual(open({ convert: 1, converted: 1 }), ['starter', 'first-convert']);
  assert.deepEqual(open({ tools: 1, converted: 1 }), ['starter', 'first-tool']);
  assert.deepEqual(open({ actions: 3 }), ['starter', 'first-action']);
  assert.deepEqual(open(35), ['starter', 'first-convert', 'files-5', 'files-10', 'files-15', 'files-20', 'files-35']);
  assert.deepEqual(open({ converted: 199, tester: true }).slice(-3), ['files-50', 'files-100', 'tester']);
  assert.equal(Q.setUnlocked('files-200', 200), true);
  assert.equal(Q.setUnlocked('no-such-set', 1000), false);

  const kinds = (k) => ({ converted: 4, convert: 4, kinds: k });
  assert.equal(Q.setUnlocked('all-kinds', kinds({ svg: 1, gif: 1, audio: 1, pdf: 1 })), true);
  assert.equal(Q.setUnlocked('all-kinds', kinds({ image: 2, video: 1, audio: 1 })), false);
  assert.equal(Q.setUnlocked('all-kinds', kinds({ image: 1, video: 1, audio: 1, sheet: 1 })), true);
  assert.equal(Q.setUnlocked('all-kinds', kinds({ image: 1, video: 1, doc: 1, subtitle: 5 })), false);
});

test('newlyUnlocked, unlockedParts and isUnlocked follow the table order', () => {
  assert.deepEqual(ids(Q.newlyUnlocked(4, 12)), ['files-5', 'files-10']);
  assert.deepEqual(ids(Q.newlyUnlocked(12, 4)), []);
  assert.deepEqual(ids(Q.newlyUnlocked({}, { convert: 1, converted: 1, kinds: { image: 1 } })), ['first-convert']);
  // The caption lists a set's parts in the set's own order.
  const fiveAndTen = Q.newlyUnlocked(4, 12).flatMap((s) => s.parts.map((p) => `${p.slot}:${p.id}`));
  assert.deepEqual(plain(fiveAndTen.slice(0, 3)), ['top:party-hat', 'eyes:fire', 'eyes:stars']);
  assert.equal(fiveAndTen.length, 12);

  assert.deepEqual(plain(Q.unlockedParts(0)), { eyes: ['dots', 'googly', 'sparkly'], mouth: ['smile', 'grin'],
    top: ['none'], cheeks: ['none', 'blush'] });
  assert.deepEqual(plain(Q.unlockedParts(5).top), ['none', 'leaf', 'party-hat', 'bow', 'antennae']);
  assert.equal(Q.isUnlocked('eyes', 'fire', 4), false);
  assert.equal(Q.isUnlocked('eyes', 'fire', 5), true);
  assert.equal(Q.isUnlocked('eyes', 'no-such-eyes', 1e6), false);
  assert.equal(Q.isUnlocked('top', 'tester-cap', { tester: true }), true);
});

test('every part has a name, and the load check names the parts outside exactly one set', () => {
  const counts = { eyes: 20, mouth: 23, top: 24, cheeks: 10 };
  for (const slot of Q.SLOTS) assert.equal(Q.PARTS[slot].length, counts[slot], slot);
  const inSets = new Map();
  for (const s of Q.UNLOCK_SETS) for (const p of s.parts) {
    const key = `${p.slot}:${p.id}`;
    inSets.set(key, (inSets.get(key) || 0) + 1);
  }
  const outside = plain(Q.SLOTS.flatMap((slot) => Q.PARTS[slot].map((p) => `${slot}:${p.id}`))
    .filter((key) => inSets.get(key) !== 1));
  // The tear is in no set: it can be drawn but never picked, and the check says so once at load.
  assert.deepEqual(outside, ['cheeks:tear']);
  assert.deepEqual(plain(loaded.logs.warn), [['QuorlaQuor unlock sets: not in exactly one set:', ['cheeks:tear']]]);
});

test('monsterFor and randomMonster pick only open parts', () => {
  const rec = (fields) => ({ ...plain(Q.DEFAULTS), ...fields });
  assert.equal(Q.monsterFor(rec({ eyes: 'fire' }), 4).eyes, 'dots');
  assert.equal(Q.monsterFor(rec({ eyes: 'fire' }), 5).eyes, 'fire');
  assert.deepEqual(plain(Q.monsterFor(rec({ top: 'crown', mouth: 'zipper', cheeks: 'tear' }), 10)),
    { eyes: 'dots', mouth: 'smile', top: 'crown', cheeks: 'blush' });
  assert.deepEqual(plain(Q.monsterFor(undefined, 0)), plain(Q.DEFAULT_MONSTER));
  assert.deepEqual(plain(Q.monsterFor('garbage', 0)), plain(Q.DEFAULT_MONSTER));

  const open = plain(Q.unlockedParts(10));
  for (let i = 0; i < 200; i++) {
    const m = Q.monsterFor(rec({ random: true, eyes: 'fire' }), 10);
    for (const slot of Q.SLOTS) assert.ok(open[slot].includes(m[slot]), `${slot} ${m[slot]}`);
  }
});

test('quorColour: fixed keeps even an invalid colour, random picks from the list, else the menu colour', () => {
  assert.equal(Q.quorColour({ color_mode: 'fixed', color: 'not a colour' }, '#123456'), 'not a colour');
  assert.equal(Q.quorColour({ color_mode: 'match', color: '#abcdef' }, '#123456'), '#123456');
  assert.equal(Q.quorColour(undefined, '#123456'), '#123456');
  const seen = new Set();
  for (let i = 0; i < 300; i++) seen.add(Q.quorColour({ color_mode: 'random' }, '#123456'));
  assert.deepEqual([...seen].sort(), plain(Q.COLOURS).sort());
  // The mascot reads an invalid colour as orange.
  assert.deepEqual(plain(Q.themeVars('glossy', 'black', 'not a colour')), plain(Q.themeVars('glossy', 'black', '#ff7a1a')));
});

test('themeVars: real colours per role and theme', () => {
  const glossy = Q.themeVars('glossy', 'black', '#29b6ff');
  assert.deepEqual([glossy.ink, glossy.main, glossy.body, glossy.dark, glossy.liquid, glossy['acc-gold']],
    ['#1d1626', 'hsla(200,100%,58%,1)', 'hsla(200,100%,52%,1)', 'hsla(200,100%,44%,1)', 'hsla(200,92%,75%,0.82)',
      '#ffd23a']);
  // Lightness stays within 5..95 and saturation within 0..100.
  assert.equal(Q.themeVars('glossy', 'black', '#ffffff').liquid, 'hsla(0,0%,95%,0.82)');
  assert.equal(Q.themeVars('glossy', 'black', '#000000').dark, 'hsla(0,4%,5%,1)');
  const white = Q.themeVars('graffiti', 'white', '#29b6ff');
  assert.deepEqual([white.ink, white.paper, white.main, white['acc-band'], white['acc-red'], white['acc-blush']],
    ['#ffffff', '#111111', '#111111', '#111111', '#ffffff', '#ffffff']);
  assert.equal(Q.themeVars('graffiti', 'sepia', '#29b6ff').ink, '#111111');
  for (const role of Q.ROLES) assert.ok(glossy[role] && white[role], role);
});

test('thumbSVG draws the chosen layers, and an unknown part as the default', () => {
  const svg = (m, o) => Q.thumbSVG(m, o);
  const base = svg({ eyes: 'dots', mouth: 'smile', top: 'none', cheeks: 'blush' }, { theme: 'glossy' });
  assert.match(base, /^<svg [^>]*viewBox="-66 -84 132 135"/);
  assert.match(base, /--main:hsla\(/, 'role colours travel inline');
  // "none" draws nothing in either top layer, so unknown tops and "none" give the same picture.
  const strip = (s) => s.replace(/id="[^"]*"|url\(#[^)]*\)/g, '');
  assert.equal(strip(svg({ top: 'no-such-top' }, {})), strip(svg({ top: 'none' }, {})));
  assert.equal(strip(svg({}, {})), strip(base));
  // A front top comes after the face, a back top before the body.
  const crown = svg({ top: 'crown' }, {});
  const hat = crown.indexOf('var(--acc-gold)');
  assert.ok(hat > crown.lastIndexOf('var(--dark)') && hat > crown.indexOf('scale(1,1)'), 'crown over the face');
  const horns = svg({ top: 'devil-horns' }, {});
  assert.ok(horns.indexOf('var(--acc-red)') < horns.indexOf('var(--dark)'), 'horns behind the body');
  // Only one slot: the body plus just that part.
  const onlyTop = svg({ top: 'crown', cheeks: 'blush' }, { only: 'top' });
  assert.ok(onlyTop.includes('var(--acc-gold)') && !onlyTop.includes('var(--acc-blush)') && !onlyTop.includes('scale(1,1)'));
  const onlyCheeks = svg({ top: 'crown', cheeks: 'spots' }, { only: 'cheeks', theme: 'graffiti' });
  assert.ok(onlyCheeks.includes('var(--spot)') && !onlyCheeks.includes('var(--acc-gold)'));
  // Graffiti: the paper halo sits behind, the outline on the body; glossy has the gloss instead.
  const g = svg({ top: 'crown' }, { theme: 'graffiti', ink: 'white' });
  assert.match(g, /--ink:#ffffff;--paper:#111111/);
  assert.match(g, /stroke:var\(--paper\);stroke-width:9/);
  assert.ok(!g.includes('var(--gloss)') && base.includes('var(--gloss)'));
  // Every part of every slot has a drawing of its own, with nothing undefined leaking into the markup.
  for (const slot of Q.SLOTS) {
    for (const theme of ['glossy', 'graffiti']) {
      const drawn = new Map();
      for (const p of Q.PARTS[slot]) {
        const text = strip(svg({ [slot]: p.id }, { theme, only: slot }));
        assert.ok(!/undefined|NaN/.test(text), `${slot} ${p.id} ${theme}`);
        assert.ok(!drawn.has(text), `${slot} ${p.id} draws the same as ${drawn.get(text)} (${theme})`);
        drawn.set(text, p.id);
      }
    }
  }
});
