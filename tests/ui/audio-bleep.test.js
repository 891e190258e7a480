// The Bleep page: a bleep added at the very end still ends there, Save follows the bleeps, the preview's gains are
// put back on the audio clock when the playhead moves, and the native Bleep keeps the file's length.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pageRig, eventually } = require('./rig');
const { openTool, ready, primary, status, applyParams, runTool, expectMedia, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });
const PROBE = { has_audio: true, duration: 2, channels: 2 };
const TONES = { duration: 2, channels: [Array(2000).fill(0.5), Array(2000).fill(0.3)] };

function openBleep() {
  return openTool(rig, 'audio-bleep', { kind: 'audio', inputs: ['tones.wav'],
    answers: { probe: PROBE, proxy: { original: true }, peaks: TONES } });
}

test('a bleep added near the end ends at the end; Save follows the bleeps; the native Bleep keeps the length', async (t) => {
  const { page, bridge } = await openBleep();
  await ready(page);
  const count = () => page.evaluate(() => document.querySelector('.ab-count').textContent);
  assert.deepEqual([await count(), (await primary(page)).disabled], ['No bleeps yet', true]);

  await page.evaluate(() => __page.player.seek(1.98));
  await page.keyboard.press('a');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => __page.waveform.getRanges()), [{ start: 1.95, end: 2 }]));
  await page.evaluate(() => __page.player.seek(0.25));
  await page.click('text=Add at playhead');
  await eventually(async () => assert.deepEqual([await count(), (await primary(page)).disabled], ['2 bleeps', false]));
  await eventually(async () => assert.equal(await page.evaluate(() => document.querySelector('.ab-col .vk-label').textContent), 'Bleep 1'));

  await page.click('text=Silence');
  await eventually(async () => assert.equal(await page.evaluate(() => document.querySelector('.pc-range').disabled), true, 'no pitch for silence'));
  await page.click('text=Beep');
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { ranges: [{ start: 0.25, end: 0.75 }, { start: 1.95, end: 2 }], sound: 'beep', frequency: 1000 });
  await bridge.emit('tool:done', { ok: false, message: 'Mark at least one part to bleep.' });

  await page.click('text=Remove all');
  await eventually(async () => assert.deepEqual([await count(), (await primary(page)).disabled], ['No bleeps yet', true]));
  assert.equal(await applyParams(page, bridge), null);
  await eventually(async () => assert.equal(await status(page), 'Add at least one bleep first.'));

  if (!hasDriver) return t.skip('quorla-convert is not built');
  expectMedia(runTool('Bleep', [path.join(rig.media.dir, 'tones.wav')], params), { streams: [['audio', 2]], duration: 2, within: 0.02 });
});

test('seeking while a bleep plays puts the gains back on the audio clock from the new position', async () => {
  const { page } = await openBleep();
  await ready(page);
  await page.evaluate(() => __page.waveform.lane.set([{ start: 1, end: 1.5 }]));
  await page.click('text=With bleeps');
  await page.waitForFunction(() => __page.graph && !__page.player.paused);
  await page.evaluate(() => {
    window.calls = [];
    for (const name of ['dry', 'beep']) {
      const param = __page.graph[name].gain;
      for (const fn of ['cancelScheduledValues', 'setValueAtTime', 'linearRampToValueAtTime']) {
        const real = param[fn].bind(param);
        param[fn] = (...args) => {
          // The media time the page read when it scheduled: playback runs on after the seek, so a
          // loaded machine schedules from a little later than 1.2 s.
          if (fn === 'cancelScheduledValues') window.scheduledFrom = __page.player.time;
          calls.push([name, fn, ...args.map((v) => Math.round(v * 1000) / 1000)]);
          return real(...args);
        };
      }
    }
    const g = __page.graph;
    const real = __page.player.media;
    window.seekAt = null;
    real.addEventListener('seeked', () => { seekAt = g.ctx.currentTime; }, { capture: true, once: true });
    __page.player.seek(1.2);
  });
  await page.waitForFunction(() => calls.some((c) => c[1] === 'cancelScheduledValues'));
  const got = await page.evaluate(() => ({ calls, rate: __page.player.media.playbackRate, t: scheduledFrom,
    now: calls.filter((c) => c[0] === 'dry' && c[1] === 'cancelScheduledValues').pop()[2] }));
  const dry = got.calls.filter((c) => c[0] === 'dry').slice(-4);
  const beep = got.calls.filter((c) => c[0] === 'beep').slice(-4);
  const now = got.now;
  // Inside the bleep: the sound off and the tone on at once, back at its end (0.3 s on from 1.2 s,
  // less whatever played between the seek and the scheduling).
  assert.ok(got.t >= 1.2 - 0.01 && got.t < 1.45, `scheduled from ${got.t}`);
  assert.deepEqual(dry.slice(0, 2).map((c) => c.slice(1, 3)), [['cancelScheduledValues', now], ['setValueAtTime', 0]]);
  assert.deepEqual(beep.slice(1, 2).map((c) => c.slice(1, 3)), [['setValueAtTime', 0.3]]);
  const end = dry[3];
  assert.equal(end[1], 'linearRampToValueAtTime');
  assert.equal(end[2], 1);
  assert.ok(Math.abs(end[3] - now - (1.5 - got.t) / got.rate) < 0.02, `ramp back at ${end[3]} with now ${now} from ${got.t}`);
  assert.deepEqual(beep[3].slice(1, 3), ['linearRampToValueAtTime', 0]);
});
