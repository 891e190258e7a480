// The page controls: number and time text, sliders, fields, segmented choices and swatches, as a user types,
// presses keys and clicks, and as the page sets values from code (which never marks the page dirty).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, loadScripts, eventually, fillAndSettle, afterTimers } = require('./rig');

const rig = pageRig();
const bridgeCalls = (page, command) => page.evaluate((c) => window.__rig.calls.filter((x) => x.command === c), command);

test('time and number text: the controls\' strict reading and the media kit\'s lenient one', () => {
  const { context } = loadScripts(['tools/kit/kit.js', 'tools/kit/controls.js', 'tools/kit/media.js']);
  const UI = context.QuorlaUI;
  const M = context.QuorlaMedia;
  const read = [
    // text, controls' parseTime, media parseTime
    ['1:05.25', 65.25, 65.25], ['65.25', 65.25, 65.25], ['1:02:03', 3723, 3723], ['0:5', 5, 5], ['75:00', 4500, 4500],
    [' 1,5 ', 1.5, 1.5], ['.5', 0.5, 0.5], ['1:02:03.25', 3723.25, 3723.25], ['0.12345', 0.123, 0.12345],
    ['1:60', NaN, 120], ['1:75', NaN, 135], ['1:75:00', NaN, 8100], ['1:2:3:4', NaN, NaN], ['', NaN, NaN],
    ['1:', NaN, NaN], ['-1', NaN, NaN], ['1.', NaN, 1], ['abc', NaN, NaN], ['1:005', NaN, 65],
  ];
  for (const [text, strict, lenient] of read) {
    assert.deepEqual([UI.parseTime(text), M.parseTime(text)], [strict, lenient], JSON.stringify(text));
  }
  const writeUI = [[65.25, {}, '1:05.25'], [65.25, { hours: true }, '0:01:05.25'], [3723.456, {}, '1:02:03.46'],
    [-5.5, {}, '-0:05.50'], [59.999, {}, '1:00.00'], [NaN, {}, ''], [Infinity, {}, '']];
  for (const [t, opts, want] of writeUI) assert.equal(UI.formatTime(t, opts), want, `${t}`);
  const writeMedia = [[62.345, 3, '1:02.345'], [3723.5, 2, '1:02:03.50'], [-3, 3, '0:00.000'], [3600, 3, '1:00:00.000'],
    [NaN, 3, '0:00.000'], [9.96, 0, '0:10'], [59.9996, 3, '1:00.000']];
  for (const [t, digits, want] of writeMedia) assert.equal(M.formatTime(t, digits), want, `${t}`);
  const numbers = [['−1,5', -1.5], [' 12.50 ', 12.5], ['1,234.5', NaN], ['-', NaN], ['.', NaN], ['', NaN], ['x7y', 7]];
  for (const [text, want] of numbers) assert.deepEqual(UI.readNumber(text), want, text);
  assert.deepEqual([UI.formatNumber(-1.5, 1), UI.formatNumber(-0.04, 1), UI.formatNumber(-0, 0), UI.formatNumber(3, 2)],
    ['\u22121.5', '0.0', '0', '3.00']);
  assert.deepEqual([UI.decimalsOf(0.1), UI.decimalsOf(1), UI.decimalsOf(1e-7), UI.decimalsOf(0.25)], [1, 0, 7, 2]);
});

async function openControls() {
  const opened = await rig.open('__rig/kit.html', { label: 'tool-1', viewport: { width: 640, height: 700 },
    answers: { tool_init: { id: 1, settings: { color: '#FF3B4E' } } } });
  await opened.page.evaluate(() => QuorlaTool.init({}).then(() => {
    window.calls = [];
    window.log = (name) => (v) => window.calls.push([name, v]);
    window.add = (c) => { QuorlaTool.body.append(c.el); return c; };
  }));
  const dirty = () => opened.page.evaluate(() => QuorlaTool.dirty);
  const calls = () => opened.page.evaluate(() => window.calls.splice(0));
  return { ...opened, dirty, calls };
}

