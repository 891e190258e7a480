// The guide page through the stub bridge: texts and key caps that follow the enabled keys, steps ticked as the
// native side reports them, the reports and close reasons it sends, and the failure notice.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, shot, afterTimers, eventually } = require('./rig');

const rig = pageRig();

const QUOR = { color_mode: 'match', color: '#f2eee8', eyes: 'googly', mouth: 'grin', top: 'none', cheeks: 'blush',
  random: false };
const keys = (shift, ctrl, space) => ({ shift, ctrl, space });
const guideState = (fields = {}) => ({
  settings: { color: '#5568af', theme: 'glossy', ink: 'black', quor: QUOR, keys: keys(true, true, true),
    ...fields.settings },
  stats: { converted: 2, convert: 2 },
  done: fields.done || [],
});

async function openGuide(options = {}) {
  const { state = guideState(), ...rest } = options;
  const opened = await rig.open('guide.html', {
    label: 'guide',
    viewport: { width: 400, height: 640 },
    unknown: 'reject',
    answers: { guide_state: state, guide_report: null, guide_close: null },
    ...rest,
  });
  const { page } = opened;
  const view = () => page.evaluate(() => {
    const line = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : null);
    const shown = (el) => !!el && el.getClientRects().length > 0;
    const open = document.querySelector('.step.open');
    return {
      bubble: line(document.getElementById('bubble')),
      titles: Array.from(document.querySelectorAll('.step .head .title'), line),
      nums: Array.from(document.querySelectorAll('.step .num'), line),
      open: open && open.dataset.step,
      body: open && line(open.querySelector('.body .text')),
      try: open && shown(open.querySelector('.try')) ? line(open.querySelector('.try')) : null,
      caps: open ? Array.from(open.querySelectorAll('.stage .keycap, .stage .tabcap'), line) : [],
      main: line(document.getElementById('main')),
      finish: shown(document.getElementById('finish')),
      face: window.__quorlaGuide.quor ? window.__quorlaGuide.quor.expression : 'none',
    };
  });
  const reports = async () => (await opened.bridge.calls('guide_report')).map((c) => c.args);
  return { ...opened, view, reports };
}

test('texts and key caps follow the enabled trigger keys', async () => {
  const cases = [
    // [keys, step one's title, step four's body, its try line, its key caps]
    [keys(true, true, true), 'Drag a file, then press Shift',
      'While the menu is open: Press Ctrl for Tools, like Compress or Trim. Press Space for Actions, like Copy path ' +
      'or Zip. You can also move onto the tabs at the top.',
      'Try it now: Open the menu, then press Ctrl.', ['Shift', 'Ctrl', 'Space']],
    [keys(false, true, false), 'Drag a file, then press Ctrl',
      'While the menu is open: Press Ctrl for Tools, like Compress or Trim. You can also move onto the tabs at the top.',
      'Try it now: Open the menu, then press Ctrl.', ['Ctrl']],
    [keys(true, false, true), 'Drag a file, then press Shift',
      'While the menu is open: Press Space for Actions, like Copy path or Zip. You can also move onto the tabs at the top.',
      'Try it now: Open the menu, then press Space.', ['Shift', 'Space']],
    [keys(true, false, false), 'Drag a file, then press Shift', 'You can also move onto the tabs at the top.',
      'Try it now: Open the menu, then move onto Tools or Actions.', ['Shift']],
    [keys(false, false, false), 'Drag a file, then press Space', 'You can also move onto the tabs at the top.',
      'Try it now: Open the menu, then move onto Tools or Actions.', ['Convert', 'Tools', 'Actions']],
  ];
  for (const [k, title, body, tryLine, caps] of cases) {
    const { page, view } = await openGuide({ state: guideState({ settings: { keys: k } }) });
    const first = await view();
    assert.equal(first.titles[0], title, JSON.stringify(k));
    const key = title.split(' ').at(-1);
    assert.equal(first.try, `Try it now: Drag a photo and press ${key}.`);
    assert.deepEqual(first.caps, [key]);
    await page.click('.step[data-step="sections"] .head');
    const four = await view();
    assert.deepEqual([four.open, four.body, four.try, four.caps], ['sections', body, tryLine, caps], JSON.stringify(k));
  }
});

