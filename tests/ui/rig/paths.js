// Where the page tests find the pages and put their screenshots.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const REPO = path.resolve(__dirname, '..', '..', '..');
const UI_DIR = path.join(REPO, 'ui');
// ctest points this into the build folder; a direct `node --test` run falls back to build/ui-shots.
const SHOT_DIR = process.env.QUORLA_SHOT_DIR || path.join(REPO, 'build', 'ui-shots');

// The folders whose files also answer at the site root (ui/site-root.txt), as the program's page
// store answers them: "/menu.html" is ui/menu/menu.html.
const ROOT_FOLDERS = fs
  .readFileSync(path.join(UI_DIR, 'site-root.txt'), 'utf8')
  .split('\n')
  .map((line) => line.trim())
  .filter((line) => line && !line.startsWith('#'));

// The file of ui/ that `rel` (a path below the site root) names: ui/<rel> when it is there, else for a
// bare file name the root folder that holds it.
function uiFile(rel) {
  const direct = path.join(UI_DIR, rel);
  if (rel.includes('/') || fs.existsSync(direct)) return direct;
  for (const folder of ROOT_FOLDERS) {
    const candidate = path.join(UI_DIR, folder, rel);
    if (fs.existsSync(candidate)) return candidate;
  }
  return direct;
}

module.exports = { REPO, UI_DIR, SHOT_DIR, uiFile };
