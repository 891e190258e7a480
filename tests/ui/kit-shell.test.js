// The tool-window shell through the stub bridge: start-up order and failures, the save flow and its footer,
// the auto-close, the confirm dialog's keys, the error card, closing, resizing and the error log.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, afterTimers, eventually } = require('./rig');

const rig = pageRig();

const INFO = { id: 3, label: 'Trim video', page: 'video-trim', kind: 'video', inputs: [], office: 0, converted: 0,
  settings: { color: '#ff7a45', style: 'glossy' } };

async function openKit(options = {}) {
  const { answers = {}, ...rest } = options;
  return rig.open('__rig/kit.html', {
    label: 'tool-3', viewport: { width: 640, height: 480 },
    answers: { tool_init: INFO, tool_apply: { started: true }, ...answers },
    ...rest,
  });
}

// Starts the shell with plain options plus, by name, a few page callbacks that record into window.seen.
function start(page, options = {}, hooks = {}) {
  return page.evaluate(([opts, hk]) => {
    window.seen = { reset: 0, dirty: [], done: [] };
    if (hk.applyParams) opts.onApply = () => hk.applyParams;
    if (hk.applyThrows) opts.onApply = () => { throw new Error(hk.applyThrows); };
    if (hk.applyFalse) opts.onApply = () => false;
    if (hk.readyThrows) opts.onReady = () => Promise.reject(new Error(hk.readyThrows));
    opts.onReset = () => { window.seen.reset += 1; };
    QuorlaTool.on('dirty', (v) => window.seen.dirty.push(v));
    QuorlaTool.on('done', (d) => window.seen.done.push(d));
    window.started = QuorlaTool.init(opts);
    return window.started.then((info) => (info ? info.id : null));
  }, [options, hooks]);
}

const footer = (page) => page.evaluate(() => {
  const E = QuorlaTool.el;
  const shown = (el) => !el.hidden && el.getClientRects().length > 0;
  return {
    text: E.statusText.textContent,
    tip: E.statusText.title,
    look: E.status.classList.contains('vk-ok') ? 'ok' : E.status.classList.contains('vk-bad') ? 'bad' : 'plain',
    check: !!E.statusIcon.querySelector('svg'),
    reveal: shown(E.reveal),
    details: shown(E.details),
    detail: shown(E.detail) ? E.detail.textContent : null,
    progress: shown(E.progress) ? Number(E.progress.getAttribute('aria-valuenow')) : null,
    primary: E.primary.disabled ? 'off' : 'on',
    stop: shown(E.stop),
    reset: shown(E.reset),
  };
});

test('start-up: both events are heard before "tool_init", the title falls back to the label, the look arrives', async () => {
  const { page, bridge } = await openKit({ answers: { tool_init: { ...INFO, inputs: 'nope', settings: { color: '#6b4cff' } } } });
  assert.equal(await start(page), 3);
  const listens = await bridge.listens();
  const [init] = await bridge.calls('tool_init');
  assert.deepEqual(listens.map((l) => l.event).sort(), ['tool:done', 'tool:progress']);
  assert.ok(listens.every((l) => l.seq < init.seq), 'subscribed before asking for the start data');
  assert.deepEqual(await page.evaluate(() => [QuorlaTool.el.title.textContent, document.title, QuorlaTool.inputs,
    QuorlaTool.settings.color, QuorlaTool.settings.style]), ['Trim video', 'Trim video', [], '#6b4cff', 'glossy']);
  // The chrome: title bar first, then the body slot (the page's main), then the footer.
  assert.deepEqual(await page.evaluate(() => Array.from(document.body.children).slice(0, 3).map((e) => e.className)),
    ['vk-bar', 'vk-body', 'vk-foot']);
  assert.equal(await page.evaluate(() => QuorlaTool.body.id), 'page');

  const untitled = await openKit({ answers: { tool_init: { id: 4 } } });
  await start(untitled.page);
  assert.equal(await untitled.page.evaluate(() => QuorlaTool.el.title.textContent), 'Quorla');
});

