// The Mark up page: Save follows whether there are marks, the style strip follows the selected mark (a 72 px text
// on a 1600 px photo is "Large text"), finding faces twice hides nothing new, pictures go in as plain base64
// and come back as "cache:{file}" in the scene, and the native Mark up draws the captured scene.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pageRig, eventually } = require('./rig');
const { openTool, primary, status, errorCard, applyParams, runTool, hasDriver } = require('./rig/tool-page');

const rig = pageRig({ media: true });

function openMarkup(answers = {}, probe = { width: 1600, height: 1200 }, options = {}) {
  return openTool(rig, 'photo-markup', { ...options, kind: 'image', inputs: [{ name: 'photo.jpg' }], viewport: { width: 980, height: 720 },
    answers: { proxy: { url: rig.media.url('frame-a.png'), width: 160, height: 120, scale: 0.1 }, probe, ...answers } });
}
const ready = (page) => page.waitForFunction(() => window.__markup.state === 'ready');
const shown = (page) => page.evaluate(() => [...document.querySelectorAll('.mu-strip > .pc-field')]
  .filter((f) => !f.hidden).map((f) => f.querySelector('.pc-name').textContent));
// The picked entry of one strip control: a button's text or a swatch's name.
const picked = (page, label) => page.evaluate((l) => {
  const f = [...document.querySelectorAll('.mu-strip > .pc-field')].find((x) => x.querySelector('.pc-name').textContent === l);
  const b = f.querySelector('[aria-checked="true"]');
  return b.textContent || b.getAttribute('aria-label');
}, label);

test('marks turn Save on, the style strip follows the tool and the selected mark, keys pick tools and widths', async () => {
  const { page, bridge } = await openMarkup();
  await ready(page);
  assert.equal(await page.title(), 'Mark up photo');
  assert.deepEqual(await primary(page), { label: 'Save marked up copy', disabled: true });
  assert.equal(await page.textContent('.vk-helper'), 'Press where the arrow starts and let go where it should point.');
  assert.equal(await applyParams(page, bridge), null);
  assert.equal(await status(page), 'Draw something first.');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
    'Photo. Draw with the chosen tool. Arrow keys move the selected mark, Delete removes it.');

  // base = max(2, round(1600 / 250)) = 6; Medium = 6, key 4 = Extra thick = 21.
  assert.equal(await page.evaluate(() => __markup.ann.getStyle().width), 6);
  await page.keyboard.press('4');
  await eventually(async () => assert.equal(await page.evaluate(() => __markup.ann.getStyle().width), 21));
  await eventually(async () => assert.deepEqual(await shown(page), ['Colour', 'Line width']));
  await page.keyboard.press('r');
  await eventually(async () => assert.deepEqual(await shown(page), ['Colour', 'Line width', 'Fill']));
  await page.keyboard.press('c');
  await eventually(async () => assert.deepEqual(await shown(page), ['Box colour']));
  await page.keyboard.press('b');
  await eventually(async () => assert.deepEqual(await shown(page), []));
  await eventually(async () => assert.equal(await page.textContent('.mu-note'), 'Blur hides what is under it for good in the saved copy.'));
  assert.equal(await page.getAttribute('.mu-tool[data-tool="blur"]', 'aria-checked'), 'true');

  // A drawn arrow turns Save on and is selected with its style; Delete removes it and Save goes off again.
  await page.keyboard.press('a');
  const box = await page.locator('.pb-overlay').boundingBox();
  await page.mouse.move(box.x + 20, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(box.x + 120, box.y + 80, { steps: 5 });
  await page.mouse.up();
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save marked up copy', disabled: false }));
  await eventually(async () => assert.equal(await page.evaluate(() => QuorlaTool.dirty), true));
  await eventually(async () => assert.equal(await picked(page, 'Line width'), 'Extra thick'));
  await page.keyboard.press('Delete');
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save marked up copy', disabled: true }));
  await eventually(async () => assert.equal(await page.evaluate(() => QuorlaTool.dirty), false));

  // A 72 px text on a 1600 px photo is nearest 0.045 of the long side: "Large text".
  await page.evaluate(() => {
    const id = __markup.ann.addItem({ type: 'text', x: 100, y: 100, text: 'Hello', size: 72, color: '#25d158' });
    __markup.setTool('select');
    __markup.ann.select(id);
  });
  assert.deepEqual(await shown(page), ['Colour', 'Text size']);
  assert.equal(await picked(page, 'Text size'), 'Large text');
  assert.equal(await picked(page, 'Colour'), 'Green');

  const params = await applyParams(page, bridge);
  assert.equal(params.format, 'same');
  assert.deepEqual([params.width, params.height, params.boxes], [1600, 1200, []]);
  assert.match(params.scene, /^<svg [^>]*width="1600" height="1200"[^>]*><image href="input:0"/);
  assert.match(params.scene, />Hello</);
  await bridge.emit('tool:done', { ok: false, message: 'No.' });
  await page.click('.vk-reset');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [__markup.ann.items.length, __markup.tool]), [0, 'arrow']));
});

