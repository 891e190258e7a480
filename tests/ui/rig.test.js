// The page test rig itself: the static server and the stub bridge behave as the page tests rely on.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { pageRig, eventually } = require('./rig');
const { resolveFile } = require('./rig/server');
const { startMediaServer } = require('./rig/media');

const rig = pageRig();

test('the server serves ui/ and the fixtures, with content types, and nothing outside them', async () => {
  const get = (p) => fetch(rig.origin + p);
  const js = await get('/vesko-draw.js');
  assert.equal(js.status, 200);
  assert.match(js.headers.get('content-type'), /^text\/javascript/);
  assert.match(await js.text(), /VeskoDraw/);
  assert.match((await get('/__rig/drawing.html')).headers.get('content-type'), /^text\/html/);
  assert.equal((await get('/no-such-page.html')).status, 404);
  assert.equal((await fetch(rig.origin + '/vesko-draw.js', { method: 'POST' })).status, 405);
  // fetch normalises "..", so the escape attempts go through the resolver directly and as encoded requests.
  const mounts = { '/': '/srv/ui', '/__rig/': '/srv/fixtures' };
  for (const bad of ['/../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd', '/__rig/..%2f..%2fpackage.json', '/%00x', '/%E0%A4%A']) {
    const file = resolveFile(mounts, bad);
    assert.ok(file === null || file.startsWith('/srv/ui' + path.sep) || file.startsWith('/srv/fixtures' + path.sep), bad);
  }
  assert.equal((await get('/%2e%2e/package.json')).status, 404);
});

test('the stub bridge is there before the page runs, records calls and answers from the table', async () => {
  const { page, bridge } = await rig.open('__rig/bridge-probe.html', {
    label: 'settings',
    answers: {
      get_settings: { color: '#ff7a1a' },
      set_settings: { $reject: 'The colour is not valid.' },
      slow: { $value: 5, $delay: 50 },
      never: { $pending: true },
      'window.close': { $reject: 'command window.close not allowed for window settings' },
    },
  });
  assert.deepEqual(await page.evaluate(() => [window.probe.atLoad, window.probe.label]), ['object', 'settings']);

  const results = await page.evaluate(async () => {
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const race = (p) => Promise.race([p, new Promise((r) => setTimeout(() => r('still pending'), 100))]);
    return {
      got: await settle(quorla.invoke('get_settings')),
      refused: await settle(quorla.invoke('set_settings', { settings: { color: 'x' } })),
      slow: await settle(quorla.invoke('slow')),
      unknown: await settle(quorla.invoke('app_version')),
      never: await race(quorla.invoke('never')),
      close: await settle(quorla.window.close()),
      min: await settle(quorla.window.minimize()),
      emit: await settle(quorla.emit('guide:done', { step: 2 })),
      frozen: Object.isFrozen(quorla),
    };
  });
  assert.deepEqual(results, {
    got: { ok: { color: '#ff7a1a' } },
    refused: { err: 'The colour is not valid.' },
    slow: { ok: 5 },
    unknown: { ok: null },
    never: 'still pending',
    close: { err: 'command window.close not allowed for window settings' },
    min: { ok: null },
    emit: { ok: null },
    frozen: true,
  });
  const calls = await bridge.calls();
  assert.deepEqual(calls.map((c) => [c.command, c.args]), [['get_settings', {}],
    ['set_settings', { settings: { color: 'x' } }], ['slow', {}], ['app_version', {}], ['never', {}]]);
  assert.deepEqual((await bridge.ops()).map((o) => o.op), ['close', 'minimize']);
  assert.deepEqual((await bridge.emitted()).map((e) => [e.event, e.payload]), [['guide:done', { step: 2 }]]);

  // Answers can change during a test; a page's own copy of an answer never changes the table.
  await bridge.setAnswer('get_settings', { color: '#000000' });
  assert.deepEqual(await page.evaluate(async () => {
    const a = await quorla.invoke('get_settings');
    a.color = 'changed';
    return quorla.invoke('get_settings');
  }), { color: '#000000' });
});

