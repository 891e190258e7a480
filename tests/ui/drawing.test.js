// The ring and the mascot drawn in Chromium: the markup's behaviour in a real document (wobble frames,
// hover marks, the style sheet's rules, the live mascot's layers and timers), and the review screenshots.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { pageRig, shot } = require('./rig');

const rig = pageRig();

const TWELVE = ['PNG', 'JPG', 'WEBP', 'GIF', 'BMP', 'TIFF', 'ICO', 'AVIF', 'HEIC', 'PDF', 'SVG', 'Remove background'];
const SIX = ['Remove background', 'Compress', 'Crop', 'Rotate', 'Metadata', 'Make PDF'];

// Draws one menu into #root (or a new desk) and gives it a live mascot; runs in the page.
function drawMenu({ into, theme, ink, labels, section, color, hot, quor, t }) {
  const host = document.createElement('div');
  const m = VeskoDraw.menuMarkup({ prefix: into, color, theme, ink, section, labels, t: t || 0 });
  host.className = m.cls;
  host.innerHTML = m.html;
  const desk = document.getElementById(into);
  desk.appendChild(host);
  if (hot !== undefined) host.querySelector(`.ring .pg[data-i="${hot}"]`).classList.add('hot');
  VeskoDraw.animate(host, t || 0);
  const q = new QuorlaQuor.Quor(host.querySelector('.quor'), { colour: color, theme, ink, seed: 0, ground: false,
    monster: quor || QuorlaQuor.DEFAULT_MONSTER });
  window.quors = (window.quors || []).concat(q);
  return m.veskos.length;
}

test('ring markup in the document: unique ids, wobble frames, hover and the no-tabs rule', async () => {
  const { page } = await rig.open('__rig/drawing.html');
  const facts = await page.evaluate(({ SIX, drawMenuSrc }) => {
    const drawMenu = new Function(`return (${drawMenuSrc})`)();
    const root = document.getElementById('root');
    root.innerHTML = '<div id="a" class="desk"></div><div id="b" class="desk"></div>';
    drawMenu({ into: 'a', theme: 'glossy', ink: 'black', labels: SIX, color: '#ff7a1a' });
    drawMenu({ into: 'b', theme: 'graffiti', ink: 'white', labels: SIX, color: '#ff7a1a', section: 'tools' });
    const ids = [...document.querySelectorAll('[id]')].map((e) => e.id);
    const host = document.querySelector('#a .pm');
    const before = host.querySelector('.ring [data-s="p2"]').getAttribute('d');
    VeskoDraw.animate(host, 1.25);
    const after = host.querySelector('.ring [data-s="p2"]').getAttribute('d');
    const shadowCopy = host.querySelector('.shd [data-s="p2"]').getAttribute('d');
    host.querySelector('.ring .pg[data-i="2"]').classList.add('hot');
    VeskoDraw.animate(host, 1.25);
    const hotBox = host.querySelector('.ring [data-s="p2"]').getBBox();
    const item = host.querySelector('.ring .pg[data-i="2"]');
    const g = document.querySelector('#b .pm');
    g.classList.add('no-tabs');
    return {
      duplicateIds: ids.filter((id, i) => ids.indexOf(id) !== i),
      moved: before !== after,
      shadowFollows: shadowCopy === after,
      shadowHot: host.querySelector('.shd .sp[data-i="2"]').classList.contains('hot'),
      otherShadowHot: host.querySelectorAll('.shd .sp.hot').length,
      hotTransform: getComputedStyle(item).transform,
      hotFilter: getComputedStyle(item).filter,
      hotRight: hotBox.x + hotBox.width,
      emptyPaths: [...document.querySelectorAll('[data-s]')].filter((e) => !e.getAttribute('d')).length,
      pillsShown: getComputedStyle(document.querySelector('#b .pills')).display,
      pillShadowShown: getComputedStyle(document.querySelector('#b .shd [data-s="q0"]')).display,
      itemShadowShown: getComputedStyle(document.querySelector('#b .shd [data-s="p0"]')).display,
      labelSizes: [...document.querySelectorAll('#a .ring text')].map((t) => getComputedStyle(t).fontSize),
      currentPill: [...document.querySelectorAll('#b .pill')].map((p) => p.classList.contains('cur')),
      quorBox: (() => { const r = host.querySelector('.quor').getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })(),
    };
  }, { SIX, drawMenuSrc: drawMenu.toString() });
  assert.deepEqual(facts.duplicateIds, []);
  assert.equal(facts.moved, true);
  assert.equal(facts.shadowFollows, true);
  assert.equal(facts.shadowHot, true);
  assert.equal(facts.otherShadowHot, 1);
  // Item 2 of 6 sits at 120 degrees: hovering moves it 7 px outward along that angle.
  const m = facts.hotTransform.match(/matrix\(([^)]*)\)/)[1].split(',').map(Number);
  assert.ok(Math.abs(m[4] - 7 * Math.sin((2 * Math.PI) / 3)) < 0.01 && Math.abs(m[5] - 3.5) < 0.01, facts.hotTransform);
  assert.equal(facts.hotFilter, 'brightness(1.12)');
  assert.equal(facts.emptyPaths, 0);
  assert.deepEqual([facts.pillsShown, facts.pillShadowShown, facts.itemShadowShown], ['none', 'none', 'inline']);
  assert.deepEqual(facts.labelSizes, ['11.2px', '11.2px', '15.2px', '15.2px', '11.2px', '11.2px']);
  assert.deepEqual(facts.currentPill, [false, true, false]);
  assert.deepEqual(facts.quorBox, [162, 162, 156, 156]);
});

