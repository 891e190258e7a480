// Pages at rest cost nothing: the menu page while idle (also after a showing ended), and the guide, settings and
// tool pages while their window is hidden or has not the focus, schedule no animation frames and no timers; in
// use again, their loops come back. Counted over two seconds of real time, with motion allowed.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, eventually } = require('./rig');

const rig = pageRig();

const QUOR = { color_mode: 'match', color: '#f2eee8', eyes: 'googly', mouth: 'grin', top: 'none', cheeks: 'blush',
  random: false };
const SETTINGS = { color: '#5568af', style: 'glossy', theme: 'glossy', ink: 'black', show_tabs: true, quor: QUOR,
  keys: { shift: true, ctrl: true, space: true } };

// Runs before the page's scripts: counts every frame and timer the page asks for, keeps the ones still to come
// (asked for, not yet run nor cancelled: `__pending()`), and lets the test hide the page the way a hidden or
// minimised window does (document.hidden and a "visibilitychange" event).
function countScheduling() {
  const counts = { frames: 0, timers: 0 };
  window.__counts = counts;
  const pending = { frames: new Set(), timers: new Set() };
  window.__pending = () => ({ frames: pending.frames.size, timers: pending.timers.size });
  // `once`: the request is done when its callback has run (a frame, a timeout), else only when cancelled.
  const wrap = (name, cancel, key, once) => {
    const original = window[name].bind(window);
    const originalCancel = window[cancel].bind(window);
    window[name] = (callback, ...rest) => {
      counts[key] += 1;
      if (typeof callback !== 'function') return original(callback, ...rest);
      const id = original(function (...args) {
        if (once) pending[key].delete(id);
        return callback.apply(this, args);
      }, ...rest);
      pending[key].add(id);
      return id;
    };
    window[cancel] = (id) => {
      pending[key].delete(id);
      return originalCancel(id);
    };
  };
  wrap('requestAnimationFrame', 'cancelAnimationFrame', 'frames', true);
  wrap('setTimeout', 'clearTimeout', 'timers', true);
  wrap('setInterval', 'clearInterval', 'timers', false);
  let hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  window.__setHidden = (flag) => {
    hidden = flag;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  // The window's focus as WebKit reports it: document.hasFocus() and a focus or blur event on the window.
  let focused = true;
  document.hasFocus = () => focused;
  window.__setFocused = (flag) => {
    focused = flag;
    window.dispatchEvent(new Event(flag ? 'focus' : 'blur'));
  };
}

// The two ways a window stops being in use, and how it comes back.
const AWAY = {
  hidden: { leave: () => window.__setHidden(true), back: () => window.__setHidden(false) },
  unfocused: { leave: () => window.__setFocused(false), back: () => window.__setFocused(true) },
};

// What the page schedules over `ms` of real time, counted from now.
async function scheduledOver(page, ms = 2000) {
  await page.evaluate(() => { window.__counts.frames = 0; window.__counts.timers = 0; });
  await page.waitForTimeout(ms);
  return page.evaluate(() => ({ ...window.__counts }));
}

// What the page schedules over `ms`, counted once it has gone quiet: a loop or timer that was still ending
// when the page was told to rest (late on a busy machine) is waited out first, up to the rig's limit. Quiet is
// nothing asked for in 300 ms and nothing still to come: a starved renderer can hold a frame back for longer
// than that, and the loop it belongs to goes on once it runs.
async function quietOver(page, ms = 2000, what = 'quiet') {
  await eventually(async () => {
    const asked = await scheduledOver(page, 300);
    const pending = await page.evaluate(() => window.__pending());
    assert.deepEqual({ asked, pending }, { asked: { frames: 0, timers: 0 }, pending: { frames: 0, timers: 0 } }, what);
  });
  return scheduledOver(page, ms);
}

// The page keeps asking for frames: some window of `ms` has one (a starved renderer may skip one).
const animates = (page, message, ms = 500) =>
  eventually(async () => assert.ok((await scheduledOver(page, ms)).frames > 0, message));

// The page keeps waking: some window of `ms` has a frame or a timer.
const wakes = (page, message, ms = 500) =>
  eventually(async () => {
    const { frames, timers } = await scheduledOver(page, ms);
    assert.ok(frames + timers > 0, message);
  });

const open = (pagePath, options) => rig.open(pagePath, { reducedMotion: 'no-preference', init: countScheduling,
  ...options });

test('the idle menu page schedules nothing, before and after a showing', async () => {
  const { page, bridge } = await open('menu.html', { answers: { get_settings: SETTINGS } });
  await bridge.waitForCall('ui_ready');
  assert.deepEqual(await quietOver(page), { frames: 0, timers: 0 });

  const items = { convert: ['JPG', 'WEBP', 'PDF'], tools: ['Crop'], actions: [] };
  await bridge.emit('menu:show', { id: 7, section: 'convert', items, settings: SETTINGS, converted: 0,
    stats: { converted: 0 }, file: { count: 1, name: 'a.png', kind: 'image', ext: 'png' }, scale: 1 });
  await bridge.waitForCall('painted');
  await animates(page, 'a shown menu animates');
  await bridge.emit('menu:hide', { id: 7 });
  assert.deepEqual(await quietOver(page), { frames: 0, timers: 0 }, 'a finished showing stops its loops');
});

for (const [name, pagePath, label, answers] of [
  ['guide', 'guide.html', 'guide', { guide_state: { settings: SETTINGS, stats: { converted: 2 }, done: [] },
    guide_report: null }],
  ['settings', 'settings.html', 'settings', { get_settings: SETTINGS, app_version: '1.0.0', bubble_groups: [] }],
]) {
  test(`the ${name} page stops its loops and timers while hidden or without the focus, and starts them again`, async () => {
    const { page } = await open(pagePath, { label, answers, viewport: { width: 560, height: 760 } });
    await animates(page, 'a shown page animates');

    for (const [how, { leave, back }] of Object.entries(AWAY)) {
      await page.evaluate(leave);
      assert.deepEqual(await quietOver(page, 2000, how), { frames: 0, timers: 0 }, how);
      const running = await page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);
      assert.equal(running, 0, `no style animation runs while ${how}`);

      await page.evaluate(back);
      await animates(page, `${how} no more, it animates again`);
    }
  });
}

