// The Visualize page: the preview canvas keeps the shape and draws inside the native picture's box (40 % of the
// height, 50 % of the width when tall), the four params, and the native tool's video of that shape.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pageRig } = require('./rig');
const { openTool, ready, primary, applyParams, runTool, expectMedia, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });
const PROBE = { has_audio: true, duration: 2, channels: 2 };
const LOUD = { duration: 2, channels: [Array(2000).fill(1), Array(2000).fill(0.2)] };

function openVisualize(viewport = { width: 820, height: 560 }) {
  return openTool(rig, 'audio-visualize', { kind: 'audio', inputs: ['tones.wav'], viewport,
    answers: { probe: PROBE, proxy: { original: true }, peaks: LOUD } });
}

// The rows and columns the drawing covers in the canvas, read back from its pixels.
const painted = (page) => page.evaluate(() => {
  const cv = __page.canvas;
  const g = cv.getContext('2d');
  const data = g.getImageData(0, 0, cv.width, cv.height).data;
  const bg = [data[0], data[1], data[2]];
  const differs = (x, y) => {
    const i = (y * cv.width + x) * 4;
    return Math.abs(data[i] - bg[0]) + Math.abs(data[i + 1] - bg[1]) + Math.abs(data[i + 2] - bg[2]) > 60;
  };
  const midX = Math.floor(cv.width / 2);
  const midY = Math.floor(cv.height / 2);
  let rows = 0;
  for (let y = 0; y < cv.height; y++) if (differs(midX, y)) rows += 1;
  let cols = 0;
  for (let x = 0; x < cv.width; x++) if (differs(x, midY)) cols += 1;
  return { W: cv.width, H: cv.height, rows, cols };
});

test('the drawing box: 40 % of the height at 1:1 and 16:9, 50 % of the width at 9:16, 90 % wide', async () => {
  const { page } = await openVisualize();
  await ready(page);
  assert.deepEqual(await primary(page), { label: 'Save video', disabled: false });
  await page.click('text=Still picture');
  for (const [shape, ratio, rowsOf] of [['1:1', 1, (s) => 0.4 * s.H], ['9:16', 9 / 16, (s) => 0.5 * s.W],
    ['16:9', 16 / 9, (s) => 0.4 * s.H]]) {
    await page.click(`.pc-seg button[data-value="${shape}"]`);
    const s = await painted(page);
    assert.ok(Math.abs(s.W / s.H - ratio) < 0.02, `${shape}: canvas ${s.W} x ${s.H}`);
    assert.ok(Math.abs(s.rows - rowsOf(s)) <= 2, `${shape}: ${s.rows} rows painted of ${s.W} x ${s.H}`);
    assert.ok(Math.abs(s.cols - 0.9 * s.W) <= 2, `${shape}: ${s.cols} columns painted of ${s.W}`);
  }
});

test('wave and bars follow the play position; the four params; the native tool makes that shape', async (t) => {
  const { page, bridge } = await openVisualize();
  await ready(page);
  await page.evaluate(() => {
    __page.peakAt = [];
    __page.sound.peaks.channels[0] = __page.sound.peaks.channels[0].map((v, i) => (i < 1000 ? 1 : 0));
    __page.mix = Float32Array.from(__page.sound.peaks.channels[0]);
  });
  await page.evaluate(() => __page.player.seek(0.2));
  await page.evaluate(() => __page.draw(true));
  const loud = await painted(page);
  await page.evaluate(() => __page.player.seek(1.9));
  await page.evaluate(() => __page.draw(true));
  const quiet = await painted(page);
  assert.ok(loud.rows > 0.3 * loud.H && quiet.rows < 4, `rows at 0.2 s ${loud.rows}, at 1.9 s ${quiet.rows}`);

  await page.click('text=Bars');
  await page.click('.pc-seg button[data-value="1:1"]');
  await page.click('.pc-swatches button[data-color="#ffffff"] >> nth=1');
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { style: 'bars', shape: '1:1', color: '#ff7a45', background: '#ffffff' });

  if (!hasDriver) return t.skip('quorla-convert is not built');
  expectMedia(runTool('Visualize', [path.join(rig.media.dir, 'tones.wav')], params), { streams: [['video', 1080, 1080], ['audio', 2]], duration: 2, within: 0.15 });
});
