// The video Trim page on the rig's H.264 clip: kept segments and the split points sent for them, splits too
// close to a segment end, equal parts and the 100-part limit, the time fields, load failures, and the native
// Trim cutting the clip with the page's params.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pageRig, fillAndSettle, eventually } = require('./rig');
const { openTool, ready, primary, errorCard, applyParams, runTool, expectMedia, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });
const PROBE = { has_video: true, has_audio: true, duration: 4, fps: 30, width: 160, height: 120 };

function openTrim(probe = PROBE, answers = {}) {
  return openTool(rig, 'video-trim', { kind: 'video', inputs: ['clip.mp4'], viewport: { width: 860, height: 680 },
    answers: { probe, proxy: { original: true }, filmstrip: { $reject: 'no strip' },
      frame: { url: rig.media.url('frame-a.png') }, ...answers } });
}

const setUp = (page, { mode = 'keep', start, end, separate = false, splits = [] }) => page.evaluate((o) => {
  const c = __trim.controls;
  c.mode.set(o.mode, { fire: true });
  __trim.select(o.start, o.end);
  c.separate.set(o.separate, { fire: true });
  __trim.vp.film.setSplits(o.splits);
}, { mode, start, end, separate, splits });

test('kept segments: cut mode touching the start keeps [end, duration] and sends no split for it', async () => {
  const { page, bridge } = await openTrim();
  await ready(page, '__trim');
  assert.deepEqual(await primary(page), { label: 'Save trimmed copy', disabled: true });
  const cases = [
    [{ mode: 'cut', start: 0, end: 1 }, 'Save copy without this part', { start: 0, end: 1, exact: true, mode: 'cut' }],
    [{ mode: 'cut', start: 0, end: 1, separate: true, splits: [2] }, 'Save 2 parts',
      { start: 0, end: 1, exact: true, mode: 'cut', separate: true, points: [2] }],
    [{ mode: 'cut', start: 1, end: 2, separate: true, splits: [3] }, 'Save 3 parts',
      { start: 1, end: 2, exact: true, mode: 'cut', separate: true, points: [3] }],
    // A split 0.05 s before the end of the kept part cuts nothing.
    [{ mode: 'keep', start: 0, end: 3, separate: true, splits: [1, 2.95] }, 'Save 2 parts',
      { start: 0, end: 3, exact: true, mode: 'keep', separate: true, points: [1] }],
    [{ mode: 'keep', start: 0, end: 3, separate: true, splits: [2.95] }, 'Save trimmed copy',
      { start: 0, end: 3, exact: true, mode: 'keep' }],
  ];
  for (const [setup, label, params] of cases) {
    await setUp(page, setup);
    assert.deepEqual(await primary(page), { label, disabled: false }, JSON.stringify(setup));
    assert.deepEqual(await applyParams(page, bridge), params, JSON.stringify(setup));
    await bridge.emit('tool:done', { ok: false, message: 'The selection is too short.' });
  }
  await page.click('.vk-reset');
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save trimmed copy', disabled: true }));
  await eventually(async () => assert.equal(await page.evaluate(() => QuorlaTool.dirty), false));
});

test('equal parts stop at 50; over 100 parts are refused; Add split at the same frame says why', async () => {
  const { page, bridge } = await openTrim({ ...PROBE, duration: 40 });
  await ready(page, '__trim');
  await page.click('text=Save each part as its own video');
  await eventually(async () => assert.equal(await page.evaluate(() => document.querySelector('.vt-parts').textContent),
      'No splits yet. Move to a frame and press A, or set equal parts.'));
  await fillAndSettle(page, '.vt-count input', '120');
  await page.press('.vt-count input', 'Enter');
  await eventually(async () => assert.equal(await page.inputValue('.vt-count input'), '50'));
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save 50 parts', disabled: false }));
  await eventually(async () => assert.equal(await page.locator('.vt-part').count(), 50));
  assert.equal(await page.getAttribute('.vt-part >> nth=1', 'aria-label'),
    'Part 2, 0:00.80 to 0:01.60, 0.80 s long. Press to play it.');

  await page.evaluate(() => __trim.vp.film.setSplits(Array.from({ length: 150 }, (_, i) => (i + 1) * 0.2)));
  assert.equal(await page.evaluate(() => document.querySelector('.vt-parts').textContent),
    'That is 151 parts. Quorla saves at most 100.');
  assert.deepEqual(await primary(page), { label: 'Save 151 parts', disabled: true });
  assert.equal(await applyParams(page, bridge), null);

  await page.click('text=Remove all');
  await page.evaluate(() => __trim.vp.player.seek(1, { exact: true }));
  await page.keyboard.press('a');
  await page.keyboard.press('a');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => __trim.vp.film.getSplits()), [1]));
  await eventually(async () => assert.equal(await page.evaluate(() => document.querySelector('.vt-splitnote').textContent),
      'Splits must be at least one frame apart, and from the start and end.'));
});