test('the menu page keeps its mascot moving although its window never has the focus', async () => {
  const { page, bridge } = await open('menu.html', { answers: { get_settings: SETTINGS } });
  await bridge.waitForCall('ui_ready');
  await page.evaluate(() => window.__setFocused(false));
  await bridge.emit('menu:show', { id: 8, section: 'convert', items: { convert: ['JPG', 'PDF'], tools: [], actions: [] },
    settings: SETTINGS, stats: { converted: 0 }, scale: 1 });
  await bridge.waitForCall('painted');
  await page.waitForTimeout(600);  // the count starts past the opening's poke
  // A starved renderer may draw less in one second; some second of steady motion has more than ten.
  await eventually(async () => {
    const drawings = await page.evaluate(() => new Promise((resolve) => {
      let n = 0;
      const observer = new MutationObserver(() => { n += 1; });
      observer.observe(document.querySelector('#stage .quor'), { attributes: true, subtree: true });
      setTimeout(() => { observer.disconnect(); resolve(n); }, 1000);
    }));
    assert.ok(drawings > 10, `mascot writes in a second: ${drawings}`);
  });
});

// A tool window's title-bar mascot: idle motion only while the window has the focus; a save's progress still
// shows in a window that has not.
test('a tool window without the focus draws nothing until the focus or a save comes', async () => {
  const INFO = { id: 3, label: 'Trim video', page: 'video-trim', kind: 'video', inputs: [], office: 0, converted: 0,
    settings: { color: '#ff7a45', style: 'glossy', quor: { ...QUOR, eyes: 'dots' } } };
  const { page, bridge } = await open('__rig/kit.html', { label: 'tool-3', viewport: { width: 640, height: 480 },
    answers: { tool_init: INFO, tool_apply: { started: true } } });
  await page.evaluate(() => QuorlaTool.init({ primary: 'Save trimmed copy', autoClose: false }));
  await wakes(page, 'the focused window breathes', 1500);
  // The 40 px mascot draws its resting motion once a second, straight from a timer: the page is woken about
  // once for each drawing, and asks for no animation frames at rest (120 in two seconds at every display frame).
  const focused = await scheduledOver(page);
  assert.ok(focused.timers > 0, 'the focused window breathes');
  assert.ok(focused.frames + focused.timers <= 40, `frames and timers asked for in 2 s: ${JSON.stringify(focused)}`);
  assert.ok(focused.frames <= 4, `animation frames asked for in 2 s at rest: ${focused.frames}`);

  await page.evaluate(() => window.__setFocused(false));
  // A drawing slot already under way when the focus goes ends first (on a busy machine it can end late).
  assert.deepEqual(await quietOver(page, 2000, 'without the focus'), { frames: 0, timers: 0 }, 'without the focus');

  await page.evaluate(() => QuorlaTool.apply({}));
  await bridge.emit('tool:progress', { fraction: 0.5 });
  await animates(page, 'a save fills the mascot in a window without the focus');
  await bridge.emit('tool:done', { ok: true, out: '/tmp/a.mp4' });
  // The fill drains and the face settles first.
  assert.deepEqual(await quietOver(page, 2000, 'settled after the save'), { frames: 0, timers: 0 }, 'settled after the save');

  await page.evaluate(() => window.__setFocused(true));
  await wakes(page, 'the focus brings the idle motion back', 1500);
});

