// The settings page through the stub bridge: what it takes from "get_settings", when and what it saves,
// the preview's items and hit rules, the mascot builder, the bubbles card and the answers it ignores.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, shot, eventually, afterTimers } = require('./rig');

const rig = pageRig();

const QUOR = { color_mode: 'match', color: '#f2eee8', eyes: 'dots', mouth: 'smile', top: 'none', cheeks: 'blush',
  random: false };
const DEFAULTS = { version: 1, color: '#f2eee8', style: 'glossy', theme: 'glossy', ink: 'black',
  keys: { shift: true, ctrl: true, space: true }, start_with_windows: true, quor: QUOR, ask_save_location: false,
  open_on: 'last', upscale: 2, show_terminal: false, show_tabs: true, hidden: [] };
const GROUPS = [
  { section: 'convert', group: 'image', labels: ['JPG', 'PNG', 'WEBP', 'PDF'] },
  { section: 'convert', group: 'video', labels: ['MP4', 'GIF'] },
  { section: 'tools', group: 'image', labels: ['Remove background', 'Upscale', 'Crop'] },
  { section: 'tools', group: 'pdf', labels: ['Pages', 'Merge'] },
  { section: 'actions', group: 'all', labels: ['Open with', 'Zip', 'Terminal'] },
  // Entries of the wrong shape are left out.
  { section: 'menu', group: 'image', labels: ['PNG'] },
  { section: 'tools', group: 7, labels: ['Crop'] },
  { section: 'tools', group: 'audio', labels: 'Trim' },
];

async function openSettings(options = {}) {
  const { answers = {}, ...rest } = options;
  const opened = await rig.open('settings.html', {
    label: 'settings',
    viewport: { width: 560, height: 760 },
    answers: { app_version: '1.0.0', bubble_groups: GROUPS, ...answers },
    ...rest,
  });
  const { page } = opened;
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  const copy = () => page.evaluate(() => JSON.parse(JSON.stringify(window.__quorlaSettings.get)));
  const preview = () => page.evaluate(() => {
    const host = document.getElementById('preview');
    return {
      section: window.__quorlaSettings.state.preview.section,
      labels: window.__quorlaSettings.previewLabels(window.__quorlaSettings.state.preview.section),
      drawn: host.querySelectorAll('.ring .pg').length,
      cls: host.className,
      hot: Array.from(host.querySelectorAll('.ring .pg.hot, .pill.hot'), (el) => el.dataset.i !== undefined ? `item ${el.dataset.i}` : `pill ${el.dataset.k}`),
      face: window.__quorlaSettings.quor ? window.__quorlaSettings.quor.expression : 'none',
    };
  });
  const text = (selector) => page.evaluate((s) => {
    const el = document.querySelector(s);
    return el ? el.textContent.replace(/\s+/g, ' ').trim() : null;
  }, selector);
  const visible = (selector) => page.evaluate((s) => {
    const el = document.querySelector(s);
    return !!el && el.getClientRects().length > 0;
  }, selector);
  const click = (selector) => page.evaluate((s) => document.querySelector(s).click(), selector);
  return { ...opened, copy, preview, text, visible, click };
}

