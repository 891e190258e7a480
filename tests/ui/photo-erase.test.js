// The Erase page against the stub bridge, with the "erase" answers shaped as the native eraser gives them: a long
// scribble split into steps of at most 10 strokes of at most 250 points, a click as a dot, undo of a pending step
// and redo sending it again, Stop taking the pending cut-out and the strokes painted on top of it, the Restore
// notes of a cut-out, an object step the engine leaves unchanged, and the brush maths on a small picture.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pageRig, eventually } = require('./rig');
const { openTool, primary, status, errorCard, applyParams } = require('./rig/tool-page');

const rig = pageRig({ media: true });

// A 200 x 100 preview of a 1000 x 500 photo.
const OPENED = { file: 'erase-0.png', key: 'k0', width: 200, height: 100, scale: 0.2, has_alpha: false, cutout: false,
  restore: false, restore_why: null };

function picture(name, src, fmt = 'rgba') {
  const file = path.join(rig.media.dir, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', src, '-frames:v', '1', '-pix_fmt', fmt, file]);
  return rig.media.url(name);
}

// A flat picture made with vips (exact colours, which a YUV source would not give).
function flat(name, w, hgt, rgb) {
  const file = path.join(rig.media.dir, name);
  execFileSync('vips', ['black', `${file}.v`, String(w), String(hgt), '--bands', '3']);
  execFileSync('vips', ['linear', `${file}.v`, file, '1 1 1', rgb.join(' '), '--uchar']);
  fs.rmSync(`${file}.v`);
  return rig.media.url(name);
}

async function openErase({ name = 'photo.jpg', opened = {}, answers = {} } = {}) {
  const url = picture('erase-0.png', 'testsrc2=s=200x100');
  const o = await openTool(rig, 'photo-erase', { kind: 'image', inputs: [{ name }], viewport: { width: 1000, height: 720 },
    answers: { erase: { ...OPENED, url, ...opened }, ...answers } });
  await o.page.waitForFunction(() => window.__erase.state === 'ready');
  return o;
}

// The step queries sent so far: [{prev, step}].
const stepCalls = async (bridge) => (await bridge.calls('tool_query'))
  .filter((c) => c.args.op === 'erase' && c.args.args.step).map((c) => ({ prev: c.args.args.prev, step: c.args.args.step }));

// Drags through preview points with the real mouse.
async function paint(page, pts) {
  const client = await page.evaluate((list) => list.map(([x, y]) => __erase.toClient(x, y)), pts);
  await page.mouse.move(...client[0]);
  await page.mouse.down();
  for (const p of client.slice(1)) await page.mouse.move(...p);
  await page.mouse.up();
}
const settled = (page) => page.waitForFunction(() => !__erase.inFlight && __erase.steps.every((s) => s.state === 'done'));
const said = (page) => page.textContent('.pl-live');

test('a 3,000-point scribble becomes steps of at most 10 strokes of at most 250 points, each joined to the last', async () => {
  const { page, bridge } = await openErase();
  await bridge.setAnswer('tool_query:erase', { key: 'k1', file: null });
  assert.equal(await page.title(), 'Erase');
  assert.deepEqual(await primary(page), { label: 'Save erased copy', disabled: true });
  // A zigzag that moves well past the spacing the page keeps between points.
  const pts = [];
  for (let i = 0; i < 3000; i++) pts.push([10 + (i % 300) * 0.6, 10 + Math.floor(i / 300) * 8 + (i % 2)]);
  // Pointer events sent inside the page: thousands of mouse moves through the driver would take minutes.
  await page.evaluate((list) => {
    const view = __erase.el.view;
    const send = (type, [x, y]) => {
      const [cx, cy] = __erase.toClient(x, y);
      view.dispatchEvent(new PointerEvent(type, { pointerId: 1, pointerType: 'mouse', button: 0, buttons: type === 'pointerup' ? 0 : 1,
        clientX: cx, clientY: cy, bubbles: true, cancelable: true }));
    };
    send('pointerdown', list[0]);
    for (const p of list.slice(1)) send('pointermove', p);
    send('pointerup', list[list.length - 1]);
  }, pts);
  await settled(page);
  const calls = await stepCalls(bridge);
  assert.ok(calls.length >= 2, `${calls.length} steps`);
  assert.deepEqual(calls.map((c) => c.prev), ['k0', ...calls.slice(1).map(() => 'k1')]);
  const strokes = calls.flatMap((c) => c.step.strokes);
  assert.ok(calls.every((c) => c.step.kind === 'object' && c.step.strokes.length <= 10));
  assert.ok(strokes.every((s) => s.pts.length / 2 <= 250 && s.r === 0.02));
  assert.ok(strokes.reduce((n, s) => n + s.pts.length / 2, 0) >= 3000);
  for (let i = 1; i < strokes.length; i++) {
    const last = strokes[i - 1].pts.slice(-2);
    assert.deepEqual(strokes[i].pts.slice(0, 2), last, `stroke ${i} starts where stroke ${i - 1} ends`);
  }
  assert.ok(strokes.flatMap((s) => s.pts).every((v) => v >= -1 && v <= 2 && Math.round(v * 1e5) / 1e5 === v));
  // Without a changed part the engine erased nothing, and the step still counts.
  assert.equal(await said(page), 'Nothing to erase there.');
  assert.deepEqual(await primary(page), { label: 'Save erased copy', disabled: false });
  const params = await applyParams(page, bridge);
  assert.deepEqual(params.steps.map((s) => s.strokes.length), calls.map((c) => c.step.strokes.length));
});

test('a click is a dot; an erased part is drawn; undo of a pending step and redo send it again', async () => {
  const { page, bridge } = await openErase();
  const patch = flat('patch.png', 20, 10, [0, 255, 0]);
  // The answer takes long enough that the undo below always comes first, even on a busy machine.
  await bridge.setAnswer('tool_query:erase', { $delay: 3000, $value: { key: 'k1', file: 'patch.png', url: patch, x: 40, y: 20, width: 20,
    height: 10 } });
  const [x, y] = await page.evaluate(() => __erase.toClient(50.5, 25.5));
  await page.mouse.click(x, y);
  await page.waitForFunction(() => __erase.steps.length === 1 && __erase.steps[0].state === 'running');
  assert.deepEqual((await stepCalls(bridge))[0], { prev: 'k0', step: { kind: 'object', strokes: [{ r: 0.02, pts: [0.2525, 0.255] }] } });
  // Undone while its answer is on the way: the answer is dropped, and redo sends the step again.
  await page.keyboard.press('Control+z');
  assert.deepEqual(await page.evaluate(() => [__erase.steps.length, __erase.redo.length, QuorlaTool.dirty]), [0, 1, false]);
  await page.waitForFunction(() => !__erase.inFlight);
  assert.equal(await page.evaluate(() => __erase.redo[0].state), 'queued');
  await page.keyboard.press('Control+y');
  await settled(page);
  const calls = await stepCalls(bridge);
  assert.equal(calls.length, 2);
  assert.deepEqual(calls[1], calls[0]);
  assert.equal(await said(page), 'Erased.');
  const px = await page.evaluate(() => Array.from(__erase.el.picture.getContext('2d').getImageData(45, 22, 1, 1).data));
  assert.deepEqual(px, [0, 255, 0, 255]);

  // A failed step goes with everything after it and the picture shows no unconfirmed result.
  await bridge.setAnswer('tool_query:erase', { $reject: 'The eraser stopped.' });
  await paint(page, [[100, 50], [130, 60]]);
  await page.waitForFunction(() => __erase.steps.length === 1 && !__erase.inFlight);
  assert.equal(await status(page), 'Quorla could not erase that. Try painting it again.');
  assert.equal(await said(page), 'That did not work.');
});

test('Stop takes the pending cut-out and both strokes painted on top of it', async () => {
  const { page, bridge } = await openErase({ answers: {} });
  await bridge.setAnswer('tool_query:erase', { $pending: true });
  await page.click('.pe-bgbtn');
  await page.waitForFunction(() => __erase.steps[0] && __erase.steps[0].state === 'running');
  assert.equal(await page.textContent('.pe-bgbtn'), 'Stop');
  assert.deepEqual(await primary(page), { label: 'Save cut-out', disabled: true });
  // Restore is off while the background is being removed; Remove object still paints.
  assert.equal(await page.isDisabled('.pe-tool[data-tool="restore"]'), true);
  await paint(page, [[20, 20], [60, 30]]);
  await paint(page, [[120, 70], [150, 80]]);
  assert.deepEqual(await page.evaluate(() => __erase.steps.map((s) => [s.kind, s.state])),
    [['cutout', 'running'], ['object', 'queued'], ['object', 'queued']]);
  await page.click('.pe-bgbtn');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => __erase.steps.length), 0));
  await eventually(async () => assert.equal((await bridge.calls('tool_cancel')).length, 1));
  assert.equal(await said(page), 'Stopped. The background was not removed.');
  await eventually(async () => assert.equal(await page.textContent('.pe-bgbtn'), 'Remove BG'));
  assert.equal(await applyParams(page, bridge), null);
  await eventually(async () => assert.equal(await status(page), 'Make a change first.'));
});