test('slider: steps counted from min, the readout\'s typing, keys and reset; code never marks dirty', async () => {
  const { page, dirty, calls } = await openControls();
  await page.evaluate(() => {
    window.s = add(QuorlaUI.slider({ label: 'Exposure', min: -1, max: 1, step: 0.1, unit: ' EV', centre: true,
      onInput: log('input'), onChange: log('change') }));
    window.p = add(QuorlaUI.slider({ label: 'Amount', min: 0, max: 100, step: 5, value: 50 }));
  });
  const table = [[0.25, 0.3], [0.15, 0.2], [-0.95, -0.9], [7, 1], [-7, -1], [NaN, -1]];
  for (const [given, held] of table) {
    assert.equal(await page.evaluate((v) => { s.set(v); return s.value; }, given), held, `set(${given})`);
  }
  assert.equal(await page.evaluate(() => { p.set(101); return p.value; }), 100);
  assert.equal(await page.evaluate(() => { p.set(-3); return p.value; }), 0);
  assert.deepEqual(await calls(), []);
  assert.equal(await dirty(), false);
  assert.deepEqual(await page.evaluate(() => [s.readout.getAttribute('aria-label'),
    document.querySelector('.pc-reset').getAttribute('aria-label'), document.querySelector('.pc-reset').title]),
  ['Exposure in EV', 'Reset Exposure', 'Reset to 0.0 EV']);

  // Typing in the readout: the real minus sign and a comma; a bad text turns red and keeps the value.
  await page.evaluate(() => {
    window.t = add(QuorlaUI.slider({ label: 'Gain', step: 0.1, onInput: log('input'), onChange: log('change') }));
  });
  const readout = '#' + await page.evaluate(() => t.input.id) + ' ~ .pc-readout';
  await fillAndSettle(page, readout, '\u22121,5');
  await page.keyboard.press('Enter');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [t.value, t.readout.value,
    t.input.getAttribute('aria-valuetext')]), [-1.5, '\u22121.5', '\u22121.5']));
  assert.equal(await dirty(), true);
  assert.deepEqual(await calls(), [['input', -1.5], ['change', -1.5]]);
  await fillAndSettle(page, readout, 'abc');
  await page.keyboard.press('Enter');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [t.value, t.readout.classList.contains('pc-bad')]),
    [-1.5, true]));
  await page.keyboard.press('Escape');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [t.readout.value,
    t.readout.classList.contains('pc-bad'), document.activeElement === t.input]), ['\u22121.5', false, true]));
  await afterTimers(page);
  assert.equal((await bridgeCalls(page, 'tool_close')).length, 0, 'Esc in the readout belongs to the readout');
  await fillAndSettle(page, readout, '12,25');
  await page.keyboard.press('ArrowUp');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [t.value, t.readout.value]), [-1.4, '\u22121.4'],
    'Up steps the value'));
  await page.evaluate(() => s.set(-0.5));
  await page.focus('#' + await page.evaluate(() => s.input.id));

  // Keys on the range: Shift+arrow is the big step, Delete the default.
  await page.keyboard.press('Shift+ArrowRight');
  await eventually(async () => assert.equal(await page.evaluate(() => s.value), 0.5));
  await page.keyboard.press('Delete');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => [s.value, s.isDefault]), [0, true]));
  assert.deepEqual(await page.evaluate(() => {
    const r = document.querySelector('.pc-reset');
    return [r.classList.contains('pc-at-default'), r.tabIndex];
  }), [true, -1]);
  await calls();

  // reset() calls both callbacks; reset({silent}) and set() call nothing; none marks dirty.
  await page.evaluate(() => { QuorlaTool.dirty = false; s.set(0.4); s.reset(); });
  assert.deepEqual(await calls(), [['input', 0], ['change', 0]]);
  await page.evaluate(() => { s.set(0.4); s.reset({ silent: true }); s.set(0.7, { fire: true }); });
  assert.deepEqual(await calls(), [['input', 0.7], ['change', 0.7]]);
  assert.equal(await dirty(), false);
});

