// The Volume and channels page: when Save has something to do (mono, many channels, silent copies), the change
// line from the measured loudness and the louder After preview, and the native tool's copy of the chosen layout.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pageRig, eventually } = require('./rig');
const { openTool, ready, primary, applyParams, runTool, ffprobe, makeMedia, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });
const peaks = (n) => ({ duration: 2, channels: Array.from({ length: n }, () => Array(2000).fill(0.4)) });

function openSound(channels, answers = {}) {
  return openTool(rig, 'audio-sound', { kind: 'audio', viewport: { width: 780, height: 760 }, inputs: ['tones.wav'],
    answers: { probe: { has_audio: true, duration: 2, channels }, proxy: { original: true },
      peaks: peaks(Math.min(channels, 6)), loudness: { lufs: -20, lra: 6, tp: -3.04 }, ...answers } });
}

const view = (page) => page.evaluate(() => {
  const c = __page.controls;
  return { left: c.left.el.hidden ? null : c.left.el.querySelector('.pc-name').textContent, right: !c.right.el.hidden,
    hint: c.hint.textContent, save: !document.querySelector('.vk-primary').disabled };
});

test('mono: nothing to do keeps Save off, 0 % is silent, Stereo changes; six channels hide both volumes', async () => {
  const { page } = await openSound(1, { peaks: peaks(1), loudness: { $reject: 'no measure' } });
  await ready(page);
  await page.waitForFunction(() => !__page.measuring);
  assert.equal(await page.evaluate(() => __page.controls.change.textContent), 'The level is measured while saving.');
  await page.click('text=Even out volume');
  await eventually(async () => assert.deepEqual(await view(page), { left: 'Volume', right: false, hint: 'Stays mono.', save: false }));
  await page.evaluate(() => __page.controls.left.set(0, { fire: true }));
  assert.deepEqual(await view(page), { left: 'Volume', right: false, hint: 'With the volume at 0% the copy would be silent.',
    save: false });
  await page.evaluate(() => __page.controls.left.set(100, { fire: true }));
  await page.click('.pc-seg button[data-value="stereo"]');
  await eventually(async () => assert.deepEqual(await view(page), { left: 'Left volume', right: true, hint: 'The same sound on both sides.', save: true }));
  await page.evaluate(() => __page.controls.right.set(50, { fire: true }));
  assert.deepEqual(await page.evaluate(() => __page.matrix('result')), [[1, 0.5], [0, 0]]);

  const many = await openSound(6);
  await ready(many.page);
  await many.page.click('text=Even out volume');
  await eventually(async () => assert.deepEqual(await view(many.page), { left: null, right: false, hint: 'All 6 channels stay as they are.', save: false }));
  await many.page.click('.pc-seg button[data-value="stereo"]');
  await eventually(async () => assert.deepEqual(await view(many.page), { left: 'Left volume', right: true, hint: 'Mixed down to left and right.', save: true }));
});

test('measured -20 LUFS with the target -16 reads 4.0 dB louder and the After preview plays 4 dB up', async () => {
  const { page } = await openSound(2);
  await ready(page);
  await page.waitForFunction(() => !__page.measuring);
  const got = await page.evaluate(() => ({ now: document.querySelector('.as-now').textContent,
    change: __page.controls.change.textContent }));
  assert.deepEqual(got, { now: 'Now -20.0 LUFS peak -3.0 dB', change: 'The copy will be about 4.0 dB louder.' });
  await page.click('text=Streaming -14');
  await eventually(async () => assert.equal(await page.evaluate(() => __page.controls.change.textContent), 'The copy will be about 6.0 dB louder.'));
  await page.click('text=Podcast -16');
  await page.evaluate(() => __page.play('result'));
  await page.waitForFunction(() => __page.graph && !__page.player.paused);
  // The gain glides to its value on the audio clock, which a loaded machine runs late: polled.
  await eventually(async () => {
    const graph = await page.evaluate(() => ({ after: __page.graph.after.gain.value, threshold: __page.graph.limiter.threshold.value,
      ratio: __page.graph.limiter.ratio.value }));
    assert.ok(Math.abs(20 * Math.log10(graph.after) - 4) < 0.01, `after gain ${graph.after}`);
    assert.deepEqual([graph.threshold, graph.ratio], [-1.5, 20]);
  });
  await page.click('.pc-seg button[data-value="before"]');
  await page.waitForFunction(() => Math.abs(__page.graph.after.gain.value - 1) < 0.01);
});

test('the params of a mono mix-down at 80 % make a one-channel copy through the native tool', async (t) => {
  const { page, bridge } = await openSound(2);
  await ready(page);
  await page.click('text=Even out volume');
  await page.click('.pc-seg button[data-value="mono"]');
  await page.evaluate(() => __page.controls.left.set(80, { fire: true }));
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { loudness: false, lufs: -16, lra: 11, tp: -1.5, mode: 'mono', left: 0.8, right: 1 });

  if (!hasDriver) return t.skip('quorla-convert is not built');
  const file = makeMedia(rig, 'loud.wav', ['-f', 'lavfi', '-i', 'sine=f=300:r=44100:d=1.5', '-ac', '2']);
  for (const p of [params, { ...params, loudness: true, mode: 'same', left: 1, right: 1 }]) {
    const run = runTool('Sound', [file], p);
    try {
      assert.equal(run.result.ok, true, JSON.stringify(run.result));
      const info = ffprobe(run.out);
      assert.deepEqual(info.streams.map((s) => [s.codec_type, s.channels]), [['audio', p.mode === 'mono' ? 1 : 2]]);
      assert.ok(Math.abs(Number(info.format.duration) - 1.5) < 0.05, `duration ${info.format.duration}`);
    } finally {
      run.clean();
    }
  }
});
