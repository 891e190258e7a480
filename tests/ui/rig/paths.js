// Where the page tests find the pages and put their screenshots.
'use strict';

const path = require('node:path');

const REPO = path.resolve(__dirname, '..', '..', '..');
const UI_DIR = path.join(REPO, 'ui');
// ctest points this into the build folder; a direct `node --test` run falls back to build/ui-shots.
const SHOT_DIR = process.env.QUORLA_SHOT_DIR || path.join(REPO, 'build', 'ui-shots');

module.exports = { REPO, UI_DIR, SHOT_DIR };
