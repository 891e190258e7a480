// The media kit on real media made with ffmpeg and served from a second origin with byte ranges: exact frames,
// frame steps and their limits, late frame answers, pictures read back across origins, ranges that stop in a
// hidden window, and the timelines' trims, ranges, zoom and split points.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, eventually } = require('./rig');

const rig = pageRig({ media: true });

async function openMedia(options = {}) {
  const opened = await rig.open('__rig/kit.html', { label: 'tool-1', viewport: { width: 800, height: 600 },
    answers: { tool_init: { id: 1 } }, ...options });
  await opened.page.evaluate(({ media }) => QuorlaTool.init({}).then(() => {
    window.M = QuorlaMedia;
    window.media = media;
    window.stage = document.createElement('div');
    stage.style.cssText = 'width:320px;height:240px';
    QuorlaTool.body.append(stage);
    window.events = [];
    // A frame query answered from the media origin; `hold` keeps answers back until the test lets them go.
    window.asked = [];
    window.held = [];
    window.hold = false;
    window.frameQuery = (op, args) => {
      asked.push([op, args]);
      const answer = { url: `${media}/frame-${asked.length % 2 ? 'a' : 'b'}.png`, t: args.t };
      if (!hold) return Promise.resolve(answer);
      return new Promise((resolve) => held.push(() => resolve(answer)));
    };
    window.loaded = (player) => new Promise((resolve) => {
      if (player.media.readyState >= 1) resolve();
      else player.on('loaded', () => resolve());
    });
  }), { media: rig.media.origin });
  return opened;
}

test('exact frames: a frame\'s own start time, a quarter frame into the media, and the decoded picture on top', async () => {
  const { page } = await openMedia();
  const got = await page.evaluate(async (url) => {
    window.player = new M.Player({ container: stage, url, fps: 30, query: frameQuery, readout: document.createElement('div') });
    player.on('frame', (f) => events.push(f));
    await loaded(player);
    const seek = player.seek(1.25);
    const plain = player.readoutText();
    const t = player.seek(1.25, { exact: true });
    const mediaTime = player.media.currentTime;
    await new Promise((r) => player.on('frame', r));
    const shown = player.frameImg.classList.contains('pm-on');
    const step = player.stepFrame(1);
    return { seek, plain, t, mediaTime, asked: asked.slice(), shown, lastFrame: player.lastFrame, step,
      time: player.time, readout: player.readout.textContent, duration: player.duration, cross: player.media.crossOrigin };
  }, rig.media.url('clip.mp4'));
  assert.equal(got.seek, 1.25);
  assert.equal(got.plain, '0:01.25 / 0:04.00  frame 38');
  assert.equal(got.t, 37 / 30);
  assert.ok(Math.abs(got.mediaTime - (37 / 30 + 1 / 120)) < 1e-6, `media time ${got.mediaTime}`);
  assert.deepEqual(got.asked[0], ['frame', { index: 0, t: 37 / 30, max: 1280 }]);
  assert.equal(got.shown, true);
  assert.deepEqual(got.lastFrame, { t: 37 / 30, url: `${rig.media.origin}/frame-a.png`, frameT: 37 / 30 });
  assert.equal(got.step, 38 / 30);
  assert.equal(got.time, 38 / 30, 'the time pages send is exactly the stepped frame');
  assert.equal(got.readout, '0:01.27 / 0:04.00  frame 39');
  assert.deepEqual([got.duration, got.cross], [4, 'anonymous']);
});

test('frame steps stop at the first and last frame; audio steps a tenth of a second', async () => {
  const { page } = await openMedia();
  const got = await page.evaluate(async ({ clip, wav }) => {
    const player = new M.Player({ container: stage, url: clip, fps: 30, duration: 3.98, query: frameQuery });
    await loaded(player);
    player.seek(115 / 30, { exact: true });
    const last = player.stepFrame(10);
    const lastMedia = player.media.currentTime;
    const first = (player.seek(0.05, { exact: true }), player.stepFrame(-5));
    const sound = new M.Player({ container: document.body, kind: 'audio', url: wav, query: frameQuery, keys: false });
    await loaded(sound);
    sound.seek(1);
    const back = sound.stepFrame(-1);
    return { index: player.lastFrameIndex, last, lastMedia, first, back, frameImg: sound.frameImg };
  }, { clip: rig.media.url('clip.mp4'), wav: rig.media.url('tones.wav') });
  assert.deepEqual(got, { index: 119, last: 119 / 30, lastMedia: got.lastMedia, first: 0, back: 0.9, frameImg: null });
  assert.ok(got.lastMedia <= 3.979 + 1e-9 && got.lastMedia > 119 / 30, `media time ${got.lastMedia}`);
});