test('finding faces twice hides nothing new; the boxes take the last hide style; a failed find shows its card', async () => {
  const faces = { boxes: [{ x: 100, y: 100, w: 200, h: 200 }, { x: 800, y: 300, w: 150, h: 150 }, { x: 5, y: 5, w: 0, h: 9 }] };
  const { page, bridge } = await openMarkup({ detect: faces });
  await ready(page);
  await page.keyboard.press('b');
  await page.keyboard.press('a');
  await page.click('button:has-text("Find faces")');
  await page.waitForFunction(() => document.querySelector('.vk-status-text').textContent.startsWith('Found'));
  assert.equal(await status(page), 'Found 2 faces. Each one is hidden.');
  assert.deepEqual(await page.evaluate(() => __markup.ann.get().map((it) => [it.type, it.style, it.x, it.w])),
    [['hide', 'blur', 100, 200], ['hide', 'blur', 800, 150]]);
  assert.deepEqual(await bridge.calls('tool_query').then((c) => c.filter((x) => x.args.op === 'detect').map((x) => x.args.args)),
    [{ index: 0, what: 'faces' }]);
  await page.evaluate(() => __markup.find('faces'));
  assert.equal(await status(page), 'Found 2 faces, already hidden.');
  assert.equal(await page.evaluate(() => __markup.ann.items.length), 2);
  // One face moved far enough is new; the other overlaps its hide box by more than 0.6.
  await bridge.setAnswer('tool_query:detect', { boxes: [{ x: 110, y: 100, w: 200, h: 200 }, { x: 1300, y: 900, w: 100, h: 100 }] });
  await page.evaluate(() => __markup.find('text'));
  assert.equal(await status(page), 'Found 2 lines of text. Hid 1 more.');
  const params = await applyParams(page, bridge);
  assert.deepEqual(params.boxes.map((b) => [b.x, b.style, b.color]), [[100, 'blur', '#000000'], [800, 'blur', '#000000'],
    [1300, 'blur', '#000000']]);

  await bridge.emit('tool:done', { ok: false, message: 'No.' });
  await bridge.setAnswer('tool_query:detect', { $reject: 'The face finder is missing.' });
  await page.evaluate(() => __markup.find('faces'));
  assert.deepEqual(await errorCard(page), { headline: 'Finding faces did not work.', detail: 'The face finder is missing.' });
  assert.equal(await page.evaluate(() => __markup.finding), null);
  // One face, all of it new: the line speaks of it alone.
  await bridge.setAnswer('tool_query:detect', { boxes: [{ x: 1000, y: 100, w: 90, h: 90 }] });
  await page.evaluate(() => __markup.find('faces'));
  assert.equal(await status(page), 'Found 1 face. It is hidden.');
});