test('the live mascot: expressions, fill, timers and the shared animation loop', async () => {
  const { page } = await rig.open('__rig/drawing.html');
  const r = await page.evaluate(async () => {
    const root = document.getElementById('root');
    root.innerHTML = '<div id="h" style="width:156px;height:156px"></div>';
    const host = document.getElementById('h');
    const q = new QuorlaQuor.Quor(host, { colour: '#29b6ff', seed: 0, monster: { top: 'none', eyes: 'bogus' } });
    const html = (sel) => host.querySelector(sel).innerHTML;
    const out = {};
    out.style = host.style.getPropertyValue('--main');
    out.tops = [html('.q-back'), html('.q-front')];
    out.eyesDefault = html('.q-eyes') !== '';
    out.floor = host.querySelector('.q-floor').style.display;
    q.express('unlock');
    out.unlockEyes = html('.q-eyes').includes('var(--acc-gold)');
    out.expression = q.expression;
    q.express('no-such-face');
    out.afterUnknown = q.expression;
    q.setFill(0.5);
    out.liquidShown = host.querySelector('.q-liq').style.display;
    const liquidTop = host.querySelector('.q-liquid').getBBox().y;
    q.setFill(1);
    out.rises = host.querySelector('.q-liquid').getBBox().y < liquidTop;
    q.setFill(null);
    out.drained = host.querySelector('.q-liq').style.display;
    q.setTheme('graffiti', 'white');
    out.graffiti = [host.querySelector('.q-halo').style.display, host.querySelector('.q-gloss').style.display,
      host.style.getPropertyValue('--ink')];
    q.setMonster({ top: 'crown', eyes: 'dots' });
    out.crownInFront = html('.q-front').includes('var(--acc-gold)') && html('.q-back') === '';
    q.setMonster({ top: 'headphones' });
    out.headphones = [html('.q-back') !== '', html('.q-front') !== ''];

    q.gulp();
    out.gulp = q.expression;
    await new Promise((res) => setTimeout(res, 320));
    out.afterGulp = q.expression;
    q.later(30, () => { window.fired = true; });
    q.stop();
    await new Promise((res) => setTimeout(res, 80));
    out.timerAfterStop = !!window.fired;

    // The shared loop moves a started mascot and leaves a stopped one alone.
    const path = () => host.querySelector('.q-dark').getAttribute('d');
    q.start();
    const a = path();
    // It moves at its next frames, which a busy machine may give it late: looked at until it has, up to 15 s.
    const end = performance.now() + 15000;
    while (path() === a && performance.now() < end) await new Promise((res) => setTimeout(res, 20));
    out.movesWhenStarted = path() !== a;
    q.stop();
    const b = path();
    await new Promise((res) => setTimeout(res, 120));
    out.stillWhenStopped = path() === b;
    return out;
  });
  assert.match(r.style, /^hsla\(/);
  assert.deepEqual(r.tops, ['', '']);
  assert.equal(r.eyesDefault, true);
  assert.equal(r.floor, '');
  assert.equal(r.unlockEyes, true);
  assert.equal(r.expression, 'unlock');
  assert.equal(r.afterUnknown, null);
  assert.equal(r.liquidShown, '');
  assert.equal(r.rises, true);
  assert.equal(r.drained, 'none');
  assert.deepEqual(r.graffiti, ['', 'none', '#ffffff']);
  assert.equal(r.crownInFront, true);
  assert.deepEqual(r.headphones, [true, true]);
  assert.equal(r.gulp, 'gulp');
  assert.equal(r.afterGulp, 'chew');
  assert.equal(r.timerAfterStop, false);
  assert.equal(r.movesWhenStarted, true);
  assert.equal(r.stillWhenStopped, true);
});

test('a frame follows the squash spring, the look and the blink schedule', async () => {
  const { page } = await rig.open('__rig/drawing.html');
  const r = await page.evaluate(() => {
    const host = document.getElementById('root');
    const q = new QuorlaQuor.Quor(host, { seed: 0, monster: { eyes: 'dots' } });
    // The live mascot moves its parts with style transforms.
    const scale = () => host.querySelector('.q-body').style.transform.match(/scale\(([^,]+),([^)]+)\)/).slice(1).map(Number);
    const eyeScale = (h) => Number((h.querySelector('.q-eyes .q-lid').style.transform.match(/scale\(1, *([^)]+)\)/) || [0, '1'])[1]);
    let t = 0;
    const run = (seconds) => { for (const end = t + seconds; t < end - 1e-9; t += 1 / 60) q.tick(t); };
    run(0.5);
    const rest = scale();
    q.poke(8);
    run(0.05);
    const poked = scale();
    run(3);
    const settled = scale();
    // A long frame is cut to 50 ms, so a stall does not throw the body about.
    q.poke(2);
    q.tick(t + 10);
    const afterStall = scale();
    q.lookAt(3, -0.5);
    for (let i = 0; i < 120; i++) q.tick(t + 10 + i / 60);
    const face = host.querySelector('.q-face').style.transform;
    // Blinks come within 1 to 4 s of page time, last 0.15 s and squash the eyes to at least 0.08.
    const blink = [];
    const fresh = new QuorlaQuor.Quor(document.body.appendChild(document.createElement('div')), { seed: 1 });
    for (let i = 0; i <= 600; i++) {
      fresh.tick(i / 100);
      blink.push(eyeScale(fresh.host));
    }
    return { rest, poked, settled, afterStall, face, blink };
  });
  assert.ok(Math.abs(r.rest[0] - 1) < 0.02, `breathing only: ${r.rest}`);
  assert.ok(r.poked[0] > 1.05 && r.poked[1] < 0.95, `a poke widens and flattens: ${r.poked}`);
  assert.ok(Math.abs(r.settled[0] - 1) < 0.02, `settles: ${r.settled}`);
  assert.ok(r.afterStall[0] <= 1.35 && r.afterStall[0] >= 0.65, `clamped: ${r.afterStall}`);
  assert.equal(r.face.replace(/ /g, ''), 'translate(5px,-1.75px)', 'the look is clamped to -1..1 and eases all the way');
  const firstClosed = r.blink.findIndex((v) => v < 1);
  assert.ok(firstClosed >= 100 && firstClosed <= 401, `first blink at ${firstClosed / 100} s`);
  const closedRun = r.blink.slice(firstClosed).findIndex((v) => v === 1);
  assert.ok(closedRun >= 13 && closedRun <= 16, `blink lasts ${closedRun} frames of 10 ms`);
  assert.ok(Math.min(...r.blink) >= 0.08);
});