// A page still loading (its onReady not ended) cannot save yet, and the footer and the button say so; a page
// can hold the button back itself with what it waits for.
test('no save runs while the page loads or holds it back, and the footer says why', async () => {
  const { page, bridge } = await openKit();
  await page.evaluate(() => {
    window.loaded = null;
    QuorlaTool.init({ onReady: () => new Promise((resolve) => { window.loaded = resolve; }), onApply: () => ({ a: 1 }) });
  });
  await page.waitForFunction(() => typeof window.loaded === 'function');
  const held = async (why) => assert.deepEqual(await page.evaluate(() => ({ text: QuorlaTool.el.statusText.textContent,
    off: QuorlaTool.el.primary.disabled, title: QuorlaTool.el.primary.getAttribute('title'), waiting: QuorlaTool.waiting })),
  { text: why, off: true, title: why, waiting: why });
  await held('Loading...');
  assert.equal(await page.evaluate(() => QuorlaTool.apply()), false);
  await page.evaluate(() => QuorlaTool.setPrimary({ hold: 'Reading the pages' }));
  await held('Reading the pages');
  await page.evaluate(() => window.loaded());
  await held('Reading the pages');
  await page.evaluate(() => QuorlaTool.setPrimary({ hold: null }));
  await eventually(async () => assert.deepEqual(await footer(page).then((f) => [f.text, f.primary]), ['', 'on']));
  assert.equal(await page.evaluate(() => QuorlaTool.apply()), true);
  assert.deepEqual((await bridge.calls('tool_apply')).map((c) => c.args), [{ params: { a: 1 } }]);
});

test('a second init returns the first promise and changes nothing', async () => {
  const { page, bridge } = await openKit();
  const same = await page.evaluate(() => {
    const a = QuorlaTool.init({ title: 'First' });
    const b = QuorlaTool.init({ title: 'Second', primary: 'Other' });
    return a.then(() => [a === b, QuorlaTool.el.title.textContent, QuorlaTool.el.primary.textContent]);
  });
  assert.deepEqual(same, [true, 'First', 'Save']);
  assert.equal((await bridge.calls('tool_init')).length, 1);
});

test('without a bridge, or with "tool_init" refused, the window says so and ready is null', async () => {
  const bare = await openKit({ bridge: false });
  assert.equal(await start(bare.page), null);
  const f = await footer(bare.page);
  assert.deepEqual([f.text, f.look, f.details], ['Open this page from Quorla.', 'bad', true]);
  await bare.page.click('.vk-details');
  await eventually(async () => assert.match((await footer(bare.page)).detail, /bridge is missing.*dev\/tools\.html/s));
  await eventually(async () => assert.equal(await bare.page.evaluate(() => QuorlaTool.invoke('tool_init').catch((e) => e.message)),
      'Quorla is not running this page.'));

  const refused = await openKit({ answers: { tool_init: { $reject: 'This editor is closed.' } } });
  assert.equal(await start(refused.page), null);
  const card = await refused.page.evaluate(() => ({
    headline: document.querySelector('.vk-errcard h2').textContent,
    retry: !!document.querySelector('.vk-errcard .vk-primary'),
    detail: document.querySelector('.vk-errdetail').textContent,
  }));
  assert.deepEqual(card, { headline: 'This window could not start.', retry: false, detail: 'This editor is closed.' });
  assert.deepEqual((await refused.bridge.calls('tool_log')).map((c) => c.args),
    [{ what: 'error card', text: 'This window could not start.\nThis editor is closed.' }]);
});