// Runs before the page's scripts: notes the page time of every path drawn, so what a page draws per second and
// in which frames is read exactly on the page's own clock.
function noteDrawings() {
  window.__drawn = [];
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    if (name === 'd') window.__drawn.push([this, performance.now()]);
    return setAttribute.call(this, name, value);
  };
  // Answers, per watched part, the page times at which it was drawn since the last call.
  window.__drawings = (watch) => {
    const out = Object.fromEntries(Object.keys(watch).map((name) => [name, []]));
    for (const [el, at] of window.__drawn) {
      for (const [name, sel] of Object.entries(watch)) {
        if (el.isConnected && el.matches(sel) && !out[name].includes(at)) out[name].push(at);
      }
    }
    window.__drawn = [];
    return out;
  };
}

// Runs before the page's scripts: animation frames come only when the test pumps them, `frameMs` apart (60 a
// second unless told) on a clock the test owns, so what a page draws per second is counted exactly. With
// `focus`, the test sets the window's focus as in countScheduling.
function manualFrames({ frameMs = 1000 / 60, focus = false, timers = false } = {}) {
  let queue = [];
  let next = 1;
  let now = 1000;
  window.requestAnimationFrame = (cb) => {
    queue.push([next, cb]);
    return next++;
  };
  window.cancelAnimationFrame = (id) => { queue = queue.filter(([n]) => n !== id); };
  window.__framesAsked = () => queue.length;
  // With `timers`, the page's timeouts and its clock run on the test's clock too: a loop that waits on a
  // timer between its frames is then pumped as a whole, and what it still has to come counts as asked.
  let later = [];
  const runTimers = () => {
    for (;;) {
      later.sort((x, y) => x[1] - y[1] || x[0] - y[0]);
      if (!later.length || later[0][1] > now) return;
      const [, , cb, args] = later.shift();
      cb(...args);
    }
  };
  if (timers) {
    performance.now = () => now;
    window.setTimeout = (cb, ms = 0, ...args) => {
      later.push([next, now + Math.max(0, ms), cb, args]);
      return next++;
    };
    window.clearTimeout = (id) => { later = later.filter(([n]) => n !== id); };
    window.__framesAsked = () => queue.length + later.length;
  }
  if (focus) {
    let focused = true;
    document.hasFocus = () => focused;
    window.__setFocused = (flag) => {
      focused = flag;
      window.dispatchEvent(new Event(flag ? 'focus' : 'blur'));
    };
  }
  // Runs `count` display frames; answers, per frame, which watched parts were written in it.
  window.__pump = (count, watch) => {
    const frames = [];
    for (let i = 0; i < count; i++) {
      const written = new Set();
      const observer = new MutationObserver((records) => {
        for (const r of records) for (const [name, sel] of Object.entries(watch)) if (r.target.matches(sel)) written.add(name);
      });
      observer.observe(document.body, { attributes: true, subtree: true, attributeFilter: ['d'] });
      now += frameMs;
      runTimers();
      const due = queue;
      queue = [];
      for (const [, cb] of due) cb(now);
      observer.takeRecords().forEach((r) => {
        for (const [name, sel] of Object.entries(watch)) if (r.target.matches(sel)) written.add(name);
      });
      observer.disconnect();
      frames.push([...written]);
    }
    return frames;
  };
}

