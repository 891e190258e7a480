// The menu page in motion (wobble, opening, pulse, badge fade) and how it looks: review screenshots of the
// menu, a hover, a dwell, the badge with progress and with a result.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, shot } = require('./rig');

const rig = pageRig();

const ITEMS = { convert: ['JPG', 'WEBP', 'PDF', 'GIF', 'BMP', 'TIFF'], tools: ['Remove background', 'Compress', 'Crop'],
  actions: [] };
const settings = (theme, ink, color) => ({ color, style: 'glossy', theme, ink, show_tabs: true,
  quor: { color_mode: 'match', color: '#f2eee8', eyes: 'dots', mouth: 'smile', top: 'none', cheeks: 'blush', random: false } });
const show = (id, extra = {}) => ({ id, section: 'convert', items: ITEMS, settings: settings('glossy', 'black', '#ff7a1a'),
  converted: 4, stats: { converted: 4, convert: 4 }, scale: 1, ...extra });

const send = (page, ...events) => page.evaluate((list) => list.forEach(([e, p]) => window.__rig.deliver(e, p)), events);
const wait = (page, ms) => page.evaluate((t) => new Promise((r) => setTimeout(r, t)), ms);

test('in motion: the ring wobbles while the menu shows, opens once, pulses, and stands still as a badge', async () => {
  const { page, bridge } = await rig.open('menu.html', { reducedMotion: 'no-preference' });
  // Read in the same turn as the showing: on a loaded machine the short opening may be over by the next call.
  const opening = await page.evaluate((p) => {
    window.__rig.deliver('menu:show', p);
    return document.getElementById('stage').classList.contains('opening');
  }, show(7));
  assert.equal(opening, true);
  await bridge.waitForCall('painted');
  const pathOf = () => page.evaluate(() => document.querySelector('#stage .ring [data-s="p1"]').getAttribute('d'));
  const a = await pathOf();
  // Waited for rather than timed: on a loaded machine frames come late.
  await page.waitForFunction((before) =>
    document.querySelector('#stage .ring [data-s="p1"]').getAttribute('d') !== before, a, { timeout: 15000 });
  await page.waitForFunction(() => !document.getElementById('stage').classList.contains('opening'), null,
    { timeout: 15000 });

  // The pulse is short: it is read in the same turn as the drop that starts it.
  const pulsing = (drop, index) => page.evaluate(([d, i]) => {
    window.__rig.deliver('menu:drop', d);
    return document.querySelector(`#stage .pg[data-i="${i}"]`).getAnimations()
      .filter((x) => x.animationName).map((x) => x.animationName);
  }, [drop, index]);
  const pulse = await pulsing({ section: 'convert', index: 1, label: 'WEBP', count: 3 }, 1);
  assert.deepEqual(pulse, ['menu-glow']);
  await page.waitForFunction(() => window.__quorla.state.phase === 'badge');
  await page.waitForFunction(() => [...document.querySelectorAll('#stage > svg')]
    .map((s) => getComputedStyle(s).opacity).join() === '0,0', null, { timeout: 15000 });
  const faded = await page.evaluate(() => [...document.querySelectorAll('#stage > svg')]
    .map((s) => getComputedStyle(s).opacity));
  assert.deepEqual(faded, ['0', '0']);
  const c = await pathOf();
  await wait(page, 100);
  assert.equal(await pathOf(), c, 'the badge stops the wobble');

  // A hide stops the mascot's loop and empties the stage; the next showing starts its clock from 0.
  // Read in the same turn as the hide: 150 ms later the page draws the next showing ahead into the stage.
  const left = await page.evaluate(() => {
    window.__rig.deliver('menu:hide', { reason: 'done', id: 7 });
    return document.getElementById('stage').children.length;
  });
  assert.equal(left, 0);
  await send(page, ['menu:show', show(8, { settings: settings('graffiti', 'black', '#ff7a1a') })]);
  assert.deepEqual(await pulsing({ index: 2, count: 1 }, 2), ['menu-bump']);
});

test('screenshots: menu, hover, dwell, empty ring, badge with progress and with an unlocked result', async () => {
  const { page } = await rig.open('__rig/drawing.html');
  await page.setViewportSize({ width: 1440, height: 960 });
  // One frame per case, each holding the menu page over a desk backdrop.
  const cases = [
    ['glossy', 'black', '#ff7a1a', [['menu:show', show(1)], ['menu:hover', { target: 'vesko', index: 1, section: 'convert' }]]],
    ['graffiti', 'black', '#ff7a1a', [['menu:show', show(1)], ['menu:hover', { target: 'pill', index: 1, section: 'tools', dwell_ms: 2000 }]]],
    ['glossy', 'black', '#29b6ff', [['menu:show', show(1, { section: 'actions' })], ['menu:hover', { target: 'hub', index: -1 }]]],
    ['glossy', 'black', '#6b4cff', [['menu:show', show(1)], ['menu:drop', { index: 9, count: 5 }],
      ['menu:progress', { done: 1, total: 5, fraction: 0.35 }]]],
    ['graffiti', 'white', '#f2eee8', [['menu:show', show(1)], ['menu:drop', { index: 9, count: 5 }],
      ['menu:result', { ok: true, message: 'Saved 5 files', converted: 12 }]]],
    ['glossy', 'black', '#25d158', [['menu:progress', { done: 0, total: 1, fraction: 0.6 }],
      ['menu:result', { ok: false, message: 'Could not read holiday-photo-with-a-very-long-name-indeed.heic\nvips: bad' }]]],
  ];
  await page.evaluate((n) => {
    const root = document.getElementById('root');
    root.className = 'row';
    root.style.flexWrap = 'wrap';
    for (let i = 0; i < n; i++) {
      root.insertAdjacentHTML('beforeend', `<div class="desk${i % 2 ? ' dark' : ''}"><iframe id="f${i}" ` +
        'src="/menu.html" style="border:0;width:480px;height:480px;background:transparent" allowtransparency="true"></iframe></div>');
    }
  }, cases.length);
  for (const [i, [theme, ink, color, events]] of cases.entries()) {
    const frame = await (await page.$(`#f${i}`)).contentFrame();
    await frame.waitForFunction(() => window.__quorla);
    await frame.evaluate(([list, st]) => {
      for (const [e, p] of list) {
        const payload = e === 'menu:show' ? { ...p, settings: st } : p;
        window.__quorla.emit(e, payload);
      }
      if (!list.some(([e]) => e === 'menu:show')) window.__quorla.emit('menu:settings', st);
    }, [events, settings(theme, ink, color)]);
  }
  await wait(page, 400);
  await shot(page, 'menu-page');
});
