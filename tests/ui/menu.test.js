// The menu page driven through the stub bridge: the event sequences of a showing, a drop, progress, results
// and hides, and what the page sends back and shows.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, eventually } = require('./rig');

const rig = pageRig();

const ITEMS = { convert: ['JPG', 'WEBP', 'PDF', 'GIF'], tools: ['Crop', 'Rotate', 'Remove background'], actions: [] };
const SETTINGS = { color: '#ff7a1a', style: 'glossy', theme: 'glossy', ink: 'black', show_tabs: true,
  quor: { color_mode: 'match', color: '#f2eee8', eyes: 'dots', mouth: 'smile', top: 'none', cheeks: 'blush', random: false } };
const show = (id, extra = {}) => ({ id, section: 'convert', items: ITEMS, settings: SETTINGS, converted: 0,
  stats: { converted: 0 }, file: { count: 1, name: 'a.png', kind: 'image', ext: 'png' }, scale: 1, ...extra });

async function openMenu(options) {
  const opened = await rig.open('menu.html', options);
  const { page } = opened;
  // Several events in one task, as the native side may deliver them back to back.
  const send = (...events) => page.evaluate((list) => list.map(([e, p]) => window.__rig.deliver(e, p)), events);
  const state = () => page.evaluate(() => JSON.parse(JSON.stringify(window.__quorla.state)));
  const frames = (n = 3) => page.evaluate((k) => new Promise((done) => {
    const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : done());
    step(k);
  }), n);
  const caption = () => page.evaluate(() => {
    const cap = document.querySelector('#stage .cap');
    if (!cap || cap.hidden) return null;
    const unl = cap.querySelector('.cap-unl');
    return { msg: cap.querySelector('.cap-msg').textContent, unl: unl ? unl.textContent : '' };
  });
  const face = () => page.evaluate(() => (window.__quorla.quor ? window.__quorla.quor.expression : 'no mascot'));
  const waitPhase = (phase) => page.waitForFunction((p) => window.__quorla.state.phase === p, phase, { timeout: 15000 });
  return { ...opened, send, state, frames, caption, face, waitPhase };
}

test('the page listens for all eight events before it says ui_ready, once; without a bridge it only draws', async () => {
  const { page, bridge } = await openMenu();
  const ready = await bridge.waitForCall('ui_ready');
  assert.equal(ready.length, 1);
  for (const e of ['menu:show', 'menu:section', 'menu:hover', 'menu:drop', 'menu:progress', 'menu:result', 'menu:hide',
    'menu:settings']) {
    assert.equal(await bridge.listenerCount(e), 1, e);
  }
  // Right after ui_ready the page draws one hidden menu for two frames to warm its drawing up; the idle
  // frame is the one after that.
  await page.waitForFunction(() => document.getElementById('root').classList.contains('closed'), null, { timeout: 15000 });
  const frame = await page.evaluate(() => {
    const cs = getComputedStyle(document.body);
    return { title: document.title, w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight,
      bg: cs.backgroundColor, overflow: getComputedStyle(document.documentElement).overflow,
      closed: document.getElementById('root').classList.contains('closed'),
      rootEvents: getComputedStyle(document.getElementById('root')).pointerEvents };
  });
  assert.deepEqual(frame, { title: 'Quorla Menu', w: 480, h: 480, bg: 'rgba(0, 0, 0, 0)', overflow: 'hidden',
    closed: true, rootEvents: 'none' });

  // No bridge: the hook still drives the page, and nothing is sent anywhere.
  const alone = await openMenu({ bridge: false });
  const drawn = await alone.page.evaluate((p) => {
    window.__quorla.emit('menu:show', p);
    window.__quorla.emit('menu:nonsense', p);
    return document.querySelectorAll('#stage .ring .pg').length;
  }, show(1));
  assert.equal(drawn, 4);
  await alone.frames();
  assert.equal(await alone.page.evaluate(() => typeof window.quorla), 'undefined');
});

