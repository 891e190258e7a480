// The Compress page: the size field's start and limit across files, the image size list of a small photo, the
// blocky-video note, what each kind sends, stale estimates dropped, and the native Compress making a smaller copy.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pageRig, afterTimers, fillAndSettle, eventually } = require('./rig');
const { openTool, primary, status, applyParams, runTool, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });

function openCompress(kind, inputs, answers = {}) {
  return openTool(rig, 'compress', { kind, inputs, viewport: { width: 560, height: 600 },
    answers: { estimate: { bytes: 1000 }, ...answers } });
}
const ready = (page) => page.waitForFunction(() => __compress.state === 'ready' && !QuorlaTool.waiting);

test('two photos of 8 MB and 2 MB: the size starts at 4 MB for each file and 8 MB is refused', async () => {
  const { page, bridge } = await openCompress('image', [{ name: 'a.jpg', bytes: 8e6 }, { name: 'b.png', bytes: 2e6 }]);
  await ready(page);
  assert.equal(await page.title(), 'Compress 2 files');
  assert.deepEqual(await primary(page), { label: 'Save compressed copies', disabled: false });
  assert.equal(await page.textContent('.cp-name'), '2 files, 10 MB in total');
  await page.click('button[data-value="size"]');
  await eventually(async () => assert.equal(await page.evaluate(() => __compress.controls.size.el.querySelector('.pc-name').textContent), 'Largest size for each file'));
  await eventually(async () => assert.equal(await page.inputValue('.pc-number input'), '4.00'));
  await fillAndSettle(page, '.pc-number input', '8');
  await page.press('.pc-number input', 'Enter');
  await eventually(async () => assert.equal(await page.textContent('.pc-number .pc-error'), 'Pick a size below the biggest file, 8.0 MB'));
  assert.equal(await applyParams(page, bridge), null);
  await eventually(async () => assert.equal(await status(page), 'Fix the file size first.'));
  await fillAndSettle(page, '.pc-number input', '1.5');
  await page.press('.pc-number input', 'Enter');
  assert.deepEqual(await applyParams(page, bridge), { preset: 'balanced', target: { mode: 'size', value: 1500000 }, max_side: null });
});

test('a 600 x 400 photo offers only its own size and Other; the long side runs 16 to 599 from 300', async () => {
  const { page, bridge } = await openCompress('image', [{ name: 'small.jpg', bytes: 90000 }],
    { probe: { width: 600, height: 400 } });
  await ready(page);
  assert.equal(await page.textContent('.vk-sub'), 'Original size 90 KB, 600 x 400');
  assert.deepEqual(await page.locator('select option').allTextContents(), ['Keep original size (600 x 400)', 'Other size...']);
  await page.selectOption('select', 'other');
  const side = 'input[aria-describedby]:visible >> nth=-1';
  assert.equal(await page.inputValue(side), '300');
  await fillAndSettle(page, side, '600');
  await page.press(side, 'Enter');
  assert.equal(await applyParams(page, bridge), null);
  await eventually(async () => assert.equal(await status(page), 'Fix the long side first.'));
  await fillAndSettle(page, side, '599');
  await page.press(side, 'Enter');
  assert.deepEqual(await applyParams(page, bridge), { preset: 'balanced', target: { mode: 'none', value: 0 }, max_side: 599 });
});

test('a 10-minute video at 2 MB warns; a PDF sends only the preset, audio the preset and target', async () => {
  const video = await openCompress('video', [{ name: 'long.mp4', bytes: 500e6 }], { probe: { width: 1920, height: 1080, duration: 600 } });
  await ready(video.page);
  await video.page.click('button[data-value="size"]');
  await fillAndSettle(video.page, '.pc-number input', '2');
  await video.page.press('.pc-number input', 'Enter');
  await eventually(async () => assert.equal(await video.page.textContent('.cp-note'), 'That is very small for 10:00 of video. The picture will look blocky.'));
  await eventually(async () => assert.deepEqual(await video.page.locator('select option').allTextContents(), ['Keep original size (1920 x 1080)',
      'Long side 1280 px (720p)', 'Long side 854 px (480p)', 'Other size...']));

  const pdf = await openCompress('pdf', [{ name: 'doc.pdf', bytes: 3e6 }]);
  await ready(pdf.page);
  await pdf.page.click('text=Strong');
  await eventually(async () => assert.equal(await pdf.page.textContent('.pc-hint'), 'Pictures inside are made much smaller and softer. Text stays sharp.'));
  assert.deepEqual(await applyParams(pdf.page, pdf.bridge), { preset: 'strong' });

  const audio = await openCompress('audio', [{ name: 'a.wav', bytes: 5e6 }, { name: 'b.mp3', bytes: 1e6 }]);
  await ready(audio.page);
  assert.equal(await audio.page.textContent('.pc-hint'), 'Sounds the same. WAV and AIFF files are saved as FLAC, which keeps every detail.');
  await audio.page.click('button[data-value="percent"]');
  await eventually(async () => assert.equal(await audio.page.textContent('.cp-note'), 'Aims for about 3.0 MB in total.'));
  assert.deepEqual(await applyParams(audio.page, audio.bridge), { preset: 'balanced', target: { mode: 'percent', value: 50 } });
});