test('a frame answer that arrives after the user moved on is dropped', async () => {
  const { page } = await openMedia();
  const got = await page.evaluate(async (url) => {
    const player = new M.Player({ container: stage, url, fps: 30, query: frameQuery });
    await loaded(player);
    hold = true;
    player.stepFrame(1);
    player.stepFrame(1);
    held[1]();
    await new Promise((r) => player.on('frame', r));
    held[0]();
    await new Promise((r) => setTimeout(r, 300));
    const afterLate = [player.lastFrame.t, player.frameImg.getAttribute('src')];
    // A plain seek also drops the picture on its way.
    player.stepFrame(1);
    player.seek(2);
    held[2]();
    await new Promise((r) => setTimeout(r, 300));
    return { afterLate, shown: player.frameImg.classList.contains('pm-on'), time: player.time };
  }, rig.media.url('clip.mp4'));
  assert.deepEqual(got.afterLate, [2 / 30, `${rig.media.origin}/frame-b.png`], 'the second step\'s picture stays');
  assert.deepEqual([got.shown, got.time], [false, 2]);
});

test('media and frame pictures from the file server origin can be read back; media loads by byte ranges', async () => {
  const { page } = await openMedia();
  rig.media.forget();
  const got = await page.evaluate(async (url) => {
    const player = new M.Player({ container: stage, url, fps: 30, query: frameQuery });
    await loaded(player);
    player.seek(2, { exact: true });
    // The frame picture, or what stopped it (bounded: a lost answer fails here rather than at the test's time).
    const framed = await new Promise((r) => {
      const stop = setTimeout(() => r('no frame within 15 s'), 15000);
      player.on('frame', () => { clearTimeout(stop); r('frame'); });
      player.on('error', (err) => { clearTimeout(stop); r(`frame error: ${err.message}`); });
    });
    if (framed !== 'frame') return { video: framed, frame: framed };
    const read = (source) => {
      const c = document.createElement('canvas');
      c.width = 16;
      c.height = 16;
      const g = c.getContext('2d');
      g.drawImage(source, 0, 0, 16, 16);
      try {
        return Array.from(g.getImageData(0, 0, 16, 16).data).some((v) => v > 0) ? 'read' : 'blank';
      } catch (err) {
        return err.name;
      }
    };
    // The seek may still be running when the frame picture has come (the video back at HAVE_METADATA, and
    // "loadeddata" long past), and a loaded video may show its frame a moment later on a busy machine: read it
    // again until it shows (or the read is refused), up to 15 s. A video without its data draws blank.
    const readVideo = async () => {
      const until = performance.now() + 15000;
      let got = read(player.media);
      while (got === 'blank' && performance.now() < until) {
        await new Promise((r) => setTimeout(r, 50));
        got = read(player.media);
      }
      return got;
    };
    return { video: await readVideo(), frame: read(player.frameImg) };
  }, rig.media.url('clip.mp4'));
  assert.deepEqual(got, { video: 'read', frame: 'read' });
  const clip = rig.media.requests('clip.mp4');
  assert.ok(clip.some((r) => r.status === 206 && r.range), `ranges asked: ${JSON.stringify(clip.map((r) => [r.range, r.status]))}`);
  assert.ok(clip.every((r) => r.origin === rig.origin), 'every media request came as the page\'s origin');
});

test('a played range stops at its end in a window that gets no animation frames', async () => {
  const { page } = await openMedia({
    reducedMotion: 'no-preference',
    init: () => {
      window.requestAnimationFrame = () => 0;
      Object.defineProperty(document, 'hidden', { get: () => true });
      Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' });
    },
  });
  const got = await page.evaluate(async (url) => {
    const player = new M.Player({ container: stage, url, fps: 30, query: frameQuery });
    await loaded(player);
    const paused = new Promise((r) => player.on('pause', r));
    player.playRange(0.5, 1);
    await paused;
    return { time: player.media.currentTime, paused: player.paused };
  }, rig.media.url('clip.mp4'));
  assert.deepEqual(got, { time: 1, paused: true });
});

test('player keys leave typing and buttons alone', async () => {
  const { page } = await openMedia();
  await page.evaluate(async (url) => {
    window.player = new M.Player({ container: stage, url, fps: 30, query: frameQuery });
    await loaded(player);
    window.toggles = 0;
    player.toggle = () => { toggles += 1; };
    const field = document.createElement('input');
    field.id = 'words';
    const button = document.createElement('button');
    button.id = 'press';
    window.pressed = 0;
    button.onclick = () => { pressed += 1; };
    QuorlaTool.body.append(field, button);
  }, rig.media.url('clip.mp4'));
  await page.focus('#words');
  await page.keyboard.press('Space');
  await page.keyboard.press('.');
  await page.focus('#press');
  await page.keyboard.press('Space');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Space');
  await page.keyboard.press('Shift+ArrowRight');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('words').value, pressed, toggles, player.time]),
    [' .', 1, 1, 10 / 30]);
});

