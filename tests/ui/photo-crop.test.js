// The Crop page: the whole photo unturned keeps Save off and a turn alone turns it on, the size fields and the
// result line, several photos sharing the box's fractions, a preview that fails, and the native Crop's output size.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pageRig, fillAndSettle, eventually } = require('./rig');
const { openTool, primary, errorCard, applyParams, runTool, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });

function openCrop(inputs, answers = {}) {
  return openTool(rig, 'photo-crop', { kind: 'image', inputs, viewport: { width: 960, height: 660 },
    answers: { proxy: { url: rig.media.url('frame-a.png'), width: 160, height: 120, scale: 0.1 },
      probe: { width: 1600, height: 1200 }, ...answers } });
}
const ready = (page) => page.waitForFunction(() => window.__photoCrop.state === 'ready');

test('the whole photo unturned keeps Save off; a turn alone turns it on; the result line follows', async () => {
  const { page, bridge } = await openCrop([{ name: 'photo.jpg' }]);
  await ready(page);
  assert.equal(await page.title(), 'Crop photo');
  assert.deepEqual(await primary(page), { label: 'Save cropped copy', disabled: true });
  assert.equal(await page.textContent('.cr-side .pc-hint'), 'Original 1600 x 1200 pixels.');
  await page.keyboard.press('r');
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save cropped copy', disabled: false }));
  assert.equal(await page.textContent('.cr-side [role="status"]'), '1200 x 1600 pixels, turned right');
  await page.click('button:has-text("Flip left to right")');
  await eventually(async () => assert.equal(await page.getAttribute('button:has-text("Flip left to right")', 'aria-pressed'), 'true'));
  assert.deepEqual(await applyParams(page, bridge), { box: { x: 0, y: 0, w: 1, h: 1 }, rotate: 90, flip_h: true, flip_v: false });
  await bridge.emit('tool:done', { ok: false, message: 'No.' });
  await page.click('.vk-reset');
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save cropped copy', disabled: true }));

  await fillAndSettle(page, 'input[id^="pc-num"] >> nth=0', '800');
  await page.press('input[id^="pc-num"] >> nth=0', 'Enter');
  await eventually(async () => assert.equal(await page.evaluate(() => __photoCrop.crop.get().pixels.w), 800));
  await page.selectOption('select', '16:9');
  assert.equal(await page.evaluate(() => { const b = __photoCrop.crop.get().pixels; return b.w / b.h; }), 16 / 9);
  await page.click('button[title="Swap width and height"]');
  await eventually(async () => assert.equal(await page.inputValue('select'), '9:16'));
});

test('several photos: the title counts them, each other photo shows the same fractions, one box is sent', async () => {
  const { page, bridge } = await openCrop([{ name: 'a.jpg' }, { name: 'b.jpg' }, { name: 'c.jpg' }]);
  await ready(page);
  assert.equal(await page.title(), 'Crop 3 photos');
  assert.equal(await page.textContent('.pc-sec-title'), 'The same crop area is used for all 3 images.');
  await page.evaluate(() => __photoCrop.crop.set({ x: 400, y: 300, w: 800, h: 600 }));
  await page.waitForSelector('.cr-tile img');
  const boxes = await page.evaluate(() => [...document.querySelectorAll('.cr-box')].map((b) => [b.style.left, b.style.width]));
  assert.deepEqual(boxes, [['25%', '50%'], ['25%', '50%']]);
  assert.deepEqual(await applyParams(page, bridge), { box: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 }, rotate: 0, flip_h: false, flip_v: false });
  const asked = (await bridge.calls('tool_query')).filter((c) => c.args.op === 'proxy').map((c) => c.args.args);
  assert.deepEqual(asked.sort((a, b) => a.index - b.index), [{ index: 0, max: 2048 }, { index: 1, max: 320 }, { index: 2, max: 320 }]);
});

test('a missing preview shows the error card', async () => {
  const { page } = await openCrop([{ name: 'photo.jpg' }], { proxy: { scale: 1 } });
  await page.waitForSelector('.vk-errcard');
  assert.deepEqual(await errorCard(page), { headline: 'This photo could not be opened.', detail: 'The preview copy is missing.' });
});

test('the native Crop keeps the box and turns it', async (t) => {
  const photo = path.join(rig.media.dir, 'wide.jpg');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1200x800', '-frames:v', '1', photo]);
  const { page, bridge } = await openCrop([{ name: 'wide.jpg' }], { probe: { width: 1200, height: 800 } });
  await ready(page);
  await page.evaluate(() => __photoCrop.crop.set({ x: 300, y: 200, w: 600, h: 400 }));
  await page.keyboard.press('Shift+R');
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { box: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 }, rotate: 270, flip_h: false, flip_v: false });

  if (!hasDriver) return t.skip('quorla-convert is not built');
  const run = runTool('Crop', [photo], params);
  try {
    assert.equal(run.result.ok, true, JSON.stringify(run.result));
    const size = ['width', 'height'].map((f) => execFileSync('vipsheader', ['-f', f, run.out], { encoding: 'utf8' }).trim());
    assert.deepEqual(size, ['400', '600']);
  } finally {
    run.clean();
  }
});