test('a bridge that cannot listen: the page says so on the console and sends nothing', async () => {
  const { context } = await openMenu({ bridge: false });
  await context.addInitScript(() => {
    const calls = [];
    let n = 0;
    window.__calls = calls;
    window.quorla = {
      label: 'menu',
      invoke: (c) => { calls.push(c); return Promise.resolve(null); },
      listen: () => { if (++n === 3) throw new Error('no more listeners'); return () => {}; },
      emit: () => Promise.resolve(null),
    };
  });
  const page = await context.newPage();
  const console = [];
  page.on('console', (m) => console.push(`${m.type()}: ${m.text()}`));
  await page.goto(`${rig.origin}/menu.html`);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.deepEqual(await page.evaluate(() => window.__calls), []);
  await eventually(async () => assert.ok(console.some((l) => l.startsWith('error: Quorla listen failed')), console.join('\n')));
});

test('painted answers the current showing two frames later, never an older or a hidden one', async () => {
  const { bridge, send, frames, state, page } = await openMenu();
  // Two showings back to back: only the second is answered.
  await send(['menu:show', show(1)], ['menu:show', show(2)]);
  await bridge.waitForCall('painted');
  await frames();
  const answered = await bridge.calls('painted');
  assert.deepEqual(answered.map((c) => c.args.id), [2]);
  // With the page's own times, in order: drawn, then its two frames.
  const t = answered[0].args.page;
  assert.ok(t.drawn >= 0 && t.first_frame >= t.drawn && t.second_frame >= t.first_frame, JSON.stringify(t));

  // Hidden before its frames came: no answer.
  await send(['menu:show', show(3)], ['menu:hide', { reason: 'esc', id: 3 }]);
  await frames();
  assert.equal((await bridge.calls('painted')).length, 1);
  assert.equal((await state()).phase, 'idle');

  // A quick drop: the pulse and the badge still answer for the showing.
  await send(['menu:show', show(4)], ['menu:drop', { section: 'convert', index: 1, label: 'WEBP', count: 1 }]);
  await bridge.waitForCall('painted', { count: 2 });
  assert.deepEqual((await bridge.calls('painted')).map((c) => c.args.id), [2, 4]);
  assert.equal(await page.evaluate(() => document.querySelector('#stage .pg[data-i="1"]').className.baseVal), 'pg hot pulse');
});

test('a showing draws its section, the settings and the counters; bad fields fall back', async () => {
  const { page, send, state } = await openMenu();
  await send(['menu:show', show(1, { section: 'tools', settings: { ...SETTINGS, theme: 'graffiti', ink: 'white',
    show_tabs: false, quor: { color_mode: 'fixed', color: '#25d158', eyes: 'fire' } }, stats: { converted: 5 } })]);
  const drawn = await page.evaluate(() => ({
    cls: document.getElementById('stage').className,
    closed: document.getElementById('root').classList.contains('closed'),
    labels: [...document.querySelectorAll('#stage .ring .pg text')].map((t) => t.textContent),
    pills: [...document.querySelectorAll('#stage .pill')].map((p) => p.classList.contains('cur')),
    mascotFill: getComputedStyle(document.querySelector('#stage .quor')).getPropertyValue('--main').trim(),
  }));
  assert.equal(drawn.cls, 'pm th-graffiti ink-white no-tabs');
  assert.equal(drawn.closed, false);
  assert.deepEqual(drawn.labels, ['Crop', 'Rotate', 'RemoveBG']);
  assert.deepEqual(drawn.pills, [false, true, false]);
  let s = await state();
  assert.equal(s.mascotColour, '#25d158');
  assert.equal(s.ringItems.length, 3);
  assert.ok(s.ringItems.every((v) => v.colour === '#25d158'));
  assert.equal(s.monster.eyes, 'fire'); // five files open the fire eyes
  assert.equal(s.stats.converted, 5);

  // Unknown section, lists that are not lists, settings that are not settings, a label with markup in it.
  await send(['menu:show', { id: 2, section: 'sideways', items: { convert: ['<b>PNG</b>', 7], tools: 'Crop' },
    settings: { color: '', theme: 'neon', ink: 42, show_tabs: 'no', quor: 'x' }, converted: 9 }]);
  s = await state();
  assert.equal(s.section, 'convert');
  assert.deepEqual(s.items, { convert: ['<b>PNG</b>', '7'], tools: [], actions: [] });
  assert.deepEqual([s.settings.color, s.settings.theme, s.settings.ink, s.settings.show_tabs, s.settings.quor.color_mode],
    ['#ff7a1a', 'graffiti', 'white', false, 'fixed']);
  assert.equal(s.stats.converted, 9);
  const labels = await page.evaluate(() => ({
    text: [...document.querySelectorAll('#stage .ring .pg text')].map((t) => t.textContent),
    bold: document.querySelectorAll('#stage b').length,
  }));
  assert.deepEqual(labels, { text: ['<b>PNG</b>', '7'], bold: 0 });

  // An empty section draws the whole ring with its message, and no item can be hovered.
  await send(['menu:show', show(3, { section: 'actions' })], ['menu:hover', { target: 'vesko', index: 0, section: 'actions' }]);
  s = await state();
  assert.deepEqual([s.ringItems.length, s.hover.target], [0, 'none']);
  assert.match(await page.evaluate(() => document.querySelector('#stage .pg.empty').textContent), /Nothing here for/);
});

