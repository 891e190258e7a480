// The Edit page: all sliders at 0 keep Save off and show the source unchanged, exposure +1 turns grey 118 into 162
// in the processor code and in the shader, both previews hold the shared parity fixture (the native Edit tests
// read it too), the saved copy of the captured params matches the processor code, and a missing preview.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pageRig, REPO, fillAndSettle, eventually } = require('./rig');
const { openTool, primary, status, errorCard, applyParams, runTool, hasDriver } = require('./rig/tool-page');
const M = require('../../ui/tools/edit-math.js');
const { photoPixels } = require('../fixtures/edit/make-parity.js');

const rig = pageRig({ media: true });
const FIXTURE = JSON.parse(fs.readFileSync(path.join(REPO, 'tests', 'fixtures', 'edit', 'parity.json'), 'utf8'));

function picture(name, args) {
  const file = path.join(rig.media.dir, name);
  if (!fs.existsSync(file)) execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', ...args, '-frames:v', '1', file]);
  return file;
}
const parityPhoto = () => picture('parity.png', [FIXTURE.source]);

async function openEdit(name, { width, height, cpu = false, answers = {}, allowErrors = false } = {}) {
  const opened = await openTool(rig, 'photo-edit', { kind: 'image', inputs: [{ name }], viewport: { width: 980, height: 680 },
    query: cpu ? 'cpu=1' : undefined, allowErrors,
    answers: { proxy: { url: rig.media.url(name), width, height, scale: 1 }, probe: { width, height, has_alpha: false }, ...answers } });
  return opened;
}
const ready = (page) => page.waitForFunction(() => window.__photoEdit.state === 'ready' && window.__photoEdit.exact);
const setParams = (page, p) => page.evaluate((params) => {
  for (const key of __photoEdit.KEYS) __photoEdit.sliders[key].set(params[key] || 0, { fire: true });
  __photoEdit.renderNow();
}, p);
const pixels = (page, pts) => page.evaluate((list) => list.map(([x, y]) => __photoEdit.pixel(x, y)), pts);

test('all sliders at 0: Save off and the source unchanged; a slider, Before, the section count and Reset', async () => {
  parityPhoto();
  const src = photoPixels();
  const { page, bridge } = await openEdit('parity.png', { width: FIXTURE.width, height: FIXTURE.height });
  await ready(page);
  assert.equal(await page.title(), 'Edit photo');
  assert.equal(await page.evaluate(() => __photoEdit.mode), 'webgl');
  assert.deepEqual(await primary(page), { label: 'Save edited copy', disabled: true });
  const pts = FIXTURE.points.slice(0, 12);
  const source = pts.map(([x, y]) => [...src.subarray((y * FIXTURE.width + x) * 3, (y * FIXTURE.width + x) * 3 + 3), 255]);
  assert.deepEqual(await pixels(page, pts), source);
  assert.equal(await applyParams(page, bridge), null);
  assert.equal(await status(page), 'Nothing has changed yet. Move a slider first.');

  const exposure = page.locator('.pc-readout').first();
  await fillAndSettle(page, exposure, '1');
  await exposure.press('Enter');
  await eventually(async () => assert.equal(await exposure.inputValue(), '+1.00'));
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save edited copy', disabled: false }));
  assert.equal(await page.textContent('.pc-section >> nth=0 >> .pc-count'), '1 changed');
  await page.evaluate(() => __photoEdit.sliders.hue.set(-30, { fire: true }));
  assert.equal(await page.locator('.pc-readout').nth(12).inputValue(), '\u221230');
  await page.evaluate(() => __photoEdit.renderNow());
  assert.notDeepEqual(await pixels(page, pts), source);

  // Holding the backslash shows the original and the badge; letting go shows the edit again.
  await page.locator('.pe-view').click();
  await page.keyboard.down('\\');
  await page.waitForFunction(() => !document.querySelector('.pe-badge').hidden);
  await page.evaluate(() => __photoEdit.renderNow());
  assert.deepEqual(await pixels(page, pts), source);
  await page.keyboard.up('\\');
  await page.waitForFunction(() => document.querySelector('.pe-badge').hidden);

  const params = await applyParams(page, bridge);
  assert.deepEqual(Object.keys(params), M.KEYS);
  assert.deepEqual([params.exposure, params.hue, params.grain], [1, -30, 0]);
  await bridge.emit('tool:done', { ok: false, message: 'No.' });
  await page.click('.vk-reset');
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save edited copy', disabled: true }));
  assert.equal(await page.textContent('.pc-section >> nth=0 >> .pc-count'), '');
});