test('screenshots: the ring per theme with 0, 1, 6 and 12 items', async () => {
  const looks = [['glossy', 'black', '#ff7a1a'], ['glossy', 'black', '#f2eee8'], ['graffiti', 'black', '#ff7a1a'],
    ['graffiti', 'white', '#6b4cff']];
  for (const [theme, ink, color] of looks) {
    const { page } = await rig.open('__rig/drawing.html', { viewport: { width: 1920, height: 480 } });
    await page.evaluate(({ theme, ink, color, TWELVE, SIX, drawMenuSrc }) => {
      const drawMenu = new Function(`return (${drawMenuSrc})`)();
      const dark = ink === 'white' ? ' dark' : '';
      document.getElementById('root').innerHTML = '<div class="row">' +
        ['d0', 'd1', 'd6', 'd12'].map((id) => `<div id="${id}" class="desk${dark}"></div>`).join('') + '</div>';
      drawMenu({ into: 'd0', theme, ink, color, labels: [] });
      drawMenu({ into: 'd1', theme, ink, color, labels: ['PNG'], section: 'tools' });
      drawMenu({ into: 'd6', theme, ink, color, labels: SIX, section: 'tools', hot: 0, t: 0.8,
        quor: { eyes: 'googly', mouth: 'grin', top: 'party-hat', cheeks: 'blush' } });
      drawMenu({ into: 'd12', theme, ink, color, labels: TWELVE, section: 'convert', t: 2.1,
        quor: { eyes: 'sparkly', mouth: 'toothy-grin', top: 'crown', cheeks: 'star-cheeks' } });
      window.quors[2].lookAt(0, -1);
      window.quors[2].express('hungry');
    }, { theme, ink, color, TWELVE, SIX, drawMenuSrc: drawMenu.toString() });
    await shot(page, `ring-${theme}-${ink}-${color.slice(1)}`);
  }
});

