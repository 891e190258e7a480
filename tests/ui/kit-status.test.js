// The footer's status line in a narrow window: a long result wraps between words, and only a word too
// long for the line (a long file name) is broken inside.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig } = require('./rig');

const rig = pageRig();

const INFO = { id: 4, label: 'Compress', page: 'compress', kind: 'pdf', inputs: [], office: 0, converted: 0,
  settings: { color: '#ff7a45', style: 'glossy' } };

// Per word of the status text, the number of lines it lies on.
const linesPerWord = (page) => page.evaluate(() => {
  const node = QuorlaTool.el.statusText.firstChild;
  const out = [];
  const re = /\S+/g;
  let m;
  while ((m = re.exec(node.textContent))) {
    const range = document.createRange();
    range.setStart(node, m.index);
    range.setEnd(node, m.index + m[0].length);
    out.push([m[0], new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size]);
  }
  return out;
});

test('a result of two lines breaks between words; a word wider than the line is broken', async () => {
  const { page, bridge } = await rig.open('__rig/kit.html', {
    label: 'tool-4', viewport: { width: 520, height: 420 },
    answers: { tool_init: INFO, tool_apply: { started: true } },
  });
  await page.evaluate(() => QuorlaTool.init({ onApply: () => ({}) }));
  await page.evaluate(() => QuorlaTool.apply());
  const message = 'Saved quarterly report compressed.pdf, 1.4 MB: 62% smaller than the original file';
  await bridge.emit('tool:done', { ok: true, message });
  await page.waitForFunction((m) => QuorlaTool.el.statusText.textContent === m, message, { timeout: 5000 });
  const words = await linesPerWord(page);
  assert.ok(words.some(([w]) => w === 'smaller'), JSON.stringify(words));
  const height = await page.evaluate(() => QuorlaTool.el.statusText.getBoundingClientRect().height);
  assert.ok(height > 20, `the message takes two lines in a narrow window (${height} px)`);
  assert.deepEqual(words.filter(([, lines]) => lines !== 1), [], 'no word is split across two lines');

  const long = 'Saved ' + 'x'.repeat(120) + '.pdf';
  await page.evaluate(() => QuorlaTool.apply());
  await bridge.emit('tool:done', { ok: true, message: long });
  await page.waitForFunction((m) => QuorlaTool.el.statusText.textContent === m, long, { timeout: 5000 });
  const [, name] = await linesPerWord(page);
  assert.ok(name[1] >= 2, 'a name wider than the line is broken inside it');
});