test('pictures: the page refuses other kinds, sends the bytes as base64 and the scene names the stored file', async () => {
  const pic = fs.readFileSync(path.join(rig.media.dir, 'frame-b.png'));
  const { page, bridge } = await openMarkup({ tool_import: { file: 'import-1.png', url: rig.media.url('frame-b.png') } });
  await ready(page);
  await page.setInputFiles('input[type="file"]', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hi') });
  await eventually(async () => assert.equal(await status(page), 'Pick a PNG, JPG, WebP, GIF or BMP picture.'));
  await page.setInputFiles('input[type="file"]', { name: 'logo.png', mimeType: 'image/png', buffer: pic });
  await page.waitForFunction(() => __markup.ann.items.length === 1);
  const sent = await bridge.calls('tool_import');
  assert.deepEqual(sent.map((c) => c.args), [{ name: 'logo.png', data: pic.toString('base64') }]);
  assert.equal(await page.evaluate(() => __markup.tool), 'select');
  assert.deepEqual(await shown(page), []);
  assert.equal(await page.textContent('.mu-note'), 'Drag a corner to resize the picture.');
  const params = await applyParams(page, bridge);
  assert.match(params.scene, /<image href="cache:import-1.png" x="[\d.]+" y="[\d.]+" width="160" height="120"/);

  await bridge.emit('tool:done', { ok: false, message: 'No.' });
  await bridge.setAnswer('tool_import', { $reject: 'The picture is not readable.' });
  await page.setInputFiles('input[type="file"]', { name: 'logo.png', mimeType: 'image/png', buffer: pic });
  await page.waitForFunction(() => document.querySelector('.vk-status-text').textContent === 'The picture could not be added.');
});

test('a preview that does not load shows the card and Try again opens the photo', async () => {
  const { page, bridge } = await openMarkup({ proxy: { url: rig.media.url('missing.png'), width: 10, height: 10, scale: 1 } },
    undefined, { allowErrors: true });
  await page.waitForSelector('.vk-errcard');
  assert.deepEqual(await errorCard(page), { headline: 'This photo could not be opened.', detail: 'The preview picture did not load.' });
  await bridge.setAnswer('tool_query:proxy', { url: rig.media.url('frame-a.png'), width: 160, height: 120, scale: 0.1 });
  await page.click('.vk-errcard button:has-text("Try again")');
  await ready(page);
  assert.equal(await errorCard(page), null);
});

test('the native Mark up hides the boxes and draws the scene at the photo size', async (t) => {
  const photo = path.join(rig.media.dir, 'street.png');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=800x600', '-frames:v', '1', photo]);
  const { page, bridge } = await openMarkup({}, { width: 800, height: 600 });
  await ready(page);
  await page.evaluate(() => {
    __markup.ann.setStyle({ hideColor: '#ffffff' });
    __markup.ann.addHides([{ x: 10, y: 10, w: 100, h: 80 }], 'solid');
    __markup.ann.addItem({ type: 'rect', x: 400, y: 300, w: 200, h: 100, fill: 'solid', color: '#3366cc', width: 4 });
  });
  const params = await applyParams(page, bridge);
  assert.deepEqual(params.boxes, [{ x: 10, y: 10, w: 100, h: 80, style: 'solid', color: '#ffffff' }]);

  if (!hasDriver) return t.skip('quorla-convert is not built');
  const run = runTool('Mark up', [photo], params);
  try {
    assert.equal(run.result.ok, true, JSON.stringify(run.result));
    const head = (f) => execFileSync('vipsheader', ['-f', f, run.out], { encoding: 'utf8' }).trim();
    assert.deepEqual([head('width'), head('height')], ['800', '600']);
    const at = (x, y) => execFileSync('vips', ['getpoint', run.out, String(x), String(y)], { encoding: 'utf8' })
      .trim().split(/\s+/).slice(0, 3).map(Number);
    assert.deepEqual(at(50, 50), [255, 255, 255]);
    assert.deepEqual(at(500, 350), [0x33, 0x66, 0xcc]);
  } finally {
    run.clean();
  }
});