test('screenshots: every mascot part, the expressions and the shapes', async () => {
  for (const [theme, ink] of [['glossy', 'black'], ['graffiti', 'black'], ['graffiti', 'white']]) {
    const { page } = await rig.open('__rig/drawing.html', { viewport: { width: 1300, height: 600 }, deviceScaleFactor: 2 });
    await page.evaluate(({ theme, ink }) => {
      const Q = QuorlaQuor;
      const bg = theme === 'graffiti' ? (ink === 'white' ? '#111' : '#fff') : '#fff6ee';
      const fg = theme === 'graffiti' ? (ink === 'white' ? '#fff' : '#111') : '#3b302a';
      const setOf = (slot, id) => (Q.UNLOCK_SETS.find((s) => s.parts.some((p) => p.slot === slot && p.id === id)) || { name: 'no set' }).name;
      let html = `<div style="background:${bg};color:${fg};padding:8px;font:11px 'DejaVu Sans',sans-serif;width:1284px">`;
      Q.SLOTS.forEach((slot, n) => {
        const colour = Q.COLOURS[n * 2];
        html += `<div style="font-weight:700;margin:6px 0 2px">${slot}</div><div style="display:flex;flex-wrap:wrap;gap:4px">`;
        for (const p of Q.PARTS[slot]) {
          const monster = { ...Q.DEFAULT_MONSTER, [slot]: p.id };
          html += `<div style="width:100px;text-align:center"><div style="width:100px;height:100px">` +
            `${Q.thumbSVG(monster, { theme, ink, colour })}</div><div>${p.name}</div>` +
            `<div style="opacity:.6">${setOf(slot, p.id)}</div></div>`;
        }
        html += '</div>';
      });
      document.getElementById('root').innerHTML = html + '</div>';
    }, { theme, ink });
    const height = await page.evaluate(() => document.getElementById('root').scrollHeight);
    await page.setViewportSize({ width: 1300, height });
    await shot(page, `mascot-parts-${theme}-${ink}`);
  }

  const { page } = await rig.open('__rig/drawing.html', { viewport: { width: 1300, height: 520 } });
  await page.evaluate(() => {
    const Q = QuorlaQuor;
    const cells = [];
    for (const theme of ['glossy', 'graffiti']) {
      for (const e of [null, ...Q.EXPRESSIONS]) cells.push({ theme, expr: e, label: e || 'as built' });
      for (const shape of Q.SHAPES) cells.push({ theme, shape, label: shape });
      for (const fill of [0.3, 0.8]) cells.push({ theme, fill, label: `fill ${fill}` });
      cells.push({ theme, chew: true, label: 'chewing' });
      cells.push({ theme, look: [1, -1], label: 'look up right' });
    }
    document.getElementById('root').innerHTML = '<div style="display:flex;flex-wrap:wrap;width:1300px;background:#fff6ee">' +
      cells.map((c, i) => `<div style="width:108px;text-align:center;font:11px 'DejaVu Sans',sans-serif">` +
        `<div id="q${i}" style="width:100px;height:100px;margin:4px"></div>${c.label}</div>`).join('') + '</div>';
    cells.forEach((c, i) => {
      const q = new Q.Quor(document.getElementById(`q${i}`), { theme: c.theme, ink: 'black', colour: '#29b6ff', seed: 0,
        shape: c.shape, monster: { eyes: 'googly', mouth: 'smile', top: 'leaf', cheeks: 'blush' } });
      if (c.expr) q.express(c.expr);
      if (c.fill) q.setFill(c.fill);
      if (c.chew) q.chew(true);
      if (c.look) q.lookAt(...c.look);
      q.tick(0.3, true);
    });
  });
  await shot(page, 'mascot-live');
});
