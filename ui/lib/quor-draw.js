// The mascot: a squishy body with build-your-own parts (eyes, mouth, top, cheeks), drawn live or as a still,
// and the unlock sets that the usage counters open. Parts paint only with colour roles, so a monster carries
// over between themes; themeVars is the one place real colours live.
(function (root) {
  'use strict';

  const TAU = Math.PI * 2;
  const { clamp, isHex } = root.QuorlaColour;
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const freezeList = (list) => Object.freeze(list.map((x) => Object.freeze(x)));

  // ---- tables -------------------------------------------------------------------------------------------

  const SLOTS = Object.freeze(['eyes', 'mouth', 'top', 'cheeks']);

  const PART_NAMES = {
    eyes: [['dots', 'Dots'], ['googly', 'Googly'], ['side-eye', 'Side-eye'], ['sleepy', 'Sleepy'], ['angry', 'Angry'],
      ['x-x', 'X X'], ['dizzy', 'Dizzy'], ['hearts', 'Hearts'], ['wink', 'Wink'], ['mixed-up', 'Mixed up'],
      ['grumpy-lids', 'Grumpy lids'], ['sparkly', 'Sparkly'], ['happy', 'Happy'], ['content', 'Content'],
      ['laughing', 'Laughing'], ['stars', 'Stars'], ['cyclops', 'Cyclops'], ['three-eyes', 'Three eyes'],
      ['fire', 'Fire'], ['3d-glasses', '3D glasses']],
    mouth: [['smile', 'Smile'], ['grin', 'Grin'], ['tongue', 'Tongue'], ['fangs', 'Fangs'], ['skull-teeth', 'Skull teeth'],
      ['buck-teeth', 'Buck teeth'], ['vampire', 'Vampire'], ['shout', 'Shout'], ['wobbly', 'Wobbly'], ['chomp', 'Chomp'],
      ['roar', 'Roar'], ['one-fang', 'One fang'], ['toothy-grin', 'Toothy grin'], ['cat', 'Cat'], ['pout', 'Pout'],
      ['laugh', 'Laugh'], ['braces', 'Braces'], ['mustache', 'Mustache'], ['zipper', 'Zipper'], ['smirk', 'Smirk'],
      ['frown', 'Frown'], ['pacifier', 'Pacifier'], ['lipstick', 'Lipstick']],
    top: [['none', 'None'], ['devil-horns', 'Devil horns'], ['bunny-ears', 'Bunny ears'], ['mohawk', 'Mohawk'],
      ['halo', 'Halo'], ['comb', 'Comb'], ['crown', 'Crown'], ['top-hat', 'Top hat'], ['leaf', 'Leaf'],
      ['party-hat', 'Party hat'], ['cat-ears', 'Cat ears'], ['spike', 'Spike'], ['bow', 'Bow'], ['beanie', 'Beanie'],
      ['chef-hat', 'Chef hat'], ['headphones', 'Headphones'], ['viking', 'Viking helmet'], ['propeller', 'Propeller cap'],
      ['bandana', 'Bandana'], ['antlers', 'Antlers'], ['antennae', 'Antennae'], ['witch-hat', 'Witch hat'],
      ['curl', 'Curl'], ['tester-cap', 'Tester cap']],
    cheeks: [['none', 'None'], ['blush', 'Blush'], ['scar', 'Scar'], ['spots', 'Spots'], ['freckles', 'Freckles'],
      ['plaster', 'Plaster'], ['star-cheeks', 'Stars'], ['tear', 'Tear'], ['swirls', 'Swirls'], ['whiskers', 'Whiskers']],
  };
  const PARTS = Object.freeze(Object.fromEntries(SLOTS.map((slot) =>
    [slot, freezeList(PART_NAMES[slot].map(([id, name]) => ({ id, name })))])));
  const partExists = (slot, id) => has(PARTS, slot) && PARTS[slot].some((p) => p.id === id);

  const DEFAULT_MONSTER = Object.freeze({ eyes: 'dots', mouth: 'smile', top: 'none', cheeks: 'blush' });
  const DEFAULTS = Object.freeze({ color_mode: 'match', color: '#f2eee8', eyes: 'dots', mouth: 'smile', top: 'none',
    cheeks: 'blush', random: false });
  const COLOURS = Object.freeze(['#ff7a1a', '#ff4f9a', '#ff2f5c', '#6b4cff', '#25d158', '#ffa082', '#29b6ff', '#f5b301']);

  const SHAPE_DEFS = Object.freeze({
    round: { ax: 1, ay: 1, bumps: [[2, 0.025, 1], [3, 0.018, 0.2]] },
    pebble: { ax: 1.04, ay: 0.97, bumps: [[2, 0.05, 0.3], [3, 0.03, 1.4]] },
    lumpy: { ax: 1, ay: 1, bumps: [[3, 0.04, 0.5], [4, 0.03, 1.9], [5, 0.015, 0.3]] },
    tall: { ax: 0.94, ay: 1.08, bumps: [[2, 0.03, 1.5], [3, 0.02, 0.7]] },
    squat: { ax: 1.1, ay: 0.9, bumps: [[3, 0.03, 2.2], [4, 0.02, 0.4]] },
  });
  const SHAPES = Object.freeze(Object.keys(SHAPE_DEFS));
  const DEFAULT_SHAPE = 'pebble';

  // Temporary overrides: eyes and mouth name drawings (some exist only for expressions), chew turns chewing on.
  const EXPRESSION_DEFS = Object.freeze({
    hungry: { chew: true },
    worried: { eyes: 'worried', mouth: 'wobbly' },
    gulp: { mouth: 'gulp' },
    chew: { chew: true },
    done: { eyes: 'happy', mouth: 'grin' },
    error: { eyes: 'x-x', mouth: 'wobbly' },
    calm: { eyes: 'calm', mouth: 'smile' },
    unlock: { eyes: 'stars', mouth: 'toothy-grin' },
  });
  const EXPRESSIONS = Object.freeze(Object.keys(EXPRESSION_DEFS));

  const KINDS = Object.freeze(['image', 'svg', 'audio', 'video', 'gif', 'pdf', 'doc', 'slides', 'sheet', 'subtitle',
    'archive', 'other']);

  const filesRule = (n) => `Convert or edit ${n} files`;
  const atLeast = (member, n) => (c) => c[member] >= n;
  const SET_TABLE = [
    ['starter', 'Starter', 'From the start', () => true,
      'eyes dots googly sparkly; mouth smile grin; cheeks blush none; top none'],
    ['first-convert', 'First Convert', 'Convert a file', atLeast('convert', 1),
      'eyes hearts happy; mouth tongue cat; top leaf bow'],
    ['first-tool', 'First Tool', 'Use a tool', atLeast('tools', 1),
      'eyes side-eye; mouth fangs smirk; top spike; cheeks whiskers'],
    ['first-action', 'First Action', 'Use an action', atLeast('actions', 1),
      'eyes wink; mouth buck-teeth pout; top cat-ears beanie'],
    ['files-5', '5 files', filesRule(5), atLeast('converted', 5),
      'top party-hat; eyes fire stars; mouth toothy-grin lipstick; top antennae'],
    ['files-10', '10 files', filesRule(10), atLeast('converted', 10),
      'top crown; eyes mixed-up; mouth chomp braces; top headphones; cheeks star-cheeks'],
    ['files-15', '15 files', filesRule(15), atLeast('converted', 15),
      'eyes three-eyes; mouth skull-teeth mustache pacifier; top devil-horns chef-hat'],
    ['all-kinds', 'Every kind', 'Convert an image, a video, an audio file and a document',
      (c) => c.kinds.image + c.kinds.svg >= 1 && c.kinds.video + c.kinds.gif >= 1 && c.kinds.audio >= 1 &&
        c.kinds.doc + c.kinds.pdf + c.kinds.slides + c.kinds.sheet >= 1,
      'eyes 3d-glasses; top top-hat propeller; mouth laugh; cheeks freckles'],
    ['files-20', '20 files', filesRule(20), atLeast('converted', 20),
      'eyes sleepy cyclops content; mouth wobbly; top bunny-ears halo curl; cheeks scar'],
    ['files-35', '35 files', filesRule(35), atLeast('converted', 35),
      'eyes angry dizzy laughing; mouth vampire shout; top mohawk; cheeks spots plaster'],
    ['files-50', '50 files', filesRule(50), atLeast('converted', 50),
      'eyes x-x grumpy-lids; mouth roar one-fang; top comb; cheeks swirls'],
    ['files-100', '100 files', filesRule(100), atLeast('converted', 100), 'mouth zipper; top bandana viking'],
    ['files-200', '200 files', filesRule(200), atLeast('converted', 200), 'mouth frown; top witch-hat antlers'],
    ['tester', 'Tester', 'Thanks for testing Quorla before launch', (c) => c.tester === true, 'top tester-cap'],
  ];
  // "slot id id; slot id" -> [{slot, id}] in the order written.
  const parseParts = (text) => text.split(';').flatMap((group) => {
    const [slot, ...ids] = group.trim().split(/\s+/);
    return ids.map((id) => ({ slot, id }));
  });
  const SET_OPEN = new Map();
  const UNLOCK_SETS = freezeList(SET_TABLE.map(([id, name, rule, open, parts]) => {
    SET_OPEN.set(id, open);
    return { id, name, rule, tester: id === 'tester', parts: freezeList(parseParts(parts)) };
  }));

  // ---- counters and unlocks -----------------------------------------------------------------------------

  function readCount(v) {
    let n = NaN;
    if (typeof v === 'number') n = v;
    else if (typeof v === 'string' && v.trim() !== '') n = Number(v);
    return Number.isNaN(n) ? 0 : Math.max(0, n);
  }

  function normStats(value) {
    let v = value;
    if (typeof v === 'number') v = { converted: v, convert: v };
    else if (!v || typeof v !== 'object') v = {};
    const kindsIn = v.kinds && typeof v.kinds === 'object' ? v.kinds : {};
    const kinds = {};
    for (const k of KINDS) kinds[k] = readCount(kindsIn[k]);
    return {
      converted: readCount(v.converted),
      convert: readCount(v.convert),
      tools: readCount(v.tools),
      actions: readCount(v.actions),
      kinds,
      tester: v.tester === true,
    };
  }

  const findSet = (set) => UNLOCK_SETS.find((s) => s === set || s.id === set || (set && s.id === set.id));

  function setUnlocked(set, counters) {
    const s = findSet(set);
    return !!s && SET_OPEN.get(s.id)(normStats(counters));
  }

  function setOfPart(slot, id) {
    return UNLOCK_SETS.find((s) => s.parts.some((p) => p.slot === slot && p.id === id));
  }

  function isUnlocked(slot, id, counters) {
    const s = setOfPart(slot, id);
    return !!s && setUnlocked(s, counters);
  }

  function unlockedParts(counters) {
    const c = normStats(counters);
    const open = UNLOCK_SETS.filter((s) => SET_OPEN.get(s.id)(c));
    const out = {};
    for (const slot of SLOTS) {
      out[slot] = PARTS[slot].map((p) => p.id)
        .filter((id) => open.some((s) => s.parts.some((p) => p.slot === slot && p.id === id)));
    }
    return out;
  }

  function newlyUnlocked(before, after) {
    const b = normStats(before);
    const a = normStats(after);
    return UNLOCK_SETS.filter((s) => SET_OPEN.get(s.id)(a) && !SET_OPEN.get(s.id)(b));
  }

  const pick = (list) => list[Math.floor(Math.random() * list.length) % list.length];

  function randomMonster(counters) {
    const open = unlockedParts(counters);
    const m = {};
    for (const slot of SLOTS) m[slot] = open[slot].length ? pick(open[slot]) : DEFAULT_MONSTER[slot];
    return m;
  }

  function monsterFor(record = DEFAULTS, counters) {
    const r = record && typeof record === 'object' ? record : DEFAULTS;
    if (r.random === true) return randomMonster(counters);
    const c = normStats(counters);
    const m = {};
    for (const slot of SLOTS) m[slot] = isUnlocked(slot, r[slot], c) ? r[slot] : DEFAULT_MONSTER[slot];
    return m;
  }

  function quorColour(record = DEFAULTS, menuColour) {
    const r = record && typeof record === 'object' ? record : DEFAULTS;
    if (r.color_mode === 'fixed') return r.color;
    if (r.color_mode === 'random') return pick(COLOURS);
    return menuColour;
  }

  // Any object becomes a drawable monster: unknown or missing ids take the default part. Locks are not checked.
  function monsterFrom(m) {
    const src = m && typeof m === 'object' ? m : {};
    const out = {};
    for (const slot of SLOTS) out[slot] = partExists(slot, src[slot]) ? src[slot] : DEFAULT_MONSTER[slot];
    return out;
  }

  // Every part id in exactly one set, and no set naming a part that does not exist.
  function checkUnlockSets() {
    const seen = new Map();
    for (const slot of SLOTS) for (const p of PARTS[slot]) seen.set(`${slot}:${p.id}`, 0);
    for (const s of UNLOCK_SETS) for (const p of s.parts) {
      const key = `${p.slot}:${p.id}`;
      seen.set(key, (seen.get(key) || 0) + (partExists(p.slot, p.id) ? 1 : 99));
    }
    const bad = [...seen].filter(([, n]) => n !== 1).map(([key]) => key);
    if (bad.length && root.console) root.console.warn('QuorlaQuor unlock sets: not in exactly one set:', bad);
    return bad;
  }

  // ---- colours ------------------------------------------------------------------------------------------

  const hexToHsl = (hex) => root.QuorlaColour.hexToHsl(hex, '#ff7a1a');

  function glossyColour(c, ds, dl, a = 1) {
    const s = clamp(c.s + ds, 0, 100);
    const l = clamp(c.l + dl, 5, 95);
    return `hsla(${Math.round(c.h)},${Math.round(s)}%,${Math.round(l)}%,${a})`;
  }

  const ROLES = Object.freeze(['ink', 'paper', 'body', 'spot', 'acc-red', 'acc-band', 'acc-gold', 'acc-blue',
    'acc-green', 'acc-pink', 'acc-blush', 'acc-sky', 'acc-party', 'acc-heart', 'acc-fire', 'acc-lens', 'dark', 'main',
    'gloss', 'shadow', 'liquid']);

  function themeVars(theme, ink, colour) {
    if (theme === 'graffiti') {
      const k = ink === 'white' ? '#ffffff' : '#111111';
      const p = ink === 'white' ? '#111111' : '#ffffff';
      return { ink: k, paper: p, body: p, spot: k, 'acc-red': k, 'acc-band': p, 'acc-gold': p, 'acc-blue': p,
        'acc-green': p, 'acc-pink': p, 'acc-blush': k, 'acc-sky': p, 'acc-party': k, 'acc-heart': k, 'acc-fire': k,
        'acc-lens': k, dark: p, main: p, gloss: p, shadow: k, liquid: k };
    }
    const c = hexToHsl(colour);
    return { ink: '#1d1626', paper: '#ffffff', body: glossyColour(c, 0, -6), spot: glossyColour(c, 0, -20, 0.9),
      'acc-red': '#ff3b4e', 'acc-band': '#ff3b4e', 'acc-gold': '#ffd23a', 'acc-blue': '#3b7bff', 'acc-green': '#3ccf4e',
      'acc-pink': '#ff6f9c', 'acc-blush': '#ff6f9c', 'acc-sky': '#bfe8ff', 'acc-party': '#29b6ff',
      'acc-heart': '#ff2f5c', 'acc-fire': '#ff3b1f', 'acc-lens': '#e8223d', dark: glossyColour(c, 4, -14),
      main: glossyColour(c, 0, 0), gloss: '#ffffff', shadow: '#000000', liquid: glossyColour(c, -8, 17, 0.82) };
  }

  const varsText = (vars) => ROLES.map((r) => `--${r}:${vars[r]}`).join(';');

  // ---- painting -----------------------------------------------------------------------------------------

  // A painter turns colour roles into a style attribute. The "halo" painter forces everything to a fat paper
  // stroke (the sticker look); "under" makes the slightly fatter paper copy of the face used over ink hatching.
  function painter(mode) {
    return function paint(fill, stroke, width, extra) {
      const f = fill && fill !== 'none';
      const s = stroke && stroke !== 'none';
      let css;
      if (mode === 'art') {
        css = `fill:${f ? `var(--${fill})` : 'none'}`;
        if (s) css += `;stroke:var(--${stroke});stroke-width:${width || 2}`;
        if (extra) css += `;${extra}`;
      } else {
        const w = mode === 'halo' ? Math.max(9, (s ? width || 2 : 0) + 5) : Math.max(6, (s ? width || 2 : 0) + 3);
        css = `fill:${f ? 'var(--paper)' : 'none'};stroke:var(--paper);stroke-width:${w}`;
      }
      return ` style="${css}"`;
    };
  }
  const ART = painter('art');
  const HALO = painter('halo');
  const UNDER = painter('under');

  const n2 = (v) => {
    const s = (Math.round(v * 100) / 100).toString();
    return s === '-0' ? '0' : s;
  };

  const closedD = (pts) => root.QuorlaCurve.closedPath(pts, (p) => `${n2(p[0])},${n2(p[1])}`);

  const polyD = (pts) => pts.map((p, i) => `${i ? 'L' : 'M'}${n2(p[0])},${n2(p[1])}`).join('');

  function starD(r, inner, points = 5) {
    const pts = [];
    for (let i = 0; i < points * 2; i++) {
      const a = (Math.PI * i) / points - Math.PI / 2;
      const rr = i % 2 ? inner : r;
      pts.push([rr * Math.cos(a), rr * Math.sin(a)]);
    }
    return polyD(pts) + 'Z';
  }

  function spiralD(r, turns, sense) {
    const pts = [];
    const steps = 28;
    for (let i = 0; i <= steps; i++) {
      const th = (i / steps) * turns * TAU;
      const rr = (r * i) / steps;
      pts.push([rr * Math.cos(th * sense), rr * Math.sin(th * sense)]);
    }
    return polyD(pts);
  }

  // ---- body ---------------------------------------------------------------------------------------------

  function bodyPoints(shape, seed, t, k, scale = 1) {
    const def = SHAPE_DEFS[shape] || SHAPE_DEFS[DEFAULT_SHAPE];
    const pts = [];
    for (let i = 0; i < 32; i++) {
      const th = (TAU * i) / 32;
      let f = 1;
      for (const [n, size, off] of def.bumps) f += size * Math.cos(n * th + off + seed);
      f += k * (0.012 * Math.sin(2 * th + 1.7 * t + seed) + 0.009 * Math.sin(3 * th - 2.3 * t + 1 + seed) +
        0.006 * Math.sin(5 * th + 3.1 * t));
      pts.push([40 * f * def.ax * Math.cos(th) * scale, 40 * f * def.ay * Math.sin(th) * scale]);
    }
    return pts;
  }

  // A point on the body's rim at a given angle (degrees, screen orientation) and fraction of the radius.
  function rimPoint(shape, deg, frac) {
    const def = SHAPE_DEFS[shape] || SHAPE_DEFS[DEFAULT_SHAPE];
    const th = (deg * Math.PI) / 180;
    return [40 * frac * def.ax * Math.cos(th), 40 * frac * def.ay * Math.sin(th)];
  }

  function glossMarkup(shape) {
    const streak = [];
    for (let i = 0; i <= 10; i++) streak.push(rimPoint(shape, 196 + (48 * i) / 10, 0.76));
    const rim = [];
    for (let i = 0; i <= 8; i++) rim.push(rimPoint(shape, 18 + (38 * i) / 8, 0.85));
    const dot = rimPoint(shape, 258, 0.78);
    return `<path d="${polyD(streak)}"${ART('none', 'gloss', 6.5, 'opacity:.6')}/>` +
      `<circle cx="${n2(dot[0])}" cy="${n2(dot[1])}" r="2.6"${ART('gloss', null, 0, 'opacity:.6')}/>` +
      `<path d="${polyD(rim)}"${ART('none', 'gloss', 2.6, 'opacity:.28')}/>`;
  }

  // ---- eyes ---------------------------------------------------------------------------------------------

  // Each eye drawing is centred on (0, 0); c = {side, lx, ly, t}.
  const EYE_KINDS = {
    dot: { blink: true, draw: (p, c) => {
      const x = c.lx * 1.6;
      const y = c.ly * 1.4;
      return `<ellipse cx="${n2(x)}" cy="${n2(y)}" rx="4.3" ry="5.3"${p('ink')}/>` +
        `<circle cx="${n2(x - 1.4)}" cy="${n2(y - 2)}" r="1.4"${p('paper')}/>`;
    } },
    dotStill: { draw: (p, c) => EYE_KINDS.dot.draw(p, c) },
    googly: { blink: true, draw: (p, c) =>
      `<circle r="8.2"${p('paper', 'ink', 1.8)}/>` +
      `<circle cx="${n2(c.lx * 3.4)}" cy="${n2(c.ly * 3.4)}" r="4"${p('ink')}/>` +
      `<circle cx="${n2(c.lx * 3.4 - 1.3)}" cy="${n2(c.ly * 3.4 - 1.4)}" r="1.2"${p('paper')}/>` },
    side: { blink: true, draw: (p, c) =>
      `<path d="M-8,-1.2 L8,-2.2 Q7.4,6 0,6.2 Q-7.4,6 -8,-1.2Z"${p('paper', 'ink', 1.8)}/>` +
      `<circle cx="${n2(4 + c.lx * 1.2)}" cy="${n2(2.2 + c.ly * 0.8)}" r="3"${p('ink')}/>` +
      `<path d="M-9.2,-1.2 L9.2,-2.3"${p('none', 'ink', 2.6)}/>` },
    sleepy: { draw: (p, c) =>
      `<circle r="7.2"${p('paper', 'ink', 1.8)}/>` +
      `<circle cx="${n2(c.lx * 2)}" cy="${n2(2.6 + c.ly * 0.8)}" r="3.4"${p('ink')}/>` +
      `<path d="M-7.2,0.6 A7.2,7.2 0 0,1 7.2,0.6Z"${p('body', 'ink', 1.8)}/>` +
      `<path d="M-8.6,0.6 L8.6,0.6"${p('none', 'ink', 2.4)}/>` },
    angry: { blink: true, draw: (p, c) =>
      `<circle r="6.6"${p('paper', 'ink', 1.8)}/>` +
      `<circle cx="${n2(c.lx * 2.2)}" cy="${n2(1 + c.ly * 1.8)}" r="3.2"${p('ink')}/>` +
      `<path d="M${8.5 * c.side},-11.5 L${-8 * c.side},-6.2"${p('none', 'ink', 3.2)}/>` },
    x: { draw: (p) => `<path d="M-4.6,-4.6 L4.6,4.6 M4.6,-4.6 L-4.6,4.6"${p('none', 'ink', 2.8)}/>` },
    dizzy: { animated: true, draw: (p, c) =>
      `<circle r="7.4"${p('paper', 'ink', 1.6)}/>` +
      `<g transform="rotate(${n2((c.side * 240 * c.t) % 360)})"><path d="${spiralD(6, 2.2, c.side)}"${p('none', 'ink', 1.7)}/></g>` },
    heart: { animated: true, draw: (p, c) => {
      const s = 1.05 + 0.12 * Math.max(0, Math.sin(6 * c.t));
      return `<g transform="scale(${n2(s)})"><path d="M0,5.6 C-3,3 -7.6,0 -7.2,-4 C-6.8,-7.6 -2.2,-8.4 0,-4.4 ` +
        `C2.2,-8.4 6.8,-7.6 7.2,-4 C7.6,0 3,3 0,5.6Z"${p('acc-heart', 'ink', 1.5)}/>` +
        `<ellipse cx="-3.6" cy="-3.6" rx="1.5" ry="1.1"${p('paper', null, 0, 'opacity:.85')}/></g>`;
    } },
    winkShut: { draw: (p) => `<path d="M-5.6,0.4 Q0,-5.2 5.6,0.4"${p('none', 'ink', 2.8)}/>` +
      `<path d="M5.2,-0.2 L7.4,-1.6"${p('none', 'ink', 1.8)}/>` },
    grumpy: { blink: true, draw: (p, c) => {
      const r = 6.8;
      const out = [c.side * Math.sqrt(r * r - 1), -1];
      const inn = [-c.side * Math.sqrt(r * r - 12.25), -3.5];
      const sweep = c.side < 0 ? 0 : 1;
      return `<circle r="${r}"${p('paper', 'ink', 1.8)}/>` +
        `<circle cx="${n2(c.lx * 2.2)}" cy="${n2(1.6 + c.ly * 1.4)}" r="3.2"${p('ink')}/>` +
        `<path d="M${n2(out[0])},${out[1]} L${n2(inn[0])},${inn[1]} A${r},${r} 0 0,${sweep} ${n2(out[0])},${out[1]}Z"` +
        `${p('body', 'ink', 1.6)}/>` +
        `<path d="M${n2(out[0] * 1.2)},-0.7 L${n2(inn[0] * 1.25)},-3.8"${p('none', 'ink', 2.4)}/>`;
    } },
    sparkly: { blink: true, draw: (p, c) => {
      const x = c.lx * 1.4;
      const y = c.ly * 1.4;
      return `<circle cx="${n2(x * 0.4)}" cy="${n2(y * 0.4)}" r="8.4"${p('ink')}/>` +
        `<circle cx="${n2(x - 2.8)}" cy="${n2(y - 3)}" r="2.9"${p('paper')}/>` +
        `<circle cx="${n2(x + 2.8)}" cy="${n2(y + 2.6)}" r="1.3"${p('paper')}/>` +
        `<circle cx="${n2(x + 3.4)}" cy="${n2(y - 3.8)}" r="0.8"${p('paper')}/>`;
    } },
    happy: { draw: (p) => `<path d="M-5.8,1.6 Q0,-6.2 5.8,1.6"${p('none', 'ink', 2.8)}/>` },
    calm: { draw: (p) => `<path d="M-5.8,-1 Q0,4.2 5.8,-1"${p('none', 'ink', 2.6)}/>` },
    laugh: { draw: (p, c) => {
      const s = -c.side;
      return `<path d="M${-4.2 * s},-4.4 L${3.6 * s},0 L${-4.2 * s},4.4"${p('none', 'ink', 2.8)}/>`;
    } },
    star: { animated: true, draw: (p, c) => {
      const rot = 8 * Math.sin(7 * c.t + c.side);
      const s = 1 + 0.1 * Math.sin(10 * c.t);
      return `<g transform="rotate(${n2(rot)}) scale(${n2(s)})"><path d="${starD(7.6, 3.4)}"${p('acc-gold', 'ink', 1.5)}/></g>`;
    } },
    cyclops: { blink: true, draw: (p, c) =>
      `<circle r="13"${p('paper', 'ink', 2.2)}/>` +
      `<circle cx="${n2(c.lx * 5)}" cy="${n2(c.ly * 5)}" r="6.4"${p('ink')}/>` +
      `<circle cx="${n2(c.lx * 5 - 2.2)}" cy="${n2(c.ly * 5 - 2.4)}" r="2"${p('paper')}/>` +
      `<path d="M-12,-17.5 Q0,-23.5 12,-17.5"${p('none', 'ink', 2.8)}/>` },
    big: { blink: true, draw: (p, c) =>
      `<circle r="12"${p('paper', 'ink', 2)}/>` +
      `<circle cx="${n2(c.lx * 4.4)}" cy="${n2(c.ly * 4.4)}" r="5.6"${p('ink')}/>` +
      `<circle cx="${n2(c.lx * 4.4 - 2)}" cy="${n2(c.ly * 4.4 - 2.2)}" r="1.8"${p('paper')}/>` },
    small: { blink: true, draw: (p, c) =>
      `<circle r="6"${p('paper', 'ink', 1.7)}/>` +
      `<circle cx="${n2(c.lx * 2)}" cy="${n2(c.ly * 2)}" r="2.8"${p('ink')}/>` },
    fire: { animated: true, draw: (p, c) => {
      const f1 = 1 + 0.09 * Math.sin(17 * c.t + c.side * 2.1);
      const f2 = 0.06 * Math.sin(23 * c.t + c.side * 1.3);
      const core = 0.5 + 0.06 * Math.sin(29 * c.t + c.side * 0.7);
      const flame = 'M0,7 C-6,7 -7.2,1.2 -4.2,-3.2 C-3.4,-0.4 -1.4,0.2 -1.2,-2 C-2,-6.4 1,-9.6 2.2,-11.4 ' +
        'C2.4,-6.4 7.2,-4.2 6.2,1.8 C5.6,5.4 3.2,7 0,7Z';
      return `<g transform="translate(0,7) skewX(${n2(f2 * 60)}) scale(1,${n2(f1)}) translate(0,-7)">` +
        `<path d="${flame}"${p('acc-fire', 'ink', 1.5)}/>` +
        `<g transform="translate(0.4,3.4) scale(${n2(core)})"><path d="${flame}"${p('acc-gold')}/></g></g>`;
    } },
    glasses: { draw: (p) =>
      `<path d="M-18,-11 Q-14,-15.4 -10,-11 M10,-11 Q14,-15.4 18,-11"${p('none', 'ink', 2.4)}/>` +
      `<g transform="rotate(-4)">` +
      `<path d="M-24,-7 L-27,-5 L-32,-8 M24,-7 L27,-5 L32,-8"${p('none', 'ink', 3)}/>` +
      `<rect x="-24" y="-7.4" width="19.4" height="16.8" rx="3.4"${p('acc-lens', 'ink', 3.4, 'fill-opacity:.92')}/>` +
      `<rect x="4.6" y="-7.4" width="19.4" height="16.8" rx="3.4"${p('acc-blue', 'ink', 3.4, 'fill-opacity:.92')}/>` +
      `<path d="M-4.6,-2 Q0,-5.4 4.6,-2"${p('none', 'ink', 3.2)}/>` +
      `<path d="M-20.8,-4.2 L-16.6,-4.2 M7.8,-4.2 L12,-4.2"${p('none', 'paper', 1.6, 'opacity:.7')}/></g>` },
    worried: { blink: true, draw: (p, c) =>
      `<circle cx="${n2(c.lx * 1.4)}" cy="${n2(1.2 + c.ly * 1.2)}" r="3.7"${p('ink')}/>` +
      `<circle cx="${n2(c.lx * 1.4 - 1.1)}" cy="${n2(c.ly * 1.2)}" r="1.1"${p('paper')}/>` +
      `<path d="M${7.2 * c.side},-6.2 Q${1 * c.side},-7.6 ${-5.4 * c.side},-11.4"${p('none', 'ink', 2.4)}/>` },
  };

  const pair = (kind, y, x = 15) => [[kind, -x, y], [kind, x, y]];
  const EYE_SETS = {
    dots: pair('dot', -6), googly: pair('googly', -7), 'side-eye': pair('side', -6), sleepy: pair('sleepy', -5),
    angry: pair('angry', -6), 'x-x': pair('x', -6), dizzy: pair('dizzy', -6), hearts: pair('heart', -6),
    wink: [['dotStill', -15, -6], ['winkShut', 15, -6]], 'mixed-up': [['googly', -15, -8], ['x', 15, -6]],
    'grumpy-lids': pair('grumpy', -8, 14), sparkly: pair('sparkly', -7), happy: pair('happy', -6),
    content: pair('calm', -5), laughing: pair('laugh', -6), stars: pair('star', -6), cyclops: [['cyclops', 0, -10]],
    'three-eyes': [['big', 0, -11], ['small', -22, -3], ['small', 22, -3]], fire: pair('fire', -7),
    '3d-glasses': [['glasses', 0, -6]], worried: pair('worried', -6), calm: pair('calm', -5),
  };

  // With blink null, each blinking eye's drawing sits in a lid group (class "q-lid") of its own, for the live
  // mascot to squash with a style transform: a blink then writes no markup.
  function eyesMarkup(p, setId, lx, ly, blink, t) {
    const set = EYE_SETS[setId] || EYE_SETS.dots;
    let out = '';
    for (const [kind, x, y] of set) {
      const k = EYE_KINDS[kind];
      const side = x < 0 ? -1 : 1;
      const drawing = k.draw(p, { side, lx, ly, t });
      if (blink === null) {
        out += `<g transform="translate(${x},${y})">${k.blink ? `<g class="q-lid">${drawing}</g>` : drawing}</g>`;
        continue;
      }
      const squash = k.blink && blink !== 1 ? ` scale(1,${n2(blink)})` : '';
      out += `<g transform="translate(${x},${y})${squash}">${drawing}</g>`;
    }
    return out;
  }

  const eyesAnimated = (setId) => (EYE_SETS[setId] || EYE_SETS.dots).some(([kind]) => EYE_KINDS[kind].animated);
  const eyesBlink = (setId) => (EYE_SETS[setId] || EYE_SETS.dots).some(([kind]) => EYE_KINDS[kind].blink);

  // ---- mouths -------------------------------------------------------------------------------------------

  // Drawn where they look right; placeMouth moves each so its top edge sits at y 10.
  const MOUTHS = {
    smile: { top: 9, draw: (p) => `<path d="M-9,10.4 Q0,19.6 9,10.4"${p('none', 'ink', 2.8)}/>` },
    grin: { top: 6, draw: (p) =>
      `<path d="M-11,6 Q0,8.4 11,6 Q9.4,19.4 0,19.4 Q-9.4,19.4 -11,6Z"${p('ink', 'ink', 1.6)}/>` +
      `<path d="M-9.6,7.4 Q0,9.4 9.6,7.4 L9,10.4 Q0,12.2 -9,10.4Z"${p('paper')}/>` +
      `<path d="M-5.2,17.4 Q0,12.8 5.2,17.4 Q3,19 0,19 Q-3,19 -5.2,17.4Z"${p('acc-pink')}/>` },
    tongue: { top: 8, draw: (p) =>
      `<path d="M-0.6,11.2 L-0.6,16 Q-0.6,21.4 3.8,21.4 Q8.2,21.4 8.2,16 L8.2,10.4Z"${p('acc-pink', 'ink', 1.8)}/>` +
      `<path d="M3.8,13.4 L3.8,17.4"${p('none', 'ink', 1.2)}/>` +
      `<path d="M-9,9.4 Q0,16.4 9,9.4"${p('none', 'ink', 2.8)}/>` },
    fangs: { top: 6, draw: (p) =>
      `<path d="M-10,6 Q0,9 10,6 Q8.4,17.6 0,17.6 Q-8.4,17.6 -10,6Z"${p('ink', 'ink', 1.6)}/>` +
      `<path d="M-7.6,7.4 L-5,13.2 L-3,8.2Z M7.6,7.4 L5,13.2 L3,8.2Z"${p('paper')}/>` +
      `<ellipse cx="0" cy="15.6" rx="3.6" ry="1.6"${p('acc-pink')}/>` },
    'skull-teeth': { top: 7, draw: (p) =>
      `<rect x="-10.5" y="8" width="21" height="9.4" rx="3"${p('paper', 'ink', 2)}/>` +
      `<path d="M-10.5,12.7 L10.5,12.7 M-5.2,8 L-5.2,17.4 M0,8 L0,17.4 M5.2,8 L5.2,17.4"${p('none', 'ink', 1.4)}/>` },
    'buck-teeth': { top: 9, draw: (p) =>
      `<path d="M-3.8,11.8 L-3.8,16.4 Q-3.8,17.8 -2.2,17.8 L-0.3,17.8 L-0.3,12.4 M0.3,12.4 L0.3,17.8 L2.2,17.8 ` +
      `Q3.8,17.8 3.8,16.4 L3.8,11.8Z"${p('paper', 'ink', 1.5)}/>` +
      `<path d="M-9,10.2 Q0,15.2 9,10.2"${p('none', 'ink', 2.8)}/>` },
    vampire: { top: 9, draw: (p) =>
      `<path d="M-6.4,11.8 L-4.9,17 L-3.4,12.6Z M6.4,11.8 L4.9,17 L3.4,12.6Z"${p('paper', 'ink', 1.3)}/>` +
      `<path d="M-10,10.4 Q0,15.6 10,10.4"${p('none', 'ink', 2.8)}/>` },
    shout: { top: 6.6, draw: (p) =>
      `<ellipse cx="0" cy="14.2" rx="8" ry="7.6"${p('ink')}/>` +
      `<path d="M-5.8,9 Q0,7.2 5.8,9 L5,10.6 Q0,9.4 -5,10.6Z"${p('paper')}/>` +
      `<ellipse cx="0" cy="18.4" rx="4.6" ry="2.8"${p('acc-pink')}/>` },
    wobbly: { top: 10, draw: (p) =>
      `<path d="M-10.5,13.4 Q-7.9,10.6 -5.25,13.4 T0,13.4 T5.25,13.4 T10.5,13.4"${p('none', 'ink', 2.6)}/>` },
    chomp: { top: 2.5, draw: (p) =>
      `<path d="M-15,2.5 Q0,5.6 15,2.5 Q13.4,24.4 0,24.4 Q-13.4,24.4 -15,2.5Z"${p('ink', 'ink', 1.6)}/>` +
      `<path d="M-13.6,3.8 L-10.6,9.4 L-7.6,4.6 L-4.6,10 L-1.6,5 L1.4,10 L4.4,4.9 L7.4,9.8 L10.4,4.4 L13.4,4 Z"${p('paper')}/>` +
      `<path d="M-10.2,22.6 L-7.6,17.6 L-5,23.2 L-2.5,18 L0,23.6 L2.5,18 L5,23.2 L7.6,17.6 L10.2,22.6Z"${p('paper')}/>` },
    roar: { top: -1, scale: 0.8, draw: (p) =>
      `<path d="M-17,-1 Q0,2 17,-1 Q16,31 0,31 Q-16,31 -17,-1Z"${p('ink', 'ink', 2)}/>` +
      `<ellipse cx="0" cy="24.4" rx="8.4" ry="4.8"${p('acc-pink')}/>` +
      `<path d="M-13,0.6 L-9,11.6 L-5.6,1.2Z M13,0.6 L9,11.6 L5.6,1.2Z"${p('paper')}/>` +
      `<path d="M-9.6,28.6 L-6.8,20 L-4,29.4Z M9.6,28.6 L6.8,20 L4,29.4Z"${p('paper')}/>` },
    'one-fang': { top: 10, draw: (p) =>
      `<path d="M2.6,13.6 L4.2,18.6 L5.9,12.9Z"${p('paper', 'ink', 1.3)}/>` +
      `<path d="M-9,11.4 Q0,17 9,11.4"${p('none', 'ink', 2.8)}/>` },
    'toothy-grin': { top: 5, draw: (p) =>
      `<path d="M-13,6 Q0,8.8 13,6 Q11,18.6 0,18.6 Q-11,18.6 -13,6Z"${p('paper', 'ink', 2.2)}/>` +
      `<path d="M-12.4,11.4 Q0,13.8 12.4,11.4 M-8,7.2 L-8,17 M-4,7.8 L-4,18.2 M0,8 L0,18.6 M4,7.8 L4,18.2 ` +
      `M8,7.2 L8,17"${p('none', 'ink', 1.3)}/>` },
    cat: { top: 7.4, draw: (p) =>
      `<path d="M-1.8,7.4 L1.8,7.4 L0,9.4Z"${p('ink', 'ink', 1)}/>` +
      `<path d="M-8.6,9.2 Q-4.3,14.6 0,9.6 Q4.3,14.6 8.6,9.2"${p('none', 'ink', 2.5)}/>` },
    pout: { top: 12.7, draw: (p) =>
      `<path d="M-4.6,16 Q-4.6,12.7 0,13.7 Q4.6,12.7 4.6,16 Q4.6,19.6 0,19 Q-4.6,19.6 -4.6,16Z"${p('acc-pink', 'ink', 1.6)}/>` +
      `<path d="M-3,16.1 Q0,17 3,16.1"${p('none', 'ink', 1.2)}/>` },
    laugh: { top: 9, draw: (p) =>
      `<path d="M-11,9 L11,9 Q10,22.4 0,22.4 Q-10,22.4 -11,9Z"${p('ink', 'ink', 1.6)}/>` +
      `<path d="M-10,9.6 L10,9.6 L9.6,12.2 L-9.6,12.2Z"${p('paper')}/>` +
      `<path d="M-5.8,19.8 Q0,14.6 5.8,19.8 Q3,22 0,22 Q-3,22 -5.8,19.8Z"${p('acc-pink')}/>` },
    braces: { top: 9, draw: (p) =>
      `<path d="M-11,9 Q0,11.4 11,9 Q9.2,20.6 0,20.6 Q-9.2,20.6 -11,9Z"${p('paper', 'ink', 2)}/>` +
      `<path d="M-10.2,13.4 Q0,15.6 10.2,13.4"${p('none', 'ink', 1.3)}/>` +
      `<path d="M-7.4,13.2h2.6v2.6h-2.6Z M-3.3,13.8h2.6v2.6h-2.6Z M0.7,13.8h2.6v2.6h-2.6Z M4.8,13.2h2.6v2.6h-2.6Z"` +
      `${p('acc-sky', 'ink', 0.8)}/>` },
    mustache: { top: 9.2, draw: (p) =>
      `<path d="M-4,16.8 Q0,19.4 4,16.8"${p('none', 'ink', 2)}/>` +
      `<path d="M0,10.6 C-2,8.6 -6,8.6 -9,10.6 C-11.5,12.3 -14,11.8 -15,10 C-14,14.6 -9,15.6 -5,13.9 ` +
      `C-2.5,12.9 -1,12.6 0,12.1 C1,12.6 2.5,12.9 5,13.9 C9,15.6 14,14.6 15,10 C14,11.8 11.5,12.3 9,10.6 ` +
      `C6,8.6 2,8.6 0,10.6Z"${p('ink')}/>` },
    zipper: { top: 10.2, draw: (p) =>
      `<path d="M-10,12 L10,12"${p('none', 'ink', 2.2)}/>` +
      `<path d="M-8,10.4 L-8,13.6 M-6,10.4 L-6,13.6 M-4,10.4 L-4,13.6 M-2,10.4 L-2,13.6 M0,10.4 L0,13.6 ` +
      `M2,10.4 L2,13.6 M4,10.4 L4,13.6 M6,10.4 L6,13.6"${p('none', 'ink', 1.2)}/>` +
      `<rect x="8.6" y="11" width="3.6" height="6.6" rx="1.2"${p('acc-gold', 'ink', 1.1)}/>` },
    smirk: { top: 9, draw: (p) =>
      `<path d="M-8,12.8 Q1,15.4 8,10"${p('none', 'ink', 2.8)}/>` +
      `<path d="M8.6,9 L9.8,11.2"${p('none', 'ink', 1.6)}/>` },
    frown: { top: 13.9, draw: (p) => `<path d="M-8,19.6 Q0,11.6 8,19.6"${p('none', 'ink', 2.8)}/>` },
    pacifier: { top: 9.8, draw: (p) =>
      `<circle cx="0" cy="19.6" r="4.2"${p('none', 'acc-pink', 2.4)}/>` +
      `<path d="M-9,12.8 Q-9,9.8 0,9.8 Q9,9.8 9,12.8 Q9,16.4 0,16.4 Q-9,16.4 -9,12.8Z"${p('acc-sky', 'ink', 1.6)}/>` +
      `<circle cx="0" cy="13.1" r="2.5"${p('acc-pink', 'ink', 1.2)}/>` },
    lipstick: { top: 9.1, draw: (p) =>
      `<path d="M-9,12.4 Q-5,9.1 -2.5,10.1 Q0,11.1 2.5,10.1 Q5,9.1 9,12.4 Q6,18.4 0,18.4 Q-6,18.4 -9,12.4Z"` +
      `${p('acc-red', 'ink', 1.4)}/>` +
      `<path d="M-8.4,12.5 Q0,14.2 8.4,12.5"${p('none', 'ink', 1.2)}/>` +
      `<ellipse cx="-3.6" cy="15.6" rx="1.8" ry="0.9"${p('paper', null, 0, 'opacity:.7')}/>` },
    gulp: { top: 4.5, draw: (p) =>
      `<ellipse cx="0" cy="13.6" rx="9.6" ry="9.1"${p('ink')}/>` +
      `<ellipse cx="0" cy="18.6" rx="6" ry="3.4"${p('acc-pink')}/>` },
  };

  function mouthMarkup(p, id) {
    return (MOUTHS[id] || MOUTHS.smile).draw(p);
  }

  function mouthTransform(id, chew, css = false) {
    const m = MOUTHS[id];
    const top = m ? m.top : 9;
    const scale = m && m.scale ? m.scale : 1;
    const u = css ? 'px' : '';
    return `translate(0${u},10${u}) scale(${n2(scale)},${n2(scale * chew)}) translate(0${u},${n2(-top)}${u})`;
  }

  // ---- tops ---------------------------------------------------------------------------------------------

  // A thick line with an ink edge: the ink first, wider, then the colour on top.
  const band = (p, d, role, w) => `<path d="${d}"${p('none', 'ink', w + 3.2)}/><path d="${d}"${p('none', role, w)}/>`;
  const mirror = (inner) => `${inner}<g transform="scale(-1,1)">${inner}</g>`;

  // back: drawn behind the body; front: on the head, over it.
  const TOPS = {
    none: {},
    'devil-horns': { back: (p) => mirror(
      `<path d="M-27,-24 C-36,-34 -38,-50 -31,-60 C-30,-48 -24,-40 -13,-35Z"${p('acc-red', 'ink', 2.2)}/>`) },
    'bunny-ears': { back: (p) => mirror(
      `<g transform="rotate(-10 -14 -34)"><path d="M-21,-30 C-29,-58 -26,-80 -15,-80 C-4,-80 -6,-56 -7,-32Z"` +
      `${p('body', 'ink', 2.2)}/><path d="M-17.6,-40 C-22,-58 -20.6,-72 -15,-72 C-9.6,-72 -10.4,-56 -11.2,-42Z"` +
      `${p('acc-pink')}/></g>`) },
    mohawk: { back: (p) =>
      `<path d="M-15,-33 L-19,-49 L-10,-43 L-9,-58 L-2.6,-46 L0,-63 L3,-46 L9,-58 L10,-43 L19,-49 L15,-33Z"` +
      `${p('acc-pink', 'ink', 2.2)}/>` },
    halo: { back: (p) => band(p, 'M-17,-55 A17,5.2 0 1,0 17,-55 A17,5.2 0 1,0 -17,-55Z', 'acc-gold', 3.4) },
    comb: { back: (p) =>
      `<path d="M-12,-34 C-17,-44 -12,-52 -6,-46 C-7,-57 2,-60 3.4,-49 C6,-58 15,-56 12.4,-45 C18,-47 19,-38 12,-34Z"` +
      `${p('acc-red', 'ink', 2.2)}/>` },
    crown: { front: (p) =>
      `<path d="M-17,-30 L-19.6,-53 L-10,-42.4 L0,-57.6 L10,-42.4 L19.6,-53 L17,-30 Q0,-34.4 -17,-30Z"` +
      `${p('acc-gold', 'ink', 2.2)}/>` +
      `<circle cx="0" cy="-37.4" r="2.6"${p('acc-red', 'ink', 1.2)}/>` +
      `<circle cx="-10.4" cy="-35.4" r="1.9"${p('acc-blue', 'ink', 1.1)}/>` +
      `<circle cx="10.4" cy="-35.4" r="1.9"${p('acc-blue', 'ink', 1.1)}/>` +
      `<circle cx="-19.6" cy="-54.6" r="2"${p('acc-gold', 'ink', 1.2)}/><circle cx="0" cy="-59.4" r="2"` +
      `${p('acc-gold', 'ink', 1.2)}/><circle cx="19.6" cy="-54.6" r="2"${p('acc-gold', 'ink', 1.2)}/>` },
    'top-hat': { front: (p) =>
      `<path d="M-15,-36 L-14,-72 Q0,-75 14,-72 L15,-36Z"${p('ink', 'ink', 2.2)}/>` +
      `<path d="M-14.7,-47 Q0,-49.4 14.7,-47 L14.9,-40 Q0,-42.4 -14.9,-40Z"${p('acc-band', 'ink', 1.4)}/>` +
      `<path d="M-9,-69.4 L-8.6,-51"${p('none', 'paper', 1.8, 'opacity:.3')}/>` +
      `<ellipse cx="0" cy="-36" rx="25" ry="5.2"${p('ink', 'ink', 2.2)}/>` },
    leaf: { back: (p) =>
      `<path d="M0,-38 Q1.4,-46 -0.6,-51"${p('none', 'ink', 2.4)}/>` +
      `<path d="M-1,-50 C-3.4,-61 7,-67 17,-63 C15,-53 7,-48 -1,-50Z"${p('acc-green', 'ink', 2)}/>` +
      `<path d="M0.4,-50.8 Q7,-56.4 14.6,-61.6"${p('none', 'ink', 1.1)}/>` },
    'party-hat': { back: (p) =>
      `<g transform="rotate(12 0 -36)"><path d="M-14,-33 L0,-71 L14,-33Z"${p('acc-party', 'ink', 2.2)}/>` +
      `<path d="M-10.6,-42.2 L9.4,-45 M-7,-52 L5.8,-54.6 M-3.6,-61.4 L2.4,-62.4"${p('none', 'acc-gold', 2.8)}/>` +
      `<circle cx="0" cy="-72" r="4.6"${p('acc-pink', 'ink', 1.8)}/></g>` },
    'cat-ears': { back: (p) => mirror(
      `<path d="M-31,-20 L-29,-54 L-9,-37Z"${p('body', 'ink', 2.2)}/><path d="M-26.6,-29 L-25.8,-46 L-15.4,-36.6Z"` +
      `${p('acc-pink')}/>`) },
    spike: { back: (p) => `<path d="M-10,-36 Q-4,-50 1,-63 Q4,-50 10,-36Z"${p('body', 'ink', 2.2)}/>` },
    bow: { front: (p) =>
      `<g transform="rotate(18 16 -36)"><path d="M14,-37 C4,-48 -1,-28 14,-35Z M18,-37 C28,-48 33,-28 18,-35Z"` +
      `${p('acc-pink', 'ink', 2)}/><circle cx="16" cy="-36" r="3.4"${p('acc-pink', 'ink', 1.8)}/></g>` },
    beanie: { front: (p) =>
      `<circle cx="0" cy="-50" r="5.8"${p('paper', 'ink', 2)}/>` +
      `<path d="M-33,-22 C-33,-54 33,-54 33,-22Z"${p('acc-green', 'ink', 2.2)}/>` +
      `<path d="M-12,-44 L-13,-26 M0,-46 L0,-27 M12,-44 L13,-26"${p('none', 'ink', 1.1, 'opacity:.45')}/>` +
      `<path d="M-35,-25 Q0,-34 35,-25 L35,-16 Q0,-25 -35,-16Z"${p('acc-gold', 'ink', 2.2)}/>` },
    'chef-hat': { front: (p) =>
      `<path d="M-17,-42 C-29,-45 -28,-64 -13,-61 C-11,-74 11,-74 13,-61 C28,-64 29,-45 17,-42Z"${p('paper', 'ink', 2.2)}/>` +
      `<path d="M-7,-47 L-6,-56 M7,-47 L6,-56"${p('none', 'ink', 1.2)}/>` +
      `<path d="M-17,-44 L17,-44 L16,-33 Q0,-36 -16,-33Z"${p('paper', 'ink', 2.2)}/>` },
    headphones: {
      back: (p) => band(p, 'M-39,-8 C-41,-56 41,-56 39,-8', 'acc-blue', 4.4),
      front: (p) => mirror(`<rect x="-47" y="-16" width="11" height="21" rx="5"${p('acc-blue', 'ink', 2.2)}/>` +
        `<rect x="-38.6" y="-12.4" width="4.6" height="14" rx="2.2"${p('ink')}/>`),
    },
    viking: { front: (p) =>
      mirror(`<path d="M-27,-32 C-40,-36 -44,-52 -39,-63 C-35,-51 -29,-47 -20,-45Z"${p('paper', 'ink', 2.2)}/>`) +
      `<path d="M-30,-24 C-30,-56 30,-56 30,-24Z"${p('acc-sky', 'ink', 2.2)}/>` +
      `<path d="M0,-49 L0,-25"${p('none', 'ink', 1.4, 'opacity:.5')}/>` +
      `<path d="M-32,-27 Q0,-35 32,-27 L32,-20 Q0,-28 -32,-20Z"${p('acc-gold', 'ink', 2.2)}/>` +
      `<circle cx="-20" cy="-26.4" r="1.3"${p('ink')}/><circle cx="0" cy="-28.6" r="1.3"${p('ink')}/>` +
      `<circle cx="20" cy="-26.4" r="1.3"${p('ink')}/>` },
    propeller: { front: (p) =>
      `<path d="M0,-47 L0,-56"${p('none', 'ink', 2.2)}/>` +
      `<path d="M0,-57 C-6,-62 -16,-60 -16,-57 C-16,-54 -6,-53 0,-57Z"${p('acc-red', 'ink', 1.8)}/>` +
      `<path d="M0,-57 C6,-62 16,-60 16,-57 C16,-54 6,-53 0,-57Z"${p('acc-blue', 'ink', 1.8)}/>` +
      `<circle cx="0" cy="-57" r="2.2"${p('acc-gold', 'ink', 1.4)}/>` +
      `<path d="M-27,-28 C-27,-54 27,-54 27,-28Z"${p('acc-gold', 'ink', 2.2)}/>` +
      `<path d="M-9,-47 C-12,-40 -13,-34 -13,-30 L13,-30 C13,-34 12,-40 9,-47 Q0,-50 -9,-47Z"${p('acc-red', null, 0)}/>` +
      `<path d="M-27,-28 C-27,-54 27,-54 27,-28Z"${p('none', 'ink', 2.2)}/>` +
      `<path d="M-29,-28 Q0,-33 29,-28"${p('none', 'ink', 2.6)}/>` },
    bandana: { front: (p) =>
      `<path d="M32,-21 L45,-12 L39,-8Z M32,-22 L47,-25 L43,-17Z"${p('acc-red', 'ink', 2)}/>` +
      `<path d="M-36,-17 C-34,-50 34,-50 36,-17 Q0,-30 -36,-17Z"${p('acc-red', 'ink', 2.2)}/>` +
      `<circle cx="-16" cy="-34" r="1.8"${p('paper')}/><circle cx="0" cy="-40" r="1.8"${p('paper')}/>` +
      `<circle cx="16" cy="-34" r="1.8"${p('paper')}/><circle cx="-6" cy="-29" r="1.5"${p('paper')}/>` +
      `<circle cx="8" cy="-28" r="1.5"${p('paper')}/><circle cx="25" cy="-25" r="1.5"${p('paper')}/>` +
      `<circle cx="-26" cy="-25" r="1.5"${p('paper')}/>` },
    antlers: { back: (p) => mirror(
      band(p, 'M-15,-34 L-23,-54 L-34,-61 M-23,-54 L-19,-67 M-28,-57.5 L-37,-52', 'body', 3.4)) },
    antennae: { back: (p) => mirror(
      `<path d="M-9,-36 Q-12,-52 -20,-61"${p('none', 'ink', 2.4)}/>` +
      `<circle cx="-20.6" cy="-62" r="4.6"${p('acc-gold', 'ink', 1.8)}/>`) },
    'witch-hat': { front: (p) =>
      `<path d="M-17,-36 C-13,-52 -5,-68 13,-82 C6,-66 10,-49 17,-36Z"${p('ink', 'ink', 2.2)}/>` +
      `<path d="M-16,-42 Q0,-46 16,-42 L17,-36 Q0,-40 -17,-36Z"${p('acc-gold', 'ink', 1.6)}/>` +
      `<ellipse cx="0" cy="-35" rx="30" ry="5.6"${p('ink', 'ink', 2.2)}/>` },
    curl: { back: (p) =>
      `<path d="M0,-38 C-2,-50 11,-55 11,-46.5 C11,-41.4 4,-42 4.6,-46.6"${p('none', 'ink', 2.8)}/>` },
    'tester-cap': { front: (p) =>
      `<path d="M8,-28 Q31,-35 43,-24 Q26,-21 8,-23Z"${p('acc-party', 'ink', 2.2)}/>` +
      `<path d="M-28,-25 C-28,-53 28,-53 28,-25 Q0,-30 -28,-25Z"${p('acc-party', 'ink', 2.2)}/>` +
      `<circle cx="0" cy="-49" r="2.2"${p('acc-party', 'ink', 1.4)}/>` +
      `<path d="M-6.4,-37.6 L-2.2,-33.4 L6.4,-42"${p('none', 'paper', 2.8)}/>` },
  };

  function topMarkup(p, id, layer, ay = 1) {
    const t = TOPS[id] || TOPS.none;
    const draw = t[layer];
    if (!draw) return '';
    const dy = -40 * (ay - 1);
    return dy ? `<g transform="translate(0,${n2(dy)})">${draw(p)}</g>` : draw(p);
  }

  // ---- cheeks -------------------------------------------------------------------------------------------

  const smallStar = (p, x, y, r) => `<g transform="translate(${x},${y})"><path d="${starD(r, r * 0.45)}"` +
    `${p('acc-gold', 'ink', 1)}/></g>`;
  const CHEEKS = {
    none: () => '',
    blush: (p) => `<ellipse cx="-23" cy="6" rx="6.2" ry="3.6"${p('acc-blush', null, 0, 'opacity:.55')}/>` +
      `<ellipse cx="23" cy="6" rx="6.2" ry="3.6"${p('acc-blush', null, 0, 'opacity:.55')}/>`,
    scar: (p) => `<path d="M-29,-1 L-18,10"${p('none', 'ink', 1.8)}/>` +
      `<path d="M-27.6,4.2 L-23.4,0.8 M-25,7.2 L-20.8,3.6 M-22.2,10 L-18.2,6.4"${p('none', 'ink', 1.3)}/>`,
    spots: (p) => `<circle cx="-27" cy="-21" r="3.4"${p('spot')}/><circle cx="-32" cy="-12" r="2"${p('spot')}/>` +
      `<circle cx="27" cy="-23" r="2.6"${p('spot')}/><circle cx="31" cy="15" r="3"${p('spot')}/>` +
      `<circle cx="-24" cy="23" r="2.2"${p('spot')}/><circle cx="21" cy="26" r="1.6"${p('spot')}/>`,
    freckles: (p) => mirror(`<circle cx="-20" cy="5" r="0.95"${p('ink')}/><circle cx="-24.4" cy="3.2" r="0.95"` +
      `${p('ink')}/><circle cx="-25.4" cy="7.6" r="0.95"${p('ink')}/><circle cx="-21.2" cy="9" r="0.8"${p('ink')}/>`),
    plaster: (p) => `<g transform="translate(23,6)"><g transform="rotate(35)"><rect x="-7" y="-2.6" width="14" height="5.2" ` +
      `rx="2"${p('paper', 'ink', 1.2)}/></g><g transform="rotate(-35)"><rect x="-7" y="-2.6" width="14" height="5.2" rx="2"` +
      `${p('paper', 'ink', 1.2)}/></g><rect x="-2" y="-2" width="4" height="4" rx="0.8"${p('none', 'ink', 0.8)}/></g>`,
    'star-cheeks': (p) => smallStar(p, -24, 6, 3.8) + smallStar(p, 24, 6, 3.8) +
      `<path d="M-30,0 L-30,2.4 M-31.2,1.2 L-28.8,1.2 M30,10 L30,12.4 M28.8,11.2 L31.2,11.2"${p('none', 'acc-gold', 1.1)}/>`,
    tear: (p) => `<path d="M-17,2.4 C-19.2,6.2 -20.6,9 -17,10.8 C-13.4,9 -14.8,6.2 -17,2.4Z"${p('acc-sky', 'ink', 1.3)}/>`,
    swirls: (p) => `<g transform="translate(-24,6)"><path d="${spiralD(4.2, 1.6, 1)}"${p('none', 'ink', 1.3)}/></g>` +
      `<g transform="translate(24,6)"><path d="${spiralD(4.2, 1.6, -1)}"${p('none', 'ink', 1.3)}/></g>`,
    whiskers: (p) => mirror(`<path d="M-20,6 L-34,2.6 M-20.4,8.6 L-35,8.6 M-20,11.2 L-34,14.6"${p('none', 'ink', 1.4)}/>`),
  };

  function cheeksMarkup(p, id) {
    return (CHEEKS[id] || CHEEKS.none)(p);
  }

  // ---- still thumbnails ---------------------------------------------------------------------------------

  let uid = 0;
  const nextId = (stem) => `${stem}${(uid += 1).toString(36)}`;

  function thumbSVG(monster, options = {}) {
    const m = monsterFrom(monster);
    const theme = options.theme === 'graffiti' ? 'graffiti' : 'glossy';
    const ink = options.ink === 'white' ? 'white' : 'black';
    const only = SLOTS.includes(options.only) ? options.only : null;
    const want = (slot) => !only || only === slot;
    const shape = DEFAULT_SHAPE;
    const ay = SHAPE_DEFS[shape].ay;
    const body = closedD(bodyPoints(shape, 0, 0, 1));
    const clip = nextId('qt');
    let out = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-66 -84 132 135" width="100%" height="100%" ` +
      `style="${varsText(themeVars(theme, ink, options.colour))};stroke-linecap:round;stroke-linejoin:round;display:block">`;
    if (theme === 'graffiti') {
      out += `<g>${want('top') ? topMarkup(HALO, m.top, 'back', ay) + topMarkup(HALO, m.top, 'front', ay) : ''}` +
        `<path d="${body}"${HALO('main')}/></g>`;
      if (want('top')) out += topMarkup(ART, m.top, 'back', ay);
      out += `<path d="${body}"${ART('main', 'ink', 3.6)}/>`;
    } else {
      if (want('top')) out += topMarkup(ART, m.top, 'back', ay);
      out += `<defs><clipPath id="${clip}"><path d="${body}"/></clipPath></defs>`;
      out += `<path d="${body}"${ART('dark')}/>`;
      out += `<g clip-path="url(#${clip})"><path transform="translate(-3,-4)" d="${body}"${ART('main')}/></g>`;
      out += glossMarkup(shape);
    }
    if (want('cheeks')) out += cheeksMarkup(ART, m.cheeks);
    if (want('eyes')) out += eyesMarkup(ART, m.eyes, 0, 0, 1, 0);
    if (want('mouth')) out += `<g transform="${mouthTransform(m.mouth, 1)}">${mouthMarkup(ART, m.mouth)}</g>`;
    if (want('top')) out += topMarkup(ART, m.top, 'front', ay);
    return out + '</svg>';
  }

  // ---- the live mascot ----------------------------------------------------------------------------------

  // A frame writes only what changed since the last one: an unchanged attribute or style costs nothing, and
  // the browser redraws only the parts that moved.
  const written = new WeakMap();
  function put(el, name, value) {
    let seen = written.get(el);
    if (!seen) written.set(el, (seen = new Map()));
    if (seen.get(name) === value) return;
    seen.set(name, value);
    el.setAttribute(name, value);
  }
  function putStyle(el, name, value) {
    let seen = written.get(el);
    if (!seen) written.set(el, (seen = new Map()));
    const key = `style:${name}`;
    if (seen.get(key) === value) return;
    seen.set(key, value);
    el.style[name] = value;
  }

  const live = new Set();
  let frameRequest = 0;
  // A mascot's motion is slow: while one moves fast (a poke's squash, a blink, a look sliding, chewing,
  // liquid, animated eyes) it is drawn 30 times a second, and 15 times while every live mascot rests (its
  // breathing and wobble move a hub-sized mascot by about 3 px a second). Between two drawings the page is
  // left alone: the loop waits for the next drawing on a timer and asks for an animation frame only then,
  // since every animation frame costs the window a display refresh in both of its processes even when it
  // draws nothing (a page asking for one at every display frame spent 3 % of a core on frames it did not
  // draw). Drawings fall on whole slots of the page's frame clock (a 15-a-second slot is two 30-a-second
  // ones), and the pages' own loops wait for the same slots (`nextSlotFrame`), so a frame is painted once
  // for all of them.
  const BUSY_FRAME_MS = 1000 / 30;
  const REST_FRAME_MS = 1000 / 15;
  // A small mascot moves by about a pixel a second at rest, or less: under 160 px it rests on every second,
  // third, ... resting slot, by its size (the settings preview's 78 px one 7.5 times a second, a quarter
  // pixel a drawing), and from 60 px down its quick motion (a blink, a poke) is drawn on every second quick
  // slot. One of at most 60 px (the tool windows' title bar has a 40 px
  // one, 31 x 29 px drawn) shows its resting motion once a second and its quick motion 15 times a second,
  // and blinks in one frame with its eyes shut. At rest (breathing, bob and blinks, nothing the user set
  // moving) such a mascot is drawn straight from its timer, without an animation frame, and with style
  // transforms alone: its outline keeps its shape until something sets it moving (the resting wobble moves
  // that edge by a third of a pixel), since a drawing that writes SVG geometry or markup has the window
  // start the display refresh all the same and costs it twice as much. Every drawing costs a window repaint:
  // a focused tool window otherwise spent 5 % of a core on a mascot that moves by a third of a pixel.
  const FULL_REST_SIZE = 160;
  const SMALL_SIZE = 60;
  const SMALL_REST_EVERY = 15;
  const SMALL_QUICK_EVERY = 2;
  const DISPLAY_FRAME_MS = 1000 / 60;
  let tickedAt = -Infinity;
  let restTimer = 0;
  let frameDue = -Infinity;

  // A page whose window does not have the focus is not in use: the idle motion of its mascots (breathing,
  // bobbing, blinking, animated eyes) rests and nothing is drawn for it, while motion that answers the user
  // or the work (a poke settling, a look, a fill, chewing) still plays out. The menu, whose window never takes
  // the focus, keeps its idle motion (`keepIdleMotion`).
  let keepIdle = false;
  const doc = root.document;
  let focused = !doc || typeof doc.hasFocus !== 'function' || doc.hasFocus();
  const idleMotion = () => keepIdle || focused;
  const pageNow = () => (root.performance && typeof root.performance.now === 'function' ? root.performance.now() : 0);

  // One frame of the shared loop at page time ms, run by an animation frame or, for small mascots at rest, by
  // their timer.
  function loop(ms) {
    frameRequest = 0;
    // A frame asked for at a slot's start belongs to that slot even when the display's frame began a moment
    // before it.
    const slotMs = Math.max(ms, frameDue);
    frameDue = -Infinity;
    if (!live.size) return;
    const t = ms / 1000;
    const idle = idleMotion();
    let event = false;
    let quick = false;
    for (const q of live) {
      const motion = q._motion(t);
      if (motion === 'event') event = true;
      else if (motion === 'quick' && idle) quick = true;
    }
    // Nothing moves on a page not in use: the loop ends until a mascot is set moving or the focus comes back.
    if (!event && !idle) return;
    const busy = event || quick;
    let restEvery = Infinity;
    let quickEvery = Infinity;
    let allSmall = true;
    for (const q of live) {
      restEvery = Math.min(restEvery, q._restEvery);
      quickEvery = Math.min(quickEvery, q._quickEvery);
      allSmall = allSmall && q._small;
    }
    const slot = busy ? BUSY_FRAME_MS * quickEvery : REST_FRAME_MS * restEvery;
    if (Math.floor(slotMs / slot) !== Math.floor(tickedAt / slot)) {
      tickedAt = slotMs;
      for (const q of Array.from(live)) {
        try {
          q.tick(t);
        } catch (err) {
          if (root.console) root.console.error('QuorlaQuor frame failed', err);
        }
      }
    }
    // The next drawing: the next slot's start, and on the long slots of small mascots their next blink, which
    // starts on a quick slot's edge so its frames are that slot's and the next one's.
    let next = (Math.floor(slotMs / slot) + 1) * slot;
    const slow = restEvery > 1;
    if (slow && !busy) {
      const quickSlot = BUSY_FRAME_MS * quickEvery;
      for (const q of live) next = Math.min(next, Math.max(slotMs, Math.ceil(q._quickAt() * 1000 / quickSlot) * quickSlot));
    }
    // Small mascots at rest, or blinking, are drawn from the timer; motion that answers the user waits for an
    // animation frame, so it moves with the display.
    waitFor(next, allSmall && !event);
  }

  function waitFor(at, direct) {
    if (pageHidden()) return;
    const wait = at - pageNow();
    if (direct) {
      restTimer = root.setTimeout(() => {
        restTimer = 0;
        if (frameRequest || pageHidden()) return;
        loop(Math.max(pageNow(), at));
      }, Math.max(0, wait));
      return;
    }
    if (wait > DISPLAY_FRAME_MS) {
      restTimer = root.setTimeout(() => {
        restTimer = 0;
        requestFrame(at);
      }, wait);
      return;
    }
    requestFrame(at);
  }

  function requestFrame(due) {
    if (frameRequest || !live.size || pageHidden() || typeof root.requestAnimationFrame !== 'function') return;
    frameDue = due;
    frameRequest = root.requestAnimationFrame((ms) => loop(ms));
  }

  // Calls fn(ms) once, in the first animation frame from the start of the next slot of slotMs on the page's
  // frame clock (ms is that frame's time, and at least the slot's start); waits for it on a timer. Gives a
  // function that cancels it. The pages' own loops wait for their frames so.
  function nextSlotFrame(slotMs, fn) {
    const now = pageNow();
    const at = (Math.floor(now / slotMs) + 1) * slotMs;
    let timer = 0;
    let frame = 0;
    const request = () => {
      timer = 0;
      frame = root.requestAnimationFrame((ms) => {
        frame = 0;
        fn(Math.max(ms, at));
      });
    };
    if (at - now > DISPLAY_FRAME_MS) timer = root.setTimeout(request, at - now);
    else request();
    return () => {
      if (timer) root.clearTimeout(timer);
      if (frame) root.cancelAnimationFrame(frame);
      timer = 0;
      frame = 0;
    };
  }

  // A hidden page (its window hidden or minimised) draws nothing: the loop waits for it to show again.
  const pageHidden = () => !!(doc && doc.hidden);

  // Something changed or was set moving: it is drawn in the next animation frame.
  function ensureLoop() {
    if (restTimer) {
      root.clearTimeout(restTimer);
      restTimer = 0;
    }
    requestFrame(-Infinity);
  }

  // Whether the page is in use: shown, and its window has the focus (or its mascots keep their idle motion).
  // The pages' own loops follow the same rule through onPageUse.
  const pageInUse = () => !pageHidden() && idleMotion();
  const useListeners = new Set();
  let inUse = pageInUse();

  function useMayHaveChanged() {
    if (pageHidden()) {
      if (frameRequest) root.cancelAnimationFrame(frameRequest);
      frameRequest = 0;
      if (restTimer) root.clearTimeout(restTimer);
      restTimer = 0;
    } else {
      ensureLoop();
    }
    const now = pageInUse();
    if (now === inUse) return;
    inUse = now;
    for (const fn of Array.from(useListeners)) {
      try {
        fn(now);
      } catch (err) {
        if (root.console) root.console.error('QuorlaQuor page use listener failed', err);
      }
    }
  }

  // Calls fn(inUse) whenever the page starts or stops being in use; gives a function that unsubscribes.
  function onPageUse(fn) {
    useListeners.add(fn);
    return () => useListeners.delete(fn);
  }

  if (doc && typeof doc.addEventListener === 'function') {
    doc.addEventListener('visibilitychange', useMayHaveChanged);
  }
  if (typeof root.addEventListener === 'function') {
    root.addEventListener('focus', (event) => {
      if (event.target !== root) return;
      focused = true;
      useMayHaveChanged();
    });
    root.addEventListener('blur', (event) => {
      if (event.target !== root) return;
      focused = false;
      useMayHaveChanged();
    });
  }

  // The mascots of this page keep their idle motion while its window does not have the focus, and the page
  // counts as in use whenever it is shown.
  function keepIdleMotion(keep) {
    keepIdle = !!keep;
    useMayHaveChanged();
  }

  const LIVE_MARKUP = (id) =>
    `<svg class="qv" viewBox="-60 -60 120 120" width="100%" height="100%" ` +
    `style="overflow:visible;display:block;stroke-linecap:round;stroke-linejoin:round">` +
    `<defs><clipPath id="${id}c"><path class="q-clip"/></clipPath>` +
    `<pattern id="${id}h" width="5" height="5" patternUnits="userSpaceOnUse" patternTransform="rotate(35)">` +
    `<path d="M2.5,-1 L2.5,6" style="stroke:var(--liquid);stroke-width:1.7"/></pattern></defs>` +
    `<ellipse class="q-floor" style="fill:var(--shadow);opacity:.13"/>` +
    `<g class="q-body"><g class="q-halo"><g class="q-halo-tops"></g><path class="q-halo-body"${HALO('main')}/></g>` +
    `<g class="q-back"></g><path class="q-dark"${ART('dark')}/>` +
    `<g clip-path="url(#${id}c)"><path class="q-main" transform="translate(-3,-4)"${ART('main')}/>` +
    `<g class="q-liq" style="display:none"><path class="q-liquid"/><path class="q-surface"/></g></g>` +
    `<path class="q-outline"${ART('none', 'ink', 3.6)}/><g class="q-gloss"></g>` +
    `<g class="q-face"><g class="q-cheeks"></g><g class="q-under" style="display:none"><g class="q-under-eyes"></g>` +
    `<g class="q-under-mouth"></g></g><g class="q-eyes"></g><g class="q-mouth"></g></g>` +
    `<g class="q-front"></g></g></svg>`;

  class Quor {
    constructor(host, options = {}) {
      this.host = host;
      this.shape = has(SHAPE_DEFS, options.shape) ? options.shape : DEFAULT_SHAPE;
      this.colour = typeof options.colour === 'string' ? options.colour : DEFAULTS.color;
      this.seed = Number.isFinite(options.seed) ? options.seed : Math.random() * 10;
      this.theme = options.theme === 'graffiti' ? 'graffiti' : 'glossy';
      this.ink = options.ink === 'white' ? 'white' : 'black';
      this.monster = monsterFrom(options.monster);
      this.ground = options.ground !== false;
      this._expr = null;
      this._chewing = false;
      this._timers = new Set();
      this._squash = 0;
      this._speed = 0;
      this._k = 1;
      this._look = { x: 0, y: 0 };
      this._lookTarget = { x: 0, y: 0 };
      this._fillTarget = null;
      this._level = 0;
      this._drainFrom = null;
      this._liquidAlpha = 0;
      this._nextBlink = 1 + 3 * Math.random();
      this._blinkStart = null;
      this._prevT = null;
      this._t = 0;
      this._changed = false;
      this._restEvery = 1;
      this._quickEvery = 1;
      this._small = false;
      this._lastMotion = 'event';
      this._lids = [];
      this._id = nextId('qq');
      this._build();
      this.tick(0);
    }

    get expression() {
      return this._expr;
    }

    _build() {
      this.host.innerHTML = LIVE_MARKUP(this._id);
      const q = (sel) => this.host.querySelector(sel);
      this._el = {
        floor: q('.q-floor'), body: q('.q-body'), halo: q('.q-halo'), haloTops: q('.q-halo-tops'),
        haloBody: q('.q-halo-body'), back: q('.q-back'), dark: q('.q-dark'), clip: q('.q-clip'), main: q('.q-main'),
        liq: q('.q-liq'), liquid: q('.q-liquid'), surface: q('.q-surface'), outline: q('.q-outline'),
        gloss: q('.q-gloss'), face: q('.q-face'), cheeks: q('.q-cheeks'), under: q('.q-under'),
        underEyes: q('.q-under-eyes'), underMouth: q('.q-under-mouth'), eyes: q('.q-eyes'), mouth: q('.q-mouth'),
        front: q('.q-front'),
      };
      this._el.floor.style.display = this.ground ? '' : 'none';
      this._applyTheme();
      this._applyMonster();
    }

    _applyTheme() {
      const vars = themeVars(this.theme, this.ink, this.colour);
      for (const role of ROLES) this.host.style.setProperty(`--${role}`, vars[role]);
      const graffiti = this.theme === 'graffiti';
      this._el.halo.style.display = graffiti ? '' : 'none';
      this._el.outline.style.display = graffiti ? '' : 'none';
      this._el.gloss.style.display = graffiti ? 'none' : '';
      this._el.gloss.innerHTML = graffiti ? '' : glossMarkup(this.shape);
      this._el.liquid.setAttribute('style', graffiti ? `fill:url(#${this._id}h)` : 'fill:var(--liquid)');
      this._el.surface.setAttribute('style', graffiti ? 'fill:none;stroke:var(--ink);stroke-width:2'
        : 'fill:none;stroke:var(--gloss);stroke-width:1.6;opacity:.55');
      this._eyesKey = null;
      this._mouthId = null;
    }

    _applyMonster() {
      const ay = (SHAPE_DEFS[this.shape] || SHAPE_DEFS[DEFAULT_SHAPE]).ay;
      const m = this.monster;
      this._el.back.innerHTML = topMarkup(ART, m.top, 'back', ay);
      this._el.front.innerHTML = topMarkup(ART, m.top, 'front', ay);
      this._el.haloTops.innerHTML = topMarkup(HALO, m.top, 'back', ay) + topMarkup(HALO, m.top, 'front', ay);
      this._el.cheeks.innerHTML = cheeksMarkup(ART, m.cheeks);
      this._eyesKey = null;
      this._mouthId = null;
    }

    _redrawIfStill() {
      if (!live.has(this)) {
        this.tick(this._t, true);
        return;
      }
      // A change to what the mascot wears is drawn in the next frame, also on a page not in use.
      this._changed = true;
      ensureLoop();
    }

    setTheme(theme, ink) {
      this.theme = theme === 'graffiti' ? 'graffiti' : 'glossy';
      this.ink = ink === 'white' ? 'white' : 'black';
      this._applyTheme();
      this._redrawIfStill();
    }

    setColour(colour) {
      this.colour = typeof colour === 'string' ? colour : this.colour;
      this._applyTheme();
      this._redrawIfStill();
    }

    setMonster(monster) {
      this.monster = monsterFrom(monster);
      this._applyMonster();
      this._redrawIfStill();
    }

    setShape(shape) {
      if (!has(SHAPE_DEFS, shape)) return;
      this.shape = shape;
      this._applyTheme();
      this._applyMonster();
      this._redrawIfStill();
    }

    express(name) {
      const next = has(EXPRESSION_DEFS, name) ? name : null;
      if (next === this._expr) return;
      this._expr = next;
      if (next) this.poke(next === 'unlock' ? 4 : 1.4);
      this._redrawIfStill();
    }

    lookAt(x, y) {
      this._lookTarget = { x: clamp(Number(x) || 0, -1, 1), y: clamp(Number(y) || 0, -1, 1) };
      if (!live.has(this)) {
        this._look = { ...this._lookTarget };
        this.tick(this._t, true);
      } else {
        ensureLoop();
      }
    }

    poke(amount = 2.5) {
      this._speed += Number.isFinite(amount) ? amount : 2.5;
      if (live.has(this)) ensureLoop();
    }

    chew(on) {
      this._chewing = !!on;
      this._redrawIfStill();
    }

    gulp() {
      this.clearTimers();
      this.chew(false);
      this.express('gulp');
      this.poke(-3.2);
      this.later(220, () => {
        this.poke(5.5);
        this.express('chew');
      });
    }

    setFill(value) {
      const still = !live.has(this);
      if (typeof value === 'number' && Number.isFinite(value)) {
        if (this._fillTarget === null) this._level = 0;
        this._fillTarget = clamp(value, 0, 1);
        this._drainFrom = null;
        this._liquidAlpha = 1;
        if (still) this._level = this._fillTarget;
      } else if (this._fillTarget !== null) {
        this._fillTarget = null;
        this._drainFrom = still ? null : this._t;
        if (still) this._liquidAlpha = 0;
      }
      this._redrawIfStill();
    }

    later(ms, fn) {
      const id = setTimeout(() => {
        this._timers.delete(id);
        fn();
      }, ms);
      this._timers.add(id);
      return id;
    }

    clearTimers() {
      for (const id of this._timers) clearTimeout(id);
      this._timers.clear();
    }

    start() {
      const box = typeof this.host.getBoundingClientRect === 'function' ? this.host.getBoundingClientRect() : null;
      const size = box ? Math.max(box.width, box.height) : 0;
      this._small = size > 0 && size <= SMALL_SIZE;
      this._restEvery = this._small ? SMALL_REST_EVERY : size > 0 ? Math.max(1, Math.floor(FULL_REST_SIZE / size)) : 1;
      this._quickEvery = this._small ? SMALL_QUICK_EVERY : Math.ceil(this._restEvery / 2);
      live.add(this);
      ensureLoop();
    }

    stop() {
      live.delete(this);
      this.clearTimers();
    }

    // What moves in the next frame at page time t: 'event' for motion that answers the user or the work (a
    // poke settling, a look sliding, liquid, chewing), 'quick' for quick idle motion (a blink under way or due
    // by the next quick frame, animated eyes), 'rest' for the slow idle motion alone (breathing, the bob, the
    // wobble). 'event' and 'quick' are drawn at the full rate.
    _motion(t) {
      this._lastMotion = this._motionOf(t);
      return this._lastMotion;
    }

    _motionOf(t) {
      const expr = this._expr ? EXPRESSION_DEFS[this._expr] : null;
      const eyes = (expr && expr.eyes) || this.monster.eyes;
      if (this._changed || this._chewing || (expr && expr.chew)) return 'event';
      if (this._fillTarget !== null || this._liquidAlpha > 0) return 'event';
      if (Math.abs(this._speed) > 0.1 || this._k > 1.15) return 'event';
      if (Math.abs(this._lookTarget.x - this._look.x) > 0.01 || Math.abs(this._lookTarget.y - this._look.y) > 0.01) {
        return 'event';
      }
      if (eyesAnimated(eyes)) return 'quick';
      if (eyesBlink(eyes) && (this._blinkStart !== null || t + BUSY_FRAME_MS / 1000 >= this._nextBlink)) return 'quick';
      return 'rest';
    }

    // The page time (s) from which a resting mascot moves quickly again: its next blink.
    _quickAt() {
      const expr = this._expr ? EXPRESSION_DEFS[this._expr] : null;
      const eyes = (expr && expr.eyes) || this.monster.eyes;
      return eyesBlink(eyes) ? this._nextBlink - BUSY_FRAME_MS / 1000 : Infinity;
    }

    // One frame at page time t (seconds). A redraw of a still mascot passes the same time, so nothing moves.
    tick(t, redraw = false) {
      const def = SHAPE_DEFS[this.shape] || SHAPE_DEFS[DEFAULT_SHAPE];
      const gap = this._prevT === null || redraw ? 0 : Math.max(0, t - this._prevT);
      const dt = Math.min(gap, 0.05);
      // A small mascot's frames at rest are a second apart: its spring follows the breathing through the
      // whole gap in steps of at most 0.05 s, rather than leaping after it (which set it wobbling, and a
      // wobble is drawn at the quick rate). A poke or any other event since plays out from now, as always.
      // The spring runs on a clock of its own, which moves on by at most 0.05 s a frame while something
      // moves (so a frame that comes late neither skips an event nor kicks the spring with a leap of the
      // breathing), and catches up with the page's time, at most 2 s of it, once all is at rest.
      const springAt = this._springT === undefined || redraw || this._prevT === null ? t - gap : this._springT;
      const resting = t - springAt > 0.05 && this._lastMotion !== 'event';
      const from = resting ? Math.max(springAt, t - 2) : springAt;
      const steps = resting ? Math.ceil((t - from) / 0.05) : 1;
      const step = resting ? (t - from) / steps : Math.min(t - springAt, 0.05);
      this._springT = from + step * steps;
      this._prevT = t;
      this._t = t;
      this._changed = false;

      for (let i = 1; i <= steps; i++) {
        const breathe = 0.014 * Math.sin(2.2 * (from + step * i) + this.seed);
        for (let half = 0; half < 2; half++) {
          const h = step / 2;
          this._speed += (-260 * (this._squash - breathe) - 11 * this._speed) * h;
          this._squash += this._speed * h;
        }
        this._squash = clamp(this._squash, -0.35, 0.35);
        this._k += (1 + 1.6 * Math.abs(this._speed) - this._k) * Math.min(1, 6 * step);
      }

      const el = this._el;
      // A small mascot at rest keeps the outline it has (see SMALL_SIZE).
      if (!this._small || redraw || this._lastMotion === 'event') {
        const d = closedD(bodyPoints(this.shape, this.seed, t, this._k));
        put(el.dark, 'd', d);
        put(el.clip, 'd', d);
        put(el.main, 'd', d);
        if (this.theme === 'graffiti') {
          put(el.haloBody, 'd', d);
          put(el.outline, 'd', d);
        }
      }

      this._drawLiquid(t, dt, def);

      const ease = Math.min(1, 8 * dt);
      this._look.x += (this._lookTarget.x - this._look.x) * ease;
      this._look.y += (this._lookTarget.y - this._look.y) * ease;
      const bob = 1.2 * Math.sin(2.2 * t + this.seed + 1.2);
      const foot = 40 * def.ay;
      putStyle(el.body, 'transform', `translate(0px,${n2(bob + foot)}px) ` +
        `rotate(${n2(5 * this._look.x)}deg) scale(${n2(1 + this._squash)},${n2(1 - this._squash)}) translate(0px,${n2(-foot)}px)`);
      put(el.floor, 'cx', '0');
      put(el.floor, 'cy', '0');
      put(el.floor, 'rx', n2(31.2 * def.ax));
      put(el.floor, 'ry', '4.2');
      putStyle(el.floor, 'transform', `translate(0px,${n2(foot + 4)}px) scale(${n2(1 + this._squash)},1)`);

      this._drawFace(t);
    }

    _blinkAmount(t) {
      // A small mascot's blink starts on the quick frame that wakes for it, drawn over half done (its eyes
      // shut), and is over by about its next frame.
      const due = this._small ? this._nextBlink - BUSY_FRAME_MS / 1000 : this._nextBlink;
      if (this._blinkStart === null && t >= due) this._blinkStart = this._small ? t - 0.085 : t;
      if (this._blinkStart === null) return 1;
      const p = (t - this._blinkStart) / 0.15;
      if (p >= 1) {
        this._blinkStart = null;
        this._nextBlink = t + 1.8 + 3.5 * Math.random();
        return 1;
      }
      return Math.max(0.08, Math.abs(1 - 2 * p));
    }

    _drawLiquid(t, dt, def) {
      const el = this._el;
      if (this._fillTarget === null && this._drainFrom !== null) {
        this._liquidAlpha = Math.max(0, 1 - (t - this._drainFrom) / 0.35);
        if (this._liquidAlpha <= 0) this._drainFrom = null;
      }
      const showing = this._fillTarget !== null || this._liquidAlpha > 0;
      putStyle(el.liq, 'display', showing ? '' : 'none');
      putStyle(el.under, 'display', showing && this.theme === 'graffiti' ? '' : 'none');
      if (!showing) {
        this._level = 0;
        return;
      }
      if (this._fillTarget !== null) this._level += (this._fillTarget - this._level) * Math.min(1, 4 * dt);
      putStyle(el.liq, 'opacity', this._fillTarget === null ? n2(this._liquidAlpha) : '1');
      const top = -44 * def.ay;
      const bottom = 44 * def.ay;
      const h = bottom - (0.06 + 0.94 * this._level) * (bottom - top);
      const surf = [];
      for (let x = -60; x <= 60; x += 6) surf.push([x, h + 1.6 * Math.sin(0.11 * x + 4.2 * t)]);
      const line = polyD(surf);
      put(el.liquid, 'd', `${line}L60,60L-60,60Z`);
      put(el.surface, 'd', line);
    }

    _drawFace(t) {
      const el = this._el;
      const expr = this._expr ? EXPRESSION_DEFS[this._expr] : null;
      const eyes = (expr && expr.eyes) || this.monster.eyes;
      const mouth = (expr && expr.mouth) || this.monster.mouth;
      const chewing = this._chewing || !!(expr && expr.chew);
      const blink = eyesBlink(eyes) ? Math.round(this._blinkAmount(t) * 100) / 100 : 1;
      const lx = Math.round(this._look.x * 50) / 50;
      const ly = Math.round(this._look.y * 50) / 50;
      const under = this.theme === 'graffiti' && el.under.style.display !== 'none';
      putStyle(el.face, 'transform', `translate(${n2(5 * this._look.x)}px,${n2(3.5 * this._look.y)}px)`);
      const key = `${eyes}|${lx}|${ly}|${eyesAnimated(eyes) ? t : ''}|${under}`;
      if (key !== this._eyesKey) {
        this._eyesKey = key;
        el.eyes.innerHTML = eyesMarkup(ART, eyes, lx, ly, null, t);
        el.underEyes.innerHTML = under ? eyesMarkup(UNDER, eyes, lx, ly, null, t) : '';
        this._lids = Array.from(el.face.querySelectorAll('.q-lid'));
      }
      const lid = blink === 1 ? '' : `scale(1,${n2(blink)})`;
      for (const g of this._lids) putStyle(g, 'transform', lid);
      const mouthKey = `${mouth}|${under}`;
      if (mouthKey !== this._mouthId) {
        this._mouthId = mouthKey;
        el.mouth.innerHTML = mouthMarkup(ART, mouth);
        el.underMouth.innerHTML = under ? mouthMarkup(UNDER, mouth) : '';
      }
      const chew = chewing ? 0.7 + 0.45 * Math.abs(Math.sin(11 * t)) : 1;
      const transform = mouthTransform(mouth, chew, true);
      putStyle(el.mouth, 'transform', transform);
      putStyle(el.underMouth, 'transform', transform);
    }
  }

  checkUnlockSets();

  root.QuorlaQuor = Object.freeze({
    SLOTS, PARTS, DEFAULT_MONSTER, UNLOCK_SETS, DEFAULTS, COLOURS, SHAPES, EXPRESSIONS, KINDS, ROLES,
    normStats, setUnlocked, isUnlocked, unlockedParts, newlyUnlocked, randomMonster, monsterFor, quorColour,
    thumbSVG, themeVars, checkUnlockSets, Quor, REST_FRAME_MS, keepIdleMotion, pageInUse, onPageUse, nextSlotFrame,
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
