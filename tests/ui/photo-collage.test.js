// The Collage page: the default grids (9 photos in 3 columns, 7 with the last one stretched), spacing that shrinks
// until every cell is at least 8 px, the scene text to the digit, pans that follow their photos through a
// reorder, a photo that does not open, and the native Collage's picture size.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pageRig, eventually } = require('./rig');
const { openTool, primary, errorCard, applyParams, runTool, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });

function openCollage(count, answers = {}, options = {}) {
  const inputs = Array.from({ length: count }, (_, i) => ({ name: `photo-${i + 1}.jpg` }));
  return openTool(rig, 'photo-collage', { ...options, kind: 'image', inputs, viewport: { width: 980, height: 680 },
    answers: { proxy: { url: rig.media.url('frame-a.png'), width: 160, height: 120, scale: 0.1 },
      probe: { width: 1600, height: 1200 }, ...answers } });
}
const ready = (page) => page.waitForFunction(() => window.__collage.state === 'ready');
const cells = (page) => page.evaluate(() => __collage.layout().cells.map((c) => [c.x, c.y, c.w, c.h]));

test('default grids: 9 photos in 3 columns, 7 with the last photo stretched across; the size line', async () => {
  const { page } = await openCollage(9);
  await ready(page);
  assert.equal(await page.title(), 'Make collage');
  assert.deepEqual(await primary(page), { label: 'Save collage', disabled: false });
  assert.equal(await page.evaluate(() => __collage.settings.columns), 3);
  // 2048 wide, spacing round(30.72) = 31: three rows and columns of (1986 - 62) / 3 = 641.33 px, gaps exactly 31.
  const nine = await cells(page);
  assert.deepEqual(nine.slice(0, 3), [[31, 31, 641, 641], [703, 31, 642, 641], [1376, 31, 641, 641]]);
  assert.equal(new Set(nine.map((c) => c[1])).size, 3);
  assert.equal(await page.textContent('.co-size'), '2048 x 2048 px, 9 photos');

  const seven = await openCollage(7);
  await ready(seven.page);
  assert.equal(await seven.page.evaluate(() => __collage.settings.columns), 3);
  const c7 = await cells(seven.page);
  assert.deepEqual(c7.slice(6), [[31, 1376, 1986, 641]]);
  // Row and column layouts turn Columns off.
  await seven.page.selectOption('select >> nth=0', 'row');
  assert.equal(await seven.page.isDisabled('input[id^="pc-num"]'), true);
  await eventually(async () => assert.equal(await seven.page.evaluate(() => QuorlaTool.dirty), true));
});

test('30 photos in one row at 1080 px with 8 % spacing shrink the gaps until every cell is 8 px wide', async () => {
  const { page } = await openCollage(30);
  await ready(page);
  const lay = await page.evaluate(() => {
    __collage.set({ layout: 'row', width: '1080', spacing: 8 });
    const l = __collage.layout();
    return { s: l.s, widths: l.cells.map((c) => c.w), gaps: l.cells.slice(1).map((c, i) => c.x - (l.cells[i].x + l.cells[i].w)) };
  });
  // 86 -> 68 -> 54 -> 43 -> 34 -> 27: 1080 - 2 x 27 - 29 x 27 leaves 243 px, cells of 8 or 9.
  assert.equal(lay.s, 27);
  assert.ok(Math.min(...lay.widths) >= 8 && Math.max(...lay.widths) <= 9, String(lay.widths));
  assert.deepEqual(new Set(lay.gaps), new Set([27]));
});