test('number and time fields: formats, errors, bounds read at each check, Up and Down', async () => {
  const { page, dirty, calls } = await openControls();
  await page.evaluate(() => {
    window.long = add(QuorlaUI.time({ label: 'Start', value: 65.25, max: 5400 }));
    window.short = add(QuorlaUI.time({ label: 'End', value: 65.25, min: 0, max: 600, onChange: log('time') }));
    window.width = add(QuorlaUI.number({ label: 'Width', value: 100, max: 200, onChange: log('width') }));
    window.height = add(QuorlaUI.number({ label: 'Height', value: 50, min: () => width.value / 4, step: 0.5,
      validate: (v) => (v === 66 ? 'Not that one' : null) }));
  });
  assert.deepEqual(await page.evaluate(() => [long.input.value, short.input.value, height.input.value]),
    ['0:01:05.25', '1:05.25', '50.0']);
  const error = (c) => page.evaluate((name) => {
    const f = window[name];
    const line = f.el.querySelector('.pc-error');
    return line.hidden ? null : [line.textContent, f.input.getAttribute('aria-invalid'), f.valid];
  }, c);
  const type = async (c, text) => {
    await fillAndSettle(page, `#${await page.evaluate((n) => window[n].input.id, c)}`, text);
    await page.keyboard.press('Enter');
  };
  // The field after Enter: the error line and the shown text (a good value is written back formatted).
  const after = (c) => page.evaluate((n) => window[n].input.value, c);
  await type('short', '1:60');
  await eventually(async () => assert.deepEqual(await error('short'), ['Type a time like 1:05.25', 'true', false]));
  await page.keyboard.press('Escape');
  await eventually(async () => assert.deepEqual([await error('short'), await after('short')], [null, '1:05.25']));
  await type('short', '10:00.01');
  await eventually(async () => assert.deepEqual((await error('short'))[0], 'The highest is 10:00.00'));
  await type('short', '2:30');
  await eventually(async () => assert.deepEqual([await error('short'), await page.evaluate(() => [short.value, short.input.value])],
    [null, [150, '2:30.00']]));
  await type('width', 'lots');
  await eventually(async () => assert.equal((await error('width'))[0], 'Type a number'));
  await page.focus('#' + await page.evaluate(() => height.input.id));
  await eventually(async () => assert.equal(await error('width'), null, 'leaving a bad field puts the last good value back'));
  assert.equal(await page.evaluate(() => width.input.value), '100');

  // Min follows the other field without rebuilding; validate has the last word.
  await type('height', '20');
  await eventually(async () => assert.equal((await error('height'))[0], 'The lowest is 25.0'));
  await type('width', '80');
  await eventually(async () => assert.equal(await page.evaluate(() => width.value), 80));
  await type('height', '20');
  await eventually(async () => assert.deepEqual([await error('height'), await after('height')], [null, '20.0']));
  await type('height', '66');
  await eventually(async () => assert.equal((await error('height'))[0], 'Not that one'));
  await type('height', '30');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Shift+ArrowUp');
  await eventually(async () => assert.equal(await page.evaluate(() => height.value), 35.5));
  await page.focus('#' + await page.evaluate(() => width.input.id));
  await page.keyboard.press('Shift+ArrowUp');
  await page.keyboard.press('Shift+ArrowUp');
  await page.keyboard.press('Shift+ArrowUp');
  await eventually(async () => assert.equal(await page.evaluate(() => width.value), 110));
  assert.deepEqual(await calls(), [['time', 150], ['width', 80], ['width', 90], ['width', 100], ['width', 110]]);
  assert.equal(await dirty(), true);
  await page.evaluate(() => { QuorlaTool.dirty = false; width.set(5000); short.set(1); });
  assert.deepEqual([await dirty(), await calls(), await page.evaluate(() => width.input.value)], [false, [], '5000']);
});

