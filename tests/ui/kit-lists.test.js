// The order list and the thumbnail grid: keys, buttons, announcements, pointer drags (never an HTML drag),
// turned tiles, and thumbnails that load once each and only near the visible part of the list.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, eventually, afterTimers } = require('./rig');

const rig = pageRig({ media: true });

async function openLists(viewport = { width: 640, height: 480 }) {
  const opened = await rig.open('__rig/kit.html', { label: 'tool-1', viewport, answers: { tool_init: { id: 1 } } });
  await opened.page.evaluate(() => QuorlaTool.init({}).then(() => {
    window.changes = [];
    window.dragstarts = 0;
    document.addEventListener('dragstart', () => { window.dragstarts += 1; }, true);
    window.heard = () => document.querySelector('.pl-live').textContent;
  }));
  return opened;
}

const centre = async (page, selector) => {
  const box = await page.locator(selector).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
};

test('order list: keys move focus or items, Move buttons keep focus sensibly, moves are announced', async () => {
  const { page } = await openLists();
  await page.evaluate(() => {
    window.list = QuorlaLists.orderList({ items: ['A', 'B', 'C', 'D'].map((n, i) => ({ id: i, name: n, meta: `${i + 1} MB` })),
      onChange: (ids, items) => changes.push([ids, items.map((x) => x.name)]) });
    QuorlaTool.body.append(list.el);
  });
  const state = () => page.evaluate(() => ({
    ids: list.ids,
    focus: document.activeElement.closest('.pl-row') ? document.activeElement.closest('.pl-row').getAttribute('aria-label') : null,
    tab: Array.from(list.el.querySelectorAll('.pl-row')).filter((r) => r.tabIndex === 0).length,
    button: document.activeElement.tagName === 'BUTTON' ? document.activeElement.title : null,
  }));
  assert.equal(await page.evaluate(() => list.row(2).getAttribute('aria-label')), '3 of 4: C, 3 MB');
  await page.evaluate(() => list.row(0).focus());
  await page.keyboard.press('End');
  await eventually(async () => assert.deepEqual(await state(), { ids: [0, 1, 2, 3], focus: '4 of 4: D, 4 MB', tab: 1, button: null }));
  await page.keyboard.press('Control+ArrowDown');
  await eventually(async () => assert.deepEqual((await state()).ids, [0, 1, 2, 3], 'Ctrl+Down on the last row does nothing'));
  await page.keyboard.press('Alt+ArrowUp');
  await eventually(async () => assert.deepEqual(await state(), { ids: [0, 1, 3, 2], focus: '3 of 4: D, 4 MB', tab: 1, button: null }));
  await page.keyboard.press('Control+Home');
  await eventually(async () => assert.deepEqual((await state()).ids, [3, 0, 1, 2]));
  await page.waitForFunction(() => heard() === 'Moved D to place 1 of 4');

  // Move down on the second-last row: the item reaches the end, focus goes to its Move up.
  await page.evaluate(() => list.row(1).querySelector('[title="Move down"]').focus());
  await page.keyboard.press('Enter');
  await eventually(async () => assert.deepEqual(await state(), { ids: [3, 0, 2, 1], focus: '4 of 4: B, 2 MB', tab: 1, button: 'Move up' }));
  await page.keyboard.press('Enter');
  await eventually(async () => assert.deepEqual(await state(), { ids: [3, 0, 1, 2], focus: '3 of 4: B, 2 MB', tab: 1, button: 'Move up' }));
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [changes.length, changes[0][0], QuorlaTool.dirty]), [4, [0, 1, 3, 2], true]));

  // Code changes are silent.
  await page.evaluate(() => { QuorlaTool.dirty = false; list.move(0, 3); });
  assert.deepEqual(await page.evaluate(() => [list.ids, changes.length, QuorlaTool.dirty]), [[0, 1, 2, 3], 4, false]);
});

