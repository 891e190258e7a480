// The Redact page: boxes and their tracks, a span under one frame sent one frame long, a box added at the very end,
// boxes kept inside the picture, looks, Reset, load failures, and the native Redact over the clip.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pageRig, eventually } = require('./rig');
const { openTool, ready, primary, errorCard, applyParams, runTool, expectMedia, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });
const PROBE = { has_video: true, has_audio: true, duration: 4, fps: 30, width: 160, height: 120 };

function openRedact(probe = PROBE) {
  return openTool(rig, 'video-redact', { kind: 'video', inputs: ['clip.mp4'], viewport: { width: 860, height: 660 },
    answers: { probe, proxy: { original: true }, filmstrip: { $reject: 'no strip' }, frame: { url: rig.media.url('frame-a.png') } } });
}

test('a span under one frame is sent one frame long; a box added at the very end starts a frame before it', async () => {
  const { page, bridge } = await openRedact();
  await ready(page, '__redact');
  assert.deepEqual(await primary(page), { label: 'Save redacted copy', disabled: true });
  assert.equal(await page.textContent('.vr-which'), 'No boxes yet.');

  await page.evaluate(() => __redact.player.seek(1, { exact: true }));
  await page.keyboard.press('a');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => __redact.tracks.map((t) => [t.start, t.end])), [[1, 4]]));
  await eventually(async () => assert.equal(await page.textContent('.vr-which'), 'Box 1'));
  const id = await page.evaluate(() => __redact.boxes.get()[0].id);
  await page.evaluate((b) => __redact.boxes.update(b, { start: 1, end: 1.01 }), id);
  await page.evaluate(() => __redact.player.seek(4));
  await page.click('button:has-text("Add box")');
  await page.evaluate((b) => __redact.boxes.update(b, { x: 150, y: -20, w: 40.4, h: 30.6 }), id);
  const sent = await applyParams(page, bridge);
  assert.deepEqual(sent, { boxes: [
    { x: 120, y: 0, w: 40, h: 31, start: 1, end: 1 + 1 / 30, style: 'solid', color: '#000000' },
    { x: 60, y: 45, w: 40, h: 30, start: 4 - 1 / 30, end: 4, style: 'solid', color: '#000000' },
  ] });
  await bridge.emit('tool:done', { ok: false, message: 'Add at least one box.' });

  await page.click('text=Blur');
  await eventually(async () => assert.equal(await page.evaluate(() => document.querySelector('.vr-row .pc-swatches').closest('.pc-swatches').hidden), true));
  await eventually(async () => assert.equal(await page.evaluate(() => __redact.boxes.getSelected().style), 'blur'));
  await page.evaluate(() => __redact.boxes.remove(__redact.boxes.getSelected().id));
  assert.deepEqual(await page.evaluate(() => __redact.tracks.length), 1);
  await page.click('.vk-reset');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [__redact.boxes.get().length, __redact.tracks.length, __redact.next]), [0, 0, 1]));
  await eventually(async () => assert.equal((await primary(page)).disabled, true));
});

test('load failures read in plain words', async () => {
  for (const [probe, headline] of [
    [{ ...PROBE, has_video: false }, 'This file has no picture to hide parts of.'],
    [{ ...PROBE, width: 0 }, 'This video has no size or length Quorla can read.'],
    [{ $reject: 'ffprobe gave up' }, 'This video could not be opened.'],
  ]) {
    const { page } = await openRedact(probe);
    await page.waitForSelector('.vk-errcard');
    assert.equal((await errorCard(page)).headline, headline);
  }
});

test('the native Redact hides the box for its span and keeps the clip\'s size and length', async (t) => {
  const { page, bridge } = await openRedact();
  await ready(page, '__redact');
  await page.evaluate(() => __redact.player.seek(0.5, { exact: true }));
  await page.keyboard.press('a');
  const id = await page.evaluate(() => __redact.boxes.get()[0].id);
  await page.evaluate((b) => __redact.boxes.update(b, { end: 2 }), id);
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { boxes: [{ x: 60, y: 45, w: 40, h: 30, start: 0.5, end: 2, style: 'solid', color: '#000000' }] });

  if (!hasDriver) return t.skip('quorla-convert is not built');
  expectMedia(runTool('Redact', [path.join(rig.media.dir, 'clip.mp4')], params), { streams: [['video', 160, 120], ['audio', 1]], duration: 4 });
});