test('hover marks items and pills, the dwell fill and the mascot look; a section switch redraws the ring', async () => {
  const { page, send, state, face } = await openMenu();
  await send(['menu:show', show(1)]);
  const marks = () => page.evaluate(() => ({
    hot: [...document.querySelectorAll('#stage .hot')].map((e) => (e.dataset.i !== undefined ? `i${e.dataset.i}` : `k${e.dataset.k}`)),
    dwell: [...document.querySelectorAll('#stage .pill.dwell')].map((e) => e.style.getPropertyValue('--dwell')),
    // The face moves with a style transform, written as the attribute would be.
    face: document.querySelector('#stage .q-face').style.transform.replace(/px/g, '').replace(/, */g, ','),
  }));
  const cases = [
    // payload, hot marks (item copies in the shadow move with the item), dwell, face look, expression
    [{ target: 'vesko', index: 1, section: 'convert', dwell_ms: 0 }, ['i1', 'i1'], [], 'translate(5,0)', 'hungry'],
    [{ target: 'vesko', index: 2 }, ['i2', 'i2'], [], 'translate(0,3.5)', 'hungry'],
    [{ target: 'vesko', index: 1, section: 'tools' }, [], [], 'translate(0,0)', null],
    [{ target: 'vesko', index: 4, section: 'convert' }, [], [], 'translate(0,0)', null],
    [{ target: 'pill', index: 0, section: 'convert', dwell_ms: 260 }, [], [], 'translate(-3,-3.5)', null],
    [{ target: 'pill', index: 2, section: 'actions', dwell_ms: 5000 }, ['k2'], ['2000ms'], 'translate(3,-3.5)', null],
    [{ target: 'pill', section: 'tools', dwell_ms: 260 }, ['k1'], ['260ms'], 'translate(0,-3.5)', null],
    [{ target: 'pill', index: 1, section: 'tools', dwell_ms: 0 }, [], [], 'translate(0,-3.5)', null],
    [{ target: 'hub', index: -1, section: 'convert' }, [], [], 'translate(0,0)', 'worried'],
    [{ target: 'none', index: -1 }, [], [], 'translate(0,0)', null],
  ];
  for (const [payload, hot, dwell, look, expression] of cases) {
    await send(['menu:hover', payload]);
    const got = await marks();
    const what = JSON.stringify(payload);
    assert.deepEqual(got.hot.sort(), hot, what);
    assert.deepEqual(got.dwell, dwell, what);
    assert.equal(got.face, look, what);
    assert.equal(await face(), expression, what);
  }

  // The native side switches the section after the dwell: the ring and pills spring in anew, the hover clears.
  await send(['menu:hover', { target: 'vesko', index: 0 }], ['menu:section', { section: 'tools', by: 'pill' }]);
  const switched = await page.evaluate(() => ({
    labels: [...document.querySelectorAll('#stage .ring .pg text')].map((t) => t.textContent),
    shadows: document.querySelectorAll('#stage .shd .sp[data-i]').length,
    spring: [...document.querySelectorAll('#stage .ring, #stage .pills')].map((g) => g.classList.contains('spring')),
    cur: document.querySelector('#stage .pill.cur').dataset.k,
    hot: document.querySelectorAll('#stage .hot').length,
  }));
  assert.deepEqual(switched, { labels: ['Crop', 'Rotate', 'RemoveBG'], shadows: 3, spring: [true, true], cur: '1', hot: 0 });
  assert.equal((await state()).section, 'tools');
  // The same section again, an unknown one, or any switch outside the menu: nothing.
  await send(['menu:section', { section: 'tools' }], ['menu:section', { section: 'upside' }]);
  assert.equal((await state()).section, 'tools');
  await send(['menu:hide', { id: 1 }], ['menu:section', { section: 'convert' }], ['menu:hover', { target: 'hub' }]);
  const s = await state();
  assert.deepEqual([s.phase, s.section, s.hover.target], ['idle', 'tools', 'none']);
});