test('results in the footer: saved names, done, failures with their detail, calm results', async () => {
  const { page, bridge } = await openKit();
  await start(page, { reset: true }, { applyParams: { quality: 80 } });
  const cases = [
    [{ ok: true, out: '/home/me/Videos/b.mp4' }, { text: 'Saved b.mp4', look: 'ok', reveal: true, details: false }],
    [{ ok: true, out: 'C:\\Users\\me\\c d.png' }, { text: 'Saved c d.png', look: 'ok', reveal: true, details: false }],
    [{ ok: true, out: null }, { text: 'Done', look: 'ok', reveal: false, details: false }],
    [{ ok: true, message: '  Saved 3 files\n' }, { text: 'Saved 3 files', look: 'ok', reveal: false, details: false }],
    [{ ok: false }, { text: 'That did not work.', look: 'bad', reveal: false, details: false }],
    [{ ok: 'yes', out: '/x/y.wav' }, { text: 'Saved y.wav', look: 'ok', reveal: true, details: false }],
    [{ ok: false, calm: true, message: 'Cancelled, nothing saved', out: '/x/y.wav' },
      { text: 'Cancelled, nothing saved', look: 'ok', reveal: false, details: false }],
    [{ ok: false, message: 'One\r\nTwo\nThree', detail: 'ffmpeg exited with 1' },
      { text: 'One', look: 'bad', reveal: false, details: true }],
  ];
  for (const [payload, want] of cases) {
    assert.equal(await page.evaluate(() => QuorlaTool.apply()), true);
    const saving = await footer(page);
    assert.deepEqual([saving.text, saving.progress, saving.stop, saving.reset, saving.primary], ['Saving...', 0, true, false, 'off']);
    await bridge.emit('tool:done', payload);
    const f = await footer(page);
    assert.deepEqual({ text: f.text, look: f.look, reveal: f.reveal, details: f.details }, want, JSON.stringify(payload));
    assert.deepEqual([f.tip, f.check, f.stop, f.reset, f.primary], [want.text, true, false, true, 'on']);
  }
  await page.click('.vk-details');
  await eventually(async () => assert.equal((await footer(page)).detail, 'Two\nThree\nffmpeg exited with 1', 'lines two and three, then the detail'));
  await eventually(async () => assert.equal(await page.getAttribute('.vk-details', 'aria-expanded'), 'true'));
  assert.deepEqual((await bridge.calls('tool_apply')).map((c) => c.args), Array(cases.length).fill({ params: { quality: 80 } }));
  await eventually(async () => assert.deepEqual(await page.evaluate(() => window.seen.done.map((d) => d.ok)), [true, true, true, true, false, true, false, false]));
});

test('progress, Stop and refusals: "Saving 40%", "Stopping...", and a refused save as a footer error', async () => {
  const { page, bridge } = await openKit();
  await start(page, {}, { applyParams: {} });
  await page.evaluate(() => QuorlaTool.apply());
  await bridge.emit('tool:progress', { fraction: 0.4 });
  assert.deepEqual(await footer(page).then((f) => [f.text, f.progress]), ['Saving 40%', 40]);
  await bridge.emit('tool:progress', { fraction: 'x' });
  await bridge.emit('tool:progress', { fraction: 7 });
  assert.deepEqual(await footer(page).then((f) => [f.text, f.progress]), ['Saving 100%', 100]);
  await page.click('.vk-stop');
  await bridge.emit('tool:progress', { fraction: 0.5 });
  assert.equal((await footer(page)).text, 'Stopping...');
  await page.evaluate(() => QuorlaTool.cancel());
  assert.equal((await bridge.calls('tool_cancel')).length, 1, 'Stop is sent once');
  await bridge.emit('tool:done', { ok: false, message: 'Cancelled.' });
  assert.equal((await footer(page)).text, 'Cancelled.');
  await bridge.emit('tool:progress', { fraction: 0.9 });
  assert.equal((await footer(page)).progress, null, 'progress outside a save is ignored');

  // Refusals and page failures end the save at once, first line in the footer, the rest behind Details.
  await bridge.setAnswer('tool_apply', { $reject: 'The settings are too big.\nparams 2097153 bytes' });
  assert.equal(await page.evaluate(() => QuorlaTool.apply()), true);
  await page.click('.vk-details');
  await eventually(async () => assert.deepEqual(await footer(page).then((f) => [f.text, f.detail, f.primary]),
      ['The settings are too big.', 'params 2097153 bytes', 'on']));
  await bridge.setAnswer('tool_apply', { started: false, message: 'Already saving.' });
  await page.evaluate(() => QuorlaTool.apply());
  assert.equal((await footer(page)).text, 'Already saving.');
  const refused = await openKit();
  await start(refused.page, {}, { applyThrows: 'Pick a page first.\nno pages' });
  assert.equal(await refused.page.evaluate(() => QuorlaTool.apply()), false);
  assert.equal((await footer(refused.page)).text, 'Pick a page first.');
  const declined = await openKit();
  await start(declined.page, {}, { applyFalse: true });
  assert.equal(await declined.page.evaluate(() => QuorlaTool.apply()), false);
  assert.equal((await declined.bridge.calls('tool_apply')).length + (await refused.bridge.calls('tool_apply')).length, 0);
});