test('the stored record is validated field by field against the defaults', async () => {
  const { page, copy } = await openSettings({ answers: { get_settings: {
    version: 7, color: '#ABCDEF', style: 'pearl', theme: 'graffiti', ink: 'white', keys: { shift: false, ctrl: 'no' },
    start_with_windows: false, ask_save_location: 1, open_on: 'first', upscale: 4, show_terminal: true,
    show_tabs: 'yes', last_section: 'tools', guide_done: true, last_save_folder: '/home/x',
    quor: { color_mode: 'random', color: '#12', eyes: 'Big Eyes', mouth: 'fangs', top: 'x'.repeat(25), cheeks: 'scar',
      random: true },
    hidden: ['tools:image:Upscale', 'tools:image:Upscale', 'tools:Image:Upscale', 'tools:image:', 'tools:image:Up-scale',
      'other:image:PNG', 'convert:image:P:NG', 7, 'actions:all:Open with'],
  } } });
  const got = await copy();
  assert.equal(JSON.stringify(Object.keys(got)), JSON.stringify(Object.keys(DEFAULTS)), 'key order');
  assert.deepEqual(got, { ...DEFAULTS, color: '#abcdef', style: 'pearl', theme: 'graffiti', ink: 'white',
    keys: { shift: false, ctrl: true, space: true }, start_with_windows: false, upscale: 4, show_terminal: true,
    quor: { ...QUOR, color_mode: 'random', mouth: 'fangs', cheeks: 'scar', random: true },
    hidden: ['tools:image:Upscale', 'actions:all:Open with'] });

  // The same rules, case by case, through the page's own reader.
  const cases = [
    [null, {}],
    [[1, 2], {}],
    ['{"color":"#000000"}', {}],
    [{ color: '#abc', style: 'neon', theme: 'dark', ink: 5, upscale: 3 }, {}],
    [{ upscale: '4', keys: { shift: 0, space: false } }, { keys: { shift: true, ctrl: true, space: false } }],
    // One colour now: a fixed mascot colour becomes the menu colour and the mascot follows it.
    [{ color: '#000000', quor: { color_mode: 'fixed', color: '#5568AF' } },
      { color: '#5568af', quor: { ...QUOR, color: '#5568af' } }],
    [{ color: '#000000', quor: { color_mode: 'fixed', color: 'blue' } }, { color: '#000000', quor: QUOR }],
    [{ quor: 'dots' }, {}],
    [{ hidden: 'tools:image:Crop' }, {}],
  ];
  for (const [input, want] of cases) {
    const out = await page.evaluate((v) => window.__quorlaSettings.validate(v), input);
    assert.deepEqual(out, { ...DEFAULTS, ...want }, JSON.stringify(input));
  }

  // 305 valid entries and one duplicate: the first 300 distinct ones stay, in their order.
  const many = Array.from({ length: 305 }, (_, i) => `convert:image:F${i}`);
  many.splice(3, 0, 'convert:image:F1');
  const kept = await page.evaluate((v) => window.__quorlaSettings.validate({ hidden: v }).hidden, many);
  assert.deepEqual(kept, many.filter((_, i) => i !== 3).slice(0, 300));
});

test('a burst of changes is saved once, 200 ms after the last, with the whole copy', async () => {
  const stored = { ...DEFAULTS, color: '#000000', hidden: ['convert:image:PNG'], last_section: 'tools',
    quor: { ...QUOR, color_mode: 'fixed', color: '#5568af' } };
  const { page, bridge, copy, visible } = await openSettings({ answers: { get_settings: stored } });
  // A stored fixed colour shows as the menu colour: the Sky Blue swatch is pressed and the mode is "match".
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.swatch[aria-pressed="true"]'),
    (b) => b.title)), ['Sky Blue']);
  assert.equal((await copy()).quor.color_mode, 'match');

  const last = await page.evaluate(async () => {
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    document.querySelector('.swatch[data-colour="#ec1763"]').click();
    await wait(50);
    document.getElementById('key-space').click();
    await wait(50);
    // Read before the change: the save's timer starts within its click, after this.
    const before = performance.now();
    document.querySelector('input[name="upscale"][value="4"]').click();
    return before;
  });
  const [call] = await bridge.waitForCall('set_settings');
  assert.ok(call.at - last >= 195, `saved ${call.at - last} ms after the last change`);
  // Past the time a second save would come, on the page's own clock.
  await afterTimers(page, 300);
  assert.equal((await bridge.calls('set_settings')).length, 1);
  const want = { ...DEFAULTS, color: '#ec1763', keys: { shift: true, ctrl: true, space: false }, upscale: 4,
    hidden: ['convert:image:PNG'], quor: { ...QUOR, color: '#5568af' } };
  // Whole copy, keys in the record's order, nothing of what the native side keeps for itself.
  assert.equal(JSON.stringify(call.args), JSON.stringify({ settings: want }));

  // A refusal keeps the user's choices and shows the first line; the next change sends the whole copy again.
  await bridge.setAnswer('set_settings', { $reject: 'Some settings were not valid: hidden.\nhidden' });
  await page.click('#key-ctrl');
  await bridge.waitForCall('set_settings', { count: 2 });
  await page.waitForFunction(() => document.getElementById('status').textContent !== '');
  assert.equal(await page.textContent('#status'), 'Could not save: Some settings were not valid: hidden.');
  assert.deepEqual((await copy()).keys, { shift: true, ctrl: false, space: false });
  assert.equal(await visible('#keys-warning'), false);
  await bridge.setAnswer('set_settings', null);
  await page.click('#key-shift');
  const calls = await bridge.waitForCall('set_settings', { count: 3 });
  assert.deepEqual(calls[2].args.settings, { ...want, keys: { shift: false, ctrl: false, space: false } });
  await page.waitForFunction(() => document.getElementById('status').textContent === '');
  // All three keys off: the warning shows; one back on hides it.
  assert.equal(await visible('#keys-warning'), true);
  await page.click('#key-ctrl');
  await eventually(async () => assert.equal(await visible('#keys-warning'), false));
});

