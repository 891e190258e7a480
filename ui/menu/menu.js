// The menu page: a pure view of the pop-up menu. The native side decides everything and tells the page through
// eight events; the page draws the ring, the pills and the mascot, the badge after a drop, and the result.
(function () {
  'use strict';

  const V = window.VeskoDraw;
  const Q = window.QuorlaQuor;
  const bridge = window.quorla && typeof window.quorla.invoke === 'function' ? window.quorla : null;

  const SECTIONS = V.SECTIONS;
  const EVENTS = ['menu:show', 'menu:section', 'menu:hover', 'menu:drop', 'menu:progress', 'menu:result',
    'menu:hide', 'menu:settings', 'menu:warm'];
  const PULSE_MS = 260;
  const MAX_DWELL_MS = 2000;
  const MORE_AFTER = 3;
  // How long one "menu:warm" keeps the display's frames coming; the native side repeats it while the drag lasts.
  const WARM_MS = 800;
  // How long the page waits, idle after a showing, before it makes the next one ready.
  const PREPARE_AFTER_MS = 150;

  const root = document.getElementById('root');
  const stage = document.getElementById('stage');

  // The menu's window never takes the focus: the mascot in its hub keeps moving while the menu is shown.
  Q.keepIdleMotion(true);

  const drawingStyle = document.createElement('style');
  drawingStyle.textContent = V.CSS;
  document.head.appendChild(drawingStyle);

  const noHover = () => ({ target: 'none', index: -1, dwell: 0 });

  const state = {
    id: null,
    phase: 'idle',
    section: 'convert',
    items: { convert: [], tools: [], actions: [] },
    settings: { color: '#f2eee8', style: 'glossy', theme: 'glossy', ink: 'black', quor: { ...Q.DEFAULTS },
      show_tabs: true },
    stats: Q.normStats({}),
    announced: null,
    monster: null,
    mascotColour: null,
    ringItems: [],
    hover: noHover(),
    job: null,
    restyle: false,
  };

  // What belongs to one showing and must not outlive it.
  let quor = null;
  let pulseTimer = 0;
  let paintFrames = [0, 0];
  let wobbleFrame = 0;
  let wobbleStart = null;
  // The next showing made ready in the hidden stage (see "a ring made ready" below).
  let prepared = null;
  let prepareTimer = 0;
  let warmFrame = 0;
  let warmUntil = 0;

  // ---- small readers ------------------------------------------------------------------------------------

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const toInt = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : null);
  const reducedMotion = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const nonEmptyText = (v) => typeof v === 'string' && v !== '';

  function call(command, args) {
    if (!bridge) return;
    try {
      Promise.resolve(args === undefined ? bridge.invoke(command) : bridge.invoke(command, args)).catch(() => {});
    } catch (err) {
      // A failing command changes nothing on the page.
    }
  }

  function readSettings(s) {
    if (!isObject(s)) return;
    const cur = state.settings;
    if (nonEmptyText(s.color)) cur.color = s.color;
    if (nonEmptyText(s.style)) cur.style = s.style;
    if (V.THEMES.includes(s.theme)) cur.theme = s.theme;
    if (V.INKS.includes(s.ink)) cur.ink = s.ink;
    if (isObject(s.quor)) cur.quor = { ...Q.DEFAULTS, ...s.quor };
    if (typeof s.show_tabs === 'boolean') cur.show_tabs = s.show_tabs;
  }

  function mascotColour() {
    if (state.mascotColour === null) state.mascotColour = Q.quorColour(state.settings.quor, state.settings.color);
    return state.mascotColour;
  }

  function monster() {
    if (state.monster === null) state.monster = Q.monsterFor(state.settings.quor, state.stats);
    return state.monster;
  }

  function firstLine(text) {
    return typeof text === 'string' ? text.split(/\r\n|\r|\n/)[0].trim() : '';
  }

  // "Unlocked: " and the first three part names of the newly opened sets, " +N more" for the rest.
  function unlockedText(sets) {
    let names = [];
    for (const set of sets) {
      for (const part of set.parts) {
        if (part.id === 'none') continue;
        const entry = (Q.PARTS[part.slot] || []).find((p) => p.id === part.id);
        names.push(entry ? entry.name : part.id);
      }
    }
    if (!names.length) names = sets.map((s) => s.name);
    let text = 'Unlocked: ' + names.slice(0, MORE_AFTER).join(', ');
    if (names.length > MORE_AFTER) text += ` +${names.length - MORE_AFTER} more`;
    return text;
  }

  function newJob(label) {
    return { done: 0, total: 1, fraction: 0, label: typeof label === 'string' ? label : '', result: null,
      unlocked: null, faceShown: false };
  }

  // ---- wobble loop --------------------------------------------------------------------------------------

  const wobbleTime = () => (wobbleStart === null ? 0 : (performance.now() - wobbleStart) / 1000);

  function wobbleTick() {
    wobbleFrame = 0;
    V.animate(stage, wobbleTime());
    wobbleFrame = requestAnimationFrame(wobbleTick);
  }

  function startWobble() {
    if (reducedMotion()) return;
    if (wobbleStart === null) wobbleStart = performance.now();
    if (!wobbleFrame) wobbleFrame = requestAnimationFrame(wobbleTick);
  }

  function stopWobble() {
    if (wobbleFrame) cancelAnimationFrame(wobbleFrame);
    wobbleFrame = 0;
  }

  // ---- drawing ------------------------------------------------------------------------------------------

  function themeStage(extra, colour = mascotColour()) {
    const s = state.settings;
    const theme = V.THEMES.includes(s.theme) ? s.theme : 'glossy';
    const ink = V.INKS.includes(s.ink) ? s.ink : 'black';
    let cls = `pm th-${theme} ink-${ink}`;
    if (!s.show_tabs) cls += ' no-tabs';
    if (extra) cls += ' ' + extra;
    const opening = stage.classList.contains('opening');
    stage.className = cls + (opening ? ' opening' : '');
    const vars = V.themeVars(theme, ink, colour);
    stage.style.setProperty('--cap-bg', vars.bg);
    stage.style.setProperty('--cap-fg', vars.fg);
    stage.style.setProperty('--cap-line', vars.line);
    stage.style.setProperty('--cap-shadow', vars.shadow);
  }

  function drawOptions() {
    const s = state.settings;
    return { prefix: 'm', color: mascotColour(), theme: s.theme, ink: s.ink, section: state.section,
      labels: state.items[state.section].map((l) => String(l)), t: wobbleTime() };
  }

  function createMascot(expression) {
    if (quor) quor.stop();
    quor = null;
    const box = stage.querySelector('.quor');
    if (!box) return;
    const s = state.settings;
    quor = new Q.Quor(box, { colour: mascotColour(), theme: s.theme, ink: s.ink, monster: monster(), ground: false,
      seed: 0 });
    quor.express(expression || null);
    if (!reducedMotion()) quor.start();
  }

  function drawMenu() {
    const expression = quor ? quor.expression : null;
    const m = V.menuMarkup(drawOptions());
    themeStage('');
    dropPrepared();
    stage.innerHTML = m.html;
    stage.querySelector('.cap').hidden = true; // the menu itself has no caption
    state.ringItems = m.veskos.map((v) => ({ colour: v.colour, am: v.am, label: v.label }));
    createMascot(expression);
    hoverReaction();
  }

  function hoverReaction() {
    if (state.phase !== 'menu' || !quor) return;
    const h = state.hover;
    let look = [0, 0];
    let expression = null;
    if (h.target === 'vesko' && state.ringItems[h.index]) {
      const am = state.ringItems[h.index].am;
      look = [Math.sin(am), -Math.cos(am)];
      expression = 'hungry';
    } else if (h.target === 'pill') {
      look = [(h.index - 1) * 0.6, -1];
    } else if (h.target === 'hub') {
      expression = 'worried';
    }
    quor.lookAt(look[0], look[1]);
    if (quor.expression !== expression) quor.express(expression);
  }

  function clearHoverMarks() {
    for (const el of stage.querySelectorAll('.ring .pg, .pill')) el.classList.remove('hot', 'dwell');
  }

  function applyHover() {
    clearHoverMarks();
    const h = state.hover;
    if (h.target === 'vesko') {
      const item = stage.querySelector(`.ring .pg[data-i="${h.index}"]`);
      if (item) item.classList.add('hot');
    } else if (h.target === 'pill' && h.dwell > 0) {
      const pill = stage.querySelector(`.pills .pill[data-k="${h.index}"]`);
      if (pill) {
        pill.style.setProperty('--dwell', `${h.dwell}ms`);
        pill.getBoundingClientRect(); // let the fill restart from empty
        pill.classList.add('hot', 'dwell');
      }
    }
    V.animate(stage, wobbleTime());
    hoverReaction();
  }

  function playOpen() {
    stage.classList.remove('opening');
    if (reducedMotion()) return;
    void stage.offsetWidth; // restart the animation of a showing that is still opening
    stage.classList.add('opening');
  }

  stage.addEventListener('animationend', (event) => {
    if (event.target === stage) stage.classList.remove('opening');
  });

  // ---- the badge ----------------------------------------------------------------------------------------

  function drawCaption() {
    const cap = stage.querySelector('.cap');
    if (!cap) return;
    const job = state.job;
    let message = '';
    let unlocked = '';
    if (job && job.result) {
      message = job.result.message || (job.result.ok ? 'Done' : 'That did not work');
      unlocked = job.unlocked || '';
    } else if (job && job.total > 1) {
      message = `${Math.min(job.done + 1, job.total)} of ${job.total}`;
    }
    let msg = cap.querySelector('.cap-msg');
    let unl = cap.querySelector('.cap-unl');
    if (!msg) {
      cap.textContent = '';
      msg = document.createElement('div');
      msg.className = 'cap-msg';
      unl = document.createElement('div');
      unl.className = 'cap-unl';
      cap.append(msg, unl);
    }
    msg.textContent = message;
    unl.textContent = message ? unlocked : '';
    cap.classList.toggle('has-unl', !!(message && unlocked));
    cap.hidden = !message;
  }

  function drawBadge() {
    const job = state.job;
    if (!job) return;
    if (quor) {
      if (!job.result) {
        quor.setFill(job.fraction);
      } else if (!job.faceShown) {
        job.faceShown = true;
        const q = quor;
        q.clearTimers();
        q.chew(false);
        if (job.result.ok) {
          q.setFill(1);
          q.later(450, () => q.setFill(null));
          if (job.unlocked) {
            q.express('unlock');
            q.later(1600, () => q.express('done'));
          } else {
            q.express('done');
          }
        } else if (job.result.calm) {
          q.setFill(null);
          q.express('calm');
        } else {
          q.setFill(null);
          q.express('error');
          q.poke(-3);
        }
      }
    }
    drawCaption();
  }

  function restyleBadge() {
    state.restyle = false;
    if (!quor) return;
    themeStage('badge-mode');
    const s = state.settings;
    quor.setTheme(s.theme, s.ink);
    quor.setColour(mascotColour());
    if (state.monster === null) quor.setMonster(monster());
  }

  function turnToBadge() {
    pulseTimer = 0;
    state.phase = 'badge';
    stopWobble();
    stage.classList.add('badge-mode');
    if (state.restyle) restyleBadge();
    drawBadge();
  }

  // Progress or a result while no menu is drawn (a newer drag hid it): the mascot and the caption alone.
  function showBadgeAlone() {
    themeStage('badge-mode');
    dropPrepared();
    stage.innerHTML = '<div class="quor"></div><div class="cap"></div>';
    state.phase = 'badge';
    root.classList.remove('closed');
    const running = !(state.job && state.job.result);
    createMascot(running ? 'chew' : null);
    if (quor && running) quor.chew(true);
    drawBadge();
  }

  // ---- lifecycle ----------------------------------------------------------------------------------------

  // `keepStage`: the stage holds the drawing made ready for the showing that is starting; it stays.
  function resetToIdle(keepStage = false) {
    if (pulseTimer) clearTimeout(pulseTimer);
    pulseTimer = 0;
    for (const f of paintFrames) if (f) cancelAnimationFrame(f);
    paintFrames = [0, 0];
    stopWobble();
    wobbleStart = null;
    state.restyle = false;
    root.classList.add('closed');
    stage.classList.remove('opening');
    if (quor) quor.stop();
    quor = null;
    if (!keepStage) {
      dropPrepared();
      stage.innerHTML = '';
      stage.className = 'pm';
    }
    state.phase = 'idle';
    state.hover = noHover();
    state.ringItems = [];
  }

  // The page's own share of an opening, in ms from the event's arrival: drawn, then the two frames after which
  // the menu is on the screen. The program logs them beside its own clock.
  const since = (t) => Math.round((performance.now() - t) * 10) / 10;

  function schedulePainted(id, received) {
    const page = { drawn: since(received) };
    paintFrames[0] = requestAnimationFrame(() => {
      paintFrames[0] = 0;
      page.first_frame = since(received);
      paintFrames[1] = requestAnimationFrame(() => {
        paintFrames[1] = 0;
        page.second_frame = since(received);
        if (state.id === id && state.phase !== 'idle') call('painted', { id, page });
      });
    });
  }

  // ---- events -------------------------------------------------------------------------------------------

  function onShow(p, warm = false) {
    const received = performance.now();
    const ready = prepared;
    prepared = null;
    resetToIdle(ready !== null);
    state.id = p.id === undefined ? null : p.id;
    state.section = SECTIONS.includes(p.section) ? p.section : 'convert';
    const items = isObject(p.items) ? p.items : {};
    state.items = {};
    for (const s of SECTIONS) state.items[s] = Array.isArray(items[s]) ? items[s].map((l) => String(l)) : [];
    readSettings(p.settings);
    if (isObject(p.stats)) state.stats = Q.normStats(p.stats);
    else if (typeof p.converted === 'number' && Number.isFinite(p.converted)) {
      state.stats = Q.normStats({ ...state.stats, converted: p.converted });
    }
    state.mascotColour = null;
    state.monster = null;
    if (state.job && state.job.result) state.job = null;
    if (!state.job || state.announced === null) state.announced = state.stats;
    state.phase = 'menu';
    if (ready && ready.look === lookKey()) useReady(ready);
    else drawMenu();
    root.classList.remove('closed');
    playOpen();
    startWobble();
    if (quor) quor.poke(-2.2);
    if (!warm) schedulePainted(state.id, received);
  }

  // Drawn once right after loading, where nobody sees it (the window waits off screen), so the first real
  // showing finds the scripts compiled and the drawing's pieces ready and only has to paint. Two frames
  // later the page is idle again, unless a real showing came first.
  const WARM = Object.freeze({ warm: true });
  function warmUp() {
    const announced = state.announced;
    onShow({ id: WARM, section: 'convert', items: { convert: ['PNG', 'JPG', 'WEBP', 'PDF', 'GIF'], tools: ['Crop'],
      actions: ['Zip'] } }, true);
    state.announced = announced;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      if (state.id !== WARM || state.phase !== 'menu') return;
      resetToIdle();
      state.id = null;
    }));
  }

  // The ring, the pills and their shadow and halo drawn again for the current section and labels; the rest of
  // the drawing (the pictures, the mascot's box) stays. `spring`: the new items spring in (a section switch).
  function replaceRing(spring) {
    const parts = V.ringMarkup(drawOptions());
    const ring = stage.querySelector('svg.art .ring');
    const pills = stage.querySelector('svg.art .pills');
    const shadow = stage.querySelector('svg.shadow .shd');
    const halo = stage.querySelector('svg.art .halo');
    if (ring) {
      if (spring) ring.classList.add('spring');
      ring.innerHTML = parts.ring;
    }
    if (pills) {
      if (spring) pills.classList.add('spring');
      pills.innerHTML = parts.pills;
    }
    if (shadow) shadow.innerHTML = parts.shadow;
    if (halo) halo.innerHTML = parts.halo;
    state.ringItems = parts.veskos.map((v) => ({ colour: v.colour, am: v.am, label: v.label }));
  }

  // ---- a ring made ready before it is asked for -----------------------------------------------------------
  //
  // A showing is on the screen two display frames after it is drawn. The page's frames stop while nothing
  // moves, and the first one after they start again comes a whole frame later; so while a file drag is under
  // way ("menu:warm", repeated by the native side while the drag lasts) the page keeps them coming, and a
  // showing meets a frame already running. And the drawing itself waits ready: once a showing has ended, the
  // hidden stage (the root is hidden while idle, so none of it reaches the screen) is drawn for the same
  // section, labels and look again, with its mascot made but not moving. A showing that asks for exactly that
  // only shows it; one with other labels redraws only the ring; one with another look draws everything.

  function warmTick() {
    warmFrame = 0;
    if (state.phase === 'idle' && performance.now() < warmUntil) warmFrame = requestAnimationFrame(warmTick);
  }

  function onWarm() {
    if (state.phase !== 'idle' || reducedMotion()) return;
    warmUntil = performance.now() + WARM_MS;
    if (!warmFrame) warmFrame = requestAnimationFrame(warmTick);
  }

  // What the whole drawing depends on besides the ring's labels.
  function lookKey(colour = mascotColour(), monsterParts = monster()) {
    const s = state.settings;
    return JSON.stringify([colour, s.theme, s.ink, s.show_tabs, monsterParts]);
  }

  const ringKey = () => JSON.stringify([state.section, state.items[state.section]]);

  function dropPrepared() {
    if (prepareTimer) clearTimeout(prepareTimer);
    prepareTimer = 0;
    prepared = null;
  }

  function schedulePrepare() {
    dropPrepared();
    prepareTimer = setTimeout(prepareNext, PREPARE_AFTER_MS);
  }

  // Draws, into the hidden stage of an idle page, the menu of the last showing again as the next one would
  // draw it. The mascot's colour and parts are picked as a showing picks them, without keeping the picks: a
  // showing picks its own, and one that picks otherwise draws anew.
  function prepareNext() {
    prepareTimer = 0;
    if (state.phase !== 'idle' || state.id !== null || prepared) return;
    const s = state.settings;
    const colour = Q.quorColour(s.quor, s.color);
    const parts = Q.monsterFor(s.quor, state.stats);
    const m = V.menuMarkup({ prefix: 'm', color: colour, theme: s.theme, ink: s.ink, section: state.section,
      labels: state.items[state.section], t: 0 });
    themeStage('', colour);
    stage.innerHTML = m.html;
    stage.querySelector('.cap').hidden = true;
    const box = stage.querySelector('.quor');
    const mascot = new Q.Quor(box, { colour, theme: s.theme, ink: s.ink, monster: parts, ground: false, seed: 0 });
    prepared = { look: lookKey(colour, parts), ring: ringKey(), quor: mascot,
      ringItems: m.veskos.map((v) => ({ colour: v.colour, am: v.am, label: v.label })) };
  }

  // The showing takes the drawing made ready: the ring again when its labels differ, then the mascot as
  // creating it would leave it.
  function useReady(ready) {
    themeStage('');
    if (ready.ring === ringKey()) state.ringItems = ready.ringItems;
    else replaceRing(false);
    quor = ready.quor;
    quor.express(null);
    if (!reducedMotion()) quor.start();
    hoverReaction();
  }

  function onSection(p) {
    if (state.phase !== 'menu') return;
    if (!SECTIONS.includes(p.section) || p.section === state.section) return;
    state.section = p.section;
    state.hover = noHover();
    replaceRing(true);
    hoverReaction();
    if (quor) quor.poke(1.5);
  }

  function onHover(p) {
    if (state.phase !== 'menu') return;
    let hover = noHover();
    if (p.target === 'vesko') {
      const index = toInt(p.index);
      const sameSection = !nonEmptyText(p.section) || p.section === state.section;
      if (sameSection && index !== null && index >= 0 && index < state.ringItems.length) {
        hover = { target: 'vesko', index, dwell: 0 };
      }
    } else if (p.target === 'pill') {
      const k = Number.isInteger(p.index) && p.index >= 0 && p.index <= 2 ? p.index : SECTIONS.indexOf(p.section);
      if (k >= 0) {
        const ms = toInt(p.dwell_ms);
        const dwell = SECTIONS[k] !== state.section && ms !== null && ms > 0 ? Math.min(MAX_DWELL_MS, ms) : 0;
        hover = { target: 'pill', index: k, dwell };
      }
    } else if (p.target === 'hub') {
      hover = { target: 'hub', index: -1, dwell: 0 };
    }
    state.hover = hover;
    applyHover();
  }

  function onDrop(p) {
    if (state.phase !== 'menu') return;
    clearHoverMarks();
    state.hover = noHover();
    const index = toInt(p.index);
    const drawn = index !== null && index >= 0 && index < state.ringItems.length;
    const label = typeof p.label === 'string' ? p.label : drawn ? state.ringItems[index].label : '';
    const job = newJob(label);
    const count = toInt(p.count);
    job.total = Math.max(1, count === null ? 1 : count);
    state.job = job;
    state.phase = 'pulse';
    if (quor) {
      quor.lookAt(0, 0);
      quor.gulp();
    }
    const item = drawn ? stage.querySelector(`.ring .pg[data-i="${index}"]`) : null;
    if (item) {
      item.classList.add('hot', 'pulse');
      pulseTimer = setTimeout(turnToBadge, PULSE_MS);
    } else {
      turnToBadge();
    }
  }

  function onProgress(p) {
    const stale = !!(state.job && state.job.result);
    if (!state.job || stale) state.job = newJob(p.label);
    const job = state.job;
    const total = toInt(p.total);
    const done = toInt(p.done);
    if (total !== null) job.total = Math.max(1, total);
    if (done !== null) job.done = Math.max(0, done);
    if (typeof p.fraction === 'number' && Number.isFinite(p.fraction)) job.fraction = p.fraction;
    if (typeof p.label === 'string') job.label = p.label;
    if (state.phase === 'badge') {
      if (stale && quor) {
        quor.clearTimers();
        quor.express('chew');
        quor.chew(true);
        drawBadge();
      } else {
        if (quor) quor.setFill(job.fraction);
        drawCaption();
      }
    } else if (state.phase === 'idle') {
      showBadgeAlone();
    }
  }

  function onResult(p) {
    // A second result replaces the first: it is new work and shows its own face.
    if (!state.job || state.job.result) {
      state.job = newJob(state.job ? state.job.label : '');
      state.job.fraction = 1;
    }
    const job = state.job;
    const before = state.announced || state.stats;
    let after = before;
    if (isObject(p.stats)) after = Q.normStats(p.stats);
    else if (typeof p.converted === 'number' && Number.isFinite(p.converted) && p.converted > before.converted) {
      after = Q.normStats({ ...before, converted: p.converted });
    }
    state.stats = after;
    state.announced = after;
    const sets = Q.newlyUnlocked(before, after);
    job.unlocked = sets.length ? unlockedText(sets) : null;
    job.result = { ok: p.ok === true, calm: p.calm === true, message: firstLine(p.message) };
    job.faceShown = false;
    if (state.phase === 'badge') drawBadge();
    else if (state.phase === 'idle') showBadgeAlone();
  }

  function onHide(p) {
    const id = p.id === undefined ? null : p.id;
    if (state.phase === 'menu' && id !== null && state.id !== null && id !== state.id) return;
    resetToIdle();
    state.id = null;
    if (state.job && state.job.result) state.job = null;
    schedulePrepare();
  }

  function onSettings(p) {
    const s = state.settings;
    const old = { color: s.color, quor: { ...s.quor } };
    readSettings(p);
    const changed = (key) => old.quor[key] !== s.quor[key];
    if (['eyes', 'mouth', 'top', 'cheeks', 'random'].some(changed)) state.monster = null;
    if (old.color !== s.color || changed('color_mode') || changed('color')) state.mascotColour = null;
    if (state.phase === 'menu') {
      const hover = state.hover;
      drawMenu();
      state.hover = hover;
      applyHover();
    } else if (state.phase === 'pulse') {
      state.restyle = true;
    } else {
      restyleBadge();
      if (state.phase === 'idle' && prepared) schedulePrepare();
    }
  }

  const HANDLERS = {
    'menu:show': onShow,
    'menu:section': onSection,
    'menu:hover': onHover,
    'menu:drop': onDrop,
    'menu:progress': onProgress,
    'menu:result': onResult,
    'menu:hide': onHide,
    'menu:settings': onSettings,
    'menu:warm': onWarm,
  };

  function handle(name, payload) {
    const fn = Object.prototype.hasOwnProperty.call(HANDLERS, name) ? HANDLERS[name] : null;
    if (!fn) return;
    // A real event ends the warm-up drawing at once, so it is never taken for part of that showing.
    if (state.id === WARM) {
      resetToIdle();
      state.id = null;
    }
    fn(isObject(payload) ? payload : {});
  }

  window.__quorla = Object.freeze({
    emit: handle,
    get state() {
      return state;
    },
    get quor() {
      return quor;
    },
  });

  if (bridge) {
    let listening = false;
    try {
      for (const name of EVENTS) bridge.listen(name, (payload) => handle(name, payload));
      listening = true;
    } catch (err) {
      console.error('Quorla listen failed', err);
    }
    if (listening) {
      call('ui_ready');
      warmUp();
    }
  }
})();
