// Boxes over a picture: crop ratios and drags, redact boxes, and the mark-up annotator, whose scene and hide
// boxes must match the shared fixture (tests/fixtures/markup/scene.json) that the image tools' tests also read.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageRig, REPO, eventually } = require('./rig');

const rig = pageRig();
const SCENE = JSON.parse(fs.readFileSync(path.join(REPO, 'tests', 'fixtures', 'markup', 'scene.json'), 'utf8'));

// A page with a canvas of the given display size to sit over; window.make(kind, options) builds a component.
async function openBoxes(display = { width: 400, height: 400 }) {
  const opened = await rig.open('__rig/kit.html', { label: 'tool-1', viewport: { width: 640, height: 560 },
    answers: { tool_init: { id: 1 } } });
  await opened.page.evaluate((d) => QuorlaTool.init({}).then(() => {
    const stage = document.createElement('div');
    stage.style.cssText = `width:${d.width}px;height:${d.height}px`;
    window.canvas = document.createElement('canvas');
    canvas.width = d.width;
    canvas.height = d.height;
    canvas.style.cssText = `display:block;width:${d.width}px;height:${d.height}px`;
    stage.append(canvas);
    QuorlaTool.body.classList.add('vk-wide');
    QuorlaTool.body.append(stage);
    window.changes = 0;
    window.make = (kind, options) => {
      const c = new QuorlaBoxes[kind](canvas, options);
      c.on('change', () => { changes += 1; });
      return c;
    };
  }), display);
  const at = async (x, y) => {
    const box = await opened.page.locator('.pb-overlay').boundingBox();
    return [box.x + x, box.y + y];
  };
  const drag = async (from, to, steps = 6) => {
    await opened.page.mouse.move(...(await at(...from)));
    await opened.page.mouse.down();
    await opened.page.mouse.move(...(await at(...to)), { steps });
    await opened.page.mouse.up();
  };
  return { ...opened, at, drag };
}

test('crop ratios: whole multiples, the large-ratio path, decimal ratios, orientation and bad names', async () => {
  const { page } = await openBoxes();
  const got = await page.evaluate(() => {
    const out = {};
    const crop = (w, h, ratio) => {
      const c = new QuorlaBoxes.CropBox(canvas, { sourceWidth: w, sourceHeight: h });
      c.setRatio(ratio);
      const g = c.get();
      c.destroy();
      return [g.pixels.x, g.pixels.y, g.pixels.w, g.pixels.h, g.ratio];
    };
    out.wide = crop(1000, 1000, '16:9');
    out.hd = crop(1920, 1080, 'original');
    out.odd = crop(1201, 801, 'original');
    out.decimal = crop(1000, 1000, '2.4:1');
    const odd = new QuorlaBoxes.CropBox(canvas, { sourceWidth: 1201, sourceHeight: 801, ratio: 'original' });
    odd.setSize({ w: 600 });
    out.oddSized = odd.get().pixels;
    odd.destroy();
    const c = make('CropBox', { sourceWidth: 1000, sourceHeight: 1000, ratio: '16:9' });
    out.quiet = changes;
    c.swapOrientation();
    out.swapped = [c.get().pixels, c.ratioName, c.ratio];
    c.setRatio('free');
    c.set({ x: 900, y: -5, w: 300.4, h: 100.6 });
    out.free = c.get().pixels;
    c.swapOrientation();
    out.freeSwapped = c.get().pixels;
    out.errors = ['wide', '0:1', '16-9'].map((name) => { try { c.setRatio(name); return 'ok'; } catch (e) { return e.message; } });
    c.setFractions({ x: 0.25, y: 0.5, w: 0.5, h: 0.25 });
    out.fractions = c.get();
    out.changes = changes;
    return out;
  });
  assert.deepEqual(got.wide, [4, 221, 992, 558, '16:9']);
  assert.deepEqual(got.hd, [0, 0, 1920, 1080, 'original']);
  assert.deepEqual(got.odd, [0, 0, 1201, 801, 'original']);
  assert.deepEqual(got.oddSized, { x: 301, y: 201, w: 600, h: 400 }, 'the height is rounded from the width');
  assert.deepEqual(got.decimal, [0, 250, 1000, 500, '2.4:1'], '2.4:1 acts as 2:1');
  assert.equal(got.quiet, 0, 'the ratio option is applied without an event');
  assert.deepEqual(got.swapped, [{ x: 221, y: 4, w: 558, h: 992 }, '9:16', [9, 16]]);
  assert.deepEqual(got.free, { x: 700, y: 0, w: 300, h: 101 });
  assert.deepEqual(got.freeSwapped, { x: 800, y: 0, w: 101, h: 300 }, 'sides swapped around the centre, kept inside');
  assert.deepEqual(got.errors, ['unknown ratio wide', 'unknown ratio 0:1', 'unknown ratio 16-9']);
  assert.deepEqual(got.fractions, { pixels: { x: 250, y: 500, w: 500, h: 250 },
    fractions: { x: 0.25, y: 0.5, w: 0.5, h: 0.25 }, ratio: 'free', source: { width: 1000, height: 1000 } });
  assert.equal(got.changes, 5);
});

