// The Frames page: one tile per frame, sorted, thumbnails from the frame query, the 50-frame limit, and the native
// Frames tool saving a picture per sent time.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pageRig, eventually } = require('./rig');
const { openTool, ready, primary, applyParams, runTool, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });
const PROBE = { has_video: true, has_audio: true, duration: 4, fps: 30, width: 160, height: 120 };

function openFrames() {
  return openTool(rig, 'video-frames', { kind: 'video', inputs: ['clip.mp4'], viewport: { width: 820, height: 620 },
    answers: { probe: PROBE, proxy: { original: true }, filmstrip: { $reject: 'no strip' },
      frame: { url: rig.media.url('frame-a.png') } } });
}

const at = (page, frame) => page.evaluate((n) => __frames.vp.player.seek(n / 30, { exact: true }), frame);

test('the same frame twice keeps one tile; tiles sort by time; the fifty-first is refused', async () => {
  const { page, bridge } = await openFrames();
  await ready(page, '__frames');
  assert.deepEqual(await primary(page), { label: 'Save frames', disabled: true });
  await at(page, 60);
  await page.keyboard.press('a');
  await at(page, 15);
  await page.click('button:has-text("Add frame")');
  await at(page, 60);
  await page.keyboard.press('a');
  await eventually(async () => assert.equal(await page.locator('.vf-tile').count(), 2));
  await eventually(async () => assert.equal(await page.textContent('.vf-head .vp-note'), 'That frame is already in the list.'));
  await eventually(async () => assert.deepEqual(await page.locator('.vf-time').allTextContents(), ['0:00.50', '0:02.00']));
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save 2 frames', disabled: false }));
  await page.waitForSelector('.vf-thumb img');
  const thumbs = (await bridge.calls('tool_query')).filter((c) => c.args.op === 'frame' && c.args.args.max === 320);
  assert.deepEqual(thumbs.map((c) => c.args.args.t), [2, 0.5]);

  for (let n = 0; n < 50; n++) {
    await at(page, n * 2 + 1);
    await page.keyboard.press('a');
  }
  assert.equal(await page.locator('.vf-tile').count(), 50);
  assert.equal(await page.textContent('.vf-head .vp-note'), '50 frames is the most in one save.');
  assert.equal(await page.isDisabled('button:has-text("Add frame")'), true);

  await page.focus('.vf-tile >> nth=0');
  await page.keyboard.press('Delete');
  await eventually(async () => assert.equal(await page.locator('.vf-tile').count(), 49));
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save 49 frames', disabled: false }));
});

test('the native Frames tool saves a full size picture for each sent time', async (t) => {
  const { page, bridge } = await openFrames();
  await ready(page, '__frames');
  for (const n of [90, 3]) {
    await at(page, n);
    await page.keyboard.press('a');
  }
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { times: [0.1, 3] });

  if (!hasDriver) return t.skip('quorla-convert is not built');
  const run = runTool('Frames', [path.join(rig.media.dir, 'clip.mp4')], params);
  try {
    assert.equal(run.result.ok, true, JSON.stringify(run.result));
    const where = fs.statSync(run.out).isDirectory() ? run.out : path.dirname(run.out);
    const pictures = fs.readdirSync(where).filter((f) => /\.(png|jpe?g)$/i.test(f));
    assert.equal(pictures.length, 2, pictures.join(', '));
    for (const p of pictures) {
      const size = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height',
        '-of', 'csv=p=0', path.join(where, p)], { encoding: 'utf8' }).trim();
      assert.equal(size, '160,120');
    }
  } finally {
    run.clean();
  }
});