test('time fields: a typed start snaps to a frame, a start past the end runs to the end, bad text is marked', async () => {
  const { page } = await openTrim();
  await ready(page, '__trim');
  const start = '.vp-timebox input >> nth=0';
  const end = '.vp-timebox input >> nth=1';
  await fillAndSettle(page, end, '2');
  await page.press(end, 'Enter');
  await fillAndSettle(page, start, '1.012');
  await page.press(start, 'Enter');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [__trim.start, __trim.end]), [1, 2]));
  await fillAndSettle(page, start, '3');
  await page.press(start, 'Enter');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [__trim.start, __trim.end]), [3, 4]));
  await page.press(start, 'ArrowUp');
  await eventually(async () => assert.equal(await page.evaluate(() => __trim.start), 3 + 1 / 30));
  await fillAndSettle(page, start, 'later');
  await page.press(start, 'Enter');
  await eventually(async () => assert.equal(await page.getAttribute(start, 'aria-invalid'), 'true'));
  await page.press(start, 'Escape');
  await eventually(async () => assert.equal(await page.inputValue(start), '0:03.03'));
});

// While the video loads and its preview is made, Save is off and says what it waits for, on the button and in the
// footer, and a save asked for anyway sends nothing; once the picture shows, a chosen part saves.
test('Save waits for the preview and says so', async () => {
  for (const [answers, waiting] of [[{ probe: { $pending: true } }, 'Loading the video'],
    [{ proxy: { $pending: true } }, 'Getting the preview ready']]) {
    const { page, bridge } = await openTrim(PROBE, answers);
    await eventually(async () => assert.equal(await page.textContent('.vk-status-text'), waiting));
    assert.deepEqual(await primary(page), { label: 'Save trimmed copy', disabled: true });
    assert.equal(await page.getAttribute('.vk-primary', 'title'), waiting);
    assert.equal(await page.evaluate(() => QuorlaTool.apply({ start: 1, end: 2, exact: true, mode: 'keep' })), false);
    assert.deepEqual(await bridge.calls('tool_apply'), []);
  }
  const { page, bridge } = await openTrim();
  await ready(page, '__trim');
  assert.equal(await page.textContent('.vk-status-text'), '');
  assert.equal(await page.getAttribute('.vk-primary', 'title'), null);
  await setUp(page, { start: 1, end: 2 });
  assert.deepEqual(await applyParams(page, bridge), { start: 1, end: 2, exact: true, mode: 'keep' });
});

test('load failures: no picture, no length', async () => {
  for (const [probe, headline, detail] of [
    [{ ...PROBE, has_video: false }, 'This file has no picture to work with.', ''],
    [{ ...PROBE, duration: 0 }, 'This video could not be opened.', 'The length reads as 0 seconds.'],
  ]) {
    const { page } = await openTrim(probe);
    await page.waitForSelector('.vk-errcard');
    assert.deepEqual(await errorCard(page), { headline, detail });
    assert.equal((await primary(page)).disabled, true);
  }
});

test('the native Trim cuts the clip with the page\'s params', async (t) => {
  const { page, bridge } = await openTrim();
  await ready(page, '__trim');
  await page.click('text=Remove this part');
  await page.evaluate(() => __trim.vp.player.seek(1, { exact: true }));
  await page.keyboard.press('i');
  await page.evaluate(() => __trim.vp.player.seek(2.5, { exact: true }));
  await page.keyboard.press('o');
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { start: 1, end: 2.5, exact: true, mode: 'cut' });

  if (!hasDriver) return t.skip('quorla-convert is not built');
  expectMedia(runTool('Trim', [path.join(rig.media.dir, 'clip.mp4')], params), { streams: [['video', 160, 120], ['audio', 1]], duration: 2.5 });
});
