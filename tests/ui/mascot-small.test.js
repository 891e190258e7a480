// A small mascot at rest (a tool window's title bar, focused): its breathing is drawn about once a second and
// a blink in a few frames, and a resting frame does not set its spring wobbling (a wobble is drawn at the quick
// rate, and every drawing repaints the window).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig } = require('./rig');

const rig = pageRig();

const INFO = { id: 3, label: 'Trim video', page: 'video-trim', kind: 'video', inputs: [], office: 0, converted: 0,
  settings: { color: '#ff7a45', style: 'glossy', quor: { color_mode: 'match', color: '#f2eee8', eyes: 'dots',
    mouth: 'smile', top: 'none', cheeks: 'blush', random: false } } };

test('the title-bar mascot at rest draws about once a second, and blinks', async () => {
  const { page } = await rig.open('__rig/kit.html', { label: 'tool-3', reducedMotion: 'no-preference',
    init: () => { document.hasFocus = () => true; }, viewport: { width: 640, height: 480 },
    answers: { tool_init: INFO } });
  await page.evaluate(() => QuorlaTool.init({ primary: 'Save', autoClose: false }));
  // Past the first frames of its start (the first drawing leaps to the page's time and sets the spring going):
  // drawn, and at rest.
  await page.waitForFunction(() => QuorlaTool.quor && QuorlaTool.quor._prevT !== null &&
    QuorlaTool.quor._lastMotion === 'rest', null, { timeout: 15000 });
  const seen = await page.evaluate(() => new Promise((resolve) => {
    const q = QuorlaTool.quor;
    const drawings = [];
    const blinks = {};  // the frames drawn with the eyes shut, by blink
    const observer = new MutationObserver(() => {
      drawings.push(performance.now());
      if (q._blinkStart !== null) blinks[q._blinkStart] = (blinks[q._blinkStart] || 0) + 1;
    });
    observer.observe(document.querySelector('.vk-quor'), { attributes: true, subtree: true });
    // Blinks come 1.8 to 5.3 s apart: one is due within the count.
    q._nextBlink = q._t + 2;
    setTimeout(() => { observer.disconnect(); resolve({ drawings: drawings.length, shut: Object.values(blinks) }); },
      6000);
  }));
  assert.ok(seen.shut.length >= 1 && seen.shut.every((n) => n <= 2), `each blink shut in a frame or two: ${JSON.stringify(seen)}`);
  // Six resting drawings and two or three for each blink; a wobbling spring would add five or six after each
  // resting one.
  assert.ok(seen.drawings >= 3 && seen.drawings <= 16, `drawings in 6 s: ${JSON.stringify(seen)}`);
});
