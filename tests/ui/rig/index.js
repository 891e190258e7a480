// The page test rig. In a test file:
//   const { pageRig } = require('./rig');
//   const rig = pageRig();                                   // one server and one browser for the file
//   test('...', async () => {
//     const { page, bridge } = await rig.open('menu.html', { answers: { get_settings: {...} } });
//     await bridge.emit('menu:show', {...});
//     assert.deepEqual(await bridge.calls('painted'), [...]);
//   });
// Pages opened by a test are closed after it; uncaught page errors and console errors fail that test.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { before, after, afterEach } = require('node:test');
const { startServer } = require('./server');
const { launchBrowser } = require('./browser');
const { installStubBridge } = require('./bridge');
const { loadScripts } = require('./scripts');
const { eventually, fillAndSettle, afterTimers, recordFocus } = require('./poll');
const { startMediaServer, mediaFolder } = require('./media');
const { SHOT_DIR, UI_DIR, REPO } = require('./paths');

// The test's handle on one page's stub bridge.
function bridgeHandle(page) {
  const rig = (fn, arg) => page.evaluate(fn, arg);
  return {
    // Sends an event to the page's listeners; resolves with how many listened.
    emit: (event, payload = null) => rig(([e, p]) => window.__rig.deliver(e, p), [event, payload]),
    // The recorded invoke calls, optionally only those of one command: [{command, args, at}].
    calls: (command) => rig((c) => window.__rig.calls.filter((x) => !c || x.command === c), command || null),
    // Events the page emitted to the native side: [{event, payload, at}].
    emitted: () => rig(() => window.__rig.emitted.slice()),
    // Window operations the page asked for: [{op, at}].
    ops: () => rig(() => window.__rig.ops.slice()),
    // Subscriptions the page made: [{event, seq}]; `seq` counts calls and subscriptions together.
    listens: () => rig(() => window.__rig.listens.slice()),
    // Changes a command's answer for later calls (same forms as the answers table).
    setAnswer: (command, answer) => rig(([c, a]) => { window.__rig.answers[c] = a; }, [command, answer]),
    listenerCount: (event) => rig((e) => window.__rig.listenerCount(e), event),
    // Waits until the page has invoked a command `count` times; resolves with those calls.
    waitForCall: async (command, { count = 1, timeout = 15000 } = {}) => {
      await page.waitForFunction(([c, n]) => window.__rig.calls.filter((x) => x.command === c).length >= n,
        [command, count], { timeout });
      return rig((c) => window.__rig.calls.filter((x) => x.command === c), command);
    },
  };
}

// Options: media (true: a second origin serving test media made with ffmpeg, see rig/media.js).
function pageRig(rigOptions = {}) {
  const state = { server: null, browser: null, media: null, mediaDir: null, contexts: [], problems: [],
    headerPaths: [] };

  before(async () => {
    state.server = await startServer();
    state.browser = await launchBrowser();
    if (rigOptions.media) {
      state.mediaDir = mediaFolder();
      state.media = await startMediaServer({ dir: state.mediaDir, allowOrigin: state.server.origin });
    }
  });

  afterEach(async () => {
    const contexts = state.contexts.splice(0);
    state.headerPaths.splice(0).forEach((p) => state.server.setHeaders(p, null));
    await Promise.all(contexts.map((c) => c.close().catch(() => {})));
    const problems = state.problems.splice(0);
    if (problems.length) throw new Error('the page reported errors:\n' + problems.join('\n'));
  });

  after(async () => {
    if (state.browser) await state.browser.close();
    if (state.server) await state.server.close();
    if (state.media) await state.media.close();
    if (state.mediaDir) fs.rmSync(state.mediaDir, { recursive: true, force: true });
  });

  return {
    get origin() {
      return state.server.origin;
    },

    // The media origin (pageRig({media: true})): {origin, url(name), requests(name), forget(), clip, dir}.
    get media() {
      return state.media;
    },

    // Opens a page of ui/ (or a fixture under "/__rig/") in a fresh browser context.
    // Options: label ("menu"), answers ({}), unknown ("null" | "reject"), bridge (false: no window.quorla),
    // reducedMotion ("reduce" | "no-preference"; default "reduce"), viewport ({width, height}),
    // colorScheme, allowErrors (true: page errors do not fail the test), query (text after "?"),
    // clock (true: the page's timers run on playwright's fake clock, paused once the page has loaded; drive
    // it with page.clock.runFor),
    // init (a function run in the page before its scripts, after the stub bridge), initArg,
    // headers (extra response headers on the rig's documents, e.g. a Content-Security-Policy).
    async open(pagePath, options = {}) {
      const context = await state.browser.newContext({
        viewport: options.viewport || { width: 480, height: 480 },
        deviceScaleFactor: options.deviceScaleFactor || 1,
        reducedMotion: options.reducedMotion || 'reduce',
        colorScheme: options.colorScheme || 'light',
      });
      state.contexts.push(context);
      if (options.bridge !== false) {
        await context.addInitScript(installStubBridge, {
          label: options.label || 'menu',
          answers: options.answers || {},
          unknown: options.unknown || 'null',
        });
      }
      await context.addInitScript(recordFocus);
      if (options.init) await context.addInitScript(options.init, options.initArg);
      if (options.clock) await context.clock.install();
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (err) => errors.push(`pageerror: ${err.message}`));
      page.on('console', (msg) => {
        if (msg.type() === 'error') errors.push(`console.error: ${msg.text()}`);
      });
      if (!options.allowErrors) {
        page.on('pageerror', (err) => state.problems.push(`${pagePath}: ${err.message}`));
        page.on('console', (msg) => {
          if (msg.type() === 'error') state.problems.push(`${pagePath}: console.error: ${msg.text()}`);
        });
      }
      const urlPath = `/${pagePath.replace(/^\//, '')}`;
      const url = `${state.server.origin}${urlPath}${options.query ? '?' + options.query : ''}`;
      // Extra headers go out with this page only (not through request interception, which breaks media ranges).
      state.server.setHeaders(urlPath, options.headers || null);
      if (options.headers) state.headerPaths.push(urlPath);
      const response = await page.goto(url);
      if (!response || !response.ok()) throw new Error(`could not load ${url}: ${response && response.status()}`);
      // The fake clock stands still from here on: only page.clock.runFor moves the page's timers.
      if (options.clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      return { page, bridge: bridgeHandle(page), errors, context };
    },
  };
}

// Saves a screenshot of a page or element into the shots folder (never the repository); returns its path.
async function shot(target, name, options = {}) {
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  const file = path.join(SHOT_DIR, `${name}.png`);
  await target.screenshot({ path: file, ...options });
  return file;
}

module.exports = { pageRig, shot, loadScripts, eventually, fillAndSettle, afterTimers, startServer, launchBrowser, installStubBridge, SHOT_DIR, UI_DIR, REPO };