test('a cut-out opened without its original or with one of another size: Restore is off with its note', async () => {
  const cases = [
    [{ cutout: true, restore: false, restore_why: null }, {}, 'The original photo was not found, so Restore is off.'],
    [{ cutout: true, restore: false, restore_why: 'size' }, {}, 'The original photo is a different size, so Restore is off.'],
    [{ cutout: true, restore: true }, { original: { why: 'size' } }, 'The original photo is a different size, so Restore is off.'],
  ];
  for (const [opened, answers, note] of cases) {
    const { page } = await openErase({ name: 'cat (no background).png', opened, answers });
    assert.equal(await page.textContent('.pe-note:not(.pe-limit)'), note);
    assert.equal(await page.isDisabled('.pe-tool[data-tool="restore"]'), true);
    assert.equal(await page.evaluate(() => __erase.tool), 'cut');
    assert.deepEqual(await primary(page), { label: 'Save changes', disabled: true });
    assert.equal(await page.textContent('.pe-bgbtn'), 'Background removed');
  }
  // With its original found: Restore paints it back.
  const original = flat('original.png', 200, 100, [255, 0, 0]);
  const { page } = await openErase({ name: 'cat (no background).png', opened: { cutout: true, restore: true },
    answers: { original: { file: 'orig.png', url: original } } });
  assert.equal(await page.isHidden('.pe-note:not(.pe-limit)'), true);
  assert.equal(await page.isDisabled('.pe-tool[data-tool="restore"]'), false);
  assert.deepEqual(await page.evaluate(() => Array.from(__erase.restoreSource().slice(0, 4))), [255, 0, 0, 255]);
});