test('the settings preview and its mascot draw on shared frames: 7.5 a second at rest, 30 while the mascot moves', async () => {
  // Happy eyes never blink, so nothing but a poke makes the resting mascot busy.
  const settings = { ...SETTINGS, quor: { ...QUOR, eyes: 'happy' } };
  const { page } = await rig.open('settings.html', { label: 'settings', reducedMotion: 'no-preference',
    init: noteDrawings, clock: true, viewport: { width: 560, height: 760 },
    answers: { get_settings: settings, quor_stats: { converted: 1, convert: 1 }, app_version: '1.0.0',
      bubble_groups: [] } });
  await eventually(async () => {
    await page.clock.runFor(100);
    assert.ok(await page.evaluate(() => window.__quorlaSettings && window.__quorlaSettings.quor &&
      window.__quorlaSettings.get.quor.eyes === 'happy' && window.__quorlaSettings.stats.converted === 1));
  });
  const watch = { ring: '#preview svg.art [data-s]', mascot: '#preview .q-dark' };
  // Settle: the first frames of a new mascot may still be moving.
  await page.clock.runFor(2000);
  await page.evaluate((w) => window.__drawings(w), watch);

  await page.clock.runFor(2000);
  const rest = await page.evaluate((w) => window.__drawings(w), watch);
  assert.ok(Math.abs(rest.mascot.length - 15) <= 1, `mascot drawings in 2 s at rest: ${rest.mascot.length}`);
  assert.ok(Math.abs(rest.ring.length - 15) <= 1, `preview drawings in 2 s: ${rest.ring.length}`);
  assert.deepEqual(rest.ring.filter((at) => !rest.mascot.includes(at)), [],
    'the preview draws only in frames the mascot draws in too');

  await page.evaluate(() => window.__quorlaSettings.quor.poke(5));
  await page.clock.runFor(500);
  const moving = await page.evaluate((w) => window.__drawings(w), watch);
  assert.ok(moving.mascot.length >= 14, `mascot drawings in the half second after a poke: ${moving.mascot.length}`);
});

// A starved renderer runs a page's frames far apart. The mascot's motion must not feed on the gaps: a page
// without the focus comes to rest all the same, at once or once a poke has played out.
test('an unfocused settings page comes to rest when its frames come a quarter of a second apart', async () => {
  const { page } = await rig.open('settings.html', { label: 'settings', reducedMotion: 'no-preference',
    init: manualFrames, initArg: { frameMs: 250, focus: true, timers: true }, viewport: { width: 560, height: 760 },
    answers: { get_settings: SETTINGS, app_version: '1.0.0', bubble_groups: [] } });
  await page.waitForFunction(() => window.__quorlaSettings && window.__quorlaSettings.quor &&
    window.__quorlaSettings.get.color === '#5568af');
  const pump = (count) => page.evaluate((n) => window.__pump(n, {}), count);
  await pump(40);  // ten seconds in use
  assert.ok(await page.evaluate(() => window.__framesAsked()) > 0, 'a page in use animates');

  for (const poked of [false, true]) {
    if (poked) {
      await page.evaluate(() => window.__setFocused(true));
      await pump(20);
      await page.evaluate(() => window.__quorlaSettings.quor.poke(5));
    }
    await page.evaluate(() => window.__setFocused(false));
    await pump(120);  // thirty seconds: a poke has long played out
    assert.equal(await page.evaluate(() => window.__framesAsked()), 0,
      poked ? 'without the focus, a poked mascot settles and asks for no more frames' :
        'without the focus the page asks for no more frames');
  }
});