test('a drop pulses the item and turns the menu into the badge; progress counts files', async () => {
  const { page, send, state, caption, face, waitPhase } = await openMenu();
  // The pulse lasts a quarter of a second: everything that must happen inside it is read in one turn of the
  // page, so a slow machine cannot let it end between two calls.
  const atDrop = await page.evaluate((showing) => {
    const deliver = window.__rig.deliver;
    deliver('menu:show', showing);
    deliver('menu:hover', { target: 'vesko', index: 2, section: 'convert' });
    deliver('menu:drop', { section: 'convert', index: 2, label: 'PDF', count: 5 });
    const seen = {
      state: JSON.parse(JSON.stringify(window.__quorla.state)),
      face: window.__quorla.quor ? window.__quorla.quor.expression : 'no mascot',
    };
    // Progress during the pulse is only kept.
    deliver('menu:progress', { done: 1, total: 5, fraction: 0.3, name: 'b.png', label: 'PDF' });
    const cap = document.querySelector('#stage .cap');
    seen.caption = cap && !cap.hidden ? cap.querySelector('.cap-msg').textContent : null;
    return seen;
  }, show(1));
  let s = atDrop.state;
  assert.equal(s.phase, 'pulse');
  assert.deepEqual(s.job, { done: 0, total: 5, fraction: 0, label: 'PDF', result: null, unlocked: null, faceShown: false });
  assert.equal(atDrop.face, 'gulp');
  assert.equal(atDrop.caption, null);
  await waitPhase('badge');
  assert.match(await page.evaluate(() => document.getElementById('stage').className), /\bbadge-mode\b/);
  assert.deepEqual(await caption(), { msg: '2 of 5', unl: '' });
  assert.equal(await face(), 'chew');
  // Numbers are bounded; a single file shows no count.
  await send(['menu:progress', { done: 9, total: 5, fraction: 0.95 }]);
  assert.deepEqual(await caption(), { msg: '5 of 5', unl: '' });
  await send(['menu:progress', { done: -2, total: 0, fraction: 'half' }]);
  s = await state();
  assert.deepEqual([s.job.done, s.job.total, s.job.fraction], [0, 1, 0.95]);
  assert.equal(await caption(), null);

  // Events that belong to the menu do nothing to a badge.
  await send(['menu:hover', { target: 'hub' }], ['menu:drop', { index: 0, count: 2 }], ['menu:section', { section: 'tools' }]);
  s = await state();
  assert.deepEqual([s.phase, s.job.total, s.section], ['badge', 1, 'convert']);

  // A drop on an index that is not drawn still starts the job and goes straight to the badge.
  await send(['menu:show', show(2)], ['menu:drop', { index: 9, label: 'TIFF', count: 2.7 }]);
  s = await state();
  assert.deepEqual([s.phase, s.job.total, s.job.label], ['badge', 2, 'TIFF']);
});