test('segmented choice and swatches: roving keys that wrap past disabled options, colour case, the Custom chip', async () => {
  const { page, dirty, calls } = await openControls();
  await page.evaluate(() => {
    window.seg = add(QuorlaUI.segmented({ label: 'Fit', options: ['a', 'b', { value: 'c', label: 'C', disabled: true }],
      value: 'b', onChange: log('seg') }));
    window.sw = add(QuorlaUI.swatches({ label: 'Colour', colors: ['#FF0000', '#00ff00', '#ff3b4e'], value: '#FF0000',
      custom: true, onChange: log('sw') }));
  });
  const checked = (name) => page.evaluate((n) => Array.from(window[n].group.querySelectorAll('[role=radio]'))
    .map((b) => `${b.getAttribute('aria-checked')}:${b.tabIndex}`), name);
  assert.deepEqual(await checked('seg'), ['false:-1', 'true:0', 'false:-1']);
  await page.focus('.pc-seg [aria-checked=true]');
  await page.keyboard.press('ArrowRight');
  await eventually(async () => assert.deepEqual([await page.evaluate(() => seg.value), await checked('seg')],
    ['a', ['true:0', 'false:-1', 'false:-1']], 'Right on the last enabled option wraps to the first'));
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('End');
  await eventually(async () => assert.equal(await page.evaluate(() => [seg.value, document.activeElement.dataset.value].join()),
    'b,b'));
  await page.evaluate(() => { seg.set('zzz'); seg.set('a'); });
  assert.deepEqual(await calls(), [['seg', 'a'], ['seg', 'b']], 'End on the current choice and code sets are silent');

  // Swatches: lower case, the user's colour first unless already listed, the chip for any other colour.
  const colours = () => page.evaluate(() => Array.from(document.querySelectorAll('.pc-swatch'), (b) => b.dataset.color));
  assert.deepEqual(await colours(), ['#ff0000', '#00ff00', '#ff3b4e'], 'the user\'s #FF3B4E is listed already');
  assert.equal(await page.evaluate(() => sw.value), '#ff0000');
  const names = await page.evaluate(() => {
    const other = add(QuorlaUI.swatches({ label: 'Other', colors: ['#00FF00', '#0000ff'], names: { '#0000ff': 'Navy' } }));
    return [other.value, Array.from(other.group.querySelectorAll('.pc-swatch'), (b) => b.getAttribute('aria-label'))];
  });
  assert.deepEqual(names, ['#ff3b4e', ['Red', '#00ff00', 'Navy']], 'the user\'s colour first, named as a default');
  await page.evaluate(() => sw.set('#123456'));
  assert.deepEqual(await checked('sw'), ['false:-1', 'false:-1', 'false:-1', 'true:-1']);
  assert.deepEqual(await page.evaluate(() => {
    const input = document.querySelector('.pc-custom input');
    return [input.value, input.tabIndex];
  }), ['#123456', 0]);
  await page.click('.pc-swatch >> nth=1');
  await eventually(async () => assert.equal(await page.evaluate(() => sw.value), '#00ff00'));
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await eventually(async () => assert.equal(await page.evaluate(() => [sw.value, document.activeElement.type].join()),
    '#ff3b4e,color', 'moving onto the colour input does not pick'));
  await page.keyboard.press('ArrowRight');
  await eventually(async () => assert.equal(await page.evaluate(() => sw.value), '#ff0000', 'wraps to the first colour'));
  assert.equal(await dirty(), true);
});

test('sections, buttons, the helper and the keys line', async () => {
  const { page } = await openControls();
  const got = await page.evaluate(() => {
    window.toggles = [];
    const sec = QuorlaUI.section({ title: 'Advanced', count: '3', open: false, onToggle: (o) => toggles.push(o),
      children: [QuorlaUI.checkbox({ label: 'Keep' })] });
    add(sec);
    sec.head.click();
    const keys = QuorlaUI.keysHint([['I', 'set start'], ['O', 'set end'], [['Ctrl', 'Z'], 'undo']]);
    const danger = QuorlaUI.button({ label: 'Remove all', danger: true, small: true });
    const icon = QuorlaUI.button({ icon: QuorlaUI.ICON.up, title: 'Move up' });
    return {
      toggles, open: sec.isOpen, hidden: sec.body.hidden, expanded: sec.head.getAttribute('aria-expanded'),
      body: sec.body.querySelectorAll('input[type=checkbox]').length,
      keys: keys.getAttribute('aria-label'), caps: keys.querySelectorAll('kbd').length,
      danger: danger.className, icon: [icon.className, icon.getAttribute('aria-label')],
      helper: QuorlaUI.helper('Drag the handles.').outerHTML,
    };
  });
  assert.deepEqual(got, {
    toggles: [false, true], open: true, hidden: false, expanded: 'true', body: 1,
    keys: 'Keys: I set start, O set end, Ctrl Z undo', caps: 4,
    danger: 'vk-btn vk-danger vk-small', icon: ['vk-btn vk-icon', 'Move up'],
    helper: '<p class="vk-helper">Drag the handles.</p>',
  });
});
