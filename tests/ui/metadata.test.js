// The Metadata page: remove versus set for cleared fields, remove-all, search counts, "Nothing has changed yet.",
// a failed read, and the native Metadata tool writing the page's changes into a copy that exiftool reads.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { pageRig, eventually } = require('./rig');
const { openTool, primary, status, errorCard, applyParams, runTool, makeMedia, hasDriver, DRIVER } = require('./rig/tool-page');

const rig = pageRig({ media: true });

const field = (key, value, editable = true, removable = true) => ({ key, label: key.replace(/^\w/, (c) => c.toUpperCase()), value, editable, removable });
const ANSWER = { groups: [
  { name: 'File', fields: [field('format', 'MP3', false, false), { label: 'no key' }] },
  { name: 'Tags', fields: [field('title', 'Song'), field('artist', 'Band'), field('album', 'Best', true, false),
    field('genre', 'Pop song'), field('comment', 'loud song')] },
  { name: 'Empty', fields: [] },
] };

async function openMeta(answers = { metadata: ANSWER }) {
  const opened = await openTool(rig, 'metadata', { kind: 'audio', inputs: ['song.mp3'], viewport: { width: 620, height: 620 },
    answers });
  return opened;
}

const typeInto = (page, label, text) => page.fill(`.md-input[aria-label="${label}"]`, text);

test('cleared fields: removable ones go to remove, the others are set empty; remove-all sends only that', async () => {
  const { page, bridge } = await openMeta();
  await page.waitForFunction(() => __metadata.state === 'ready' && !QuorlaTool.waiting);
  assert.deepEqual(await page.locator('.pc-sec-title').allTextContents(), ['File', 'Tags']);
  assert.deepEqual(await primary(page), { label: 'Save copy with changes', disabled: true });
  assert.equal(await applyParams(page, bridge), null);
  assert.equal(await status(page), 'Nothing has changed yet.');

  await typeInto(page, 'Title', '');
  await typeInto(page, 'Album', '  ');
  await typeInto(page, 'Artist', 'The Band');
  await page.click('button[aria-label="Remove Genre"]');
  assert.equal(await page.getAttribute('button[aria-label="Keep Genre"]', 'title'), 'Keep Genre');
  assert.equal(await page.getAttribute('button[aria-label="Format cannot be removed"]', 'title'), 'This field cannot be removed');
  assert.deepEqual(await applyParams(page, bridge), { remove_all: false, remove: ['title', 'genre'], set: { artist: 'The Band', album: '  ' } });
  await bridge.emit('tool:done', { ok: false, message: 'These settings could not be read.' });

  await page.click('button:has-text("Remove all")');
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save copy without metadata', disabled: false }));
  assert.equal(await page.evaluate(() => document.querySelector('.md-all p').textContent),
    'Every field with a remove button will be taken out. Grey fields describe the file itself and stay.');
  assert.deepEqual(await applyParams(page, bridge), { remove_all: true, remove: [], set: {} });
  await bridge.emit('tool:done', { ok: false, message: 'No.' });
  await page.click('button:has-text("Undo")');
  await eventually(async () => assert.equal(await page.evaluate(() => document.querySelector('.md-all p').textContent),
      'Remove all also clears every tag and the cover picture.'));
  await page.click('.vk-reset');
  await eventually(async () => assert.deepEqual(await primary(page), { label: 'Save copy with changes', disabled: true }));
});

