// The rig's second origin: test media made at test time with ffmpeg, served the way the program's loopback
// file server serves a tool window's files. It answers byte ranges (206, a bad range 416), names only the
// pages' origin in Access-Control-Allow-Origin and refuses a request from any other origin, so a media or
// picture element that is read back without crossOrigin = "anonymous", or a range fault, fails the test.
'use strict';

const http = require('node:http');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { CONTENT_TYPES, resolveFile } = require('./server');

const FFMPEG = process.env.QUORLA_FFMPEG || 'ffmpeg';

// What the media tests play: a 4 s, 30 fps H.264 clip with AAC sound and keyframes every second, a 2 s stereo
// WAV, and two frame pictures that differ (the frame query's answers).
const CLIP = { name: 'clip.mp4', duration: 4, fps: 30, width: 160, height: 120 };

function makeMedia(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const run = (args) => execFileSync(FFMPEG, ['-v', 'error', '-y', ...args], { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  run(['-f', 'lavfi', '-i', `testsrc2=s=${CLIP.width}x${CLIP.height}:r=${CLIP.fps}:d=${CLIP.duration}`,
    '-f', 'lavfi', '-i', `sine=f=440:r=48000:d=${CLIP.duration}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-x264-params', `keyint=${CLIP.fps}:min-keyint=${CLIP.fps}:scenecut=0`,
    '-c:a', 'aac', '-shortest', '-movflags', '+faststart', CLIP.name]);
  run(['-f', 'lavfi', '-i', 'sine=f=440:r=48000:d=2', '-f', 'lavfi', '-i', 'sine=f=660:r=48000:d=2',
    '-filter_complex', '[0][1]amerge=inputs=2', '-c:a', 'pcm_s16le', 'tones.wav']);
  run(['-f', 'lavfi', '-i', 'testsrc2=s=160x120:r=1:d=1', '-frames:v', '1', 'frame-a.png']);
  run(['-f', 'lavfi', '-i', 'color=c=0x3366cc:s=160x120:d=1', '-frames:v', '1', 'frame-b.png']);
  return dir;
}

// One byte range of a file of `size` bytes: {start, end} (inclusive), or null when it cannot be served.
function parseRange(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(String(header).trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  let start;
  let end;
  if (m[1] === '') {
    const n = Number(m[2]);
    if (n === 0) return null;
    start = Math.max(0, size - n);
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  }
  if (start >= size || end < start) return null;
  return { start, end };
}

function startMediaServer({ dir, allowOrigin }) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const entry = { method: req.method, path: url.pathname, search: url.search, range: req.headers.range || null,
      origin: req.headers.origin || null, status: 0 };
    requests.push(entry);
    const base = {
      'Access-Control-Allow-Origin': allowOrigin,
      'Access-Control-Allow-Methods': 'GET, HEAD',
      'Access-Control-Allow-Headers': 'Range',
      'Accept-Ranges': 'bytes',
      'Cache-Control': 'no-cache',
    };
    const answer = (status, headers = {}, body) => {
      entry.status = status;
      res.writeHead(status, { ...base, ...headers });
      res.end(req.method === 'HEAD' ? undefined : body);
    };
    if (req.method === 'OPTIONS') return answer(204);
    if (req.method !== 'GET' && req.method !== 'HEAD') return answer(405, { Allow: 'GET, HEAD' });
    if (entry.origin && entry.origin !== allowOrigin) return answer(403);
    const file = resolveFile({ '/': dir }, url.pathname);
    if (!file) return answer(403);
    let size;
    try {
      const st = fs.statSync(file);
      if (!st.isFile()) return answer(404);
      size = st.size;
    } catch {
      return answer(404);
    }
    const type = CONTENT_TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
    if (!entry.range) {
      return answer(200, { 'Content-Type': type, 'Content-Length': size }, fs.readFileSync(file));
    }
    const r = parseRange(entry.range, size);
    if (!r) return answer(416, { 'Content-Range': `bytes */${size}` });
    const fd = fs.openSync(file, 'r');
    const body = Buffer.alloc(r.end - r.start + 1);
    try {
      fs.readSync(fd, body, 0, body.length, r.start);
    } finally {
      fs.closeSync(fd);
    }
    return answer(206, { 'Content-Type': type, 'Content-Length': body.length,
      'Content-Range': `bytes ${r.start}-${r.end}/${size}` }, body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      server.unref();
      const origin = `http://127.0.0.1:${server.address().port}`;
      resolve({
        origin,
        dir,
        clip: CLIP,
        url: (name) => `${origin}/${name}`,
        requests: (filter) => requests.filter((r) => !filter || r.path === `/${filter}` || r.path === filter),
        forget: () => requests.splice(0),
        close: () => new Promise((done) => {
          server.close(() => done());
          server.closeAllConnections();
        }),
      });
    });
  });
}

// Media made once per test process, in a temporary folder that goes with the process's rig.
function mediaFolder() {
  return makeMedia(fs.mkdtempSync(path.join(os.tmpdir(), 'quorla-rig-media-')));
}

module.exports = { startMediaServer, makeMedia, mediaFolder, parseRange, CLIP };