test('result captions: fallbacks, the first line only, unlocks with "+N more", and the face', async () => {
  const { send, caption, face, state, page } = await openMenu();
  const cases = [
    // result payload, caption, face
    [{ ok: true, calm: false, message: '', detail: '' }, { msg: 'Done', unl: '' }, 'done'],
    [{ ok: false, calm: false, message: '' }, { msg: 'That did not work', unl: '' }, 'error'],
    [{ ok: false, calm: false, message: '  Could not read a.png \nffmpeg said no' }, { msg: 'Could not read a.png', unl: '' }, 'error'],
    [{ ok: false, calm: true, message: 'Cancelled, nothing saved' }, { msg: 'Cancelled, nothing saved', unl: '' }, 'calm'],
    [{ ok: true, message: 'Saved <img src=x onerror="window.__pwned=1">.png' }, { msg: 'Saved <img src=x onerror="window.__pwned=1">.png', unl: '' }, 'done'],
    [{ ok: true, message: 'Saved 8 files', converted: 12 }, { msg: 'Saved 8 files', unl: 'Unlocked: Party hat, Fire, Stars +9 more' }, 'unlock'],
  ];
  for (const [i, [result, want, expression]] of cases.entries()) {
    const id = i + 1;
    await send(['menu:show', show(id, { stats: { converted: 4 } })], ['menu:drop', { index: 7, count: 1 }],
      ['menu:result', result]);
    assert.deepEqual(await caption(), want, JSON.stringify(result));
    assert.equal(await face(), expression, JSON.stringify(result));
  }
  assert.equal(await page.evaluate(() => [document.querySelectorAll('#stage img').length, window.__pwned]).then(String), '0,');

  // Counters after the result are the new baseline: the same count again unlocks nothing.
  await send(['menu:result', { ok: true, message: 'Saved', stats: { converted: 12 } }]);
  assert.deepEqual(await caption(), { msg: 'Saved', unl: '' });
  // A whole counters object wins over the converted number.
  await send(['menu:result', { ok: true, message: 'Saved', converted: 3, stats: { converted: 12, tools: 1 } }]);
  assert.deepEqual(await caption(), { msg: 'Saved', unl: 'Unlocked: Side-eye, Fangs, Smirk +2 more' });
  assert.equal((await state()).stats.tools, 1);

  // A long message with an unlock keeps to one line; the unlock to at most two.
  await send(['menu:result', { ok: true, message: 'Saved a-very-long-file-name-that-goes-on-and-on-and-on.png and more', stats: { converted: 200, tools: 1 } }]);
  const lines = await page.evaluate(() => {
    const count = (el) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
    const cap = document.querySelector('#stage .cap');
    return [count(cap.querySelector('.cap-msg')), count(cap.querySelector('.cap-unl')), cap.getBoundingClientRect().width];
  });
  assert.equal(lines[0], 1);
  assert.ok(lines[1] >= 1 && lines[1] <= 2, `${lines[1]} unlock lines`);
  assert.ok(lines[2] <= 280, `caption ${lines[2]} px wide`);
});

test('hides: a stale one is ignored by the menu but closes the badge; a result is dropped at the hide', async () => {
  const { send, state, caption, face, page } = await openMenu();
  await send(['menu:show', show(5)], ['menu:hide', { reason: 'released', id: 4 }]);
  assert.equal((await state()).phase, 'menu');
  // The stage is read in the same turn as the hide: 150 ms later the page draws the next showing ahead.
  const stageAtHide = await page.evaluate(() => {
    window.__rig.deliver('menu:drop', { index: 0, count: 1 });
    window.__rig.deliver('menu:hide', { reason: 'done', id: 4 });
    return document.getElementById('stage').innerHTML;
  });
  assert.equal(stageAtHide, '');
  let s = await state();
  assert.deepEqual([s.phase, s.id], ['idle', null]);
  assert.equal(s.job.result, null); // a running job outlives the hide
  assert.equal(await page.evaluate(() => document.getElementById('root').className), 'closed');

  await send(['menu:result', { ok: true, message: 'Saved a.webp' }]);
  assert.equal((await state()).phase, 'badge');
  await send(['menu:hide', { reason: 'done', id: 5 }]);
  s = await state();
  assert.deepEqual([s.phase, s.job], ['idle', null]);
  assert.equal(await caption(), null);
  assert.equal(await face(), 'no mascot');
});

test('progress while idle shows the badge alone, chewing; a new showing keeps a running batch', async () => {
  const { send, state, caption, face, page } = await openMenu();
  await send(['menu:progress', { done: 1, total: 5, fraction: 0.2, name: 'b.png', label: 'PNG' }]);
  assert.equal((await state()).phase, 'badge');
  assert.deepEqual(await caption(), { msg: '2 of 5', unl: '' });
  assert.equal(await face(), 'chew');
  const alone = await page.evaluate(() => ({
    cls: document.getElementById('stage').className,
    children: [...document.getElementById('stage').children].map((c) => c.className),
    chewing: window.__quorla.quor._chewing,
    opening: document.getElementById('stage').classList.contains('opening'),
  }));
  assert.deepEqual(alone, { cls: 'pm th-glossy ink-black badge-mode', children: ['quor', 'cap'], chewing: true, opening: false });

  // A new drag takes the window: the running job stays, its progress is stored while the menu shows, and its
  // result announces what it unlocked against the counters from before the batch.
  await send(['menu:hide', { reason: 'takeover', id: 2 }], ['menu:show', show(2, { stats: { converted: 4 } })]);
  await send(['menu:show', show(3, { stats: { converted: 6 } })]);
  let s = await state();
  assert.deepEqual([s.phase, s.job.total, s.announced.converted], ['menu', 5, 4]);
  await send(['menu:progress', { done: 3, total: 5, fraction: 0.7 }]);
  assert.equal(await caption(), null);
  await send(['menu:hide', { reason: 'no_enter', id: 3 }], ['menu:result', { ok: true, message: 'Saved 5 files', converted: 11 }]);
  assert.deepEqual(await caption(), { msg: 'Saved 5 files', unl: 'Unlocked: Party hat, Fire, Stars +9 more' });
  assert.equal(await face(), 'unlock');
  // Fresh progress after a result on screen starts a new job with the chewing face.
  await send(['menu:progress', { done: 0, total: 3, fraction: 0.1 }]);
  s = await state();
  assert.deepEqual([s.job.total, s.job.result], [3, null]);
  assert.equal(await face(), 'chew');
  assert.deepEqual(await caption(), { msg: '1 of 3', unl: '' });
});