test('crop drags: a 1:1 corner follows the larger distance and stops at the edge; keys move by 1 and 10', async () => {
  const { page, drag, at } = await openBoxes();
  await page.evaluate(() => {
    window.crop = make('CropBox', { sourceWidth: 400, sourceHeight: 400, ratio: '1:1', box: { x: 50, y: 50, w: 100, h: 100 } });
    window.inputs = 0;
    crop.on('input', () => { inputs += 1; });
  });
  assert.deepEqual(await page.evaluate(() => crop.get().pixels), { x: 50, y: 50, w: 100, h: 100 });
  await drag([150, 150], [200, 170]);
  assert.deepEqual(await page.evaluate(() => [crop.get().pixels, changes, inputs > 0]), [{ x: 50, y: 50, w: 150, h: 150 }, 1, true]);
  await drag([200, 200], [460, 300]);
  assert.deepEqual(await page.evaluate(() => crop.get().pixels), { x: 50, y: 50, w: 350, h: 350 }, 'the largest square from the corner');
  assert.equal(await page.evaluate(() => document.querySelector('.pb-size').textContent), '350 \u00d7 350');
  await drag([100, 100], [40, 90]);
  assert.deepEqual(await page.evaluate(() => crop.get().pixels), { x: 0, y: 40, w: 350, h: 350 }, 'moved, kept inside');
  await page.mouse.move(...(await at(5, 395)));
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  await page.keyboard.press('Shift+ArrowDown');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => crop.get().pixels), { x: 11, y: 50, w: 350, h: 350 }));
});

test('redact boxes: too small to keep, drawn, moved, and shown only in their time range', async () => {
  const { page, drag } = await openBoxes();
  await page.evaluate(() => {
    window.ed = make('BoxEditor', { sourceWidth: 400, sourceHeight: 400, minSize: 4, style: 'blur' });
  });
  await drag([10, 10], [13, 60]);
  assert.deepEqual(await page.evaluate(() => [ed.get().length, changes]), [0, 0], 'a 3 x 50 box disappears');
  await drag([200, 200], [204, 204]);
  assert.deepEqual(await page.evaluate(() => ed.toParams()), [{ x: 200, y: 200, w: 4, h: 4, style: 'blur', color: '#000000' }],
    'a 4 x 4 box stays');
  await page.evaluate(() => ed.clear());
  await drag([20, 20], [60, 60]);
  await drag([40, 40], [140, 420]);
  const moved = await page.evaluate(() => ed.get()[0]);
  assert.deepEqual([moved.x, moved.y, moved.w, moved.id], [120, 360, 40, 'b3'], 'moved and kept inside');
  await page.evaluate(() => {
    ed.update('b3', { start: 2, end: 5, x: 10.6 });
    ed.addDetected([{ x: -10, y: 5, w: 40, h: 40 }]);
  });
  const shown = () => page.evaluate(() => Array.from(document.querySelectorAll('.pb-box'),
    (b) => `${b.dataset.id}:${b.hidden ? 'hidden' : b.style.opacity || '1'}`));
  await page.evaluate(() => { ed.select(null); ed.showAt(6); });
  assert.deepEqual(await shown(), ['b3:hidden', 'b4:1']);
  await page.evaluate(() => ed.select('b3'));
  assert.deepEqual(await shown(), ['b3:0.45', 'b4:1'], 'the selected box always shows');
  await page.evaluate(() => ed.showAt(null));
  assert.deepEqual(await shown(), ['b3:1', 'b4:1']);
  assert.deepEqual(await page.evaluate(() => [ed.get()[1].x, ed.get()[1].detected, !!document.querySelector('.pb-found'),
    ed.toParams()[0]]), [0, true, true, { x: 11, y: 360, w: 40, h: 40, style: 'blur', color: '#000000', start: 2, end: 5 }]);
  await page.keyboard.press('Delete');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => ed.get().map((b) => b.id)), ['b4']));
});

test('the mark-up scene and hide boxes are exactly the shared fixture', async () => {
  const { page } = await openBoxes({ width: 400, height: 300 });
  const got = await page.evaluate((items) => {
    const a = make('Annotator', { sourceWidth: 400, sourceHeight: 300, keys: false });
    for (const it of items) a.addItem(it);
    return { scene: a.toSVG(), boxes: a.hideBoxes(), params: a.toParams('same'), ids: a.get().map((it) => it.id) };
  }, SCENE.items);
  assert.equal(got.scene, SCENE.scene);
  assert.deepEqual(got.boxes, SCENE.boxes);
  assert.deepEqual(got.params, { scene: SCENE.scene, width: 400, height: 300, format: 'same', boxes: SCENE.boxes });
  assert.deepEqual(got.ids, SCENE.items.map((_, i) => `a${i + 1}`));
  // The scene is a well-formed SVG document the browser can parse as it stands.
  assert.equal(await page.evaluate((svg) => new DOMParser().parseFromString(svg, 'image/svg+xml')
    .getElementsByTagName('parsererror').length, SCENE.scene), 0);
});