test('events reach every listener in order until it stops listening; unknown commands can be refused', async () => {
  const { page, bridge } = await rig.open('__rig/bridge-probe.html', { unknown: 'reject', answers: { ui_ready: null } });
  assert.equal(await bridge.emit('probe:ping', { n: 1 }), 1);
  await page.evaluate(() => quorla.listen('probe:ping', (p) => window.probe.got.push({ second: p.n })));
  assert.equal(await bridge.emit('probe:ping', { n: 2 }), 2);
  await page.evaluate(() => window.probe.stop());
  assert.equal(await bridge.emit('probe:ping', { n: 3 }), 1);
  assert.equal(await bridge.emit('nobody:listens'), 0);
  assert.deepEqual(await page.evaluate(() => window.probe.got), [{ n: 1 }, { n: 2 }, { second: 2 }, { second: 3 }]);
  assert.equal(await page.evaluate(() => quorla.invoke('painted', { id: 4 }).catch((e) => e)),
    'command painted not allowed for window menu');
  const waited = await Promise.all([bridge.waitForCall('ui_ready'), page.evaluate(() => setTimeout(() => quorla.invoke('ui_ready'), 30))]);
  assert.equal(waited[0].length, 1);
});

test('a page opened without the bridge has no window.quorla; its errors are collected', async () => {
  const { page, errors } = await rig.open('__rig/bridge-probe.html', { bridge: false, allowErrors: true });
  assert.equal(await page.evaluate(() => window.probe.atLoad), 'undefined');
  await page.evaluate(() => setTimeout(() => { throw new Error('boom'); }));
  await eventually(async () => assert.deepEqual(errors, ['pageerror: boom']));
});

test('the media origin answers byte ranges as the file server does and serves only the pages\' origin', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorla-rig-range-'));
  const bytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => i % 251));
  fs.writeFileSync(path.join(dir, 'data.bin'), bytes);
  const media = await startMediaServer({ dir, allowOrigin: 'http://pages.test' });
  try {
    const cases = [
      // Range header, status, first byte, length, Content-Range
      [null, 200, 0, 1000, null],
      ['bytes=0-', 206, 0, 1000, 'bytes 0-999/1000'],
      ['bytes=10-19', 206, 10, 10, 'bytes 10-19/1000'],
      ['bytes=990-5000', 206, 990, 10, 'bytes 990-999/1000'],
      ['bytes=-5', 206, 995, 5, 'bytes 995-999/1000'],
      ['bytes=1000-', 416, null, 0, 'bytes */1000'],
      ['bytes=5-2', 416, null, 0, 'bytes */1000'],
      ['bytes=0-1,5-6', 416, null, 0, 'bytes */1000'],
      ['items=0-1', 416, null, 0, 'bytes */1000'],
    ];
    for (const [range, status, first, length, contentRange] of cases) {
      const res = await fetch(media.url('data.bin'), { headers: range ? { Range: range } : {} });
      const body = Buffer.from(await res.arrayBuffer());
      assert.equal(res.status, status, String(range));
      assert.equal(res.headers.get('content-range'), contentRange, String(range));
      assert.equal(body.length, length, String(range));
      if (first !== null) assert.ok(body.equals(bytes.subarray(first, first + length)), String(range));
      assert.equal(res.headers.get('access-control-allow-origin'), 'http://pages.test');
      assert.equal(res.headers.get('accept-ranges'), 'bytes');
    }
    assert.equal((await fetch(media.url('data.bin'), { headers: { Origin: 'http://elsewhere.test' } })).status, 403);
    assert.equal((await fetch(media.url('data.bin'), { headers: { Origin: 'http://pages.test' } })).status, 200);
    assert.equal((await fetch(media.url('missing.bin'))).status, 404);
    assert.equal((await fetch(`${media.origin}/%2e%2e/%2e%2e/etc/passwd`)).status, 404);
    assert.deepEqual(media.requests('data.bin').slice(0, 2).map((r) => [r.range, r.status]), [[null, 200], ['bytes=0-', 206]]);
  } finally {
    await media.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