test('the brush maths: cover and blend on a small picture, live painting equal to the whole stroke, the smallest brush', async () => {
  const { page, bridge } = await openErase({ name: 'cat (no background).png', opened: { cutout: true, restore: false } });
  // A 1000-pixel photo: the smallest brush has a radius of one source pixel, size 2.
  assert.equal(await page.evaluate(() => __erase.minSize), 2);
  const got = await page.evaluate(() => {
    const W = __erase.W;
    const opaque = () => { const p = new Uint8ClampedArray(W * __erase.H * 4); p.fill(255); return p; };
    // A dot of radius 4 preview pixels (r = 0.02 of the 200 px long side) centred on pixel (100, 50).
    const dot = { r: 0.02, pts: [100.5 / 200, 50.5 / 100] };
    const cut = opaque();
    __erase.applyStrokes('cut', cut, [dot], null);
    const alpha = (p, x, y) => p[(y * W + x) * 4 + 3];
    // Restore from red onto a see-through picture.
    const red = new Uint8ClampedArray(W * __erase.H * 4);
    for (let i = 0; i < red.length; i += 4) { red[i] = 255; red[i + 3] = 255; }
    const clear = new Uint8ClampedArray(W * __erase.H * 4);
    __erase.applyStrokes('restore', clear, [dot], red);
    const at = (p, x, y) => Array.from(p.slice((y * W + x) * 4, (y * W + x) * 4 + 4));
    return { centre: alpha(cut, 100, 50), edge: alpha(cut, 103, 51), beyond: alpha(cut, 105, 50),
      restored: at(clear, 100, 50), half: at(clear, 103, 51), outside: at(clear, 105, 50) };
  });
  // Pixel (103, 51)'s centre is sqrt(10) from the dot's: cover (4 - sqrt(10)) / 1.2 = 0.698.
  const m = (4 - Math.sqrt(10)) / 1.2;
  assert.deepEqual(got, { centre: 0, edge: Math.round(255 * (1 - m)), beyond: 255, restored: [255, 0, 0, 255],
    half: [255, 0, 0, Math.round(m * 255)], outside: [0, 0, 0, 0] });

  // The Remove brush painted live gives the picture the whole stroke gives from the opened pixels.
  await bridge.setAnswer('tool_query:erase', { $pending: true });
  await paint(page, [[30, 30], [60, 40], [90, 35], [91, 70], [40, 80]]);
  const same = await page.evaluate(() => {
    const step = __erase.steps[0];
    const c = document.createElement('canvas');
    c.width = __erase.W;
    c.height = __erase.H;
    const g = c.getContext('2d');
    g.drawImage(__erase.base, 0, 0);
    const want = g.getImageData(0, 0, c.width, c.height).data;
    __erase.applyStrokes('cut', want, step.strokes, null);
    const have = __erase.el.picture.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let differ = 0;
    let touched = 0;
    for (let i = 3; i < want.length; i += 4) {
      if (want[i] !== have[i]) differ += 1;
      if (want[i] < 255) touched += 1;
    }
    return { kind: step.kind, differ, touched };
  });
  assert.deepEqual({ kind: same.kind, differ: same.differ }, { kind: 'cut', differ: 0 });
  assert.ok(same.touched > 300, `${same.touched} pixels changed`);
});

test('a preview without a key shows the card', async () => {
  const url = picture('erase-0.png', 'testsrc2=s=200x100');
  const { page } = await openTool(rig, 'photo-erase', { kind: 'image', inputs: [{ name: 'photo.jpg' }],
    viewport: { width: 1000, height: 720 }, answers: { erase: { url, width: 200, height: 100 } } });
  await page.waitForSelector('.vk-errcard');
  assert.deepEqual(await errorCard(page), { headline: 'This photo could not be opened.', detail: 'The preview copy is missing.' });
});
