// The settings page: one validated copy of the settings record, edited by the controls and saved whole 200 ms
// after the last change, with a live half-size preview of the menu, the mascot builder and the bubbles editor.
(function () {
  'use strict';

  const V = window.VeskoDraw;
  const Q = window.QuorlaQuor;
  const WORDS = window.QuorlaDesktopWords.forLanguage(navigator && navigator.language);
  const bridge = window.quorla && typeof window.quorla.invoke === 'function' ? window.quorla : null;

  const SAVE_DELAY_MS = 200;
  const MAX_HIDDEN = 300;
  const SWATCHES = [['#5568af', 'Sky Blue'], ['#ceeaee', 'Aqua'], ['#cdd629', 'Lime'], ['#ec1763', 'Electric Rose'],
    ['#f8c9dd', 'Blush'], ['#f37826', 'Sunset']];
  const SLOT_NAMES = { eyes: 'Eyes', mouth: 'Mouth', top: 'Top', cheeks: 'Cheeks' };
  const GROUP_NAMES = { image: 'Images', video: 'Video', audio: 'Audio', gif: 'GIF', pdf: 'PDF', doc: 'Documents',
    slides: 'Slides', sheet: 'Spreadsheets', subtitle: 'Subtitles', archive: 'Archives', all: '' };
  // What a dropped JPG photo gets: convert is already in ring order, tools and actions in priority order.
  const SAMPLES = {
    convert: { group: 'image', labels: ['PNG', 'WEBP', 'HEIC', 'TIFF', 'AVIF', 'BMP', 'PDF'], ringOrder: true },
    tools: { group: 'image', labels: ['Remove background', 'Upscale', 'Erase', 'Crop', 'Edit', 'Mark up', 'Compress',
      'Metadata'] },
    actions: { group: 'all', labels: ['Open with', 'Copy to', 'Zip', 'Copy path', 'Move to', 'Print', 'Terminal'] },
  };
  const TERMINAL = { section: 'actions', group: 'all', label: 'Terminal' };
  const HIDDEN_KEY = /^(convert|tools|actions):[a-z]{1,16}:[A-Za-z0-9 ]{1,40}$/;
  const PART_ID = /^[a-z0-9-]{1,24}$/;
  const HEX = /^#[0-9a-fA-F]{6}$/;

  const $ = (id) => document.getElementById(id);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const isBool = (v) => typeof v === 'boolean';
  const reducedMotion = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const hiddenKey = (section, group, label) => `${section}:${group}:${label}`;
  const json = (v) => JSON.stringify(v);

  // ---- the record ---------------------------------------------------------------------------------------

  function defaults() {
    return {
      version: 1,
      color: '#f2eee8',
      style: 'glossy',
      theme: 'glossy',
      ink: 'black',
      keys: { shift: true, ctrl: true, space: true },
      start_with_windows: true,
      quor: { ...Q.DEFAULTS },
      ask_save_location: false,
      open_on: 'last',
      upscale: 2,
      show_terminal: false,
      show_tabs: true,
      hidden: [],
    };
  }

  function readHidden(list) {
    if (!Array.isArray(list)) return [];
    const kept = [];
    for (const entry of list) {
      if (kept.length >= MAX_HIDDEN) break;
      if (typeof entry === 'string' && HIDDEN_KEY.test(entry) && !kept.includes(entry)) kept.push(entry);
    }
    return kept;
  }

  function readQuor(q) {
    const out = { ...Q.DEFAULTS };
    if (!isObject(q)) return { quor: out, colourValid: false };
    if (['match', 'fixed', 'random'].includes(q.color_mode)) out.color_mode = q.color_mode;
    const colourValid = typeof q.color === 'string' && HEX.test(q.color);
    if (colourValid) out.color = q.color.toLowerCase();
    for (const slot of Q.SLOTS) if (typeof q[slot] === 'string' && PART_ID.test(q[slot])) out[slot] = q[slot];
    if (isBool(q.random)) out.random = q.random;
    return { quor: out, colourValid };
  }

  // Everything starts from the defaults and takes a field only when it passes; what the page never sends
  // (last_save_folder, last_section, guide_done) is left to the native side's live copy.
  function validate(input) {
    const s = defaults();
    const v = isObject(input) ? input : {};
    if (typeof v.color === 'string' && HEX.test(v.color)) s.color = v.color.toLowerCase();
    if (V.STYLES.includes(v.style)) s.style = v.style;
    if (V.THEMES.includes(v.theme)) s.theme = v.theme;
    if (V.INKS.includes(v.ink)) s.ink = v.ink;
    if (isObject(v.keys)) for (const k of ['shift', 'ctrl', 'space']) if (isBool(v.keys[k])) s.keys[k] = v.keys[k];
    for (const k of ['start_with_windows', 'ask_save_location', 'show_terminal', 'show_tabs']) {
      if (isBool(v[k])) s[k] = v[k];
    }
    if (v.upscale === 2 || v.upscale === 4) s.upscale = v.upscale;
    s.hidden = readHidden(v.hidden);
    const { quor, colourValid } = readQuor(v.quor);
    s.quor = quor;
    // One colour now: the mascot and the ring share it, so a fixed mascot colour becomes the menu colour.
    if (quor.color_mode === 'fixed') {
      if (colourValid) s.color = quor.color;
      quor.color_mode = 'match';
    }
    return s;
  }

  // ---- state --------------------------------------------------------------------------------------------

  const state = {
    settings: defaults(),
    stats: Q.normStats({}),
    preview: { section: 'convert', hover: null },
    slot: 'eyes',
    // null until the native side answers: the bubbles card stays hidden.
    groups: null,
    bubbleSection: 'tools',
    status: '',
    version: 'Quorla',
  };

  let saveTimer = 0;
  let previewQuor = null;
  let previewItems = [];

  function invoke(command, args) {
    if (!bridge) return Promise.reject(new Error('no page bridge'));
    try {
      return Promise.resolve(args === undefined ? bridge.invoke(command) : bridge.invoke(command, args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  const firstLine = (err) => String(err && typeof err === 'object' && 'message' in err ? err.message : err)
    .split(/\r?\n/)[0];

  function setStatus(text) {
    state.status = text;
    $('status').textContent = text;
  }

  function save() {
    saveTimer = 0;
    invoke('set_settings', { settings: state.settings })
      .then(() => setStatus(''), (err) => setStatus('Could not save: ' + firstLine(err)));
  }

  // Every control ends here: redraw, then save the whole copy once the burst of changes is over.
  function changed() {
    renderAll();
    if (saveTimer) clearTimeout(saveTimer);
    saveTimer = setTimeout(save, SAVE_DELAY_MS);
  }

  // ---- colours ------------------------------------------------------------------------------------------

  const menuColour = () => state.settings.color;
  // "#abc" -> "#aabbcc" (the ink colours of the drawing are written short).
  const expandHex = (c) => (/^#[0-9a-f]{3}$/i.test(c) ? '#' + c.slice(1).split('').map((x) => x + x).join('') : c);
  // Tiles and thumbnails keep one steady colour, even when the menu picks a random one each time.
  const steadyColour = () => (state.settings.quor.color_mode === 'fixed' ? state.settings.quor.color : menuColour());
  const builtMonster = () => Q.monsterFor({ ...state.settings.quor, random: false }, state.stats);

  const darkScheme = () => window.matchMedia('(prefers-color-scheme: dark)').matches;

  function contrast(a, b) {
    const la = V.luminance(a);
    const lb = V.luminance(b);
    return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
  }

  function applyAccent() {
    const s = state.settings;
    const vars = V.themeVars(s.theme, s.ink, s.color);
    const graffiti = s.theme === 'graffiti';
    let accent = vars.accent;
    let accentInk = vars.accentInk;
    // Graffiti's accent is its bare ink, which vanishes on a card of the same shade (white ink on the light
    // palette, black ink on the dark one): there the pair is swapped so an "on" control still reads as on.
    if (graffiti && contrast(V.hexToHsl(expandHex(accent)), V.hexToHsl(darkScheme() ? '#2c2c2c' : '#ffffff')) < 1.6) {
      [accent, accentInk] = [accentInk, accent];
    }
    const root = document.documentElement;
    root.style.setProperty('--accent', accent);
    root.style.setProperty('--accent-ink', accentInk);
    root.style.setProperty('--tile-bg', graffiti ? vars.bg : '#fff6ee');
    root.style.setProperty('--tile-fg', graffiti ? vars.fg : '#3b302a');
    root.classList.toggle('th-graffiti', graffiti);
    root.classList.toggle('th-glossy', !graffiti);
    const box = $('preview-box');
    if (graffiti) {
      box.style.background = `radial-gradient(circle at 50% 50%, ${vars.bg} 0%, ${vars.bg} 40%, ` +
        `${s.ink === 'white' ? '#3a3a3a' : '#c4c4c4'} 100%)`;
    } else {
      const c = V.hexToHsl(s.color);
      box.style.background = `radial-gradient(circle at 50% 50%, ${vars.bg} 0%, ${vars.bg} 35%, ` +
        `${V.hsl({ h: c.h, s: Math.min(c.s, 35), l: 74 })} 100%)`;
    }
  }

  // ---- preview ------------------------------------------------------------------------------------------

  // Priority order to ring order: the first at the top, the odd positions clockwise, the even ones coming back.
  function ringOrder(list) {
    const evens = list.filter((_, i) => i % 2 === 0);
    const odds = list.filter((_, i) => i % 2 === 1).reverse();
    return evens.concat(odds);
  }

  function previewLabels(section) {
    const s = state.settings;
    const sample = SAMPLES[section];
    const shown = sample.labels.filter((label) => !s.hidden.includes(hiddenKey(section, sample.group, label)) &&
      (label !== TERMINAL.label || section !== TERMINAL.section || s.show_terminal));
    return sample.ringOrder ? shown : ringOrder(shown);
  }

  function renderPreview() {
    const s = state.settings;
    const host = $('preview');
    const colour = Q.quorColour(s.quor, s.color);
    const labels = previewLabels(state.preview.section);
    const m = V.menuMarkup({ prefix: 's', theme: s.theme, ink: s.ink, color: colour, section: state.preview.section,
      labels });
    if (previewQuor) previewQuor.stop();
    previewQuor = null;
    host.innerHTML = m.html;
    host.className = m.cls + (s.show_tabs ? '' : ' no-tabs');
    previewItems = m.veskos;
    state.preview.hover = null;
    previewQuor = new Q.Quor(host.querySelector('.quor'), { seed: 0, ground: false, colour, theme: s.theme, ink: s.ink,
      monster: Q.monsterFor(s.quor, state.stats) });
    if (!reducedMotion()) previewQuor.start();
  }

  function itemByAngle(x, y, n) {
    let a = Math.atan2(x - V.GEOM.C, -(y - V.GEOM.C));
    if (a < 0) a += Math.PI * 2;
    const step = (Math.PI * 2) / n;
    return Math.floor(((a + step / 2) % (Math.PI * 2)) / step) % n;
  }

  // As the native side does: with the tabs off there are no pills, so their band belongs to the ring.
  function previewHit(x, y) {
    const n = previewItems.length;
    const hit = V.hitTest(x, y, n);
    if (hit.target !== 'pill' || state.settings.show_tabs) return hit;
    if (Math.hypot(x - V.GEOM.C, y - V.GEOM.C) < V.GEOM.HUB_R) return { target: 'hub', index: -1, section: null };
    if (n === 0) return { target: 'none', index: -1, section: null };
    return { target: 'vesko', index: itemByAngle(x, y, n), section: null };
  }

  function hoverKey(hit) {
    if (!hit || hit.target === 'none') return null;
    if (hit.target === 'pill') return hit.section === state.preview.section ? 'pill-current' : `pill:${hit.index}`;
    return hit.target === 'vesko' ? `vesko:${hit.index}` : 'hub';
  }

  function setHover(hit) {
    const key = hoverKey(hit);
    if (key === state.preview.hover) return;
    state.preview.hover = key;
    const host = $('preview');
    for (const el of host.querySelectorAll('.hot')) el.classList.remove('hot');
    let look = [0, 0];
    let expression = null;
    if (key && key.startsWith('vesko:')) {
      const el = host.querySelector(`.ring .pg[data-i="${hit.index}"]`);
      if (el) el.classList.add('hot');
      const item = previewItems[hit.index];
      if (item) look = [Math.sin(item.am), -Math.cos(item.am)];
      expression = 'hungry';
    } else if (key && key.startsWith('pill')) {
      if (key !== 'pill-current') {
        const el = host.querySelector(`.pill[data-k="${hit.index}"]`);
        if (el) el.classList.add('hot');
      }
      look = [(hit.index - 1) * 0.6, -1];
    } else if (key === 'hub') {
      expression = 'worried';
    }
    // The shadow copies follow their item at once, without waiting for the next wobble frame.
    if (reducedMotion()) V.animate(host, 0);
    if (previewQuor) {
      previewQuor.lookAt(look[0], look[1]);
      if (previewQuor.expression !== expression) previewQuor.express(expression);
    }
  }

  function pointToDrawing(event) {
    const rect = $('preview-box').getBoundingClientRect();
    const d = V.GEOM.D;
    return [((event.clientX - rect.left) * d) / rect.width, ((event.clientY - rect.top) * d) / rect.height];
  }

  function setPreviewSection(section) {
    if (state.preview.section === section) return;
    state.preview.section = section;
    renderPreview();
  }

  function wirePreview() {
    const box = $('preview-box');
    box.addEventListener('pointermove', (e) => setHover(previewHit(...pointToDrawing(e))));
    box.addEventListener('pointerleave', () => setHover(null));
    box.addEventListener('click', (e) => {
      const hit = previewHit(...pointToDrawing(e));
      if (hit.target === 'pill' && hit.section !== state.preview.section) {
        setPreviewSection(hit.section);
        setHover(previewHit(...pointToDrawing(e)));
      }
    });
    if (reducedMotion()) return;
    // The drawing takes seconds; the loop lives as long as the page and ends if a frame throws. While the
    // page is not in use (its window hidden, minimised or without the focus) it rests, and it takes up again
    // when the window is in use again.
    let cancel = null;
    let broken = false;
    let drawnSlot = -1;
    // The wobble moves the half-size picture by about 2 px a second: 7.5 drawings a second (a quarter pixel
    // each) look as smooth as one per display frame, and every drawing repaints the picture. The loop waits
    // for each drawing's slot of the page's frame clock, on which the preview's mascot rests too, so a frame
    // is painted once for both, and the display frames between are left alone.
    const SLOT_MS = Q.REST_FRAME_MS * 2;
    const schedule = () => {
      cancel = Q.nextSlotFrame(SLOT_MS, frame);
    };
    const frame = (ms) => {
      cancel = null;
      if (Q.pageInUse()) schedule();
      const slot = Math.floor(ms / SLOT_MS);
      if (slot === drawnSlot) return;
      drawnSlot = slot;
      try {
        V.animate($('preview'), ms / 1000);
      } catch (err) {
        console.warn('settings preview: animation stopped', err);
        broken = true;
        if (cancel) cancel();
        cancel = null;
      }
    };
    Q.onPageUse((inUse) => {
      if (!inUse) {
        if (cancel) cancel();
        cancel = null;
      } else if (!cancel && !broken) {
        schedule();
      }
    });
    if (Q.pageInUse()) schedule();
  }

  // ---- look and switches --------------------------------------------------------------------------------

  function renderLook() {
    const s = state.settings;
    const random = s.quor.color_mode === 'random';
    for (const input of document.querySelectorAll('input[name="theme"]')) input.checked = input.value === s.theme;
    for (const input of document.querySelectorAll('input[name="ink"]')) input.checked = input.value === s.ink;
    for (const input of document.querySelectorAll('input[name="upscale"]')) {
      input.checked = Number(input.value) === s.upscale;
    }
    $('colour-row').hidden = s.theme !== 'glossy';
    $('ink-row').hidden = s.theme !== 'graffiti';
    const isSwatch = SWATCHES.some(([hex]) => hex === s.color);
    for (const btn of $('swatches').children) {
      btn.setAttribute('aria-pressed', String(!random && btn.dataset.colour === s.color));
    }
    $('picker').value = s.color;
    $('picker-wrap').classList.toggle('on', !random && !isSwatch);
    $('random-colour').setAttribute('aria-pressed', String(random));

    $('key-shift').checked = s.keys.shift;
    $('key-ctrl').checked = s.keys.ctrl;
    $('key-space').checked = s.keys.space;
    $('keys-warning').hidden = s.keys.shift || s.keys.ctrl || s.keys.space;
    $('show-tabs').checked = s.show_tabs;
    $('start-with-windows').checked = s.start_with_windows;
    $('ask-save').checked = s.ask_save_location;
    $('quor-random').checked = s.quor.random;
  }

  function buildSwatches() {
    const box = $('swatches');
    for (const [hex, name] of SWATCHES) {
      const btn = document.createElement('button');
      btn.type = 'button';
      btn.className = 'swatch';
      btn.dataset.colour = hex;
      btn.title = name;
      btn.setAttribute('aria-label', name);
      btn.style.setProperty('--swatch', hex);
      btn.addEventListener('click', () => {
        state.settings.color = hex;
        state.settings.quor.color_mode = 'match';
        changed();
      });
      box.appendChild(btn);
    }
  }

  function wireControls() {
    const s = () => state.settings;
    const onChange = (id, fn) => $(id).addEventListener('change', (e) => {
      fn(e.target);
      changed();
    });
    for (const input of document.querySelectorAll('input[name="theme"]')) {
      input.addEventListener('change', () => {
        s().theme = input.value;
        changed();
      });
    }
    for (const input of document.querySelectorAll('input[name="ink"]')) {
      input.addEventListener('change', () => {
        s().ink = input.value;
        changed();
      });
    }
    for (const input of document.querySelectorAll('input[name="upscale"]')) {
      input.addEventListener('change', () => {
        s().upscale = Number(input.value) === 4 ? 4 : 2;
        changed();
      });
    }
    $('picker').addEventListener('input', (e) => {
      const value = String(e.target.value).toLowerCase();
      if (!HEX.test(value)) return;
      s().color = value;
      s().quor.color_mode = 'match';
      changed();
    });
    $('random-colour').addEventListener('click', () => {
      s().quor.color_mode = 'random';
      changed();
    });
    onChange('key-shift', (t) => { s().keys.shift = t.checked; });
    onChange('key-ctrl', (t) => { s().keys.ctrl = t.checked; });
    onChange('key-space', (t) => { s().keys.space = t.checked; });
    onChange('show-tabs', (t) => { s().show_tabs = t.checked; });
    onChange('start-with-windows', (t) => { s().start_with_windows = t.checked; });
    onChange('ask-save', (t) => { s().ask_save_location = t.checked; });
    onChange('quor-random', (t) => { s().quor.random = t.checked; });
    $('randomise').addEventListener('click', () => {
      Object.assign(s().quor, Q.randomMonster(state.stats));
      changed();
    });
    $('show-every').addEventListener('click', () => {
      s().hidden = [];
      changed();
    });
    $('donate').addEventListener('click', () => invoke('open_donate').catch(() => {}));
    $('show-guide').addEventListener('click', () => invoke('guide_open').catch(() => {}));
  }

  // ---- mascot builder -----------------------------------------------------------------------------------

  const setOf = (slot, id) => Q.UNLOCK_SETS.find((set) => set.parts.some((p) => p.slot === slot && p.id === id));
  const setOpen = (set) => Q.setUnlocked(set, state.stats);
  // The tester set stays out of sight until it is open. A part in no set can never be picked, so it is not
  // offered either (it would hold "every part is unlocked" back for ever).
  const setShown = (set) => !set.tester || setOpen(set);
  const partShown = (slot, id) => {
    const set = setOf(slot, id);
    return !!set && setShown(set);
  };
  const partOpen = (slot, id) => Q.isUnlocked(slot, id, state.stats);

  function progressText(set) {
    return /^files-\d+$/.test(set.id) ? ` (${state.stats.converted} so far)` : '';
  }

  function padlock(cls) {
    return `<svg class="${cls}" viewBox="0 0 24 28" aria-hidden="true">` +
      '<path d="M6.5 13V8.5a5.5 5.5 0 0 1 11 0V13" fill="none" stroke="#8a8f98" stroke-width="3" stroke-linecap="round"/>' +
      '<rect x="2.5" y="12" width="19" height="14" rx="3.5" fill="#f2b632" stroke="#a8741a" stroke-width="1.4"/>' +
      '<circle cx="12" cy="18" r="2.3" fill="#5a3b0c"/><path d="M11 19.2h2l.6 3.8h-3.2z" fill="#5a3b0c"/></svg>';
  }

  function unlockNote() {
    let have = 0;
    let all = 0;
    for (const slot of Q.SLOTS) {
      for (const p of Q.PARTS[slot]) {
        if (!partShown(slot, p.id)) continue;
        all += 1;
        if (partOpen(slot, p.id)) have += 1;
      }
    }
    let text = `${have} of ${all} parts unlocked.`;
    const next = Q.UNLOCK_SETS.find((set) => setShown(set) && !setOpen(set));
    text += next ? ` Next: ${next.rule}${progressText(next)}.` : ' Every part is unlocked.';
    if (state.stats.tester) text += ' Thanks for testing Quorla. The Tester cap is yours to keep.';
    return text;
  }

  function renderBuilder() {
    const s = state.settings;
    const built = builtMonster();
    const thumb = (monster, only) => Q.thumbSVG(monster, { theme: s.theme, ink: s.ink, colour: steadyColour(), only });
    $('title-quor').innerHTML = thumb(built);
    $('quor-still').innerHTML = thumb(built);
    $('unlock-note').textContent = unlockNote();

    const tabs = $('slot-tabs');
    tabs.textContent = '';
    for (const slot of Q.SLOTS) {
      const shown = Q.PARTS[slot].filter((p) => partShown(slot, p.id));
      const open = shown.filter((p) => partOpen(slot, p.id));
      const tab = document.createElement('button');
      tab.type = 'button';
      tab.className = 'tab';
      tab.dataset.slot = slot;
      tab.setAttribute('role', 'tab');
      tab.setAttribute('aria-selected', String(slot === state.slot));
      tab.append(SLOT_NAMES[slot]);
      const small = document.createElement('small');
      small.textContent = `${open.length}/${shown.length}`;
      tab.append(' ', small);
      tab.addEventListener('click', () => {
        state.slot = slot;
        renderBuilder();
      });
      tabs.appendChild(tab);
    }

    const grid = $('parts');
    grid.textContent = '';
    grid.setAttribute('aria-label', SLOT_NAMES[state.slot]);
    for (const part of Q.PARTS[state.slot]) {
      if (!partShown(state.slot, part.id)) continue;
      const open = partOpen(state.slot, part.id);
      const tile = document.createElement('button');
      tile.type = 'button';
      tile.className = 'tile' + (open ? '' : ' locked');
      tile.dataset.part = part.id;
      tile.setAttribute('aria-pressed', String(open && built[state.slot] === part.id));
      if (open) {
        tile.title = part.name;
      } else {
        const set = setOf(state.slot, part.id);
        tile.title = `${part.name}. Locked: ${set ? set.rule : 'not unlocked yet'}.`;
        tile.setAttribute('aria-disabled', 'true');
      }
      const still = document.createElement('span');
      still.className = 'still';
      still.innerHTML = thumb({ ...built, [state.slot]: part.id }, state.slot);
      tile.appendChild(still);
      if (!open) tile.insertAdjacentHTML('beforeend', padlock('lock'));
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = part.name;
      tile.appendChild(name);
      tile.addEventListener('click', () => {
        if (!partOpen(state.slot, part.id)) return;
        state.settings.quor[state.slot] = part.id;
        // Picking a part means building one monster.
        state.settings.quor.random = false;
        changed();
      });
      grid.appendChild(tile);
    }

    const list = $('locked-sets');
    list.textContent = '';
    for (const set of Q.UNLOCK_SETS) {
      if (!setShown(set) || setOpen(set)) continue;
      const names = set.parts.filter((p) => p.slot === state.slot)
        .map((p) => (Q.PARTS[state.slot].find((x) => x.id === p.id) || { name: p.id }).name);
      if (!names.length) continue;
      const li = document.createElement('li');
      li.insertAdjacentHTML('beforeend', padlock('sign'));
      const rule = document.createElement('b');
      rule.textContent = set.rule + progressText(set);
      li.append(rule, ': ' + names.join(', '));
      list.appendChild(li);
    }
  }

  // ---- bubbles ------------------------------------------------------------------------------------------

  function readGroups(answer) {
    if (!Array.isArray(answer)) return null;
    return answer.filter((g) => isObject(g) && V.SECTIONS.includes(g.section) && typeof g.group === 'string' &&
      Array.isArray(g.labels))
      .map((g) => ({ section: g.section, group: g.group, labels: g.labels.filter((l) => typeof l === 'string') }));
  }

  const isTerminal = (section, group, label) =>
    section === TERMINAL.section && group === TERMINAL.group && label === TERMINAL.label;

  function bubbleShown(section, group, label) {
    if (isTerminal(section, group, label)) return state.settings.show_terminal;
    return !state.settings.hidden.includes(hiddenKey(section, group, label));
  }

  function toggleBubble(section, group, label) {
    const s = state.settings;
    if (isTerminal(section, group, label)) {
      s.show_terminal = !s.show_terminal;
    } else {
      const key = hiddenKey(section, group, label);
      const at = s.hidden.indexOf(key);
      if (at >= 0) s.hidden.splice(at, 1);
      else if (HIDDEN_KEY.test(key) && s.hidden.length < MAX_HIDDEN) s.hidden.push(key);
      else return;
    }
    state.bubbleSection = section;
    state.preview.section = section;
    changed();
  }

  function hiddenCount(section) {
    const terminal = hiddenKey(TERMINAL.section, TERMINAL.group, TERMINAL.label);
    return state.settings.hidden.filter((key) => key.startsWith(section + ':') && key !== terminal).length;
  }

  function renderBubbles() {
    const card = $('bubbles-card');
    card.hidden = state.groups === null;
    if (state.groups === null) return;
    const tabs = $('bubble-tabs');
    tabs.textContent = '';
    for (const section of V.SECTIONS) {
      const tab = document.createElement('button');
      tab.type = 'button';
      tab.className = 'tab';
      tab.dataset.section = section;
      tab.setAttribute('role', 'tab');
      tab.setAttribute('aria-selected', String(section === state.bubbleSection));
      tab.append(V.SECTION_LABEL[section]);
      const n = hiddenCount(section);
      if (n > 0) {
        const small = document.createElement('small');
        small.textContent = `${n} hidden`;
        tab.append(' ', small);
      }
      tab.addEventListener('click', () => {
        state.bubbleSection = section;
        renderBubbles();
        setPreviewSection(section);
      });
      tabs.appendChild(tab);
    }

    const box = $('bubble-groups');
    box.textContent = '';
    for (const g of state.groups) {
      if (g.section !== state.bubbleSection) continue;
      const block = document.createElement('div');
      block.className = 'group';
      const groupName = Object.prototype.hasOwnProperty.call(GROUP_NAMES, g.group) ? GROUP_NAMES[g.group] : g.group;
      if (groupName) {
        const h = document.createElement('h3');
        h.textContent = groupName;
        block.appendChild(h);
      }
      const chips = document.createElement('div');
      chips.className = 'chips';
      for (const label of g.labels) {
        const shown = bubbleShown(g.section, g.group, label);
        const chip = document.createElement('button');
        chip.type = 'button';
        chip.className = 'chip' + (shown ? '' : ' off');
        chip.dataset.key = hiddenKey(g.section, g.group, label);
        chip.setAttribute('aria-pressed', String(shown));
        chip.textContent = V.displayName(label);
        chip.title = (shown ? `Shown. Click to hide ${label}` : `Hidden. Click to show ${label}`) +
          (groupName ? ` for ${groupName.toLowerCase()}` : '') + '.';
        chip.addEventListener('click', () => toggleBubble(g.section, g.group, label));
        chips.appendChild(chip);
      }
      block.appendChild(chips);
      box.appendChild(block);
    }
    $('show-every').hidden = state.settings.hidden.length === 0;
  }

  // ---- drawing everything -------------------------------------------------------------------------------

  function renderAll() {
    applyAccent();
    renderLook();
    renderBuilder();
    renderBubbles();
    renderPreview();
  }

  // ---- answers from the native side ---------------------------------------------------------------------

  function askStats() {
    invoke('quor_stats').then((answer) => {
      const next = Q.normStats(answer);
      if (json(next) === json(state.stats)) return;
      state.stats = next;
      renderAll();
    }, () => {});
  }

  function start() {
    // The texts that name what does the work on this desktop.
    for (const node of document.querySelectorAll('[data-words]')) node.textContent = WORDS[node.dataset.words] || '';
    const style = document.createElement('style');
    style.textContent = V.CSS;
    document.head.appendChild(style);
    buildSwatches();
    wireControls();
    wirePreview();
    renderAll();

    invoke('get_settings').then((answer) => {
      let record = answer;
      if (typeof record === 'string') {
        try {
          record = JSON.parse(record);
        } catch (err) {
          return;
        }
      }
      if (!isObject(record)) return;
      state.settings = validate(record);
      renderAll();
    }, () => {});
    askStats();
    invoke('app_version').then((answer) => {
      let version = null;
      if (isObject(answer) && (typeof answer.version === 'string' || typeof answer.version === 'number')) {
        version = String(answer.version);
      } else if (typeof answer === 'string' || typeof answer === 'number') {
        version = String(answer);
      }
      if (version === null || version === '') return;
      state.version = 'Quorla version ' + version;
      // A build without the maker's update key never looks for a newer version.
      if (isObject(answer) && answer.updates === false) state.version += '. This build checks for no updates.';
      $('version').textContent = state.version;
    }, () => {});
    invoke('bubble_groups').then((answer) => {
      const groups = readGroups(answer);
      if (groups === null) return;
      state.groups = groups;
      renderBubbles();
    }, () => {});
    // The counters grow while the window stays open.
    window.addEventListener('focus', askStats);
    window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', applyAccent);
  }

  start();

  window.__quorlaSettings = Object.freeze({
    get get() {
      return state.settings;
    },
    get stats() {
      return state.stats;
    },
    get state() {
      return state;
    },
    get quor() {
      return previewQuor;
    },
    validate,
    ringOrder,
    previewLabels,
  });
})();