test('the preview draws the sample items in ring order without hidden ones, and hit-tests like the menu', async () => {
  const { page, preview, click } = await openSettings({ answers: { get_settings: { ...DEFAULTS,
    hidden: ['tools:image:Erase', 'actions:all:Zip', 'convert:image:HEIC'] } } });
  assert.deepEqual(await preview(), { section: 'convert', labels: ['PNG', 'WEBP', 'TIFF', 'AVIF', 'BMP', 'PDF'], drawn: 6,
    cls: 'pm th-glossy ink-black', hot: [], face: null });
  // Priorities p0..p6 read p0, p2, p4, p6, p5, p3, p1 around the ring.
  assert.deepEqual(await page.evaluate(() => window.__quorlaSettings.ringOrder(['p0', 'p1', 'p2', 'p3', 'p4', 'p5', 'p6'])),
    ['p0', 'p2', 'p4', 'p6', 'p5', 'p3', 'p1']);
  assert.deepEqual(await page.evaluate(() => window.__quorlaSettings.previewLabels('tools')),
    ['Remove background', 'Crop', 'Mark up', 'Metadata', 'Compress', 'Edit', 'Upscale']);
  assert.deepEqual(await page.evaluate(() => window.__quorlaSettings.previewLabels('actions')),
    ['Open with', 'Copy path', 'Print', 'Move to', 'Copy to']);

  // The box is 240 px for the 480 px drawing: page point = corner + drawing point / 2.
  const box = await page.locator('#preview-box').boundingBox();
  const at = (x, y) => page.mouse.move(box.x + x / 2, box.y + y / 2);
  await at(240 + 120, 240); // the item right of the hub (angle 90 degrees, item 2 of 6)
  assert.deepEqual((await preview()).hot, ['item 2']);
  assert.equal((await preview()).face, 'hungry');
  await at(240, 240);
  assert.deepEqual([(await preview()).hot, (await preview()).face], [[], 'worried']);
  await at(130, 36); // the Convert pill, the section shown: no mark
  assert.deepEqual((await preview()).hot, []);
  await at(240, 36); // the Tools pill
  assert.deepEqual((await preview()).hot, ['pill 1']);
  await page.mouse.click(box.x + 240 / 2, box.y + 36 / 2);
  await eventually(async () => assert.equal((await preview()).section, 'tools'));
  await page.mouse.move(box.x - 20, box.y - 20);
  await eventually(async () => assert.deepEqual([(await preview()).hot, (await preview()).face], [[], null]));

  // Tabs off: no pills, and the top band belongs to the ring item under the pointer.
  await click('#show-tabs');
  assert.match((await preview()).cls, /no-tabs/);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#preview .pills')).display), 'none');
  await at(240, 30);
  assert.deepEqual((await preview()).hot, ['item 0']);
  await at(100, 40); // the Convert pill's place, 325 degrees round
  assert.deepEqual((await preview()).hot, ['item 6']);

  // Terminal shows among the actions only with show_terminal; hiding every convert sample leaves the empty ring.
  await page.evaluate(() => {
    const s = window.__quorlaSettings.get;
    s.show_terminal = true;
    s.hidden = ['PNG', 'WEBP', 'HEIC', 'TIFF', 'AVIF', 'BMP', 'PDF'].map((l) => `convert:image:${l}`);
  });
  assert.deepEqual(await page.evaluate(() => window.__quorlaSettings.previewLabels('actions')),
    ['Open with', 'Zip', 'Move to', 'Terminal', 'Print', 'Copy path', 'Copy to']);
  await click('#bubble-tabs .tab[data-section="convert"]');
  assert.deepEqual(await preview(), { section: 'convert', labels: [], drawn: 1, cls: 'pm th-glossy ink-black no-tabs',
    hot: [], face: null });
  assert.equal(await page.textContent('#preview .ring .msg'), 'Nothing here forthis file yet');
});

