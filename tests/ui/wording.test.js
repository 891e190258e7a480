// What the user reads on the menu, settings and guide pages names this desktop's facilities: no text, title,
// label or string table names Windows, File Explorer or the registry (stored keys such as start_with_windows
// keep their names; they are never shown).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, afterTimers } = require('./rig');

const rig = pageRig();

const FOREIGN = /\bWindows\b|\bExplorer\b|\bregistry\b/i;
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
  test(`${pagePath} names no Windows facility`, async () => {
    const { page } = await rig.open(pagePath, { label, answers, viewport: { width: 560, height: 760 } });
    for (const [event, payload] of events) await page.evaluate(([e, p]) => window.__rig.deliver(e, p), [event, payload]);
    // The texts are read once the page has shown what the events bring, on its own clock.
    await afterTimers(page, events.length ? 1500 : 200);
    const texts = await page.evaluate(readableTexts);
    assert.ok(texts.length >= 2, 'the page has texts to read');
    assert.deepEqual(texts.filter((t) => FOREIGN.test(t)), []);
  });
}

test('the guide and settings say what happens on this desktop', async () => {
  const { page } = await rig.open('guide.html', { label: 'guide', answers: { guide_state: {
    settings: SETTINGS, stats: { converted: 0 }, done: [] }, guide_report: null } });
  const steps = await page.evaluate(() => window.QuorlaGuideText.en.steps.open);
  assert.match(steps.body, /on a photo in your file manager or on the desktop/);
  assert.match(steps.early, /your file manager drops the file as usual/);
  const settings = await rig.open('settings.html', { label: 'settings', answers: { get_settings: SETTINGS,
    app_version: '1.0.0', bubble_groups: [] } });
  const label = await settings.page.evaluate(() =>
    document.getElementById('start-with-windows').closest('label').textContent.replace(/\s+/g, ' ').trim());
  assert.equal(label, 'Start Quorla when you log in');
});
