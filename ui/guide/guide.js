// The guide page. It never watches the user: the native side sees each step happen and says so with
// "guide:step"; the page ticks the step off, moves on, and reports what it shows with "guide_report".
(function () {
  'use strict';

  const V = window.VeskoDraw;
  const Q = window.QuorlaQuor;
  const TABLES = window.QuorlaGuideText;
  const WORDS = window.QuorlaDesktopWords.forLanguage(navigator && navigator.language);
  const bridge = window.quorla && typeof window.quorla.invoke === 'function' ? window.quorla : null;

  const STEPS = ['open', 'drop', 'result', 'sections'];
  // The first three make the gesture; with them done the guide counts as finished.
  const CORE = STEPS.slice(0, 3);
  const KEY_ORDER = ['shift', 'ctrl', 'space'];
  const KEY_SECTION = { shift: 'convert', ctrl: 'tools', space: 'actions' };
  const DROP_ITEMS = ['JPG', 'PNG', 'WEBP', 'PDF', 'HEIC', 'AVIF'];
  const FACE_MS = 1400;
  const POP_MS = 600;
  const LIGHT_AFTER_MS = 1650;
  const LIGHT_FOR_MS = 900;
  const DROP_LOOP_MS = 3000;

  const $ = (id) => document.getElementById(id);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const reducedMotion = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;

  function pickTable() {
    const lang = String((navigator && navigator.language) || '').slice(0, 2).toLowerCase();
    return has(TABLES, lang) ? TABLES[lang] : TABLES.en;
  }
  const T = pickTable();

  // A placeholder with no value stays as written.
  function fill(text, vars) {
    return String(text).replace(/\{(\w+)\}/g, (whole, name) =>
      (has(vars, name) && vars[name] !== undefined && vars[name] !== null ? String(vars[name]) : whole));
  }

  const state = {
    settings: { color: '#f2eee8', theme: 'glossy', ink: 'black', quor: { ...Q.DEFAULTS },
      keys: { shift: true, ctrl: true, space: true } },
    stats: Q.normStats({}),
    done: new Set(),
    current: 'open',
    failed: false,
  };

  let quor = null;

  function invoke(command, args) {
    if (!bridge) return Promise.reject(new Error('no bridge'));
    try {
      return Promise.resolve(args === undefined ? bridge.invoke(command) : bridge.invoke(command, args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  const finished = () => CORE.every((s) => state.done.has(s));
  const doneList = () => STEPS.filter((s) => state.done.has(s));
  const firstOpen = () => STEPS.find((s) => !state.done.has(s));

  // ---- texts --------------------------------------------------------------------------------------------

  const enabledKeys = () => KEY_ORDER.filter((k) => state.settings.keys[k] === true);

  function textVars() {
    const first = enabledKeys()[0] || 'space';
    return { ...WORDS, key: T.keys[first], total: STEPS.length };
  }

  // A step that teaches Space says what GTK file managers do with it, as the settings do: step one when Space
  // is the key it names, step four while Space switches to Actions.
  function teachesSpace(step) {
    if (step === 'open') return (enabledKeys()[0] || 'space') === 'space';
    return step === 'sections' && state.settings.keys.space === true;
  }

  function stepTitle(step) {
    return fill(T.steps[step].title, textVars());
  }

  function stepBody(step) {
    const t = T.steps[step];
    if (step !== 'sections') return fill(t.body, textVars());
    const keys = state.settings.keys;
    const sentences = [];
    if (keys.ctrl) sentences.push(fill(t.tools, { tools: T.keys.ctrl }));
    if (keys.space) sentences.push(fill(t.actions, { actions: T.keys.space }));
    if (!sentences.length) return t.tabs;
    return fill(t.body, { ...textVars(), both: sentences.join(' ') }) + ' ' + t.tabs;
  }

  function stepTry(step) {
    const t = T.steps[step];
    if (step !== 'sections') return fill(t.try, textVars());
    const keys = state.settings.keys;
    if (keys.ctrl) return fill(t.try, { first: T.keys.ctrl });
    if (keys.space) return fill(t.try, { first: T.keys.space });
    return t.tryTabs;
  }

  // ---- the four small animations ------------------------------------------------------------------------

  const el = (tag, cls, text) => {
    const node = document.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  };

  const FILE_ICON = '<svg class="file-icon" viewBox="0 0 32 40" aria-hidden="true">' +
    '<path d="M4 2h17l9 9v25a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2z" class="paper"/>' +
    '<path d="M21 2v9h9" class="fold"/><rect x="7" y="18" width="18" height="11" rx="1.5" class="pic"/>' +
    '<path d="M8 28l5-6 4 4 3-3 5 5z" class="hill"/></svg>';
  const POINTER = '<svg class="pointer" viewBox="0 0 20 26" aria-hidden="true">' +
    '<path d="M2 2l15 14h-8l4.5 8-3 1.5L6 17.5 2 22z"/></svg>';

  function fileWithLabel(caption, label) {
    const box = el('span', 'doc');
    box.insertAdjacentHTML('beforeend', FILE_ICON);
    if (label) box.appendChild(el('span', 'doc-label', label));
    box.appendChild(el('span', 'caption', caption));
    return box;
  }

  function stageOpen() {
    const stage = el('div', 'stage st-open');
    const mover = el('div', 'drag');
    const icons = el('span', 'icons');
    icons.insertAdjacentHTML('beforeend', FILE_ICON + POINTER);
    mover.append(icons, el('span', 'hold', T.hold));
    stage.append(mover, el('span', 'keycap', textVars().key));
    return stage;
  }

  function stageDrop() {
    const s = state.settings;
    const stage = el('div', 'stage st-drop');
    const mini = el('div', 'mini');
    const host = el('div');
    const m = V.menuMarkup({ prefix: 'g', theme: s.theme, ink: s.ink, color: Q.quorColour(s.quor, s.color),
      section: 'convert', labels: DROP_ITEMS });
    host.className = m.cls;
    host.innerHTML = m.html;
    host.querySelector('.quor').innerHTML = Q.thumbSVG(Q.monsterFor(s.quor, state.stats),
      { theme: s.theme, ink: s.ink, colour: Q.quorColour(s.quor, s.color) });
    mini.appendChild(host);
    // The file rests on item 1 at radius 118 along its centre angle, at the drawing's 22 %.
    const am = m.veskos[1] ? m.veskos[1].am : Math.PI / 3;
    const fly = el('span', 'fly');
    fly.style.setProperty('--tx', `${(118 * Math.sin(am) * 0.22).toFixed(1)}px`);
    fly.style.setProperty('--ty', `${(-118 * Math.cos(am) * 0.22).toFixed(1)}px`);
    fly.insertAdjacentHTML('beforeend', FILE_ICON);
    mini.appendChild(fly);
    stage.appendChild(mini);
    return stage;
  }

  function stageResult() {
    const stage = el('div', 'stage st-result');
    const old = fileWithLabel(T.sampleOld, '');
    const made = fileWithLabel(T.sampleNew, 'JPG');
    made.classList.add('new');
    stage.append(old, el('span', 'arrow', '→'), made);
    return stage;
  }

  function stageSections() {
    const stage = el('div', 'stage st-sections');
    const row = el('div', 'caps');
    const keys = enabledKeys();
    keys.forEach((k, i) => {
      const col = el('span', 'cap-col');
      col.style.setProperty('--i', String(i));
      col.append(el('span', 'keycap', T.keys[k]), el('span', 'caption', T.sectionNames[KEY_SECTION[k]]));
      row.appendChild(col);
    });
    // With every key off the sections are reached by the tabs alone: show those in place of key caps.
    if (!keys.length) {
      V.SECTIONS.forEach((sec, i) => {
        const col = el('span', 'cap-col');
        col.style.setProperty('--i', String(i));
        col.appendChild(el('span', 'tabcap', T.sectionNames[sec]));
        row.appendChild(col);
      });
    }
    stage.appendChild(row);
    return stage;
  }

  const STAGES = { open: stageOpen, drop: stageDrop, result: stageResult, sections: stageSections };

  // The style loops are stepped by the page on the mascot's frame clock, 30 drawings a second, in place of
  // one per display frame: each drawing repaints the moving parts, and on the mascot's slots a frame is
  // painted once for both. The loop waits for each slot, leaving the display frames between alone. Each
  // loop keeps its own start; the drop stage's item lights while the file rests on it, read from its loop's
  // time.
  const LOOP_FRAME_MS = Q.REST_FRAME_MS / 2;
  const loopStarts = new WeakMap();
  let loopCancel = null;
  let loopSlot = -1;

  function stepLoops(ms) {
    loopCancel = null;
    if (!Q.pageInUse()) return;
    loopCancel = Q.nextSlotFrame(LOOP_FRAME_MS, stepLoops);
    const slot = Math.floor(ms / LOOP_FRAME_MS);
    if (slot === loopSlot) return;
    loopSlot = slot;
    for (const a of document.getAnimations()) {
      if (!(a instanceof CSSAnimation)) continue;
      if (!loopStarts.has(a)) {
        loopStarts.set(a, ms - (Number(a.currentTime) || 0));
        a.pause();
      }
      a.currentTime = ms - loopStarts.get(a);
      if (a.animationName === 'fly' && a.effect && a.effect.target) {
        const into = (Number(a.currentTime) || 0) % DROP_LOOP_MS;
        const item = a.effect.target.closest('.st-drop').querySelector('.ring .pg[data-i="1"]');
        if (item) item.classList.toggle('hot', into >= LIGHT_AFTER_MS && into < LIGHT_AFTER_MS + LIGHT_FOR_MS);
      }
    }
  }

  function runLoops() {
    if (!loopCancel && Q.pageInUse() && !reducedMotion()) loopCancel = Q.nextSlotFrame(LOOP_FRAME_MS, stepLoops);
  }

  // ---- building and showing -----------------------------------------------------------------------------

  function buildSteps() {
    const list = $('steps');
    list.textContent = '';
    STEPS.forEach((step, i) => {
      const li = el('li', 'step');
      li.dataset.step = step;
      const head = el('button', 'head');
      head.type = 'button';
      head.id = `head-${step}`;
      head.setAttribute('aria-controls', `body-${step}`);
      head.append(el('span', 'num', String(i + 1)), el('span', 'title', stepTitle(step)), el('span', 'tick', T.doneTick));
      head.addEventListener('click', () => {
        if (state.current === step) return;
        state.current = step;
        show();
        report();
      });
      const body = el('div', 'body');
      body.id = `body-${step}`;
      body.setAttribute('role', 'region');
      body.setAttribute('aria-labelledby', head.id);
      body.appendChild(el('p', 'text', stepBody(step)));
      if (step === 'open') body.appendChild(el('p', 'early', fill(T.steps.open.early, textVars())));
      if (teachesSpace(step)) body.appendChild(el('p', 'early space-note', WORDS.spaceCaveat));
      body.appendChild(STAGES[step]());
      const tryLine = el('p', 'try');
      tryLine.append(el('span', 'dot'), `${T.tryNow}: ${stepTry(step)}`);
      body.appendChild(tryLine);
      li.append(head, body);
      list.appendChild(li);
    });
  }

  function show() {
    STEPS.forEach((step, i) => {
      const li = document.querySelector(`.step[data-step="${step}"]`);
      if (!li) return;
      const done = state.done.has(step);
      const open = state.current === step;
      li.classList.toggle('done', done);
      li.classList.toggle('open', open);
      li.querySelector('.head').setAttribute('aria-expanded', String(open));
      li.querySelector('.num').textContent = done ? '✓' : String(i + 1);
      li.querySelector('.tick').hidden = !done;
      li.querySelector('.body').hidden = !open;
      li.querySelector('.try').hidden = done;
    });
    const fin = finished();
    $('bubble').textContent = fin ? T.helloDone : state.failed ? T.helloFail : T.hello;
    $('finish').hidden = !fin;
    const main = $('main');
    main.textContent = fin ? T.done : T.skip;
    main.classList.toggle('accent', fin);
  }

  function report() {
    invoke('guide_report', { ticked: doneList(), current: state.current || '', finished: finished() }).catch(() => {});
  }

  function face(expression) {
    if (!quor) return;
    const q = quor;
    q.clearTimers();
    q.express(expression);
    q.later(FACE_MS, () => q.express(null));
  }

  function tick(step) {
    if (!STEPS.includes(step) || state.done.has(step)) return false;
    state.done.add(step);
    if (state.current === step || state.done.has(state.current)) state.current = firstOpen() || step;
    show();
    const num = document.querySelector(`.step[data-step="${step}"] .num`);
    if (num) {
      num.classList.remove('pop');
      void num.offsetWidth;
      num.classList.add('pop');
      setTimeout(() => num.classList.remove('pop'), POP_MS);
    }
    face(finished() ? 'unlock' : 'done');
    report();
    return true;
  }

  function onStep(payload) {
    const step = isObject(payload) ? payload.step : null;
    if (!STEPS.includes(step)) return;
    const wasFailed = state.failed;
    state.failed = false;
    if (!tick(step) && wasFailed) {
      show();
      report();
    }
  }

  function onFail() {
    state.failed = true;
    show();
    face('error');
    report();
  }

  function applyTheme() {
    const s = state.settings;
    const vars = V.themeVars(s.theme, s.ink, s.color);
    const root = document.documentElement;
    root.style.setProperty('--bg', vars.bg);
    root.style.setProperty('--fg', vars.fg);
    root.style.setProperty('--accent', vars.accent);
    root.style.setProperty('--accent-ink', vars.accentInk);
    document.body.classList.toggle('th-graffiti', s.theme === 'graffiti');
    document.body.classList.toggle('th-glossy', s.theme !== 'graffiti');
    if (quor) quor.stop();
    quor = new Q.Quor($('quor'), { colour: Q.quorColour(s.quor, s.color), theme: s.theme, ink: s.ink,
      monster: Q.monsterFor(s.quor, state.stats), seed: 1, ground: true });
    if (!reducedMotion()) quor.start();
  }

  function mergeSettings(incoming) {
    if (!isObject(incoming)) return;
    const s = state.settings;
    if (typeof incoming.color === 'string' && /^#[0-9a-fA-F]{6}$/.test(incoming.color)) s.color = incoming.color;
    if (V.THEMES.includes(incoming.theme)) s.theme = incoming.theme;
    if (V.INKS.includes(incoming.ink)) s.ink = incoming.ink;
    if (isObject(incoming.quor)) s.quor = { ...Q.DEFAULTS, ...incoming.quor };
    if (isObject(incoming.keys)) {
      for (const k of KEY_ORDER) if (typeof incoming.keys[k] === 'boolean') s.keys[k] = incoming.keys[k];
    }
  }

  function onState(answer) {
    if (!isObject(answer)) return;
    mergeSettings(answer.settings);
    state.stats = Q.normStats(answer.stats);
    applyTheme();
    buildSteps();
    if (Array.isArray(answer.done)) for (const step of answer.done) if (STEPS.includes(step)) state.done.add(step);
    state.current = firstOpen() || 'open';
    show();
    report();
  }

  function start() {
    const style = document.createElement('style');
    style.textContent = V.CSS;
    document.head.appendChild(style);
    document.title = T.title;
    $('quor').setAttribute('aria-label', T.title);
    $('monster-text').textContent = T.monster;
    $('open-settings').textContent = T.openSettings;
    $('reopen').textContent = T.reopen;
    $('open-settings').addEventListener('click', () => invoke('guide_close', { by: 'settings' }).catch(() => {}));
    $('main').addEventListener('click', () => invoke('guide_close', { by: finished() ? 'done' : 'skip' }).catch(() => {}));

    applyTheme();
    buildSteps();
    show();
    // A window not in use (hidden, minimised or without the focus) rests: its style loops pause, the mascot's
    // loop waits, and all of it takes up again when the window is in use again.
    const rest = (inUse) => {
      document.documentElement.classList.toggle('page-resting', !inUse);
      if (inUse) runLoops();
      else if (loopCancel) {
        loopCancel();
        loopCancel = null;
      }
    };
    Q.onPageUse(rest);
    rest(Q.pageInUse());

    invoke('guide_state').then(onState, () => {});
    if (bridge && typeof bridge.listen === 'function') {
      bridge.listen('guide:step', onStep);
      bridge.listen('guide:fail', onFail);
    }
  }

  start();

  window.__quorlaGuide = Object.freeze({
    tick: (step) => {
      tick(step);
    },
    get done() {
      return doneList();
    },
    get current() {
      return state.current;
    },
    get failed() {
      return state.failed;
    },
    get quor() {
      return quor;
    },
  });
})();
