// The audio Trim page on a real WAV from the rig's media origin: the loader's failures and Try again, the Save
// rule for the whole file, the silence estimate on peaks with known silent ends, the cut preview, the time
// checks, and a save whose params the native Trim tool turns into a file of the chosen length.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pageRig, fillAndSettle, eventually } = require('./rig');
const { openTool, ready, primary, status, errorCard, applyParams, runTool, expectMedia, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });

const PROBE = { has_audio: true, has_video: false, duration: 2, channels: 2 };
// 10 s in 1000 bins: 0.5 s of silence, sound, then 0.7 s of silence.
const BINS = Array.from({ length: 1000 }, (_, i) => (i < 50 || i >= 930 ? 0.001 : 0.4));
const QUIET_ENDS = { duration: 10, channels: [BINS, BINS.map((v) => v / 2)] };
const TONES = { duration: 2, channels: [Array(2000).fill(0.5), Array(2000).fill(0.3)] };

function openTrim(answers = {}) {
  return openTool(rig, 'audio-trim', { kind: 'audio', inputs: ['tones.wav'],
    answers: { probe: PROBE, proxy: { original: true }, peaks: TONES, ...answers } });
}

test('loader: no sound, empty peaks, and Try again that loads again', async () => {
  const cases = [
    [{ probe: { has_audio: false, duration: 3 } }, 'This file has no sound.', 'The file has no audio stream.'],
    [{ peaks: { duration: 2, channels: [[]] } }, 'This audio file could not be opened.', 'The peaks query returned no data.'],
    [{ proxy: { original: false } }, 'This audio file could not be opened.', 'The proxy query returned no file.'],
    [{ probe: { $reject: 'ffprobe failed' } }, 'This audio file could not be opened.', 'ffprobe failed'],
  ];
  for (const [answers, headline, detail] of cases) {
    const { page, bridge } = await openTrim(answers);
    await page.waitForSelector('.vk-errcard');
    assert.deepEqual(await errorCard(page), { headline, detail });
    assert.equal(await page.evaluate(() => document.querySelector('.at-controls').hidden), true);
    assert.equal((await primary(page)).disabled, true);
    if (headline === 'This audio file could not be opened.' && detail.startsWith('The peaks')) {
      await bridge.setAnswer('tool_query:peaks', TONES);
      await page.click('.vk-errcard .vk-primary');
      await ready(page);
      assert.equal(await errorCard(page), null);
      assert.equal(await page.evaluate(() => document.querySelector('.at-controls').hidden), false);
      assert.equal((await bridge.calls('tool_query')).filter((c) => c.args.op === 'peaks').length, 2);
    }
  }
});

test('the whole file keeps Save off unless silent ends are trimmed, and always in cut mode; silence notes', async () => {
  const { page } = await openTrim({ peaks: QUIET_ENDS, probe: { ...PROBE, duration: 10 } });
  await ready(page);
  assert.deepEqual(await primary(page), { label: 'Save trimmed copy', disabled: true });
  const note = () => page.evaluate(() => document.querySelector('.at-note').textContent);
  await page.click('text=Trim silent ends');
  await eventually(async () => assert.equal((await primary(page)).disabled, false));
  await eventually(async () => assert.equal(await note(), 'About 0.50 s at the start and 0.70 s at the end will go.'));
  await page.click('text=Remove this part');
  await eventually(async () => assert.equal((await primary(page)).disabled, true, 'cutting everything'));

  const cases = [
    ['keep', 1, 9.5, 'About 0.20 s of silence at the end will go.'],
    ['keep', 0.1, 0.4, 'The part you keep is all silence.'],
    ['keep', 1, 2, 'No silence found at the ends.'],
    ['keep', 0.2, 2, 'About 0.30 s of silence at the start will go.'],
    ['cut', 3, 4, 'About 0.50 s at the start and 0.70 s at the end will go.'],
    ['cut', 0.02, 4, 'About 0.70 s of silence at the end will go.'],
    ['cut', 3, 9.98, 'About 0.50 s of silence at the start will go.'],
  ];
  for (const [mode, a, b, text] of cases) {
    await page.evaluate(([m, s, e]) => {
      __page.controls.mode.set(m, { fire: true });
      __page.select(s, e, true);
    }, [mode, a, b]);
    assert.equal(await note(), text, `${mode} ${a} to ${b}`);
    assert.equal((await primary(page)).disabled, false);
  }
  assert.equal(await page.evaluate(() => document.querySelector('.at-length').textContent), 'Removing 0:06.98, 0:03.02 left');
});

test('cut at 0.02 s plays only the 2 s after it; a cut further in plays the 2 s before, then the 2 s after', async () => {
  const { page } = await openTrim();
  await ready(page);
  await page.evaluate(() => {
    window.ranges = [];
    const p = __page.player;
    const real = p.playRange.bind(p);
    p.playRange = (a, b) => {
      ranges.push([a, b]);
      return real(a, b);
    };
  });
  const cut = async (a, b) => {
    await page.evaluate(([s, e]) => {
      ranges.length = 0;
      __page.controls.mode.set('cut', { fire: true });
      __page.select(s, e, true);
    }, [a, b]);
  };
  await cut(0.02, 0.5);
  assert.equal(await page.evaluate(() => document.querySelector('.at-bar .vk-small').textContent), 'Play around the cut');
  await page.keyboard.press('p');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => ranges), [[0.5, 2]]));
  await eventually(async () => assert.equal(await page.evaluate(() => document.querySelector('.at-bar .vk-small').textContent), 'Stop'));
  await page.keyboard.press('P');
  await page.waitForFunction(() => __page.player.paused && !__page.selectionPlay);

  await cut(0.3, 1);
  await page.click('text=Play around the cut');
  await page.waitForFunction(() => ranges.length === 2, null, { timeout: 15000 });
  assert.deepEqual(await page.evaluate(() => ranges), [[0, 0.3], [1, 2]]);
  await page.waitForFunction(() => __page.player.time > 1.05);
});

test('bad times send nothing; I and O set the times at the playhead; the native Trim saves that length', async (t) => {
  const { page, bridge } = await openTrim();
  await ready(page);
  await fillAndSettle(page, '.at-time input >> nth=0', 'soon');
  await page.press('.at-time input >> nth=0', 'Enter');
  assert.equal(await applyParams(page, bridge), null);
  await eventually(async () => assert.equal(await status(page), 'Fix the start and end times first.'));

  await page.evaluate(() => document.activeElement.blur());
  await page.evaluate(() => __page.player.seek(0.5));
  await page.keyboard.press('i');
  await page.evaluate(() => __page.player.seek(1.75));
  await page.keyboard.press('o');
  await eventually(async () => assert.equal(await page.evaluate(() => document.querySelector('.at-length').textContent), 'Keeping 0:01.25'));
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { start: 0.5, end: 1.75, trim_silence: false, mode: 'keep' });

  await bridge.emit('tool:done', { ok: false, message: 'The selection is too short.' });
  await page.click('.vk-reset');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [__page.start, __page.end]), [0, 2]));
  await eventually(async () => assert.equal((await primary(page)).disabled, true));

  if (!hasDriver) return t.skip('quorla-convert is not built');
  expectMedia(runTool('Trim', [path.join(rig.media.dir, 'tones.wav')], params), { streams: [['audio', 2]], duration: 1.25, within: 0.02 });
});
