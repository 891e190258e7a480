// The Pages page: turning and deleting, undo and redo, copies, picking several pages, "each" versus "one", the
// tile shape of turned pages, a locked PDF, and the native Pages tool saving what the page sent.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pageRig, fillAndSettle, eventually } = require('./rig');
const { openTool, primary, applyParams, runTool, hasDriver } = require('./rig/tool-page');
const { makePdf } = require('./rig/pdf');

const rig = pageRig({ media: true });
const A4 = { w: 595, h: 842, rotation: 0 };
const info = (list) => ({ pages: list, needs_password: false, bytes: 5000 });

function openPages(answers) {
  return openTool(rig, 'pdf-pages', { kind: 'pdf', inputs: ['doc.pdf'], viewport: { width: 780, height: 680 },
    answers: { thumb: { url: rig.media.url('frame-a.png') }, ...answers } });
}
const ready = (page) => page.waitForFunction(() => window.__pages.state === 'ready');
const tile = (page, i) => page.locator('.pl-grid > .pl-tile').nth(i);
const count = (page) => page.textContent('.pp-count');

test('turn page 2, delete page 3: two pages sent; undo twice brings the original back and Save goes off', async () => {
  const { page, bridge } = await openPages({ info: info([A4, A4, A4]) });
  await ready(page);
  assert.deepEqual(await primary(page), { label: 'Save PDF', disabled: true });
  await tile(page, 1).focus();
  await page.keyboard.press('r');
  await tile(page, 2).focus();
  await page.keyboard.press('Delete');
  assert.equal(await count(page), '2 pages1 deleted');
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save PDF', disabled: false }));
  assert.deepEqual(await applyParams(page, bridge), { pages: [{ page: 0, rotate: 0 }, { page: 1, rotate: 90 }], save_as: 'one',
    same_width: false });
  await bridge.emit('tool:done', { ok: false, message: 'Keep at least one page.' });
  await page.keyboard.press('Control+z');
  await eventually(async () => assert.equal(await page.textContent('.vk-status-text'), 'Undone'));
  await page.keyboard.press('Control+z');
  await eventually(async () => assert.equal(await count(page), '3 pages'));
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save PDF', disabled: true }));
  await page.keyboard.press('Control+y');
  await eventually(async () => assert.equal(await page.textContent('.vk-status-text'), 'Done again'));
  assert.equal(await page.evaluate(() => __pages.grid.items.map((it) => it.rotate).join()), '0,90,0');
});

test('a duplicate counts as one copy and goes twice; picking two pages turns and deletes both; put back', async () => {
  const { page, bridge } = await openPages({ info: info([A4, A4, A4]) });
  await ready(page);
  await tile(page, 0).focus();
  await page.keyboard.press('d');
  await eventually(async () => assert.equal(await count(page), '4 pages1 copy'));
  await tile(page, 2).click();
  await tile(page, 3).click({ modifiers: ['Shift'] });
  await eventually(async () => assert.equal(await page.textContent('.pp-picked span'), '2 pages picked'));
  await page.click('button:has-text("Turn left")');
  await page.click('text=Only the 2 picked pages');
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save 2 pages as PDF', disabled: false }));
  assert.deepEqual(await applyParams(page, bridge), { pages: [{ page: 1, rotate: 270 }, { page: 2, rotate: 270 }], save_as: 'one',
    same_width: false });
  await bridge.emit('tool:done', { ok: false, message: 'No.' });
  await tile(page, 2).focus();
  await page.keyboard.press('Delete');
  assert.equal(await count(page), '2 pages2 deleted, 1 copy');
  await eventually(async () => assert.deepEqual(await page.locator('.pp-gone > span').allTextContents(), ['Page 3', 'Page 2']));
  await page.click('button[aria-label="Put page 2 back"]');
  assert.deepEqual(await page.evaluate(() => __pages.grid.items.map((it) => [it.id, it.rotate])), [[0, 0], [0, 0], [1, 270]]);
});