test('an estimate answer older than the latest is dropped; a failed estimate says so', async () => {
  const { page, bridge } = await openCompress('image', [{ name: 'a.jpg', bytes: 2e6 }]);
  await ready(page);
  await page.waitForFunction(() => document.querySelector('.cp-big') && document.querySelector('.cp-big').textContent === 'About 1 KB');
  assert.equal(await page.textContent('.cp-estimate .vk-sub'), '100% smaller than now');
  await bridge.setAnswer('tool_query:estimate', { $value: { bytes: 900000 }, $delay: 1200 });
  await page.click('text=Strong');
  await bridge.waitForCall('tool_query', { count: 3 });
  await bridge.setAnswer('tool_query:estimate', { bytes: 1500000 });
  await page.click('text=Balanced');
  await page.waitForFunction(() => document.querySelector('.cp-big').textContent === 'About 1.5 MB');
  // Past the older answer's delay on the page's own clock: it came and was dropped.
  await afterTimers(page, 1400);
  assert.equal(await page.textContent('.cp-big'), 'About 1.5 MB');
  assert.equal(await page.textContent('.cp-estimate .vk-sub'), '25% smaller than now');
  await bridge.setAnswer('tool_query:estimate', { $reject: 'Unknown query estimate' });
  await page.click('text=Strong');
  await page.waitForFunction(() => document.querySelector('.cp-big').textContent === 'No estimate');
});

// The narrow window names its files whole: the file card wraps a long name, and the result line, too long to sit
// beside Show in folder and the buttons, takes the footer's first row.
test('the file card and the result line show whole names', async () => {
  const name = 'pics3 holiday at the lake with the whole family and the dog, the summer we rented the blue boat.jpg';
  const { page, bridge } = await openCompress('image', [{ name, bytes: 4e6 }]);
  await ready(page);
  assert.deepEqual(await page.evaluate(() => {
    const el = document.querySelector('.cp-name');
    return [el.textContent, el.scrollWidth <= el.clientWidth];
  }), [name, true]);
  assert.notEqual(await applyParams(page, bridge), null);
  const message = 'Saved pics3 holiday at the lake compressed.jpg';
  await bridge.emit('tool:done', { ok: true, message, out: '/home/me/Pictures/pics3 holiday at the lake compressed.jpg' });
  await eventually(async () => assert.equal(await status(page), message));
  const box = await page.evaluate(() => {
    const el = QuorlaTool.el.statusText;
    return { scroll: [el.scrollWidth, el.scrollHeight], client: [el.clientWidth, el.clientHeight],
      lines: Math.round(el.getBoundingClientRect().height / 16), reveal: !QuorlaTool.el.reveal.hidden };
  });
  assert.equal(box.reveal, true);
  assert.ok(box.scroll[0] <= box.client[0] && box.scroll[1] <= box.client[1], JSON.stringify(box));
  assert.equal(box.lines, 1, `the line takes a row of its own above the buttons (${JSON.stringify(box)})`);
});

test('the native Compress saves a smaller photo with the page\'s params', async (t) => {
  const photo = path.join(rig.media.dir, 'photo.jpg');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1200x800', '-frames:v', '1', '-q:v', '1', photo]);
  const { page, bridge } = await openCompress('image', [{ name: 'photo.jpg' }], { probe: { width: 1200, height: 800 } });
  await ready(page);
  await page.click('text=Strong');
  await page.selectOption('select', '800');
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { preset: 'strong', target: { mode: 'none', value: 0 }, max_side: 800 });

  if (!hasDriver) return t.skip('quorla-convert is not built');
  const run = runTool('Compress', [photo], params);
  try {
    assert.equal(run.result.ok, true, JSON.stringify(run.result));
    assert.ok(fs.statSync(run.out).size < fs.statSync(photo).size);
    assert.equal(execFileSync('vipsheader', ['-f', 'width', run.out], { encoding: 'utf8' }).trim(), '800');
  } finally {
    run.clean();
  }
});