test('the scene text to the digit; pans follow their photos through a reorder; Reset keeps the order', async () => {
  const { page, bridge } = await openCollage(2);
  await ready(page);
  await page.evaluate(() => __collage.set({ width: '1080' }));
  const expected = '<svg xmlns="http://www.w3.org/2000/svg" width="1080" height="1080" viewBox="0 0 1080 1080"><defs>' +
    '<clipPath id="c0"><rect x="16" y="16" width="516" height="1048" rx="10.8"/></clipPath>' +
    '<clipPath id="c1"><rect x="548" y="16" width="516" height="1048" rx="10.8"/></clipPath></defs>' +
    '<rect x="0" y="0" width="1080" height="1080" fill="#ffffff"/>' +
    '<image href="input:0" x="-424.67" y="16" width="1397.33" height="1048" preserveAspectRatio="none" clip-path="url(#c0)"/>' +
    '<image href="input:1" x="107.33" y="16" width="1397.33" height="1048" preserveAspectRatio="none" clip-path="url(#c1)"/></svg>';
  let params = await applyParams(page, bridge);
  assert.deepEqual(params, { scene: expected, width: 1080, height: 1080, format: 'jpg', order: [0, 1] });
  await bridge.emit('tool:done', { ok: false, message: 'No.' });

  // Dragging the first photo right by 10 screen pixels moves it right inside its box (the pan goes negative).
  await page.waitForSelector('.co-preview svg image');
  // Measured once the layout has settled: the footer's result line moves the preview, and a busy page drew
  // that after the first measure (the drag then went by another scale).
  const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const svgBox = await eventually(async () => {
    const first = await page.locator('.co-preview svg').boundingBox();
    await frames();
    assert.deepEqual(await page.locator('.co-preview svg').boundingBox(), first, 'the preview holds still');
    return first;
  });
  const k = svgBox.width / 1080;
  await page.mouse.move(svgBox.x + 200 * k, svgBox.y + 500 * k);
  await page.mouse.down();
  await page.mouse.move(svgBox.x + 200 * k + 10, svgBox.y + 500 * k, { steps: 3 });
  await page.mouse.up();
  const panned = await page.evaluate(() => __collage.pans[0]);
  assert.ok(Math.abs(panned.x - -2 * (10 / k) / 881.3333) < 1e-6, JSON.stringify(panned));
  assert.equal(panned.y, 0);
  // Keys on the focused preview: Tab picks the second photo, Home centres it, an arrow moves it by W / 100.
  await page.keyboard.press('Tab');
  await page.keyboard.press('ArrowLeft');
  await eventually(async () => assert.ok(Math.abs((await page.evaluate(() => __collage.pans[1].x)) - (2 * 10.8) / 881.3333) < 1e-6));

  const before = await page.evaluate(() => __collage.pans);
  await page.evaluate(() => __collage.el.list.move(0, 1));
  params = await applyParams(page, bridge);
  assert.deepEqual(params.order, [1, 0]);
  const xs = [...params.scene.matchAll(/<image href="input:(\d)" x="([-\d.]+)"/g)].map((m) => [Number(m[1]), Number(m[2])]);
  // Place 0 now holds photo 1 (its pan kept), place 1 holds photo 0 with its own pan.
  const x = (cellX, p) => Math.round((cellX - 881.3333 * (0.5 + p / 2)) * 100) / 100;
  assert.deepEqual(xs, [[0, x(16, before[1].x)], [1, x(548, before[0].x)]]);
  await bridge.emit('tool:done', { ok: false, message: 'No.' });
  await page.click('.vk-reset');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [__collage.order(), __collage.pans, __collage.settings.width]), [[1, 0], {}, '2048']));
});

test('a photo that does not open shows the card; Try again loads them all', async () => {
  const { page, bridge } = await openCollage(3, { 'tool_query:proxy@1': { $reject: 'The file is damaged.' } });
  await page.waitForSelector('.vk-errcard');
  assert.deepEqual(await errorCard(page), { headline: 'A photo could not be opened.', detail: 'The file is damaged.' });
  assert.equal(await page.textContent('.co-preview'), 'No preview.');
  assert.deepEqual(await primary(page), { label: 'Save collage', disabled: true });
  await bridge.setAnswer('tool_query:proxy@1', { url: rig.media.url('frame-b.png'), width: 160, height: 120, scale: 1 });
  await page.click('.vk-errcard button:has-text("Try again")');
  await ready(page);
  assert.equal(await page.textContent('.co-size'), '2048 x 2048 px, 3 photos');
});

test('the native Collage makes a JPEG of the canvas size from the captured scene', async (t) => {
  const files = [['c1.png', 'testsrc2=s=640x480'], ['c2.png', 'color=c=0x3366cc:s=300x500'], ['c3.png', 'testsrc=s=400x400']]
    .map(([name, src]) => {
      const file = path.join(rig.media.dir, name);
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', src, '-frames:v', '1', file]);
      return file;
    });
  const { page, bridge } = await openCollage(3, { 'tool_query:probe@1': { width: 300, height: 500 } });
  await ready(page);
  await page.evaluate(() => {
    __collage.set({ layout: 'featured', shape: '4:5', width: '1080' });
    __collage.el.list.move(2, 0);
  });
  const params = await applyParams(page, bridge);
  assert.deepEqual(params.order, [2, 0, 1]);
  if (!hasDriver) return t.skip('quorla-convert is not built');
  const run = runTool('Collage', params.order.map((i) => files[i]), params);
  try {
    assert.equal(run.result.ok, true, JSON.stringify(run.result));
    const head = (f) => execFileSync('vipsheader', ['-f', f, run.out], { encoding: 'utf8' }).trim();
    assert.deepEqual([head('width'), head('height'), head('vips-loader')], ['1080', '1350', 'jpegload']);
    // The third place is photo 1, a flat blue picture.
    const third = await page.evaluate(() => __collage.layout().cells[2]);
    const at = execFileSync('vips', ['getpoint', run.out, String(third.x + third.w / 2 | 0), String(third.y + third.h / 2 | 0)],
      { encoding: 'utf8' }).trim().split(/\s+/).map(Number);
    assert.ok(Math.abs(at[0] - 0x33) < 6 && Math.abs(at[2] - 0xcc) < 6, String(at));
  } finally {
    run.clean();
  }
});
