'use strict';
// Quorla's typesetting helper: one long-lived process per program, started lazily by the first
// compile. It reads framed requests on standard input and answers each on standard output:
//
//   request:  u32 LE header length, the header as JSON {"main": template text, "files": [[path, size], ...],
//             "fonts": "all" (optional)}, then the bytes of every file, in the header's order
//   answer:   one byte "P" (PDF bytes follow) or "E" (error text follows), u32 LE length, the bytes;
//             a request with "query" (a selector) gets, before its "P", a "Q" frame of the same form
//             holding the JSON of the selected elements' "value" fields
//
// The program's first frame may instead be the set-up {"setup": {"core": fontconfig file or null,
// "warm": "core" or "all"}, "files": []}, which has no answer.
//
// Nothing is read from disk but fonts: the template is the main file's content and every other
// file is mapped into a workspace folder that does not exist. After each compile the memoisation
// caches are evicted and the mapped files reset, so nothing of one document survives into the next.
//
// Fonts: the set-up hands over a fontconfig file naming one folder of links to the fonts the
// program's documents' lists can name (the core set). The engine takes its fonts from the fontconfig
// file in FONTCONFIG_FILE, so the core compiler is made with that variable set to the file, and the
// compiler of all installed fonts without it. Each set is scanned once, the first time it is needed
// (the set-up's "warm" set right away, while the program reads its first document); requests name
// "all" when the core set would not draw them exactly. Without a set-up every request gets all fonts.
const { NodeCompiler } = require('@myriaddreamin/typst-ts-node-compiler');

const WORKSPACE = '/quorla-typst-memory';
const MAX_HEADER = 64 << 20;

let coreFonts = null;
let setUp = false;

const compilers = { core: null, all: null };
function engine(set) {
  if (set !== 'all' && coreFonts === null) set = 'all';
  if (!compilers[set]) {
    if (set === 'all') {
      compilers.all = NodeCompiler.create({ workspace: WORKSPACE });
    } else {
      const before = process.env.FONTCONFIG_FILE;
      process.env.FONTCONFIG_FILE = coreFonts;
      try {
        compilers.core = NodeCompiler.create({ workspace: WORKSPACE });
      } finally {
        if (before === undefined) delete process.env.FONTCONFIG_FILE;
        else process.env.FONTCONFIG_FILE = before;
      }
    }
  }
  return compilers[set];
}

// The font scan is the slowest part of a start: it runs as soon as the set-up arrives, while the
// program is still reading the first document, not when that document's request arrives. Should it
// fail here, the first request tries again and reports the reason.
function setup(options) {
  if (setUp || compilers.core || compilers.all) return;
  setUp = true;
  if (options && typeof options.core === 'string' && options.core !== '') coreFonts = options.core;
  try {
    engine(options && options.warm === 'all' ? 'all' : 'core');
  } catch (e) {
    // Reported by the first request that needs it.
  }
}

// The message text only: the engine appends its hints after ", hints: ", and names files inside the
// workspace, which the user knows as virtual paths from "/".
function clean(message) {
  let text = String(message);
  const hints = text.indexOf(', hints: ');
  if (hints >= 0) text = text.slice(0, hints);
  return text.split(WORKSPACE + '/').join('/').split(WORKSPACE).join('/');
}

// Each error names the template step it failed in: the engine gives no positions for a template
// held in memory, but it traces the calls of the template's functions ("while calling q-rule"),
// innermost first, and each step of the page template is a function of its own.
function errorsOf(result) {
  const diagnostics = result.takeDiagnostics();
  const list = diagnostics ? diagnostics.shortDiagnostics : [];
  const messages = [];
  let stepped = true;
  for (const d of list || []) {
    if (!d || !d.message) continue;
    // Severity 1 is an error; warnings are dropped.
    if (d.severity === 1) {
      messages.push(clean(d.message));
      stepped = false;
      continue;
    }
    if (d.severity !== 4) {
      // A warning; what traces follow are its own.
      stepped = true;
      continue;
    }
    const call = /^while calling (\S+)$/.exec(String(d.message));
    if (call && !stepped && messages.length) {
      messages[messages.length - 1] += ' (template step ' + call[1] + ')';
      stepped = true;
    }
  }
  return messages.length ? messages.join('; ') : 'the typesetting engine gave no document';
}

function typeset(header, body) {
  let c;
  try {
    c = engine(header.fonts === 'all' ? 'all' : 'core');
  } catch (e) {
    return ['E', Buffer.from(clean(e && e.message ? e.message : e))];
  }
  try {
    let at = 0;
    for (const [path, size] of header.files) {
      if (typeof path !== 'string' || !path.startsWith('/') || !Number.isSafeInteger(size) || size < 0 ||
          at + size > body.length) {
        throw new Error('bad file table');
      }
      c.mapShadow(WORKSPACE + path, body.subarray(at, at + size));
      at += size;
    }
    const result = c.compile({ mainFileContent: header.main });
    if (!result.result) return ['E', Buffer.from(errorsOf(result))];
    let found = null;
    if (typeof header.query === 'string') {
      found = Buffer.from(JSON.stringify(c.query(result.result, { selector: header.query, field: 'value' })));
    }
    return ['P', c.pdf(result.result, { pdfTags: false }), found];
  } catch (e) {
    return ['E', Buffer.from(clean(e && e.message ? e.message : e))];
  } finally {
    try {
      c.resetShadow();
      c.evictCache(0);
    } catch (e) {
      // Nothing to keep: the next request maps its own files.
    }
  }
}

function answer(kind, bytes) {
  const head = Buffer.alloc(5);
  head.write(kind, 0, 'latin1');
  head.writeUInt32LE(bytes.length, 1);
  process.stdout.write(head);
  process.stdout.write(bytes);
}

let pending = [];
let pendingBytes = 0;

function take(n) {
  const all = pending.length === 1 ? pending[0] : Buffer.concat(pending, pendingBytes);
  const out = all.subarray(0, n);
  const rest = all.subarray(n);
  pending = rest.length ? [rest] : [];
  pendingBytes = rest.length;
  return out;
}

function peek(n) {
  if (pending.length > 1) pending = [Buffer.concat(pending, pendingBytes)];
  return pending[0].subarray(0, n);
}

// What the next step waits for: the 4 length bytes, then the header, then the files' bytes. The
// arriving chunks are joined only once enough of them are there, so a large request is copied
// once, not once per chunk.
let header = null;
let need = 4;

function pump() {
  while (pendingBytes >= need) {
    if (header === null) {
      const headerLength = peek(4).readUInt32LE(0);
      if (headerLength > MAX_HEADER) process.exit(2);
      if (pendingBytes < 4 + headerLength) {
        need = 4 + headerLength;
        return;
      }
      header = JSON.parse(take(4 + headerLength).subarray(4).toString('utf8'));
      need = 0;
      for (const f of header.files) {
        if (!Array.isArray(f) || !Number.isSafeInteger(f[1]) || f[1] < 0) process.exit(2);
        need += f[1];
      }
      continue;
    }
    const request = header;
    const body = take(need);
    header = null;
    need = 4;
    if (request.setup !== undefined) {
      setup(request.setup);
      continue;
    }
    const [kind, bytes, found] = typeset(request, body);
    if (found) answer('Q', found);
    answer(kind, bytes);
  }
}

process.stdin.on('data', (chunk) => {
  pending.push(chunk);
  pendingBytes += chunk.length;
  try {
    pump();
  } catch (e) {
    process.exit(3);
  }
});
process.stdin.on('end', () => process.exit(0));
process.stdout.on('error', () => process.exit(0));
