// Pages at rest cost nothing: the menu page while idle (also after a showing ended) and the guide and settings
// pages while their window is hidden schedule no animation frames and no timers; shown again, their loops come
// back. Counted over two seconds of real time, with motion allowed.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig } = require('./rig');

const rig = pageRig();

const QUOR = { color_mode: 'match', color: '#f2eee8', eyes: 'googly', mouth: 'grin', top: 'none', cheeks: 'blush',
  random: false };
const SETTINGS = { color: '#5568af', style: 'glossy', theme: 'glossy', ink: 'black', show_tabs: true, quor: QUOR,
  keys: { shift: true, ctrl: true, space: true } };

// Runs before the page's scripts: counts every frame and timer the page asks for, and lets the test hide the
// page the way a hidden or minimised window does (document.hidden and a "visibilitychange" event).
function countScheduling() {
  const counts = { frames: 0, timers: 0 };
  window.__counts = counts;
  const wrap = (name, key) => {
    const original = window[name].bind(window);
    window[name] = (...args) => {
      counts[key] += 1;
      return original(...args);
    };
  };
  wrap('requestAnimationFrame', 'frames');
  wrap('setTimeout', 'timers');
  wrap('setInterval', 'timers');
  let hidden = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  window.__setHidden = (flag) => {
    hidden = flag;
    document.dispatchEvent(new Event('visibilitychange'));
  };
}

// What the page schedules over `ms` of real time, counted from now.
async function scheduledOver(page, ms = 2000) {
  await page.evaluate(() => { window.__counts.frames = 0; window.__counts.timers = 0; });
  await page.waitForTimeout(ms);
  return page.evaluate(() => ({ ...window.__counts }));
}

const open = (pagePath, options) => rig.open(pagePath, { reducedMotion: 'no-preference', init: countScheduling,
  ...options });

test('the idle menu page schedules nothing, before and after a showing', async () => {
  const { page, bridge } = await open('menu.html', { answers: { get_settings: SETTINGS } });
  await bridge.waitForCall('ui_ready');
  await page.waitForTimeout(300);
  assert.deepEqual(await scheduledOver(page), { frames: 0, timers: 0 });

  const items = { convert: ['JPG', 'WEBP', 'PDF'], tools: ['Crop'], actions: [] };
  await bridge.emit('menu:show', { id: 7, section: 'convert', items, settings: SETTINGS, converted: 0,
    stats: { converted: 0 }, file: { count: 1, name: 'a.png', kind: 'image', ext: 'png' }, scale: 1 });
  await bridge.waitForCall('painted');
  const showing = await scheduledOver(page, 500);
  assert.ok(showing.frames > 0, 'a shown menu animates');
  await bridge.emit('menu:hide', { id: 7 });
  await page.waitForTimeout(300);
  assert.deepEqual(await scheduledOver(page), { frames: 0, timers: 0 }, 'a finished showing stops its loops');
});

for (const [name, pagePath, label, answers] of [
  ['guide', 'guide.html', 'guide', { guide_state: { settings: SETTINGS, stats: { converted: 2 }, done: [] },
    guide_report: null }],
  ['settings', 'settings.html', 'settings', { get_settings: SETTINGS, app_version: '1.0.0', bubble_groups: [] }],
]) {
  test(`the ${name} page stops its loops and timers while hidden and starts them again when shown`, async () => {
    const { page } = await open(pagePath, { label, answers, viewport: { width: 560, height: 760 } });
    await page.waitForTimeout(500);
    assert.ok((await scheduledOver(page, 500)).frames > 0, 'a shown page animates');

    await page.evaluate(() => window.__setHidden(true));
    await page.waitForTimeout(100);
    assert.deepEqual(await scheduledOver(page), { frames: 0, timers: 0 });
    const paused = await page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);
    assert.equal(paused, 0, 'no style animation runs while hidden');

    await page.evaluate(() => window.__setHidden(false));
    assert.ok((await scheduledOver(page, 500)).frames > 0, 'shown again, it animates again');
  });
}

// Runs before the page's scripts: animation frames come only when the test pumps them, at 60 a second of a
// clock the test owns, so what a page draws per second is counted exactly.
function manualFrames() {
  let queue = [];
  let next = 1;
  let now = 1000;
  window.requestAnimationFrame = (cb) => {
    queue.push([next, cb]);
    return next++;
  };
  window.cancelAnimationFrame = (id) => { queue = queue.filter(([n]) => n !== id); };
  // Runs `count` display frames; answers, per frame, which watched parts were written in it.
  window.__pump = (count, watch) => {
    const frames = [];
    for (let i = 0; i < count; i++) {
      const written = new Set();
      const observer = new MutationObserver((records) => {
        for (const r of records) for (const [name, sel] of Object.entries(watch)) if (r.target.matches(sel)) written.add(name);
      });
      observer.observe(document.body, { attributes: true, subtree: true, attributeFilter: ['d'] });
      now += 1000 / 60;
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

test('the settings preview and its mascot draw on shared frames: 15 a second at rest, 30 while the mascot moves', async () => {
  // Happy eyes never blink, so nothing but a poke makes the resting mascot busy.
  const settings = { ...SETTINGS, quor: { ...QUOR, eyes: 'happy' } };
  const { page } = await rig.open('settings.html', { label: 'settings', reducedMotion: 'no-preference',
    init: manualFrames, viewport: { width: 560, height: 760 },
    answers: { get_settings: settings, quor_stats: { converted: 1, convert: 1 }, app_version: '1.0.0',
      bubble_groups: [] } });
  await page.waitForFunction(() => window.__quorlaSettings && window.__quorlaSettings.quor &&
    window.__quorlaSettings.get.quor.eyes === 'happy' && window.__quorlaSettings.stats.converted === 1);
  const watch = { ring: '#preview svg.art [data-s]', mascot: '#preview .q-dark' };
  // Settle: the first frames of a new mascot may still be moving.
  await page.evaluate((w) => window.__pump(120, w), watch);

  const rest = await page.evaluate((w) => window.__pump(120, w), watch);
  const count = (frames, part) => frames.filter((f) => f.includes(part)).length;
  assert.ok(Math.abs(count(rest, 'mascot') - 30) <= 1, `mascot drawings in 2 s at rest: ${count(rest, 'mascot')}`);
  assert.ok(Math.abs(count(rest, 'ring') - 30) <= 1, `preview drawings in 2 s: ${count(rest, 'ring')}`);
  assert.deepEqual(rest.filter((f) => f.includes('ring') && !f.includes('mascot')), [],
    'the preview draws only on frames the mascot draws too');

  await page.evaluate(() => window.__quorlaSettings.quor.poke(5));
  const moving = await page.evaluate((w) => window.__pump(30, w), watch);
  assert.ok(count(moving, 'mascot') >= 14, `mascot drawings in the half second after a poke: ${count(moving, 'mascot')}`);
});
