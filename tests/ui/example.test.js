// The kit's example page as a tool window would run it: under the page policy the shell is to send, with its
// inputs on another origin, every control and list built, a preview through the probe and proxy queries, and a
// save that sends what the user set.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageRig, shot, fillAndSettle, eventually } = require('./rig');

const rig = pageRig({ media: true });

// The page policy the tool windows need (ui/tools/kit/README.md): the pages' own files, inline scripts and
// styles of the pages and the mascot, and the file server's loopback origin for pictures and media.
const POLICY = "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob: http://127.0.0.1:*; media-src 'self' blob: http://127.0.0.1:*; " +
  "connect-src 'self' http://127.0.0.1:*; worker-src 'self' blob:; font-src 'self'; base-uri 'none'; form-action 'none'";

const input = (i, name, file) => ({ index: i, name, ext: name.split('.').pop(), bytes: 224719 + i, url: rig.media.url(file) });

function openExample(info, answers = {}, options = {}) {
  return rig.open('tools/_example.html', {
    label: 'tool-2', viewport: { width: 820, height: 620 }, headers: { 'Content-Security-Policy': POLICY },
    init: () => {
      window.violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    },
    answers: { tool_init: { id: 2, label: 'Example', page: '_example', settings: { color: '#25d158', style: 'pearl' }, ...info },
      tool_apply: { started: true }, ...answers },
    ...options,
  });
}

test('the example page builds every control and list, previews through the queries and saves what was set', async () => {
  const clip = rig.media.url('clip.mp4');
  const { page, bridge } = await openExample({ kind: 'video',
    inputs: [input(0, 'Holiday.mp4', 'clip.mp4'), input(1, 'Beach <1>.mp4', 'clip.mp4'), input(2, 'Dune.mp4', 'clip.mp4')] },
  { 'tool_query:probe': { duration: 4, fps: 30 }, 'tool_query:proxy': { original: true }, 'tool_query:thumb': { url: rig.media.url('frame-a.png') } });
  await page.evaluate(() => QuorlaTool.ready);
  const built = await page.evaluate(() => ({
    title: [document.title, QuorlaTool.el.primary.textContent, !QuorlaTool.el.reset.hidden],
    controls: ['.pc-slider', '.pc-seg', '.pc-check', '.pc-number', '.pc-time', '.pc-swatches', '.pc-select', '.pc-section',
      '.pl-list', '.pl-grid', '.vk-helper', '.vk-keys'].map((s) => [s, document.querySelectorAll(s).length]),
    rows: Array.from(document.querySelectorAll('.pl-row .pl-name'), (n) => n.textContent),
    media: [__page.player.media.src, __page.player.media.crossOrigin, __page.player.duration],
  }));
  assert.deepEqual(built.title, ['Example', 'Save example copy', true]);
  assert.deepEqual(built.controls, [['.pc-slider', 2], ['.pc-seg', 1], ['.pc-check', 1], ['.pc-number', 2], ['.pc-time', 1],
    ['.pc-swatches', 1], ['.pc-select', 1], ['.pc-section', 4], ['.pl-list', 1], ['.pl-grid', 1], ['.vk-helper', 1], ['.vk-keys', 1]]);
  assert.deepEqual(built.rows, ['Holiday.mp4', 'Beach <1>.mp4', 'Dune.mp4']);
  assert.deepEqual(built.media, [clip, 'anonymous', 4]);
  assert.deepEqual((await bridge.calls('tool_resize')).map((c) => c.args), [{ w: 820, h: 620 }]);
  assert.deepEqual((await bridge.calls('tool_query')).map((c) => c.args.op).slice(0, 2), ['probe', 'proxy']);
  await page.waitForFunction(() => __page.player.media.readyState >= 1);
  await shot(page, 'example-video');

  // The user changes a few things; the save sends every value.
  await page.focus('.pc-range >> nth=0');
  await page.keyboard.press('Shift+ArrowRight');
  await page.click('.pc-seg [data-value=fill]');
  await page.click('.pc-swatch >> nth=3');
  await fillAndSettle(page, '.pc-time input', '0:02.5');
  await page.keyboard.press('Enter');
  await page.evaluate(() => document.querySelector('.pl-row').focus());
  await page.keyboard.press('Alt+ArrowDown');
  await eventually(async () => assert.equal(await page.evaluate(() => QuorlaTool.dirty), true));
  await page.click('.vk-primary');
  const [apply] = await bridge.waitForCall('tool_apply');
  assert.deepEqual(apply.args.params, {
    brightness: 10, gain: 0, mode: 'fill', keep_date: true, width: 1280, height: 720, start: 2.5, color: '#ffcf3a',
    format: 'same', order: [1, 0, 2], pages: [{ id: 0, rotate: 0 }, { id: 1, rotate: 0 }, { id: 2, rotate: 0 }],
  });
  await bridge.emit('tool:done', { ok: true, out: '/home/me/Holiday (example).mp4' });
  assert.equal(await page.evaluate(() => QuorlaTool.el.statusText.textContent), 'Saved Holiday (example).mp4');
  assert.deepEqual(await page.evaluate(() => window.violations), []);

  // Reset puts every control back.
  await page.click('.vk-reset');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [__page.controls.brightness.value, __page.controls.mode.value,
      __page.controls.colour.value, __page.controls.start.value, __page.order.ids, QuorlaTool.dirty]),
    [0, 'fit', '#ffffff', 0, [0, 1, 2], false]));
});