test('order list drags follow the pointer, never from the content slot, and never start an HTML drag', async () => {
  const { page } = await openLists();
  await page.evaluate(() => {
    window.list = QuorlaLists.orderList({ items: ['A', 'B', 'C'].map((n) => ({ id: n, name: n, content: null })),
      content: (item) => { const f = document.createElement('span'); f.className = 'slot'; f.textContent = `password of ${item.name}`; return f; },
      onChange: (ids) => changes.push(ids) });
    QuorlaTool.body.append(list.el);
  });
  const [x, y] = await centre(page, '.pl-row >> nth=0 >> .pl-name');
  const [, y2] = await centre(page, '.pl-row >> nth=2');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + 2);
  await eventually(async () => assert.equal(await page.evaluate(() => document.querySelectorAll('.pl-lifted').length), 0, 'not before 4 px'));
  await page.mouse.move(x, (y + y2) / 2, { steps: 4 });
  await page.mouse.move(x, y2 + 6, { steps: 4 });
  await eventually(async () => assert.equal(await page.evaluate(() => document.querySelectorAll('.pl-lifted').length), 1));
  await page.mouse.up();
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [list.ids, changes, document.activeElement === list.row('A')]),
      [['B', 'C', 'A'], [['B', 'C', 'A']], true]));

  const [sx, sy] = await centre(page, '.slot >> nth=0');
  await page.mouse.move(sx, sy);
  await page.mouse.down();
  await page.mouse.move(sx, sy + 120, { steps: 6 });
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => [list.ids, dragstarts, document.querySelectorAll('[draggable=true]').length]),
    [['B', 'C', 'A'], 0, 0]);
});

test('thumbnail grid: turning, duplicating, deleting down to the minimum, keys and a drag', async () => {
  const { page } = await openLists({ width: 700, height: 560 });
  const frame = rig.media.url('frame-a.png');
  await page.evaluate((url) => {
    window.grid = QuorlaLists.thumbGrid({ tile: 140, ratio: '1/1', minItems: 1,
      items: [{ id: 'p1', label: 'Page 1', thumb: url, rotate: -270 }, { id: 'p2', label: 'Page 2', thumb: null },
        { id: 'p3', label: 'Page 3' }],
      onChange: (items) => changes.push(items.map((i) => `${i.id}@${i.rotate}`)) });
    QuorlaTool.body.append(grid.el);
  }, frame);
  const items = () => page.evaluate(() => grid.items.map((i) => `${i.id}@${i.rotate}`));
  assert.deepEqual(await items(), ['p1@90', 'p2@0', 'p3@0']);
  assert.deepEqual(await page.evaluate(() => Array.from(grid.el.querySelectorAll('.pl-tile'), (t) => [t.getAttribute('aria-label'),
    t.querySelector('.pl-none') ? 'none' : t.querySelector('.pl-holder') ? 'holder' : 'picture']).slice(1)),
  [['2 of 3: Page 2', 'holder'], ['3 of 3: Page 3', 'none']], 'a null thumb keeps the placeholder, a missing one says so');
  assert.equal(await page.evaluate(() => grid.el.querySelector('.pl-tile').getAttribute('aria-label')),
    '1 of 3: Page 1, turned 90 degrees');

  // The turned picture is scaled to fit its frame once it has loaded.
  await eventually(async () => {
    const fit = await page.evaluate(() => {
      const img = grid.el.querySelector('img');
      if (!img || !img.complete) return ['not loaded', ''];
      const f = img.parentElement;
      const s0 = Math.min(f.clientWidth / img.naturalWidth, f.clientHeight / img.naturalHeight, 1);
      const s1 = Math.min(f.clientWidth / img.naturalHeight, f.clientHeight / img.naturalWidth, 1);
      return [img.style.transform, `rotate(90deg) scale(${(s1 / s0) * 0.97})`];
    });
    assert.equal(fit[0], fit[1]);
  });

  // Keys on the focused tile: R turns, D duplicates next to it (same id and turn), Delete removes.
  await page.evaluate(() => grid.el.querySelector('.pl-tile').focus());
  await page.keyboard.press('d');
  await eventually(async () => assert.deepEqual(await items(), ['p1@90', 'p1@90', 'p2@0', 'p3@0']));
  await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), '2 of 4: Page 1, turned 90 degrees'));
  await page.waitForFunction(() => heard() === 'Duplicated, now 4 items');
  await page.keyboard.press('Shift+R');
  await page.keyboard.press('Shift+R');
  await page.keyboard.press('r');
  await page.waitForFunction(() => heard() === 'Turned to 0 degrees');
  await page.keyboard.press('Control+ArrowRight');
  await eventually(async () => assert.deepEqual(await items(), ['p1@90', 'p2@0', 'p1@0', 'p3@0']));
  for (let i = 0; i < 4; i++) await page.keyboard.press('Delete');
  await eventually(async () => assert.deepEqual(await items(), ['p1@90'], 'never below the minimum'));
  assert.equal(await page.evaluate(() => grid.el.querySelector('[title=Delete]').disabled), true);
  await page.waitForFunction(() => heard() === 'Deleted, 1 left');

  // A drag to the right half of the last tile puts the tile last.
  await page.evaluate(() => { grid.duplicate(0); grid.rotate(1, 90); grid.duplicate(1); });
  assert.deepEqual(await items(), ['p1@90', 'p1@180', 'p1@180']);
  await page.evaluate(() => grid.set([{ id: 'a' }, { id: 'b' }, { id: 'c' }]));
  const [ax, ay] = await centre(page, '.pl-tile >> nth=0');
  const box = await page.locator('.pl-tile >> nth=2').boundingBox();
  await page.mouse.move(ax, ay);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.8, box.y + box.height / 2, { steps: 8 });
  await eventually(async () => assert.equal(await page.evaluate(() => !grid.el.querySelector('.pl-bar').hidden), true, 'the insertion bar shows'));
  await page.mouse.up();
  await eventually(async () => assert.deepEqual(await items(), ['b@0', 'c@0', 'a@0']));
  await eventually(async () => assert.equal(await page.evaluate(() => dragstarts), 0));
});

