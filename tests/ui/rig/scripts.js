// Loads the pages' pure scripts into Node with `vm`, for fast tests of what they compute. Each call gets a
// fresh global, as a page would; console output is kept for the test to read.
'use strict';

const fs = require('node:fs');
const vm = require('node:vm');
const { uiFile } = require('./paths');

function loadScripts(files, { globals = {} } = {}) {
  const logs = { log: [], warn: [], error: [] };
  const record = (kind) => (...args) => logs[kind].push(args);
  const context = vm.createContext({
    console: { log: record('log'), info: record('log'), warn: record('warn'), error: record('error') },
    setTimeout,
    clearTimeout,
    ...globals,
  });
  for (const file of [].concat(files)) {
    const full = uiFile(file);
    vm.runInContext(fs.readFileSync(full, 'utf8'), context, { filename: full });
  }
  return { context, logs };
}

// Values made inside the vm come from another realm (their own Array and Object), which strict deep
// equality tells apart: compare through a JSON copy.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

module.exports = { loadScripts, plain };