test('settings: redraw the menu with the hover kept, wait for the end of the pulse, restyle a badge', async () => {
  const { send, state, page, waitPhase } = await openMenu();
  const look = () => page.evaluate(() => ({
    stage: document.getElementById('stage').className,
    hot: [...document.querySelectorAll('#stage .ring .pg.hot')].map((e) => e.dataset.i),
    main: document.querySelector('#stage .quor').style.getPropertyValue('--main'),
    eyes: window.__quorla.state.monster && window.__quorla.state.monster.eyes,
    capBg: document.getElementById('stage').style.getPropertyValue('--cap-bg'),
  }));
  await send(['menu:show', show(1, { stats: { converted: 50 } })], ['menu:hover', { target: 'vesko', index: 3 }]);
  await send(['menu:settings', { color: '#29b6ff', theme: 'graffiti', ink: 'black', quor: { eyes: 'angry' } }]);
  let got = await look();
  assert.equal(got.stage, 'pm th-graffiti ink-black');
  assert.deepEqual(got.hot, ['3']);
  assert.equal(got.eyes, 'angry');
  assert.equal((await state()).mascotColour, '#29b6ff');
  assert.equal(await page.evaluate(() => window.__quorla.quor.expression), 'hungry');

  // During the pulse the change waits; the badge takes it when the pulse ends.
  // Read in the same turn as the drop, so the quarter-second pulse cannot end in between.
  const during = await page.evaluate(() => {
    window.__rig.deliver('menu:drop', { index: 3, count: 2 });
    window.__rig.deliver('menu:settings', { theme: 'glossy', color: '#6b4cff', quor: { color_mode: 'fixed', color: '#25d158' } });
    return { restyle: window.__quorla.state.restyle, stage: document.getElementById('stage').className };
  });
  assert.equal(during.restyle, true);
  assert.match(during.stage, /th-graffiti/);
  await waitPhase('badge');
  got = await look();
  assert.equal(got.stage, 'pm th-glossy ink-black badge-mode');
  assert.equal((await state()).restyle, false);
  // The fixed mascot colour reaches the mascot and the caption.
  const want = await page.evaluate(() => [QuorlaQuor.themeVars('glossy', 'black', '#25d158').main,
    VeskoDraw.themeVars('glossy', 'black', '#25d158').bg]);
  assert.deepEqual([got.main, got.capBg], want);
  // In the badge: at once.
  await send(['menu:settings', { ink: 'white', theme: 'graffiti' }]);
  assert.equal((await look()).stage, 'pm th-graffiti ink-white badge-mode');
});

