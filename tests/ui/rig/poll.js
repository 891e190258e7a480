// Waiting for what a test checks. An action (a key, a click, typed text, an event, a timer) reaches the page in
// its own time, so a test never reads the state right after one: it polls until the check holds, up to a limit
// that only a broken page reaches (a condition that holds at once costs one look).
//   await eventually(async () => assert.deepEqual(await error('width'), ['Type a number', 'true', false]));
//   await fillAndSettle(page, '#width', '80');   // the typed text is in the field before the next key
'use strict';

const assert = require('node:assert/strict');

const LIMIT = 15000;

// Runs `check` (an async function that throws while the state is not there yet) until it returns, and resolves
// with what it returned. Past `timeout` ms the last failure is thrown as it stands, so the assertion's own
// message tells what was read.
async function eventually(check, { timeout = LIMIT, interval = 20 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (err) {
      if (Date.now() >= end) throw err;
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// Fills a field (a selector or a locator) and waits until the field holds the text, so a key pressed next acts
// on it. When it never does, the message tells where the focus was and where it went lately.
async function fillAndSettle(page, field, text, { timeout = LIMIT } = {}) {
  // A selector names its first match, as page.fill does.
  const target = typeof field === 'string' ? page.locator(field).first() : field;
  await target.fill(text);
  try {
    await eventually(async () => assert.equal(await target.inputValue(), text, 'the typed text is in the field'), { timeout });
  } catch (err) {
    const where = await target.evaluate((el) => ({
      focused: document.activeElement === el,
      active: document.activeElement && `${document.activeElement.nodeName.toLowerCase()}#${document.activeElement.id}`,
      pageHasFocus: document.hasFocus(),
      lately: (window.__rigFocus || []).slice(-12),
    })).catch((e) => `unknown: ${e.message}`);
    err.message += `\nfocus: ${JSON.stringify(where)}`;
    throw err;
  }
}

// Run in every rig page before its scripts: the last focus moves, for fillAndSettle's message.
function recordFocus() {
  const moves = [];
  window.__rigFocus = moves;
  const name = (t) => (t && t.nodeType === 1 ? t.nodeName.toLowerCase() + (t.id ? '#' + t.id : '') : String(t && t.nodeName));
  const note = (e) => {
    moves.push([Math.round(performance.now()), e.type, name(e.target), name(e.relatedTarget)]);
    if (moves.length > 40) moves.shift();
  };
  for (const type of ['focusin', 'focusout']) document.addEventListener(type, note, true);
  for (const type of ['focus', 'blur']) window.addEventListener(type, (e) => { if (e.target === window) note(e); });
}

// Resolves once the page has run every timer due within `ms` of now, on the page's own clock (a page that decides
// a key "once every handler has had it" does so in a zero-delay timer; a save waits its delay): the way to check
// that something did not happen, with no guess at how late a busy machine runs the page's timers.
const afterTimers = (page, ms = 0) => page.evaluate((t) => new Promise((resolve) => setTimeout(resolve, t)), ms);

module.exports = { eventually, fillAndSettle, afterTimers, recordFocus, LIMIT };
