// The video Edit page: no crop while the box still covers an odd-sized picture, even boxes, the typed speed's
// rounding and range, the sound row, and the native Edit making the cropped, faster, silent copy.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pageRig, fillAndSettle, eventually } = require('./rig');
const { openTool, ready, primary, applyParams, runTool, expectMedia, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });
const PROBE = { has_video: true, has_audio: true, duration: 4, fps: 30, width: 160, height: 120 };

function openEdit(probe = PROBE) {
  return openTool(rig, 'video-edit', { kind: 'video', inputs: ['clip.mp4'], viewport: { width: 860, height: 700 },
    answers: { probe, proxy: { original: true }, filmstrip: { $reject: 'no strip' }, frame: { url: rig.media.url('frame-a.png') } } });
}

const out = (page) => page.textContent('.ve-out');

test('an odd-sized picture still covered whole sends no crop; a moved box is even; the output line follows', async () => {
  const { page, bridge } = await openEdit({ ...PROBE, width: 1279, height: 719 });
  await ready(page, '__edit');
  assert.deepEqual(await primary(page), { label: 'Save edited copy', disabled: true });
  assert.equal(await out(page), 'Saves as 1278 x 718, 0:04.00 long, with sound.');
  assert.equal(await page.evaluate(() => __edit.evenCrop()), null);

  await page.evaluate(() => __edit.crop.set({ x: 101, y: 51, w: 641, h: 361 }));
  assert.deepEqual(await page.evaluate(() => __edit.evenCrop()), { x: 100, y: 50, w: 640, h: 360 });
  assert.equal(await out(page), 'Saves as 640 x 360, 0:04.00 long, with sound.');
  assert.equal((await primary(page)).disabled, false);

  await fillAndSettle(page, 'input[aria-label="Width"]', '2000');
  await page.press('input[aria-label="Width"]', 'Enter');
  assert.equal(await page.getAttribute('input[aria-label="Width"]', 'title'), 'Use 16 to 1279 pixels.');
  await page.press('input[aria-label="Width"]', 'Escape');
  assert.equal(await page.inputValue('input[aria-label="Width"]'), '641');

  await page.click('.vk-reset');
  await eventually(async () => assert.equal(await page.evaluate(() => __edit.evenCrop()), null));
  await eventually(async () => assert.equal((await primary(page)).disabled, true));
  assert.equal(await applyParams(page, bridge), null, 'nothing to change sends nothing');
});

test('typed speeds: 3.333 becomes 3.33, "1,5x" is 1.5, 5 is refused; the slider keys go mark to mark', async () => {
  const { page } = await openEdit();
  await ready(page, '__edit');
  const rate = 'input.ve-rate';
  const cases = [['3.333', 3.33, false], ['1,5x', 1.5, false], ['5', 1.5, true], ['0.2', 1.5, true]];
  for (const [text, speed, bad] of cases) {
    await fillAndSettle(page, rate, text);
    await page.press(rate, 'Enter');
    await eventually(async () => assert.equal(await page.evaluate(() => __edit.speed), speed, text));
    await eventually(async () => assert.equal(await page.evaluate(() => document.querySelector('input.ve-rate').classList.contains('pc-bad')), bad, text));
  }
  assert.equal(await page.getAttribute(rate, 'title'), 'Use a speed from 0.25 to 4');
  await page.press(rate, 'Escape');
  await page.focus('.ve-speed input[type="range"]');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => [__edit.speed, __edit.vp.player.media.playbackRate].join()), '2,2');
  await page.keyboard.press('Home');
  await eventually(async () => assert.equal(await out(page), 'Saves as 160 x 120, 0:16.00 long, with sound.'));
  await page.keyboard.press('Delete');
  await eventually(async () => assert.equal(await page.evaluate(() => __edit.speed), 1));
});

test('a video without sound keeps the box off and sends sound true; the native Edit crops, speeds up and mutes', async (t) => {
  const silent = await openEdit({ ...PROBE, has_audio: false });
  await ready(silent.page, '__edit');
  assert.equal(await silent.page.isDisabled('text=Keep the sound'), true);
  assert.equal(await out(silent.page), 'Saves as 160 x 120, 0:04.00 long.');
  await silent.page.evaluate(() => __edit.setSpeed(2, 'typed'));
  assert.deepEqual(await applyParams(silent.page, silent.bridge), { crop: null, speed: 2, sound: true });

  const { page, bridge } = await openEdit();
  await ready(page, '__edit');
  await page.evaluate(() => __edit.crop.set({ x: 20, y: 10, w: 100, h: 80 }));
  await page.evaluate(() => __edit.setSpeed(2, 'typed'));
  await page.click('text=Keep the sound');
  await eventually(async () => assert.equal(await out(page), 'Saves as 100 x 80, 0:02.00 long, no sound.'));
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { crop: { x: 20, y: 10, w: 100, h: 80 }, speed: 2, sound: false });

  if (!hasDriver) return t.skip('quorla-convert is not built');
  expectMedia(runTool('Edit', [path.join(rig.media.dir, 'clip.mp4')], params), { streams: [['video', 100, 80]], duration: 2 });
});