// Every label, value and field shows its whole text: nothing runs past the width of its box, no field hides
// lines (a field clips what it cannot show), a long value wraps and a value of several lines keeps them, also
// after typing a longer one.
test('labels, values and fields show their whole text', async () => {
  const lyrics = 'First line of the song\nSecond line, a little longer than the first\nThird';
  const long = 'Recorded live at the harbour hall on a rainy evening, with the whole choir, two guitars, a cello and ' +
    'a drum kit borrowed from the school next door; mixed the week after.';
  const { page } = await openMeta({ metadata: { groups: [
    { name: 'File', fields: [field('format', 'MP3', false, false),
      { key: 'source', label: 'Where the original recording was downloaded from', value: 'https://example.org/' + 'x'.repeat(150),
        editable: false, removable: false }] },
    { name: 'Tags', fields: [field('title', 'Freight at Dawn'), field('album', 'Corpus Sonorum'),
      field('artist', 'The Harbour Hall Choir and Friends'), field('comment', long), field('lyrics', lyrics)] },
  ] } });
  await page.waitForFunction(() => __metadata.state === 'ready' && !QuorlaTool.waiting);
  const cut = () => page.evaluate(() => [...document.querySelectorAll('.md-label, .md-value, .md-input')]
    .filter((el) => el.scrollWidth > el.clientWidth || (el.tagName === 'TEXTAREA' && el.scrollHeight > el.clientHeight))
    .map((el) => `${el.className} "${el.value || el.textContent}": ${el.scrollWidth}x${el.scrollHeight} in ${el.clientWidth}x${el.clientHeight}`));
  assert.deepEqual(await cut(), []);
  assert.equal(await page.inputValue('.md-input[aria-label="Lyrics"]'), lyrics);
  const wide = await page.evaluate(() => document.querySelector('.md-input[aria-label="Title"]').clientWidth);
  assert.ok(wide > 300, `the title field takes its column (${wide} px)`);

  await typeInto(page, 'Title', `${long} ${long}`);
  await eventually(async () => assert.deepEqual(await cut(), []));
  await page.press('.md-input[aria-label="Title"]', 'Enter');
  assert.equal(await page.inputValue('.md-input[aria-label="Title"]'), `${long} ${long}`, 'Enter adds no line');
});

test('a search matching 3 of a group\'s 5 fields shows "3 of 5" and hides the rest', async () => {
  const { page } = await openMeta();
  await page.waitForFunction(() => __metadata.state === 'ready' && !QuorlaTool.waiting);
  await page.fill('input[type="search"]', 'ong');
  const got = await page.evaluate(() => ({
    counts: [...document.querySelectorAll('.pc-section')].map((s) => [s.hidden, s.querySelector('.pc-count').textContent]),
    shown: [...document.querySelectorAll('.md-row')].filter((r) => !r.hidden).map((r) => r.querySelector('.md-label').textContent),
  }));
  assert.deepEqual(got, { counts: [[true, '0 of 1'], [false, '3 of 5']], shown: ['Title', 'Genre', 'Comment'] });
  await page.fill('input[type="search"]', 'zzz');
  await eventually(async () => assert.equal(await page.textContent('.md-groups > p.vk-sub'), 'No fields match "zzz".'));
  await page.press('input[type="search"]', 'Escape');
  await eventually(async () => assert.equal(await page.locator('.md-row:visible').count(), 6));
});

test('a failed read shows the error card; no fields shows "No metadata found"', async () => {
  const bad = await openMeta({ metadata: { $reject: 'exiftool died' } });
  await bad.page.waitForSelector('.vk-errcard');
  assert.deepEqual(await errorCard(bad.page), { headline: 'This audio file\'s details could not be read.', detail: 'exiftool died' });
  const empty = await openMeta({ metadata: { groups: [] } });
  await empty.page.waitForFunction(() => __metadata.state === 'ready' && !QuorlaTool.waiting);
  assert.equal(await empty.page.textContent('.md-none'), 'No metadata foundThis file has no fields Quorla can show or change.');
});

test('the native Metadata tool writes the page\'s changes, exiftool reads them back', async (t) => {
  if (!hasDriver) return t.skip('quorla-convert is not built');
  const file = makeMedia(rig, 'song.mp3', ['-f', 'lavfi', '-i', 'sine=f=440:d=1', '-metadata', 'title=Song', '-metadata',
    'artist=Band', '-c:a', 'libmp3lame']);
  const answer = JSON.parse(execFileSync(DRIVER, ['--query', 'metadata', file], { encoding: 'utf8', cwd: rig.media.dir })).answer;
  const { page, bridge } = await openMeta({ metadata: answer });
  await page.waitForFunction(() => __metadata.state === 'ready' && !QuorlaTool.waiting);
  await typeInto(page, 'Title', 'New title');
  await page.click('button[aria-label="Remove Artist"]');
  const params = await applyParams(page, bridge);
  assert.deepEqual(params, { remove_all: false, remove: ['TrackArtist'], set: { TrackTitle: 'New title' } });

  const run = runTool('Metadata', [file], params);
  try {
    assert.equal(run.result.ok, true, JSON.stringify(run.result));
    const tags = JSON.parse(execFileSync('exiftool', ['-j', '-Title', '-Artist', run.out], { encoding: 'utf8' }))[0];
    assert.equal(tags.Title, 'New title');
    assert.equal(tags.Artist, undefined);
  } finally {
    run.clean();
  }
});
