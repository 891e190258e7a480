// The Join page: meta lines, the total, the red warning naming an unreadable video's place, the yellow warning
// naming the videos fitted to the first, Original order, and the native Join in the chosen order.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pageRig, eventually } = require('./rig');
const { openTool, ready, primary, errorCard, applyParams, runTool, expectMedia, makeMedia, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });
const HD = { has_video: true, duration: 4, fps: 30, width: 1920, height: 1080, bytes: 2500000 };

function openJoin(inputs, probe = HD) {
  return openTool(rig, 'video-join', { kind: 'video', inputs, viewport: { width: 640, height: 560 },
    answers: { probe, frame: { url: rig.media.url('frame-a.png') } } });
}

const warnings = (page) => page.evaluate(() => ['.vj-red', '.vj-yellow'].map((s) => {
  const e = document.querySelector(s);
  return e.hidden ? null : e.textContent;
}));

test('an unreadable video is named by its place and turns Save off; sizes that differ are named after reordering', async () => {
  const { page } = await openJoin(['clip.mp4', 'clip.mp4', 'clip.mp4']);
  await ready(page, '__join');
  assert.deepEqual(await primary(page), { label: 'Save joined video', disabled: false });
  assert.equal(await page.textContent('.vj-total'), 'Total 0:12.00');
  assert.deepEqual(await page.locator('.pl-meta').allTextContents(), Array(3).fill('0:04.00, 1920x1080, 2.5 MB'));
  await page.evaluate(() => __join.setProbe(1, null));
  assert.deepEqual(await warnings(page), ['Video 2 could not be read, so these videos cannot be joined.', null]);
  assert.equal((await primary(page)).disabled, true);
  assert.equal(await page.textContent('.vj-total'), '');
  assert.equal(await page.locator('.pl-meta').nth(1).textContent(), 'Quorla could not read this video');
  await page.evaluate(() => __join.setProbe(2, null));
  assert.deepEqual(await warnings(page), ['Videos 2 and 3 could not be read, so these videos cannot be joined.', null]);

  const two = await openJoin(['clip.mp4', 'clip.mp4']);
  await ready(two.page, '__join');
  await two.page.evaluate((hd) => __join.setProbe(1, { ...hd, width: 1280, height: 720, bytes: 900 }), HD);
  assert.deepEqual(await warnings(two.page), [null, 'Video 2 will be fitted to 1920x1080.']);
  assert.equal(await two.page.locator('.pl-meta').nth(1).textContent(), '0:04.00, 1280x720, 1 KB');
  await two.page.locator('.pl-row').nth(1).focus();
  await two.page.keyboard.press('Control+ArrowUp');
  await eventually(async () => assert.deepEqual(await two.page.evaluate(() => __join.order), [1, 0]));
  await eventually(async () => assert.deepEqual(await warnings(two.page), [null, 'Video 2 will be fitted to 1280x720.']));
  await two.page.click('.vk-reset');
  await eventually(async () => assert.deepEqual(await two.page.evaluate(() => __join.order), [0, 1]));
});

test('one video shows the error card; a broken order is refused', async () => {
  const one = await openJoin(['clip.mp4']);
  await one.page.waitForSelector('.vk-errcard');
  assert.deepEqual(await errorCard(one.page), { headline: 'Join needs two or more videos.',
    detail: 'Drop several videos on Join together.' });

  const { page, bridge } = await openJoin(['clip.mp4', 'clip.mp4']);
  await ready(page, '__join');
  await page.evaluate(() => { __join.list.set([{ id: 0, name: 'a' }, { id: 0, name: 'b' }]); });
  assert.equal(await applyParams(page, bridge), null);
  assert.equal(await page.textContent('.vk-status-text'), 'The order of the videos is broken. Close this window and try again.');
});

test('the native Join puts the videos end to end in the page\'s order at the first one\'s size', async (t) => {
  makeMedia(rig, 'small.mp4', ['-f', 'lavfi', '-i', 'testsrc2=s=320x240:r=30:d=1', '-f', 'lavfi', '-i', 'sine=f=300:r=48000:d=1',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest']);
  const { page, bridge } = await openJoin(['clip.mp4', 'small.mp4']);
  await ready(page, '__join');
  await page.locator('.pl-row').nth(1).focus();
  await page.keyboard.press('Control+ArrowUp');
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { order: [1, 0] });

  if (!hasDriver) return t.skip('quorla-convert is not built');
  const files = params.order.map((i) => path.join(rig.media.dir, ['clip.mp4', 'small.mp4'][i]));
  expectMedia(runTool('Join', files, params), { streams: [['video', 320, 240], ['audio', 2]], duration: 5, within: 0.2 });
});
