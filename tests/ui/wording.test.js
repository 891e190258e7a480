// What the user reads on the menu, settings and guide pages names this desktop's facilities: no text, title,
// label or string table names Windows, File Explorer, the registry or a graphics card this build never uses
// (stored keys such as start_with_windows keep their names; they are never shown). The settings and the guide
// say the same of Space in GTK drags, wherever the guide teaches Space.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, afterTimers, eventually } = require('./rig');

const rig = pageRig();

const FOREIGN = /\bWindows\b|\bExplorer\b|\bregistry\b|\bgraphics card\b/i;
const SETTINGS = { color: '#5568af', style: 'glossy', theme: 'glossy', ink: 'black', show_tabs: true,
  start_with_windows: true, keys: { shift: true, ctrl: true, space: true },
  quor: { color_mode: 'match', color: '#f2eee8', eyes: 'googly', mouth: 'grin', top: 'none', cheeks: 'blush',
    random: false } };

// Every text of the document (shown or not yet shown), the readable attributes, and the page's string tables.
function readableTexts() {
  const out = [document.title];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const parent = n.parentElement && n.parentElement.tagName;
    if (parent !== 'SCRIPT' && parent !== 'STYLE') out.push(n.textContent);
  }
  for (const el of document.querySelectorAll('[title],[aria-label],[placeholder],[alt]')) {
    for (const a of ['title', 'aria-label', 'placeholder', 'alt']) if (el.hasAttribute(a)) out.push(el.getAttribute(a));
  }
  const walk = (v) => {
    if (typeof v === 'string') out.push(v);
    else if (v && typeof v === 'object') Object.values(v).forEach(walk);
  };
  walk(window.QuorlaGuideText);
  walk(window.QuorlaDesktopWords);
  return out.map((t) => t.replace(/\s+/g, ' ').trim()).filter(Boolean);
}

// The menu page has words only while it shows: a result's badge, with its caption.
const MENU_SHOWING = [['menu:show', { id: 1, section: 'convert', items: { convert: ['JPG', 'PDF'], tools: ['Crop'],
  actions: ['Zip'] }, settings: SETTINGS, converted: 0, stats: { converted: 0 }, scale: 1,
file: { count: 1, name: 'a.png', kind: 'image', ext: 'png' } }],
['menu:drop', { id: 1, label: 'JPG', section: 'convert' }],
['menu:result', { ok: false, calm: false, message: 'This PNG file could not be read.', detail: 'x', converted: 0 }]];

for (const [pagePath, label, answers, events = []] of [
  ['menu.html', 'menu', { get_settings: SETTINGS }, MENU_SHOWING],
  ['settings.html', 'settings', { get_settings: SETTINGS, app_version: '1.0.0', bubble_groups: [] }],
  ['guide.html', 'guide', { guide_state: { settings: SETTINGS, stats: { converted: 0 }, done: [] }, guide_report: null }],
]) {
  test(`${pagePath} names only what this desktop has`, async () => {
    const { page } = await rig.open(pagePath, { label, answers, viewport: { width: 560, height: 760 } });
    for (const [event, payload] of events) await page.evaluate(([e, p]) => window.__rig.deliver(e, p), [event, payload]);
    // The texts are read once the page has shown what the events bring, on its own clock.
    await afterTimers(page, events.length ? 1500 : 200);
    const texts = await page.evaluate(readableTexts);
    assert.ok(texts.length >= 2, 'the page has texts to read');
    assert.deepEqual(texts.filter((t) => FOREIGN.test(t)), []);
  });
}

const line = (t) => (t === null ? null : t.replace(/\s+/g, ' ').trim());

async function openSettings() {
  const { page } = await rig.open('settings.html', { label: 'settings', answers: { get_settings: SETTINGS,
    app_version: '1.0.0', bubble_groups: [] }, viewport: { width: 560, height: 760 } });
  return page.evaluate(() => ({
    login: document.getElementById('start-with-windows').closest('label').textContent,
    space: document.getElementById('key-space').closest('label').querySelector('.note').textContent,
    upscale: document.getElementById('upscale-note').textContent,
  }));
}

// The open step's texts as the guide shows them with these trigger keys: step one, then step four.
async function guideSteps(keys) {
  const { page, bridge } = await rig.open('guide.html', { label: 'guide', viewport: { width: 400, height: 640 },
    answers: { guide_state: { settings: { ...SETTINGS, keys }, stats: { converted: 0 }, done: [] }, guide_report: null } });
  await bridge.waitForCall('guide_report');  // sent once the answer's keys are shown
  const read = () => page.evaluate(() => {
    const open = document.querySelector('.step.open .body');
    const note = open.querySelector('.space-note');
    return { text: open.querySelector('.text').textContent, early: (open.querySelector('.early:not(.space-note)') || {}).textContent || null,
      caveat: note ? note.textContent : null };
  });
  const one = await read();
  await page.click('.step[data-step="sections"] .head');
  await eventually(async () => assert.equal(await page.evaluate(() => document.querySelector('.step.open').dataset.step), 'sections'));
  return [one, await read()];
}

test('the guide and settings say what happens on this desktop', async () => {
  const settings = await openSettings();
  assert.equal(line(settings.login), 'Start Quorla when you log in');
  assert.equal(line(settings.upscale), '4x makes much bigger files and takes longer. Quorla runs it on the processor, so ' +
    'a big photo can take a few minutes.');
  const caveat = line(settings.space);
  assert.equal(caveat, 'Not with file managers built on GTK: they end the drag when Space is pressed. Use Shift or Ctrl there.');

  // [keys, step one's caveat, step four's]: the guide gives the settings' caveat wherever it teaches Space.
  const cases = [
    [{ shift: true, ctrl: true, space: true }, null, caveat],
    [{ shift: true, ctrl: true, space: false }, null, null],
    [{ shift: false, ctrl: false, space: true }, caveat, caveat],
    [{ shift: false, ctrl: true, space: false }, null, null],
  ];
  for (const [keys, first, fourth] of cases) {
    const [one, four] = await guideSteps(keys);
    assert.match(line(one.text), /on a photo in your file manager or on the desktop/);
    assert.equal(line(one.early), 'If you let go before the menu opens, your file manager drops the file as usual. ' +
      'Press Esc while dragging to stop.');
    assert.deepEqual([line(one.caveat), line(four.caveat)], [first, fourth], JSON.stringify(keys));
  }
});