test('exposure +1 turns grey 118 into 162 in the processor code and the shader', async () => {
  assert.deepEqual(Array.from(M.apply(new Uint8Array([118, 118, 118]), 1, 1, 3, 255, { exposure: 1 }, 1)), [162, 162, 162]);
  assert.deepEqual(M.pixel({ exposure: 1 }, [118 / 255, 118 / 255, 118 / 255], [0, 0, 0, 0], 0.05, 0, 0, 1, 1, 1)
    .map((v) => Math.floor(v * 255 + 0.5)), [162, 162, 162]);
  const grey = path.join(rig.media.dir, 'grey.png');
  execFileSync('vips', ['black', `${grey}.v`, '48', '32', '--bands', '3']);
  execFileSync('vips', ['linear', `${grey}.v`, grey, '1', '118', '--uchar']);
  fs.rmSync(`${grey}.v`);
  for (const cpu of [false, true]) {
    const { page } = await openEdit('grey.png', { width: 48, height: 32, cpu });
    await ready(page);
    assert.equal(await page.evaluate(() => __photoEdit.mode), cpu ? 'cpu' : 'webgl');
    await setParams(page, { exposure: 1 });
    assert.deepEqual(await pixels(page, [[0, 0], [47, 31], [20, 10]]), [[162, 162, 162, 255], [162, 162, 162, 255],
      [162, 162, 162, 255]]);
  }
});

test('the shader and the processor previews hold the parity fixture at every slider end', async () => {
  parityPhoto();
  for (const cpu of [false, true]) {
    const { page } = await openEdit('parity.png', { width: FIXTURE.width, height: FIXTURE.height, cpu });
    await ready(page);
    assert.equal(await page.evaluate(() => __photoEdit.mode), cpu ? 'cpu' : 'webgl');
    const worst = [];
    for (const one of FIXTURE.cases) {
      await setParams(page, one.params);
      const got = await pixels(page, FIXTURE.points);
      let most = 0;
      got.forEach((px, i) => px.slice(0, 3).forEach((v, c) => { most = Math.max(most, Math.abs(v - one.expect[i][c])); }));
      if (most > FIXTURE.tolerance) worst.push(`${JSON.stringify(one.params)}: ${most}`);
    }
    assert.deepEqual(worst, [], cpu ? 'processor preview' : 'shader preview');
  }
});

test('the native Edit saves what the processor code shows, within 2 levels', async (t) => {
  const photo = parityPhoto();
  const { page, bridge } = await openEdit('parity.png', { width: FIXTURE.width, height: FIXTURE.height });
  await ready(page);
  const one = FIXTURE.cases[FIXTURE.cases.length - 2];
  await setParams(page, one.params);
  const params = await applyParams(page, bridge);
  assert.deepEqual(Object.fromEntries(Object.entries(params).filter(([, v]) => v !== 0)), one.params);
  if (!hasDriver) return t.skip('quorla-convert is not built');
  const run = runTool('Edit', [photo], params);
  try {
    assert.equal(run.result.ok, true, JSON.stringify(run.result));
    assert.equal(path.basename(run.out), 'parity edited.png');
    FIXTURE.points.slice(0, 10).forEach(([x, y], i) => {
      const got = execFileSync('vips', ['getpoint', run.out, String(x), String(y)], { encoding: 'utf8' }).trim().split(/\s+/).map(Number);
      got.forEach((v, c) => assert.ok(Math.abs(v - one.expect[i][c]) <= 2, `(${x}, ${y}) ${got} against ${one.expect[i]}`));
    });
  } finally {
    run.clean();
  }
});

test('a preview without an address shows the card and the sliders stay off', async () => {
  const { page } = await openEdit('parity.png', { width: 10, height: 10, answers: { proxy: { width: 10, height: 10, scale: 1 } } });
  await page.waitForSelector('.vk-errcard');
  assert.deepEqual(await errorCard(page), { headline: 'This photo could not be opened.', detail: 'The preview copy is missing.' });
  assert.equal(await page.textContent('.pe-view'), 'No preview');
  assert.equal(await page.locator('.pc-range').first().isDisabled(), true);
});
