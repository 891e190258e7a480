// Tool pages under the stub bridge, and the native driver that saves with the params a page sent.
//   const { openTool, ready, primary, status, driver } = require('./rig/tool-page');
//   const { page, bridge } = await openTool(rig, 'audio-trim', { kind: 'audio', inputs: ['tones.wav'], answers });
// Inputs named as text are files of the rig's media origin; the "tool_init" answer gives each its loopback url.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { REPO } = require('./paths');

function toolInit(rig, kind, inputs) {
  return {
    id: 1,
    kind,
    label: 'Tool',
    settings: { color: '#ff7a45', style: 'glossy' },
    inputs: inputs.map((f, index) => {
      const one = typeof f === 'string' ? { name: f } : f;
      const file = rig.media && fs.existsSync(path.join(rig.media.dir, one.name)) ? path.join(rig.media.dir, one.name) : null;
      return { index, name: one.name, url: one.url || rig.media.url(one.name),
        bytes: one.bytes !== undefined ? one.bytes : file ? fs.statSync(file).size : 0 };
    }),
  };
}

// answers: "probe", "proxy", ... answer the queries of that op; other keys are whole commands.
async function openTool(rig, name, { kind = 'audio', inputs = [], answers = {}, viewport, ...options } = {}) {
  const all = { tool_init: toolInit(rig, kind, inputs), tool_apply: { started: true } };
  for (const [key, value] of Object.entries(answers)) {
    all[key.startsWith('tool_') || key.startsWith('window.') || key.startsWith('emit:') ? key : `tool_query:${key}`] = value;
  }
  return rig.open(`tools/${name}.html`, { label: 'tool-1', viewport: viewport || { width: 760, height: 560 },
    answers: all, ...options });
}

// Waits until the page's inspection hook reports the state (default "ready") and the shell no longer holds the
// primary button back (the page loading, a video's preview still being made).
const ready = (page, hook = '__page', state = 'ready') =>
  page.waitForFunction(([k, s]) => window[k] && window[k].state === s && !QuorlaTool.waiting, [hook, state],
    { timeout: 15000 });

const primary = (page) => page.evaluate(() => {
  const b = document.querySelector('.vk-primary');
  return { label: b.textContent, disabled: b.disabled };
});

const status = (page) => page.evaluate(() => document.querySelector('.vk-status-text').textContent);

const errorCard = (page) => page.evaluate(() => {
  const card = document.querySelector('.vk-errcard');
  if (!card) return null;
  const detail = card.querySelector('.vk-errdetail');
  return { headline: card.querySelector('h2').textContent, detail: detail ? detail.textContent : '' };
});

// Presses the primary button's action without moving focus and resolves the params sent (or null).
async function applyParams(page, bridge) {
  const before = (await bridge.calls('tool_apply')).length;
  await page.evaluate(() => QuorlaTool.apply());
  const calls = await bridge.calls('tool_apply');
  return calls.length > before ? calls[calls.length - 1].args.params : null;
}

// ---- the native driver --------------------------------------------------------------------------------------

const BUILD = process.env.QUORLA_BUILD_DIR || path.join(REPO, 'build');
const DRIVER = path.join(BUILD, 'bin', 'quorla-convert');
const hasDriver = fs.existsSync(DRIVER);

// Runs one tool drop with the params through the real job system; resolves {result, out, dir}.
function runTool(label, files, params) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorla-page-run-'));
  const paramsFile = path.join(dir, 'params.json');
  fs.writeFileSync(paramsFile, JSON.stringify(params));
  const outDir = path.join(dir, 'out');
  fs.mkdirSync(outDir);
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_STATE_HOME: path.join(home, '.state'), XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_HOME: path.join(home, '.local') };
  let text;
  try {
    text = execFileSync(DRIVER, ['--section', 'tools', '--params', paramsFile, '--save-to', outDir, label, ...files],
      { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 240000 });
  } catch (err) {
    text = String(err.stdout || '');
  }
  const line = text.split('\n').find((l) => l.startsWith('{')) || 'null';
  const result = JSON.parse(line);
  return { result, out: result && result.out, dir, clean: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

function ffprobe(file) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_format', '-show_streams', file],
    { encoding: 'utf8' }));
}

// The run saved a file with these streams (['video', width, height] or ['audio', channels], in file order) and
// about this length; the run's folder goes either way.
function expectMedia(run, { streams, duration, within = 0.1 }) {
  const assert = require('node:assert/strict');
  try {
    assert.equal(run.result && run.result.ok, true, JSON.stringify(run.result));
    const info = ffprobe(run.out);
    assert.deepEqual(info.streams.map((s) => (s.codec_type === 'video' ? ['video', s.width, s.height]
      : [s.codec_type, s.channels])), streams);
    assert.ok(Math.abs(Number(info.format.duration) - duration) < within, `duration ${info.format.duration}, not ${duration}`);
  } finally {
    run.clean();
  }
}

// Makes a file in the rig's media folder with ffmpeg (arguments before the output name).
function makeMedia(rig, name, args) {
  const file = path.join(rig.media.dir, name);
  if (!fs.existsSync(file)) execFileSync('ffmpeg', ['-v', 'error', '-y', ...args, file], { stdio: ['ignore', 'ignore', 'pipe'] });
  return file;
}

module.exports = { openTool, toolInit, ready, primary, status, errorCard, applyParams, runTool, ffprobe, expectMedia, makeMedia,
  hasDriver, DRIVER };