test('"each": unchanged pages save as separate PDFs; a one-page PDF unchanged stays off; turned pages shape the tiles', async () => {
  const three = await openPages({ info: info([A4, A4, A4]) });
  await ready(three.page);
  await three.page.click('text=Each page as a PDF');
  await eventually(async () => assert.deepEqual(await primary(three.page), { label: 'Save 3 PDFs', disabled: false }));
  assert.equal(await three.page.isDisabled('text=Same width'), true);
  assert.deepEqual(await applyParams(three.page, three.bridge), { pages: [0, 1, 2].map((p) => ({ page: p, rotate: 0 })),
    save_as: 'each', same_width: false });

  const one = await openPages({ info: info([A4]) });
  await ready(one.page);
  await one.page.click('text=Each page as a PDF');
  await eventually(async () => assert.deepEqual(await primary(one.page), { label: 'Save PDF', disabled: true }));

  // Stored landscape, turned a quarter: shown upright.
  const turned = await openPages({ info: info([{ w: 842, h: 595, rotation: 90 }, A4]) });
  await ready(turned.page);
  assert.equal(await turned.page.evaluate(() => __pages.ratio), '3/4');
  const mixed = await openPages({ info: info([{ w: 842, h: 595, rotation: 0 }, A4]) });
  await ready(mixed.page);
  assert.equal(await mixed.page.evaluate(() => __pages.ratio), '1/1');
});

test('a locked PDF asks for its password, says when it is wrong, and sends it with the pages', async () => {
  const { page, bridge } = await openPages({ info: { pages: [], needs_password: true, bytes: 10 } });
  await page.waitForSelector('.pp-lock:not([hidden])');
  assert.equal(await page.getAttribute('.pp-lock input', 'type'), 'password');
  await fillAndSettle(page, '.pp-lock input', 'nope');
  await page.press('.pp-lock input', 'Enter');
  await page.waitForFunction(() => document.querySelector('.pp-err').textContent === 'That password did not work. Try again.');
  await bridge.setAnswer('tool_query:info', info([A4, A4]));
  await fillAndSettle(page, '.pp-lock input', 'secret');
  await page.press('.pp-lock input', 'Enter');
  await ready(page);
  await tile(page, 1).focus();
  await page.keyboard.press('Delete');
  assert.deepEqual(await applyParams(page, bridge), { pages: [{ page: 0, rotate: 0 }], save_as: 'one', same_width: false,
    password: 'secret' });
  const thumbs = (await bridge.calls('tool_query')).filter((c) => c.args.op === 'thumb');
  assert.ok(thumbs.length > 0 && thumbs.every((c) => c.args.args.password === 'secret'));
});

test('the native Pages tool saves the turned and reordered pages', async (t) => {
  const file = makePdf(path.join(rig.media.dir, 'three.pdf'), [{ w: 300, h: 400 }, { w: 300, h: 400 }, { w: 400, h: 300, rotate: 90 }]);
  if (!hasDriver) return t.skip('quorla-convert is not built');
  const answer = JSON.parse(execFileSync(require('./rig/tool-page').DRIVER, ['--query', 'info', file],
    { encoding: 'utf8', cwd: rig.media.dir })).answer;
  const { page, bridge } = await openPages({ info: answer });
  await ready(page);
  assert.equal(await page.evaluate(() => __pages.ratio), '3/4', 'the stored landscape page turned 90 counts as portrait');
  await tile(page, 2).focus();
  await page.keyboard.press('Control+Home');
  await tile(page, 0).focus();
  await page.keyboard.press('r');
  await tile(page, 2).focus();
  await page.keyboard.press('Delete');
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { pages: [{ page: 2, rotate: 90 }, { page: 0, rotate: 0 }], save_as: 'one', same_width: false });
  const run = runTool('Pages', [file], params);
  try {
    assert.equal(run.result.ok, true, JSON.stringify(run.result));
    execFileSync('qpdf', ['--check', run.out]);
    const out = execFileSync('pdfinfo', ['-f', '1', '-l', '2', run.out], { encoding: 'utf8' });
    assert.match(out, /^Pages:\s+2$/m);
    assert.match(out, /^Page\s+1 rot:\s+180$/m);
    assert.match(out, /^Page\s+2 rot:\s+0$/m);
  } finally {
    run.clean();
  }
});