test('steps tick as the native side reports them, the page reports what it shows, and closes by its reason', async () => {
  const { page, bridge, view, reports } = await openGuide();
  await bridge.waitForCall('guide_report');
  assert.deepEqual(await reports(), [{ ticked: [], current: 'open', finished: false }]);
  assert.deepEqual(await view(), {
    bubble: 'Hi, I am Quorla, a tiny quor with big file powers!',
    titles: ['Drag a file, then press Shift', 'Drop it on a bubble', 'Find the new file', 'Extra: Tools and Actions'],
    nums: ['1', '2', '3', '4'], open: 'open',
    body: 'Press and hold the mouse button on a photo in your file manager or on the desktop, and start dragging. ' +
      'Keep holding the button. Press Shift once. The menu opens under your cursor.',
    try: 'Try it now: Drag a photo and press Shift.', caps: ['Shift'], main: 'Skip', finish: false, face: null,
  });
  assert.equal(await page.title(), 'Welcome to Quorla');

  // "drop" while "open" is current: ticked, and "open" stays current since it is not done.
  assert.equal(await bridge.emit('guide:step', { step: 'drop', done: ['drop'] }), 1);
  let v = await view();
  assert.deepEqual([v.nums, v.open, v.face], [['1', '✓', '3', '4'], 'open', 'done']);
  await bridge.emit('guide:step', { step: 'open', done: ['open', 'drop'] });
  assert.equal((await view()).open, 'result');
  // Unknown and repeated steps change nothing and send nothing.
  await bridge.emit('guide:step', { step: 'bogus' });
  await bridge.emit('guide:step', { step: 'open' });
  await bridge.emit('guide:step', 'open');
  assert.deepEqual((await reports()).slice(1), [
    { ticked: ['drop'], current: 'open', finished: false },
    { ticked: ['open', 'drop'], current: 'result', finished: false },
  ]);

  // A header click opens that step and reports it; Skip closes before the end.
  await page.click('.step[data-step="sections"] .head');
  await eventually(async () => assert.deepEqual((await reports()).at(-1), { ticked: ['open', 'drop'], current: 'sections', finished: false }));
  await page.click('#main');
  await eventually(async () => assert.deepEqual((await bridge.calls('guide_close')).map((c) => c.args), [{ by: 'skip' }]));

  // "result" finishes the gesture: the bubble, the main button, the settings row and the mascot change.
  await bridge.emit('guide:step', { step: 'result', done: ['open', 'drop', 'result'] });
  v = await view();
  assert.deepEqual([v.bubble, v.main, v.finish, v.face, v.open],
    ['That is all. I live in the tray when you need me.', 'Done', true, 'unlock', 'sections']);
  assert.deepEqual((await reports()).at(-1), { ticked: ['open', 'drop', 'result'], current: 'sections', finished: true });
  assert.equal(await page.evaluate(() => document.getElementById('main').classList.contains('accent')), true);
  await shot(page, 'guide-finished');
  await page.click('#main');
  await page.click('#open-settings');
  await eventually(async () => assert.deepEqual((await bridge.calls('guide_close')).map((c) => c.args), [{ by: 'skip' }, { by: 'done' }, { by: 'settings' }]));
  // The face returns to the mascot's own after a moment.
  await page.waitForFunction(() => window.__quorlaGuide.quor.expression === null, null, { timeout: 15000 });
});

test('a failed conversion shows until the next step; done steps from the start are ticked silently', async () => {
  const { page, bridge, view, reports } = await openGuide({ state: guideState({ done: ['open', 'sections', 'nope'] }) });
  await bridge.waitForCall('guide_report');
  let v = await view();
  assert.deepEqual([v.nums, v.open, v.face], [['✓', '2', '3', '✓'], 'drop', null]);
  assert.deepEqual(await reports(), [{ ticked: ['open', 'sections'], current: 'drop', finished: false }]);

  await bridge.emit('guide:fail', {});
  v = await view();
  assert.deepEqual([v.bubble, v.face], ['That one did not work. Try a photo, like a JPG or PNG.', 'error']);
  // The hook ticks without clearing the failure; a step from the native side clears it.
  await page.evaluate(() => window.__quorlaGuide.tick('drop'));
  assert.equal((await view()).bubble, 'That one did not work. Try a photo, like a JPG or PNG.');
  await bridge.emit('guide:step', { step: 'result' });
  assert.equal((await view()).bubble, 'That is all. I live in the tray when you need me.');
  await bridge.emit('guide:fail', {});
  await bridge.emit('guide:step', { step: 'result' });
  assert.equal((await view()).bubble, 'That is all. I live in the tray when you need me.');
  assert.deepEqual((await reports()).map((r) => r.finished), [false, false, false, true, true, true]);
  assert.deepEqual(await page.evaluate(() => [window.__quorlaGuide.done, window.__quorlaGuide.current]),
    [['open', 'drop', 'result', 'sections'], 'result']);
});

test('without a usable state answer the defaults stay; other languages fall back to English', async () => {
  const failed = await openGuide({ state: { $reject: 'command guide_state not allowed for window menu' } });
  await afterTimers(failed.page, 50);
  const v = await failed.view();
  assert.deepEqual([v.titles[0], v.nums, v.open], ['Drag a file, then press Shift', ['1', '2', '3', '4'], 'open']);
  assert.deepEqual(await failed.reports(), []);

  const { page, context, view } = await openGuide({ reducedMotion: 'no-preference',
    state: guideState({ settings: { theme: 'graffiti', ink: 'white' }, done: ['open'] }) });
  await context.addInitScript(() => Object.defineProperty(Navigator.prototype, 'language', { get: () => 'de-DE' }));
  await page.reload();
  await page.waitForFunction(() => window.__quorlaGuide.current === 'drop');
  assert.equal(await page.evaluate(() => navigator.language), 'de-DE');
  assert.equal((await view()).body, 'Keep holding. Move the file onto the format you want, like JPG, and let go. ' +
    'Let go on me in the middle to cancel.');
  assert.equal(await page.evaluate(() => document.body.className), 'th-graffiti');
  // The drop animation lights ring item 1 while the file rests on it.
  await page.waitForFunction(() => document.querySelector('.st-drop .ring .pg[data-i="1"]').classList.contains('hot'),
    null, { timeout: 15000 });
  await shot(page, 'guide-graffiti-drop');
});
