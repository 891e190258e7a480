// A tiny static file server for the page tests: ui/ at "/", the rig's own fixture pages at "/__rig/".
// Bound to 127.0.0.1 on a port the system picks; it never keeps the test process alive and closes itself
// after a stretch without requests.
'use strict';

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { REPO, UI_DIR, uiFile } = require('./paths');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.md': 'text/markdown; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.webp': 'image/webp',
  '.gif': 'image/gif',
  '.wav': 'audio/wav',
  '.mp3': 'audio/mpeg',
  '.mp4': 'video/mp4',
  '.webm': 'video/webm',
  '.pdf': 'application/pdf',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
};

const DEFAULT_MOUNTS = {
  '/__rig/': path.join(REPO, 'tests', 'ui', 'fixtures'),
  '/': UI_DIR,
};

// Maps a request path to a file inside one of the mounts, or null when it would leave its folder.
function resolveFile(mounts, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  const prefixes = Object.keys(mounts).sort((a, b) => b.length - a.length);
  for (const prefix of prefixes) {
    if (!decoded.startsWith(prefix)) continue;
    const base = path.resolve(mounts[prefix]);
    const file = path.resolve(base, '.' + path.posix.normalize('/' + decoded.slice(prefix.length)));
    if (file !== base && !file.startsWith(base + path.sep)) return null;
    // The pages' own folder answers bare names from the folders of ui/site-root.txt too.
    if (base === path.resolve(UI_DIR) && path.dirname(file) === base) return uiFile(path.basename(file));
    return file;
  }
  return null;
}

function startServer({ mounts = DEFAULT_MOUNTS, idleMs = 10 * 60 * 1000 } = {}) {
  let idleTimer = null;
  // Extra response headers for one path (a page policy, for example), set by a test for its page.
  const extraHeaders = new Map();
  const server = http.createServer((req, res) => {
    armIdle();
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    const urlPath = new URL(req.url, 'http://127.0.0.1').pathname;
    let file = resolveFile(mounts, urlPath);
    if (!file) {
      res.writeHead(403).end();
      return;
    }
    fs.stat(file, (err, st) => {
      if (!err && st.isDirectory()) file = path.join(file, 'index.html');
      fs.readFile(file, (readErr, body) => {
        if (readErr && urlPath === '/favicon.ico') {
          // Browsers ask for it on their own; a missing icon is not a page fault.
          res.writeHead(204).end();
          return;
        }
        if (readErr) {
          res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
          return;
        }
        res.writeHead(200, {
          'Content-Type': CONTENT_TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
          'Content-Length': body.length,
          'Cache-Control': 'no-store',
          ...(extraHeaders.get(urlPath) || {}),
        });
        res.end(req.method === 'HEAD' ? undefined : body);
      });
    });
  });

  function armIdle() {
    if (idleTimer) clearTimeout(idleTimer);
    idleTimer = setTimeout(() => close(), idleMs);
    idleTimer.unref();
  }

  function close() {
    if (idleTimer) clearTimeout(idleTimer);
    return new Promise((resolve) => {
      if (!server.listening) return resolve();
      server.close(() => resolve());
      server.closeAllConnections();
    });
  }

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      server.unref();
      armIdle();
      const { port } = server.address();
      const setHeaders = (urlPath, headers) => {
        if (headers) extraHeaders.set(urlPath, headers);
        else extraHeaders.delete(urlPath);
      };
      resolve({ origin: `http://127.0.0.1:${port}`, port, close, server, setHeaders });
    });
  });
}

module.exports = { startServer, resolveFile, CONTENT_TYPES };
