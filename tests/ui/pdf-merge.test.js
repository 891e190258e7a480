// The Merge PDFs page: a locked file in the middle, a wrong and then the right password, the totals, a failed
// read with Try again, and the native Merge joining real PDFs (one of them encrypted) in the page's order.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pageRig, fillAndSettle } = require('./rig');
const { openTool, primary, errorCard, applyParams, runTool, hasDriver } = require('./rig/tool-page');
const { makePdf } = require('./rig/pdf');

const rig = pageRig({ media: true });
const pages = (n) => ({ pages: Array.from({ length: n }, () => ({ w: 595, h: 842, rotation: 0 })), needs_password: false, bytes: 200000 });
const LOCKED = { pages: [], needs_password: true, bytes: 1500 };

function openMerge(inputs, answers) {
  return openTool(rig, 'pdf-merge', { kind: 'pdf', inputs, viewport: { width: 600, height: 560 },
    answers: { thumb: { url: rig.media.url('frame-a.png') }, ...answers } });
}
const total = (page) => page.textContent('.pm-total');

test('three PDFs with the second locked: the total, a wrong password, the right one, and the passwords sent', async () => {
  const { page, bridge } = await openMerge(['a.pdf', 'b.pdf', 'c.pdf'], { info: pages(2), 'info@1': LOCKED });
  await page.waitForFunction(() => document.querySelector('.pm-total').textContent.startsWith('3 PDFs.'));
  assert.equal(await total(page), '3 PDFs. Unlock or fix the marked file first.');
  assert.equal((await primary(page)).disabled, true);
  assert.equal(await page.isVisible('text=Passwords are used for this merge only and are not kept.'), true);
  assert.deepEqual(await page.locator('.pm-detail').allTextContents(), ['2 pages, 200 KB', 'Has a password', '2 pages, 200 KB']);

  const field = 'input[aria-label="Password for b.pdf"]';
  assert.equal(await page.getAttribute(field, 'type'), 'password');
  await page.click('button:visible:has-text("Unlock")');
  assert.equal(await page.textContent('.pm-err >> nth=1'), 'Type the password first.');
  await fillAndSettle(page, field, 'nope');
  await page.press(field, 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('.pm-err')[1].textContent === 'That password did not work. Try again.');
  await bridge.setAnswer('tool_query:info@1', pages(1));
  await fillAndSettle(page, field, 'secret');
  await page.press(field, 'Enter');
  await page.waitForFunction(() => document.querySelector('.pm-total').textContent === '3 PDFs, 5 pages in total');
  assert.equal((await primary(page)).disabled, false);
  const infos = (await bridge.calls('tool_query')).filter((c) => c.args.op === 'info' && c.args.args.index === 1);
  assert.deepEqual(infos.map((c) => c.args.args.password), [undefined, 'nope', 'secret']);
  const logs = JSON.stringify(await bridge.calls('tool_log'));
  assert.ok(!logs.includes('secret') && !logs.includes('nope'), 'no password in the page log');
  assert.deepEqual(await applyParams(page, bridge), { order: [0, 1, 2], passwords: [null, 'secret', null] });
});

test('one PDF cannot be merged; a file that fails to read shows the card and Try again reads it again', async () => {
  const one = await openMerge(['a.pdf'], { info: pages(1) });
  await one.page.waitForFunction(() => window.__merge.state === 'ready');
  assert.equal(await total(one.page), 'Merging needs at least two PDFs.');
  assert.equal((await primary(one.page)).disabled, true);

  const { page, bridge } = await openMerge(['a.pdf', 'broken.pdf'], { info: pages(1), 'info@1': { $reject: 'not a PDF' } });
  await page.waitForSelector('.vk-errcard');
  assert.deepEqual(await errorCard(page), { headline: 'broken.pdf could not be opened.', detail: 'not a PDF' });
  await bridge.setAnswer('tool_query:info@1', pages(3));
  await page.click('.vk-errcard .vk-primary');
  await page.waitForFunction(() => document.querySelector('.pm-total').textContent === '2 PDFs, 4 pages in total');
  assert.equal(await errorCard(page), null);
});

test('the native Merge joins real PDFs, one encrypted, in the page\'s order', async (t) => {
  const dir = rig.media.dir;
  makePdf(path.join(dir, 'one.pdf'), [{ w: 300, h: 400 }]);
  makePdf(path.join(dir, 'two.pdf'), [{ w: 300, h: 400 }, { w: 400, h: 300 }]);
  makePdf(path.join(dir, 'plain3.pdf'), [{ w: 300, h: 400 }, { w: 300, h: 400 }, { w: 300, h: 400 }]);
  execFileSync('qpdf', ['--encrypt', 'secret', 'secret', '256', '--', path.join(dir, 'plain3.pdf'), path.join(dir, 'three.pdf')]);
  const { page, bridge } = await openMerge(['one.pdf', 'three.pdf', 'two.pdf'],
    { info: pages(1), 'info@1': LOCKED, 'info@2': pages(2) });
  await page.waitForFunction(() => document.querySelector('.pm-total').textContent === '3 PDFs. Unlock or fix the marked file first.');
  await bridge.setAnswer('tool_query:info@1', pages(3));
  await fillAndSettle(page, 'input[aria-label="Password for three.pdf"]', 'secret');
  await page.press('input[aria-label="Password for three.pdf"]', 'Enter');
  await page.waitForFunction(() => document.querySelector('.pm-total').textContent === '3 PDFs, 6 pages in total');
  await page.locator('.pl-row').nth(2).focus();
  await page.keyboard.press('Control+ArrowUp');
  await page.keyboard.press('Control+ArrowUp');
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { order: [2, 0, 1], passwords: [null, 'secret', null] });

  if (!hasDriver) return t.skip('quorla-convert is not built');
  const names = ['one.pdf', 'three.pdf', 'two.pdf'];
  const run = runTool('Merge', params.order.map((i) => path.join(dir, names[i])),
    { ...params, passwords: params.order.map((i) => params.passwords[i]) });
  try {
    assert.equal(run.result.ok, true, JSON.stringify(run.result));
    // The merged file keeps the password of the encrypted input.
    execFileSync('qpdf', ['--password=secret', '--check', run.out]);
    const info = execFileSync('pdfinfo', ['-upw', 'secret', run.out], { encoding: 'utf8' });
    assert.match(info, /^Pages:\s+6$/m);
  } finally {
    run.clean();
  }
});