test('texts from files and the native side go into the page as text, never as markup', async () => {
  const { page, bridge } = await openKit();
  await start(page, {}, { applyParams: {} });
  await page.evaluate(() => QuorlaTool.apply());
  await bridge.emit('tool:done', { ok: true, out: '/tmp/<img src=x onerror="window.pwned=1">.png' });
  await page.evaluate(() => QuorlaTool.showError({ headline: '<b>bad</b> file', detail: '<i onmouseover=alert(1)>x</i>' }));
  const got = await page.evaluate(() => ({
    text: QuorlaTool.el.statusText.textContent,
    head: document.querySelector('.vk-errcard h2').textContent,
    markup: document.querySelectorAll('.vk-foot img, .vk-errcard b, .vk-errcard i').length,
    pwned: 'pwned' in window,
  }));
  assert.deepEqual(got, { text: 'Saved <img src=x onerror="window.pwned=1">.png', head: '<b>bad</b> file', markup: 0,
    pwned: false });
});

test('dirty: a user change clears a stale result; a success clears dirty quietly; Reset clears it with an event', async () => {
  const { page, bridge } = await openKit();
  await start(page, { reset: true }, { applyParams: {} });
  await page.evaluate(() => QuorlaTool.apply());
  await bridge.emit('tool:done', { ok: false, message: 'Disk full.' });
  await page.evaluate(() => QuorlaTool.markDirty());
  assert.equal((await footer(page)).text, '', 'the failure is no longer shown once the user changed something');
  await page.evaluate(() => QuorlaTool.apply());
  await bridge.emit('tool:done', { ok: true, out: '/a/b.png' });
  assert.equal(await page.evaluate(() => QuorlaTool.dirty), false);
  await page.evaluate(() => { QuorlaTool.dirty = true; });
  await page.click('.vk-reset');
  assert.deepEqual(await page.evaluate(() => [window.seen.reset, QuorlaTool.dirty, window.seen.dirty]),
    [1, false, [true, true, false]]);
});

test('auto-close: 1.5 s after the pointer leaves, never over the window, never after a key press', async () => {
  const saveOk = async (page, bridge) => {
    await page.evaluate(() => QuorlaTool.apply());
    await bridge.emit('tool:done', { ok: true, out: '/a/b.mp4' });
  };
  const leave = (page) => page.evaluate(() => document.documentElement.dispatchEvent(new PointerEvent('pointerleave')));
  const enter = (page) => page.evaluate(() => document.documentElement.dispatchEvent(new PointerEvent('pointerenter')));
  const closes = async (bridge) => (await bridge.calls('tool_close')).length;

  // The pointer was never over the window: 1.5 s after the save.
  const away = await openKit({ clock: true });
  await start(away.page, {}, { applyParams: {} });
  await saveOk(away.page, away.bridge);
  await away.page.clock.runFor(1499);
  assert.equal(await closes(away.bridge), 0);
  await away.page.clock.runFor(1);
  assert.equal(await closes(away.bridge), 1);

  // Over the window: stays; 1.5 s after it leaves, closes; coming back in time keeps it.
  const over = await openKit({ clock: true });
  await start(over.page, {}, { applyParams: {} });
  await over.page.mouse.move(200, 200);
  await saveOk(over.page, over.bridge);
  await over.page.clock.runFor(5000);
  assert.equal(await closes(over.bridge), 0);
  await leave(over.page);
  await over.page.clock.runFor(1000);
  await enter(over.page);
  await over.page.clock.runFor(3000);
  assert.equal(await closes(over.bridge), 0);
  await leave(over.page);
  await over.page.clock.runFor(1500);
  assert.equal(await closes(over.bridge), 1);

  // A key press between the save and the leave keeps it open for good.
  const busy = await openKit({ clock: true });
  await start(busy.page, {}, { applyParams: {} });
  await busy.page.mouse.move(200, 200);
  await saveOk(busy.page, busy.bridge);
  await busy.page.keyboard.press('Shift');
  await leave(busy.page);
  await busy.page.clock.runFor(10000);
  assert.equal(await closes(busy.bridge), 0);

  // Switched off by the address or the option.
  for (const [query, opts] of [['noclose=1', {}], ['', { autoClose: false }]]) {
    const off = await openKit({ clock: true, query });
    await start(off.page, opts, { applyParams: {} });
    await saveOk(off.page, off.bridge);
    await off.page.clock.runFor(5000);
    assert.equal(await closes(off.bridge), 0, query || 'option');
    assert.equal(await off.page.evaluate(() => QuorlaTool.autoClose), false);
  }
});