test('thumbnails of a 300-item grid load once each, and only within 200 px of the visible area', async () => {
  const { page } = await openLists({ width: 640, height: 480 });
  rig.media.forget();
  await page.evaluate((origin) => {
    window.asked = [];
    const items = Array.from({ length: 300 }, (_, i) => ({ id: i, label: `Page ${i + 1}`,
      thumb: i % 2 ? `${origin}/frame-b.png?n=${i}` : () => { asked.push(i); return Promise.resolve(`${origin}/frame-a.png?n=${i}`); } }));
    window.grid = QuorlaLists.thumbGrid({ tile: 120, items });
    QuorlaTool.body.append(grid.el);
  }, rig.media.origin);
  const requested = () => rig.media.requests().filter((r) => /^\/frame-[ab]\.png$/.test(r.path)).map((r) => Number(r.search.slice(3)));
  const reach = () => page.evaluate(() => {
    const body = QuorlaTool.body.getBoundingClientRect();
    return Array.from(grid.el.querySelectorAll('.pl-frame')).map((f, i) => [i, f.getBoundingClientRect()])
      .filter(([, r]) => r.bottom > body.top - 200 && r.top < body.bottom + 200).map(([i]) => i);
  });
  await page.waitForFunction(() => grid.el.querySelectorAll('.pl-frame img').length > 0);
  await eventually(async () => {
    const near = await reach();
    assert.ok(near.length > 4 && near.length < 60, `${near.length} tiles near the view`);
    assert.deepEqual([...new Set(requested())].sort((a, b) => a - b), near, 'exactly the tiles near the view');
  });
  await page.evaluate(() => { QuorlaTool.body.scrollTop = QuorlaTool.body.scrollHeight; });
  await page.waitForFunction(() => grid.el.querySelectorAll('.pl-tile')[299].querySelector('img'));
  await eventually(async () => assert.ok(requested().includes(299), 'the last tile\'s picture is fetched'));
  // What else the scroll fetched, once the page has had the time to ask for more than it should.
  await afterTimers(page, 300);
  const after = requested();
  assert.ok(after.includes(299) && after.length < 150, `${after.length} requests after scrolling to the end`);
  await page.evaluate(() => { grid.rotate(299, 90); grid.move(298, 0); });
  await afterTimers(page, 200);
  const asked = await page.evaluate(() => window.asked);
  assert.equal(new Set(asked).size, asked.length, 'each function thumb asked once');
  assert.equal(requested().length, new Set(requested()).size, 'each picture fetched once');
});
