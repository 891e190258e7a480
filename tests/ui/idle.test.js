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