test('the annotator on a 4000 x 3000 photo: sizes, clicks, numbers, text, hide boxes and one-step undo', async () => {
  const { page, drag, at } = await openBoxes({ width: 400, height: 300 });
  await page.evaluate(() => {
    window.an = make('Annotator', { sourceWidth: 4000, sourceHeight: 3000 });
  });
  assert.deepEqual(await page.evaluate(() => [an.getStyle().width, ['small', 'medium', 'large', 'xlarge'].map((n) => an.textPx(n))]),
    [16, [80, 120, 180, 280]]);
  const state = () => page.evaluate(() => ({ types: an.get().map((it) => it.type), undo: an.canUndo }));

  // A click with the arrow tool draws nothing and leaves no undo step; a 2 px drag neither.
  await page.mouse.click(...(await at(100, 100)));
  await drag([100, 100], [102, 100], 2);
  assert.deepEqual(await state(), { types: [], undo: false });
  await page.evaluate(() => an.setTool('magnifier'));
  await page.mouse.click(...(await at(200, 150)));
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [an.get()[0].r, an.get()[0].cx, an.get()[0].cy]), [360, 2000, 1500]));

  // Numbers: a click adds the next one after the highest.
  await page.evaluate(() => {
    an.addItem({ type: 'number', cx: 10, cy: 10, n: 2 });
    an.addItem({ type: 'number', cx: 10, cy: 10, n: 5 });
    an.setTool('number');
  });
  await page.mouse.click(...(await at(50, 50)));
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [an.get().filter((i) => i.type === 'number').map((i) => i.n), an.nextNumber()]),
      [[2, 5, 6], 7]));

  // Text: typed, erased, finished: no item and no undo step.
  const steps = () => page.evaluate(() => { let n = 0; while (an.undo()) n += 1; while (an.redo()); return n; });
  const before = await steps();
  await page.evaluate(() => an.setTool('text'));
  await page.mouse.click(...(await at(300, 200)));
  await page.keyboard.type('Hello');
  for (let i = 0; i < 5; i++) await page.keyboard.press('Backspace');
  await page.keyboard.press('Enter');
  assert.deepEqual([await steps(), (await state()).types.filter((t) => t === 'text')], [before, []]);
  await page.mouse.click(...(await at(300, 200)));
  await page.keyboard.type('Hi');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('there');
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => { const t = an.get().find((i) => i.type === 'text'); return [t.text, t.size]; }),
    ['Hi\nthere', 120]);
  assert.equal(await steps(), before + 1);

  // Three faces are one step; hide boxes round as the engine does; blur boxes send black.
  const faces = await page.evaluate(() => {
    const n = an.get().length;
    const ids = an.addHides([{ x: 10.4, y: 0.6, w: 20.2, h: 9.8 }, { x: -50, y: 2990, w: 100, h: 100 },
      { x: 100, y: 100, w: 0.5, h: 40 }, { x: 300, y: 300, w: 50, h: 50 }], 'blur');
    const boxes = an.hideBoxes();
    an.undo();
    return { ids: ids.length, boxes, back: an.get().length === n };
  });
  assert.deepEqual(faces, { ids: 3, back: true, boxes: [
    { x: 10, y: 1, w: 21, h: 9, style: 'blur', color: '#000000' },
    { x: 0, y: 2990, w: 50, h: 10, style: 'blur', color: '#000000' },
    { x: 300, y: 300, w: 50, h: 50, style: 'blur', color: '#000000' }] });

  // Style changes: errors for unknown names, and the selected item takes only what fits it.
  const styled = await page.evaluate(() => {
    const errors = [{ fill: 'dots' }, { textSize: 'huge' }, { hideColor: 'black' }]
      .map((s) => { try { an.setStyle(s); return 'ok'; } catch (e) { return e.message; } });
    const id = an.addHides([{ x: 0, y: 0, w: 50, h: 50 }], 'solid')[0];
    an.select(id);
    an.setStyle({ color: '#00ff00', width: 3, hideColor: '#ff00ff' });
    const hide = an.get().find((i) => i.id === id);
    return { errors, hide: [hide.color, 'width' in hide], tools: (() => { try { an.setTool('spray'); } catch (e) { return e.message; } })() };
  });
  assert.deepEqual(styled, { errors: ['unknown fill dots', 'unknown text size huge', 'unknown colour black'],
    hide: ['#ff00ff', false], tools: 'unknown tool spray' });
  await page.evaluate(() => an.select(null));
  await page.keyboard.press('Control+z');
  assert.equal(await page.evaluate(() => an.get().some((i) => i.type === 'hide')), true, 'undo of the style step keeps the box');
});