test('between showings the hidden stage holds the next one ready; a showing takes it only as its own drawing', async () => {
  const { page, send, state } = await openMenu();
  const ready = () => page.waitForFunction(() => document.getElementById('root').classList.contains('closed') &&
    document.querySelectorAll('#stage .ring .pg').length > 0 && window.__quorla.state.phase === 'idle',
  null, { timeout: 15000 });
  // Shows a menu and reads, in the same turn, what it drew beside what a drawing from nothing gives.
  const showAndCompare = (showing) => page.evaluate((p) => {
    window.__rig.deliver('menu:show', p);
    const s = window.__quorla.state;
    const fresh = document.createElement('div');
    fresh.innerHTML = window.VeskoDraw.menuMarkup({ prefix: 'm', color: s.mascotColour, theme: s.settings.theme,
      ink: s.settings.ink, section: s.section, labels: s.items[s.section], t: 0 }).html;
    const pictures = (host) => [...host.querySelectorAll(':scope > svg')].map((svg) => svg.outerHTML);
    const stage = document.getElementById('stage');
    return {
      same: JSON.stringify(pictures(stage)) === JSON.stringify(pictures(fresh)),
      kept: document.querySelector('#stage .quor').dataset.mark === 'ready',
      labels: [...stage.querySelectorAll('.ring .pg text')].map((t) => t.textContent),
      shown: !document.getElementById('root').classList.contains('closed'),
      moving: !!window.__quorla.quor,
    };
  }, showing);
  const mark = () => page.evaluate(() => { document.querySelector('#stage .quor').dataset.mark = 'ready'; });

  await send(['menu:show', show(1)], ['menu:hide', { reason: 'esc', id: 1 }]);
  await ready();
  // Made ready, hidden, its mascot drawn but not moving.
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('root')).visibility), 'hidden');
  assert.equal(await page.evaluate(() => window.__quorla.quor), null);
  await mark();
  // The same drop again: the ready drawing, exactly as drawn from nothing.
  assert.deepEqual(await showAndCompare(show(2)),
    { same: true, kept: true, labels: ['JPG', 'WEBP', 'PDF', 'GIF'], shown: true, moving: true });

  // Another kind of file: its own items, never the ready ones; the mascot stays.
  await send(['menu:hide', { reason: 'esc', id: 2 }]);
  await ready();
  await mark();
  const other = { convert: ['PNG', 'TXT'], tools: ['Split'], actions: ['Zip'] };
  assert.deepEqual(await showAndCompare(show(3, { items: other })),
    { same: true, kept: true, labels: ['PNG', 'TXT'], shown: true, moving: true });

  // Another look (the colour changed since): drawn anew.
  await send(['menu:hide', { reason: 'esc', id: 3 }]);
  await ready();
  await mark();
  const got = await showAndCompare(show(4, { settings: { ...SETTINGS, color: '#2a6cff' } }));
  assert.deepEqual(got, { same: true, kept: false, labels: ['JPG', 'WEBP', 'PDF', 'GIF'], shown: true, moving: true });
  assert.equal((await state()).mascotColour, '#2a6cff');

  // A badge takes the stage: what was ready goes, and the badge shows alone.
  await send(['menu:hide', { reason: 'esc', id: 4 }]);
  await ready();
  await send(['menu:progress', { done: 0, total: 2, fraction: 0.1 }]);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#stage .ring .pg').length), 0);
});

test('a drag under way keeps the idle page\'s frames coming for a while; a showing does not need it', async () => {
  const { page, send } = await openMenu({ reducedMotion: 'no-preference' });
  await page.waitForFunction(() => document.getElementById('root').classList.contains('closed'), null, { timeout: 15000 });
  await page.evaluate(() => {
    const raf = window.requestAnimationFrame.bind(window);
    window.__frames = 0;
    window.__lastFrame = 0;
    window.requestAnimationFrame = (fn) => raf((t) => { window.__frames += 1; window.__lastFrame = performance.now(); fn(t); });
  });
  const framesIn = (ms) => page.evaluate((wait) => new Promise((done) => {
    const from = window.__frames;
    setTimeout(() => done(window.__frames - from), wait);
  }), ms);
  // Waits until no frame comes for 200 ms.
  const framesStop = () => page.waitForFunction(() => new Promise((done) => {
    const from = window.__frames;
    setTimeout(() => done(window.__frames === from), 200);
  }), null, { timeout: 15000 });
  assert.equal(await framesIn(300), 0, 'an idle page draws no frames');
  // A warning keeps frames coming for 800 ms of the page's clock, however few of them a starved renderer
  // draws: more than one, the last that long after it.
  const before = await page.evaluate(() => ({ frames: window.__frames, at: performance.now() }));
  await send(['menu:warm', {}]);
  await eventually(async () => assert.ok(await page.evaluate((t) => window.__lastFrame - t, before.at) >= 750,
    'frames while the drag lasts'));
  assert.ok(await page.evaluate((n) => window.__frames - n, before.frames) > 1, 'a loop of frames, not one');
  // Not told again: the frames stop.
  await framesStop();
  // During a showing the page's own loops run; the warning starts nothing more and nothing stays after the hide.
  await send(['menu:show', show(1)], ['menu:warm', {}], ['menu:hide', { reason: 'esc', id: 1 }]);
  await framesStop();
});