test('timelines: trims keep the minimum length, lanes merge and draw, zoom and split points have limits', async () => {
  const { page } = await openMedia();
  const got = await page.evaluate(() => {
    const box = document.createElement('div');
    box.style.width = '600px';
    QuorlaTool.body.append(box);
    const trims = [];
    const strip = new M.Filmstrip(box, { duration: 5, fps: 30, splits: [], onTrim: (a, b, info) => trims.push([a, b, info]) });
    strip.setTrim(5, 5);
    const atEnd = strip.getTrim();
    strip.setTrim(3, 3);
    const atThree = strip.getTrim();
    const splits = [strip.addSplit(0.01), strip.addSplit(4.99)];
    strip.setSplits([2, 2.01, 0.01, 7, NaN]);
    const kept = strip.getSplits();
    splits.push(strip.addSplit(2.01), strip.addSplit(3), strip.addSplit(1), strip.addSplit(1 + 1 / 30));
    const levels = Array.from({ length: 2000 }, (_, i) => (i < 1000 ? 1 : 0));
    const wave = new M.Waveform(box, { peaks: { duration: 10, channels: [levels] }, ranges: [], height: 80 });
    wave.setView(0, 0.001);
    const shortest = wave.getView();
    wave.setRanges([{ start: 1, end: 2 }, { start: 1.5, end: 3 }, { start: 6, end: 6 }, { start: 8, end: 7 }]);
    const ranges = wave.getRanges();
    const short = new M.Waveform(box, { peaks: { duration: 1, channels: [levels] } });
    short.zoom(0.0001);
    wave.setView(0, 10);
    const px = (x, y) => wave.canvas.getContext('2d').getImageData(x, y, 1, 1).data[3];
    return { atEnd, atThree, splits, kept, after: strip.getSplits(), shortest, ranges, shortView: short.getView(),
      painted: [px(10, 40), px(590, 2)], trims: trims.length };
  });
  assert.deepEqual(got.atEnd, { start: 5 - 1 / 30, end: 5 });
  assert.deepEqual(got.atThree, { start: 3, end: 3 + 1 / 30 });
  assert.deepEqual(got.splits, [-1, -1, -1, 1, 0, 1], 'below a frame, beyond the end, onto 2; one frame away is fine');
  assert.deepEqual(got.kept, [2]);
  assert.deepEqual(got.after, [1, 1 + 1 / 30, 2, 3]);
  assert.ok(Math.abs(got.shortest.end - got.shortest.start - 0.08) < 1e-9, JSON.stringify(got.shortest));
  assert.deepEqual(got.ranges, [{ start: 1, end: 3 }]);
  assert.ok(Math.abs(got.shortView.end - got.shortView.start - 0.02) < 1e-9);
  assert.ok(got.painted[0] > 0 && got.painted[1] === 0, `painted ${got.painted}`);
  assert.equal(got.trims, 2);
});

test('trim handles and lane ranges by pointer: the start stops a frame before the end; a click draws nothing', async () => {
  const { page } = await openMedia();
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.style.width = '624px';
    QuorlaTool.body.append(box);
    window.trims = [];
    window.wave = new M.Waveform(box, { duration: 6, fps: 30, ranges: [{ start: 4, end: 4.1 }, { start: 4.12, end: 5 }],
      onTrim: (a, b, info) => trims.push([a, b, info.final, info.handle]) });
  });
  const body = await page.locator('.pm-waveform .pm-body').boundingBox();
  const xAt = (t) => body.x + (t / 6) * body.width;
  const [start] = await page.locator('.pm-start').all();
  const handle = await start.boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(xAt(7), handle.y, { steps: 5 });
  await page.mouse.up();
  const trim = await page.evaluate(() => [wave.getTrim(), trims[trims.length - 1]]);
  assert.deepEqual(trim[0], { start: 6 - 1 / 30, end: 6 });
  assert.deepEqual(trim[1], [6 - 1 / 30, 6, true, 'start']);

  const lane = await page.locator('.pm-lane').boundingBox();
  const ly = lane.y + lane.height / 2;
  await page.mouse.click(xAt(1), ly);
  await eventually(async () => assert.equal(await page.evaluate(() => wave.getRanges().length), 2, 'a click without moving adds nothing'));
  await page.mouse.move(xAt(1), ly);
  await page.mouse.down();
  await page.mouse.move(xAt(2), ly, { steps: 4 });
  await page.mouse.up();
  // A gap narrower than the minimum (4.1 to 4.12) takes no new range however the pointer moves.
  await page.mouse.move(xAt(4.11), ly);
  await page.mouse.down();
  await page.mouse.move(xAt(4.11) + 1, ly);
  await page.mouse.up();
  const ranges = await page.evaluate(() => wave.getRanges());
  assert.equal(ranges.length, 3, JSON.stringify(ranges));
  assert.ok(Math.abs(ranges[0].start - 1) < 0.02 && Math.abs(ranges[0].end - 2) < 0.02, JSON.stringify(ranges));
  assert.deepEqual(ranges.slice(1), [{ start: 4, end: 4.1 }, { start: 4.12, end: 5 }]);
});
