// Debian's Chromium driven by playwright-core, with the flags this machine needs: headless, no sandbox (tests
// run as root), and no background traffic to hosts that the closed network refuses.
'use strict';

const fs = require('node:fs');

const CHROMIUM = process.env.QUORLA_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--font-render-hinting=none',
  // The media tests play sound and video without a user gesture, as a tool window does after a click.
  '--autoplay-policy=no-user-gesture-required',
];

function loadPlaywright() {
  try {
    return require('playwright-core');
  } catch (err) {
    throw new Error('playwright-core is not installed: run scripts/install-deps.sh (npm ci) first\n' + err.message);
  }
}

// Every launch gets a fresh, temporary profile (playwright's default for launch()).
async function launchBrowser() {
  if (!fs.existsSync(CHROMIUM)) {
    throw new Error(`Chromium not found at ${CHROMIUM}: run scripts/install-deps.sh (package chromium)`);
  }
  const { chromium } = loadPlaywright();
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

module.exports = { launchBrowser, CHROMIUM, CHROMIUM_ARGS };