test('theme, colour and switches change the copy and what shows', async () => {
  const { page, copy, visible, click } = await openSettings({ answers: { get_settings: DEFAULTS } });
  const pressed = () => page.evaluate(() => ({
    swatches: Array.from(document.querySelectorAll('.swatch[aria-pressed="true"]'), (b) => b.dataset.colour),
    picker: document.getElementById('picker-wrap').classList.contains('on'),
    random: document.getElementById('random-colour').getAttribute('aria-pressed'),
  }));
  assert.deepEqual([await visible('#colour-row'), await visible('#ink-row')], [true, false]);
  assert.deepEqual(await pressed(), { swatches: [], picker: true, random: 'false' });
  await click('#random-colour');
  assert.deepEqual([(await copy()).quor.color_mode, await pressed()], ['random', { swatches: [], picker: false, random: 'true' }]);
  await click('.swatch[data-colour="#cdd629"]');
  assert.deepEqual([(await copy()).color, (await copy()).quor.color_mode, await pressed()],
    ['#cdd629', 'match', { swatches: ['#cdd629'], picker: false, random: 'false' }]);
  await page.evaluate(() => {
    const input = document.getElementById('picker');
    input.value = '#1A2B3C';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.deepEqual([(await copy()).color, await pressed()], ['#1a2b3c', { swatches: [], picker: true, random: 'false' }]);

  await click('input[name="theme"][value="graffiti"]');
  assert.deepEqual([await visible('#colour-row'), await visible('#ink-row')], [false, true]);
  await click('input[name="ink"][value="white"]');
  for (const id of ['#show-tabs', '#start-with-windows', '#ask-save']) await click(id);
  const got = await copy();
  assert.deepEqual([got.theme, got.ink, got.show_tabs, got.start_with_windows, got.ask_save_location],
    ['graffiti', 'white', false, false, true]);
  // The page accent follows the theme; tiles take the theme's paper and ink in graffiti.
  assert.deepEqual(await page.evaluate(() => ['--tile-bg', '--tile-fg'].map((v) =>
    document.documentElement.style.getPropertyValue(v))), ['#111', '#fff']);
  await shot(page, 'settings-graffiti-white', { fullPage: true });
});

test('the mascot builder shows open and locked parts, their rules and progress, and builds one monster', async () => {
  const { page, bridge, copy, text, click } = await openSettings({ answers: {
    get_settings: { ...DEFAULTS, quor: { ...QUOR, eyes: 'fire', mouth: 'grin', random: true } },
    quor_stats: { converted: 3, convert: 3, kinds: { image: 3 } },
  } });
  const tabs = () => page.evaluate(() => Array.from(document.querySelectorAll('#slot-tabs .tab'),
    (t) => t.textContent.replace(/\s+/g, ' ').trim()));
  const tile = (id) => page.evaluate((p) => {
    const t = document.querySelector(`#parts .tile[data-part="${p}"]`);
    return t && { title: t.title, pressed: t.getAttribute('aria-pressed'), locked: t.classList.contains('locked') };
  }, id);
  assert.deepEqual(await tabs(), ['Eyes 5/20', 'Mouth 4/23', 'Top 3/23', 'Cheeks 2/9']);
  assert.equal(await text('#unlock-note'), '14 of 75 parts unlocked. Next: Use a tool.');
  // Fire is saved but locked: the monster as built shows the default eyes.
  assert.deepEqual(await tile('dots'), { title: 'Dots', pressed: 'true', locked: false });
  assert.deepEqual(await tile('fire'), { title: 'Fire. Locked: Convert or edit 5 files.', pressed: 'false', locked: true });
  assert.equal(await text('#locked-sets li:nth-child(3)'), 'Convert or edit 5 files (3 so far): Fire, Stars');
  assert.equal(await text('#locked-sets li:first-child'), 'Use a tool: Side-eye');

  // A locked tile cannot be picked; an open one is, and it turns "Random every time" off.
  await click('#parts .tile[data-part="fire"]');
  await click('#parts .tile[data-part="hearts"]');
  assert.deepEqual(await copy().then((s) => [s.quor.eyes, s.quor.random]), ['hearts', false]);
  assert.equal(await page.isChecked('#quor-random'), false);

  // "Randomise now" with only the starter set open picks every slot from the starter parts.
  await bridge.setAnswer('quor_stats', {});
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForFunction(() => window.__quorlaSettings.stats.converted === 0);
  const starter = { eyes: ['dots', 'googly', 'sparkly'], mouth: ['smile', 'grin'], top: ['none'], cheeks: ['blush', 'none'] };
  for (let i = 0; i < 12; i++) {
    await click('#randomise');
    const q = (await copy()).quor;
    for (const slot of Object.keys(starter)) assert.ok(starter[slot].includes(q[slot]), `${slot} ${q[slot]}`);
    assert.equal(q.random, false);
  }

  // The tester flag shows the tester set in the Top tab and thanks the tester.
  await bridge.setAnswer('quor_stats', { converted: 250, convert: 250, tools: 1, actions: 1, tester: true,
    kinds: { image: 1, video: 1, audio: 1, doc: 1 } });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForFunction(() => window.__quorlaSettings.stats.tester === true);
  assert.deepEqual(await tabs(), ['Eyes 20/20', 'Mouth 23/23', 'Top 24/24', 'Cheeks 9/9']);
  assert.equal(await text('#unlock-note'), '76 of 76 parts unlocked. Every part is unlocked. ' +
    'Thanks for testing Quorla. The Tester cap is yours to keep.');
  await click('#slot-tabs .tab[data-slot="top"]');
  assert.deepEqual(await tile('tester-cap'), { title: 'Tester cap', pressed: 'false', locked: false });
  assert.equal(await text('#locked-sets'), '');
  assert.equal((await bridge.calls('quor_stats')).length, 3);
});

test('the bubbles card: groups as received, chips that hide and show, Terminal as its own switch', async () => {
  const { page, bridge, copy, preview, text, visible, click } = await openSettings({ answers: {
    get_settings: { ...DEFAULTS, hidden: ['tools:image:Upscale', 'convert:image:PNG', 'convert:video:GIF'] } } });
  const tabs = () => page.evaluate(() => Array.from(document.querySelectorAll('#bubble-tabs .tab'),
    (t) => t.textContent.replace(/\s+/g, ' ').trim()));
  const chips = () => page.evaluate(() => Array.from(document.querySelectorAll('#bubble-groups .chip'),
    (c) => [c.textContent, c.getAttribute('aria-pressed')]));
  assert.equal(await visible('#bubbles-card'), true);
  assert.deepEqual(await tabs(), ['Convert 2 hidden', 'Tools 1 hidden', 'Actions']);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#bubble-groups h3'), (h) => h.textContent)),
    ['Images', 'PDF']);
  assert.deepEqual(await chips(), [['Remove BG', 'true'], ['Upscale', 'false'], ['Crop', 'true'], ['Pages', 'true'],
    ['Merge', 'true']]);
  assert.equal(await page.getAttribute('#bubble-groups .chip[data-key="tools:image:Upscale"]', 'title'),
    'Hidden. Click to show Upscale for images.');
  assert.equal(await page.getAttribute('#bubble-groups .chip[data-key="tools:image:Remove background"]', 'title'),
    'Shown. Click to hide Remove background for images.');

  await click('#bubble-groups .chip[data-key="tools:image:Upscale"]');
  await click('#bubble-groups .chip[data-key="tools:pdf:Merge"]');
  assert.deepEqual((await copy()).hidden, ['convert:image:PNG', 'convert:video:GIF', 'tools:pdf:Merge']);
  assert.equal((await preview()).section, 'tools');

  // The actions tab turns the preview too; Terminal's chip is show_terminal, off until turned on.
  await click('#bubble-tabs .tab[data-section="actions"]');
  assert.deepEqual([(await preview()).section, await chips()],
    ['actions', [['Open with', 'true'], ['Zip', 'true'], ['Terminal', 'false']]]);
  assert.equal(await page.getAttribute('#bubble-groups .chip[data-key="actions:all:Terminal"]', 'title'),
    'Hidden. Click to show Terminal.');
  await click('#bubble-groups .chip[data-key="actions:all:Terminal"]');
  assert.deepEqual([(await copy()).show_terminal, (await copy()).hidden.length], [true, 3]);
  assert.ok((await preview()).labels.includes('Terminal'));

  await click('#show-every');
  assert.deepEqual([(await copy()).hidden, await visible('#show-every')], [[], false]);
  assert.deepEqual(await tabs(), ['Convert', 'Tools', 'Actions']);
  // The last save (200 ms after the last click) holds the last choices.
  await eventually(async () => {
    const saved = (await bridge.calls('set_settings')).at(-1);
    assert.deepEqual(saved && [saved.args.settings.hidden, saved.args.settings.show_terminal], [[], true]);
  });
  assert.equal(await text('#version'), 'Quorla version 1.0.0');
  await shot(page, 'settings', { fullPage: true });
});

test('answers that fail or have the wrong shape leave the defaults; buttons reach the native side', async () => {
  const { page, bridge, copy, text, visible, click } = await openSettings({ colorScheme: 'dark', answers: {
    get_settings: { $reject: 'boom' }, quor_stats: 'many', app_version: { name: 'x' }, bubble_groups: { groups: [] } } });
  assert.deepEqual(await copy(), DEFAULTS);
  assert.equal(await page.evaluate(() => window.__quorlaSettings.stats.converted), 0);
  assert.deepEqual([await text('#version'), await visible('#bubbles-card')], ['Quorla', false]);
  await click('#donate');
  await click('#show-guide');
  assert.deepEqual((await bridge.calls()).map((c) => c.command).slice(-2), ['open_donate', 'guide_open']);
  await shot(page, 'settings-dark', { fullPage: true });

  const versions = await openSettings({ answers: { app_version: { version: '2.1.0' }, bubble_groups: { $reject: 'no' } } });
  assert.deepEqual([await versions.text('#version'), await versions.visible('#bubbles-card')],
    ['Quorla version 2.1.0', false]);
  // A build that checks for no updates says so beside its version.
  const keyless = await openSettings({ answers: { app_version: { version: '1.0.0', updates: false } } });
  await keyless.page.waitForFunction(() => document.getElementById('version').textContent !== 'Quorla', null,
    { timeout: 15000 });
  assert.equal(await keyless.text('#version'), 'Quorla version 1.0.0. This build checks for no updates.');

  // Without the bridge the page draws from its defaults and sends nothing.
  const alone = await rig.open('settings.html', { bridge: false, viewport: { width: 560, height: 760 } });
  await alone.page.click('#key-ctrl');
  await eventually(async () => assert.deepEqual(await alone.page.evaluate(() => [window.__quorlaSettings.get.keys.ctrl,
    document.querySelectorAll('#preview .ring .pg').length, document.getElementById('status').textContent]),
  [false, 7, 'Could not save: no page bridge']));
});