test('closing asks while dirty or saving; the dialog owns its keys; Esc taken by the page is left alone', async () => {
  const { page, bridge } = await openKit();
  await start(page, {}, { applyParams: {} });
  await page.evaluate(() => {
    window.pageKeys = 0;
    window.addEventListener('keydown', () => { window.pageKeys += 1; });
    const field = document.createElement('input');
    field.id = 'field';
    field.addEventListener('keydown', (e) => { if (e.key === 'Escape') e.preventDefault(); });
    QuorlaTool.body.append(field);
    QuorlaTool.markDirty();
  });
  // Esc closes once every handler has had the key, in a zero-delay timer: afterTimers lets it run.
  const dialog = () => page.evaluate(() => {
    const d = document.querySelector('.vk-dialog');
    return d && { title: d.querySelector('h2').textContent, text: d.querySelector('p').textContent,
      focus: document.activeElement.textContent };
  });

  await page.focus('#field');
  await page.keyboard.press('Escape');
  await afterTimers(page);
  assert.equal(await dialog(), null, 'the field took Esc for itself');

  await page.focus('.vk-primary');
  await page.keyboard.press('Escape');
  await afterTimers(page);
  assert.deepEqual(await dialog(), { title: 'Discard changes?', text: 'Your changes have not been saved.', focus: 'Discard' });
  const keysBefore = await page.evaluate(() => window.pageKeys);
  await page.keyboard.press('Tab');
  await eventually(async () => assert.equal((await dialog()).focus, 'Keep editing'));
  await page.keyboard.press('Tab');
  await eventually(async () => assert.equal((await dialog()).focus, 'Discard'));
  await page.keyboard.press('Shift+Tab');
  await eventually(async () => assert.equal((await dialog()).focus, 'Keep editing'));
  await page.keyboard.press('Escape');
  await afterTimers(page);
  assert.equal(await dialog(), null);
  assert.equal(await page.evaluate(() => window.pageKeys), keysBefore, 'the page saw none of the dialog\'s keys');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'vk-btn vk-primary', 'focus went back');
  assert.equal((await bridge.calls('tool_close')).length, 0);

  // A press on the scrim answers no; Enter on the focused yes closes.
  await page.click('.vk-close');
  await page.mouse.click(5, 470);
  await eventually(async () => assert.equal(await dialog(), null));
  await page.click('.vk-close');
  await page.keyboard.press('Enter');
  await bridge.waitForCall('tool_close');

  // During a save the question changes; Space presses the focused button.
  const saving = await openKit({ answers: { tool_close: { $reject: 'This editor is closed.' } } });
  await start(saving.page, {}, { applyParams: {} });
  await saving.page.evaluate(() => QuorlaTool.apply());
  await saving.page.evaluate(() => { window.closedBySelf = 0; window.close = () => { window.closedBySelf += 1; }; });
  await saving.page.evaluate(() => { QuorlaTool.close(); });
  assert.deepEqual(await saving.page.evaluate(() => [document.querySelector('.vk-dialog h2').textContent,
    document.querySelector('.vk-dialog p').textContent, document.activeElement.textContent]),
  ['Stop saving and close?', 'The file being saved will not be finished.', 'Stop and close']);
  await saving.page.keyboard.press('Space');
  await saving.bridge.waitForCall('tool_close');
  await saving.page.waitForFunction(() => window.closedBySelf === 1);

  // Nothing to lose: Esc closes at once.
  const clean = await openKit();
  await start(clean.page);
  await clean.page.keyboard.press('Escape');
  await clean.bridge.waitForCall('tool_close');
});