test('a picture previews straight from its address; a failed probe shows the error card and Try again loads it', async () => {
  const photo = await openExample({ kind: 'image', inputs: [input(0, 'photo.png', 'frame-a.png')] });
  await photo.page.evaluate(() => QuorlaTool.ready);
  await photo.page.waitForFunction(() => document.querySelector('#ex-preview img').complete);
  assert.deepEqual(await photo.page.evaluate(() => [document.querySelector('#ex-preview img').naturalWidth, window.violations]),
    [160, []]);

  const broken = await openExample({ kind: 'audio', inputs: [input(0, 'tones.wav', 'tones.wav')] },
    { 'tool_query:probe': { $reject: 'Quorla could not read this file.\nffprobe: invalid data' },
      'tool_query:thumb': { $reject: 'No preview.' } });
  await broken.page.evaluate(() => QuorlaTool.ready);
  assert.equal(await broken.page.evaluate(() => document.querySelector('.vk-errcard h2').textContent),
    'This audio file could not be opened.');
  await broken.bridge.setAnswer('tool_query:probe', { duration: 2, fps: 0 });
  await broken.bridge.setAnswer('tool_query:proxy', { original: true });
  await broken.page.click('.vk-errcard .vk-primary');
  await broken.page.waitForFunction(() => !QuorlaTool.hasError && __page.player && __page.player.media.tagName === 'AUDIO');
  assert.equal(await broken.page.evaluate(() => __page.player.media.src), rig.media.url('tones.wav'));
});

test('a damaged video puts up the error card with the player\'s own words behind Details', async () => {
  const bad = Buffer.from(fs.readFileSync(path.join(rig.media.dir, 'clip.mp4')));
  bad.fill(0x41, 0, 4000);
  fs.writeFileSync(path.join(rig.media.dir, 'damaged.mp4'), bad);
  const { page } = await openExample({ kind: 'video', inputs: [input(0, 'damaged.mp4', 'damaged.mp4')] },
    { 'tool_query:probe': { duration: 4, fps: 30 }, 'tool_query:proxy': { original: true } });
  await page.evaluate(() => QuorlaTool.ready);
  const card = await page.evaluate(() => [document.querySelector('.vk-errcard h2').textContent,
    document.querySelector('.vk-errdetail').textContent.length > 0, QuorlaTool.el.primary.disabled]);
  assert.deepEqual(card, ['This video could not be opened.', true, true]);
});

test('opened in a plain browser with "dev" and no harness, the page only says where to open it', async () => {
  const { page } = await rig.open('tools/_example.html', { bridge: false, query: 'dev', allowErrors: true,
    viewport: { width: 820, height: 620 } });
  assert.equal(await page.evaluate(() => QuorlaTool.ready), null);
  assert.equal(await page.evaluate(() => QuorlaTool.el.statusText.textContent), 'Open this page from Quorla.');
  assert.equal(await page.evaluate(() => typeof window.__fakeTools), 'undefined');
});