test('the error card: logged, over the body exactly, Try again re-runs the load, the primary button waits for it', async () => {
  const { page, bridge } = await openKit({ viewport: { width: 560, height: 460 } });
  await start(page, {}, { readyThrows: 'engine said no\nframe 3' });
  const card = await page.evaluate(() => {
    const wrap = document.querySelector('.vk-errwrap').getBoundingClientRect();
    return {
      headline: document.querySelector('.vk-errcard h2').textContent,
      role: document.querySelector('.vk-errcard').getAttribute('role'),
      top: wrap.top - QuorlaTool.el.bar.getBoundingClientRect().bottom,
      bottom: QuorlaTool.el.foot.getBoundingClientRect().top - wrap.bottom,
      hidden: QuorlaTool.body.getAttribute('aria-hidden'),
      face: !!document.querySelector('.vk-errquor svg'),
      has: QuorlaTool.hasError,
    };
  });
  assert.deepEqual(card, { headline: 'This file could not be opened.', role: 'alert', top: 0, bottom: 0, hidden: 'true',
    face: true, has: true });
  assert.deepEqual((await bridge.calls('tool_log')).map((c) => c.args),
    [{ what: 'error card', text: 'This file could not be opened.\nengine said no\nframe 3' }]);
  await page.setViewportSize({ width: 700, height: 520 });
  await page.waitForFunction(() => Math.abs(document.querySelector('.vk-errwrap').getBoundingClientRect().bottom -
    QuorlaTool.el.foot.getBoundingClientRect().top) < 0.5);

  // The page's wish for the primary button counts only once the card has gone.
  await page.evaluate(() => QuorlaTool.setPrimary({ disabled: false }));
  assert.equal((await footer(page)).primary, 'off');
  await page.evaluate(() => QuorlaTool.clearError());
  assert.deepEqual([(await footer(page)).primary, await page.evaluate(() => QuorlaTool.body.hasAttribute('aria-hidden'))],
    ['on', false]);

  // Try again: a failing retry brings the card back with the new text; a good one leaves it gone.
  await page.evaluate(() => {
    window.tries = 0;
    QuorlaTool.showError({ headline: 'This video could not be opened.\nprobe failed', retryLabel: 'Load again',
      retry: () => { window.tries += 1; if (window.tries === 1) throw new Error('still broken'); } });
  });
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Load again');
  await page.click('.vk-errcard .vk-primary');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [document.querySelector('.vk-errcard h2').textContent,
      document.querySelector('.vk-errdetail').textContent, window.tries]), ['This video could not be opened.', 'still broken', 1]));
  await page.click('.vk-errcard .vk-link');
  await eventually(async () => assert.equal(await page.getAttribute('.vk-errcard .vk-link', 'aria-expanded'), 'true'));
  await page.click('.vk-errcard .vk-primary');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [QuorlaTool.hasError, window.tries]), [false, 2]));
});

test('resize asks for at least 520 x 420; the size option is asked once', async () => {
  const { page, bridge } = await openKit({ answers: { tool_resize: { $reject: 'Already resized.' } } });
  await start(page, { size: { w: 820, h: 620 } });
  await page.evaluate(() => Promise.all([QuorlaTool.resize(300, 200), QuorlaTool.resize(1000.4, 700.6)]));
  assert.deepEqual((await bridge.calls('tool_resize')).map((c) => c.args),
    [{ w: 820, h: 620 }, { w: 520, h: 420 }, { w: 1000, h: 701 }]);
});

test('queries name their file addresses; script errors and failed promises are logged, cut to 2,000 characters', async () => {
  const { page, bridge } = await openKit({ allowErrors: true, answers: {
    tool_query: { file: 'frames/f 1.jpg', url: 'http://127.0.0.1:1/t/cache/frames/f%201.jpg' },
    tool_log: { $reject: 'too many' },
  } });
  await start(page);
  const answer = await page.evaluate(() => QuorlaTool.query('frame', { t: 1.5 }));
  assert.match(answer.url, /\/cache\/frames\/f%201\.jpg$/);
  assert.deepEqual((await bridge.calls('tool_query')).map((c) => c.args), [{ op: 'frame', args: { t: 1.5 } }]);
  await bridge.setAnswer('tool_query', { $reject: 'Unknown query.\nop frame!' });
  assert.equal(await page.evaluate(() => QuorlaTool.query('frame!').catch((e) => e instanceof Error && e.message)),
    'Unknown query.\nop frame!');

  await page.addScriptTag({ url: '/__rig/throws.js?v=2' });
  await page.addScriptTag({ content: `Promise.reject(new Error("${'x'.repeat(2500)}"));` });
  await page.addScriptTag({ content: 'Promise.reject("plain words");' });
  const logs = await bridge.waitForCall('tool_log', { count: 3 });
  const byWhat = Object.fromEntries(logs.map((c) => [c.args.what + (c.args.text.startsWith('x') ? '-long' : ''), c.args.text]));
  assert.equal(byWhat.script, 'Uncaught Error: boom at throws.js:3');
  assert.equal(byWhat['promise-long'].length, 2000);
  assert.equal(byWhat.promise, 'plain words');
});
