// The Redact page: boxes drawn over the video, each with a track on the film strip for the span it shows, a
// look (solid in a colour, or blur), and the params the native Redact reads: whole pixels inside the frame and
// spans on frame starts within the video.
(function () {
  'use strict';

  const T = window.QuorlaTool;
  const UI = window.QuorlaUI;
  const M = window.QuorlaMedia;
  const B = window.QuorlaBoxes;
  const h = T.h;

  const ICON = {
    back: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M11 3v10L5 8zM4 3h1.6v10H4z" fill="currentColor"/></svg>',
    forward: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M5 3v10l6-5zM10.4 3H12v10h-1.6z" fill="currentColor"/></svg>',
    play: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M4.5 3v10l8-5z" fill="currentColor"/></svg>',
    pause: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M4 3h3v10H4zM9 3h3v10H9z" fill="currentColor"/></svg>',
  };
  const COLORS = ['#000000', '#ffffff', '#808080'];
  const COLOR_NAMES = { '#000000': 'Black', '#ffffff': 'White', '#808080': 'Grey' };
  const HEX = /^#[0-9a-fA-F]{6}$/;

  const page = { state: 'loading', probe: null, fps: 0, duration: 0, disp: { w: 0, h: 0 }, player: null, film: null,
    boxes: null, numbers: new Map(), next: 1, style: 'solid', color: '#000000', el: {}, quiet: false, shown: false };
  window.__redact = page;

  const frame = () => (page.fps > 0 ? 1 / page.fps : 0.05);
  // A frame start within the video; the very end is allowed too.
  const snapT = (t) => {
    const d = page.duration;
    let x = Math.min(Math.max(0, Number(t) || 0), d);
    if (page.fps > 0) x = Math.min(d, Math.round(x * page.fps) / page.fps);
    return x;
  };
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  function say(text, centre) {
    const m = page.el.message;
    m.textContent = text || '';
    m.hidden = !text;
    m.classList.toggle('vr-center', !!centre);
  }

  function fail(headline, detail) {
    page.state = 'failed';
    T.setPrimary({ disabled: true });
    T.showError({ headline, detail, retry: load });
  }

  // ---- boxes and tracks --------------------------------------------------------------------------------

  function onBoxesChange(list) {
    if (page.quiet) return;
    const ids = new Set(list.map((b) => b.id));
    for (const b of list) {
      if (page.numbers.has(b.id)) continue;
      const n = page.next;
      page.next += 1;
      page.numbers.set(b.id, n);
      let start = b.start;
      let end = b.end;
      if (!(Number.isFinite(start) && Number.isFinite(end))) {
        start = Math.min(snapT(page.player.time), Math.max(0, page.duration - frame()));
        end = page.duration;
      }
      if (end - start < frame()) end = Math.min(page.duration, start + frame());
      page.quiet = true;
      page.boxes.update(b.id, { start, end });
      page.quiet = false;
      page.film.addTrack({ id: b.id, start, end, label: `Box ${n}`, minLength: frame() });
      page.film.selectTrack(b.id);
    }
    for (const [id] of page.numbers) {
      if (!ids.has(id)) {
        page.numbers.delete(id);
        page.film.removeTrack(id);
      }
    }
    T.markDirty();
    refresh();
  }

  function onTrackChange(id, range) {
    const b = page.boxes.get().find((x) => x.id === id);
    if (!b) return;
    const startMoved = Math.abs(range.start - b.start) > 1e-9;
    page.quiet = true;
    page.boxes.update(id, { start: range.start, end: range.end });
    page.quiet = false;
    page.player.seek(startMoved ? range.start : Math.max(range.start, range.end - frame()), { exact: true });
    T.markDirty();
    refresh();
  }

  function addBox() {
    if (page.state !== 'ready') return;
    const w = Math.max(8, Math.round(page.disp.w / 4));
    const hh = Math.max(8, Math.round(page.disp.h / 4));
    page.boxes.add({ x: Math.round((page.disp.w - w) / 2), y: Math.round((page.disp.h - hh) / 2), w, h: hh,
      style: page.style, color: page.color });
  }

  function refresh() {
    const E = page.el;
    if (!page.boxes) return;
    const list = page.boxes.get();
    const sel = page.boxes.getSelected();
    E.which.textContent = !list.length ? 'No boxes yet.' : sel ? `Box ${page.numbers.get(sel.id)}` : 'Select a box to change its look.';
    E.look.el.hidden = !list.length;
    E.removeBox.hidden = !sel;
    if (sel) {
      E.look.set(sel.style === 'blur' ? 'blur' : 'solid');
      E.colors.set(HEX.test(sel.color) ? sel.color.toLowerCase() : '#000000');
    }
    E.colors.el.hidden = !list.length || (sel ? sel.style === 'blur' : page.style === 'blur');
    E.removeAll.disabled = !list.length;
    T.setPrimary({ disabled: !list.length || page.state !== 'ready' });
    page.boxes.showAt(page.player.time);
  }

  // Every box as the native Redact reads it.
  function params() {
    const d = page.duration;
    const f = frame();
    return page.boxes.get().map((b) => {
      let start = clamp(snapT(b.start), 0, d);
      let end = clamp(snapT(Number.isFinite(b.end) ? b.end : d), 0, d);
      if (end - start < f - 1e-9) {
        end = Math.min(d, start + f);
        start = Math.max(0, end - f);
      }
      const w = clamp(Math.round(b.w), 1, page.disp.w);
      const hh = clamp(Math.round(b.h), 1, page.disp.h);
      return { x: clamp(Math.round(b.x), 0, page.disp.w - w), y: clamp(Math.round(b.y), 0, page.disp.h - hh), w, h: hh,
        start, end, style: b.style === 'blur' ? 'blur' : 'solid', color: HEX.test(b.color) ? b.color.toLowerCase() : '#000000' };
    });
  }

  // ---- loading -----------------------------------------------------------------------------------------

  function buildFrame() {
    const E = page.el;
    E.media = h('div', { class: 'vr-media' });
    E.message = h('div', { class: 'vr-message vr-center', role: 'status', text: 'Loading the video' });
    E.stage = h('div', { class: 'vr-stage' }, E.media, E.message);
    E.readout = h('span', { class: 'vr-readout', text: '0:00.00 / 0:00.00' });
    E.play = UI.button({ icon: ICON.play, title: 'Play (Space)', onClick: () => page.player && page.player.toggle() });
    E.back = UI.button({ icon: ICON.back, title: 'Back one frame (comma)', onClick: () => page.player && page.player.stepFrame(-1) });
    E.fwd = UI.button({ icon: ICON.forward, title: 'Forward one frame (full stop)', onClick: () => page.player && page.player.stepFrame(1) });
    E.removeAll = UI.button({ label: 'Remove all', kind: 'danger', small: true, onClick: () => page.boxes && page.boxes.clear() });
    E.add = UI.button({ label: 'Add box', title: 'Add a box at the playhead (A)', onClick: addBox });
    E.which = h('span', { class: 'vr-which', text: 'No boxes yet.' });
    E.look = UI.segmented({ ariaLabel: 'Box look', value: 'solid', options: [{ value: 'solid', label: 'Solid' }, { value: 'blur', label: 'Blur' }],
      onChange: (v) => {
        page.style = v;
        if (page.boxes) page.boxes.style = v;
        const sel = page.boxes && page.boxes.getSelected();
        if (sel) page.boxes.update(sel.id, { style: v });
        refresh();
      } });
    E.look.group.setAttribute('aria-label', 'Box look');
    E.colors = UI.swatches({ vesko: false, colors: COLORS, names: COLOR_NAMES, value: '#000000', onChange: (c) => {
      page.color = c;
      if (page.boxes) page.boxes.color = c;
      const sel = page.boxes && page.boxes.getSelected();
      if (sel) page.boxes.update(sel.id, { color: c });
      refresh();
    } });
    E.removeBox = UI.button({ label: 'Remove box', small: true, onClick: () => {
      const sel = page.boxes && page.boxes.getSelected();
      if (sel) page.boxes.remove(sel.id);
    } });
    E.film = h('div', { class: 'vr-film' });
    T.body.classList.add('vr-body');
    T.body.append(UI.helper('Draw a box on the video, then drag its bar to set when it shows.'),
      UI.keysHint([['A', 'add a box'], ['Space', 'play or pause'], [[',', '.'], 'one frame'], ['Delete', 'remove the box']]),
      E.stage,
      h('div', { class: 'vr-row' }, E.play, E.back, E.fwd, E.readout, h('span', { class: 'vr-spacer' }), E.removeAll, E.add),
      h('div', { class: 'vr-row' }, E.which, E.look.el, E.colors.el, E.removeBox),
      E.film);
  }

  function drawReadout() {
    const p = page.player;
    let text = `${UI.formatTime(p.time)} / ${UI.formatTime(page.duration)}`;
    if (page.fps) text += `  frame ${p.frameAt() + 1}`;
    page.el.readout.textContent = text;
  }

  async function load() {
    const E = page.el;
    page.state = 'loading';
    say('Loading the video', true);
    const input = T.inputs[0];
    if (!input) return fail('No video was given.');
    let probe;
    try {
      probe = await T.query('probe', { index: 0 });
    } catch (err) {
      return fail('This video could not be opened.', T.errText(err));
    }
    if (!probe || probe.has_video === false) return fail('This file has no picture to hide parts of.');
    const d = Number(probe.duration);
    const w = Math.round(Number(probe.width));
    const hh = Math.round(Number(probe.height));
    if (!(d > 0 && w > 0 && hh > 0)) return fail('This video has no size or length Quorla can read.');
    page.probe = probe;
    page.duration = d;
    page.fps = Number(probe.fps) > 0 ? Number(probe.fps) : 0;
    page.disp = { w, h: hh };
    let url = input.url;
    let note = '';
    try {
      const proxy = await T.query('proxy', { index: 0 });
      if (proxy && !proxy.original && proxy.url) url = proxy.url;
    } catch {
      note = 'This video may not play here. Step through it with the frame buttons.';
    }
    if (page.player) page.player.destroy();
    E.media.replaceChildren();
    page.player = new M.Player({ container: E.media, kind: 'video', url, fps: page.fps, duration: d });
    const media = page.player.media;
    page.player.on('time', (t) => {
      drawReadout();
      if (page.boxes) page.boxes.showAt(t);
    });
    const showPlay = () => {
      E.play.querySelector('.vk-ico').innerHTML = page.player.paused ? ICON.play : ICON.pause;
    };
    page.player.on('play', showPlay);
    page.player.on('pause', showPlay);
    media.addEventListener('error', () => say('This video cannot play here. Step through it with the frame buttons.'));
    media.addEventListener('loadeddata', () => {
      if (!note) say('');
      const vw = media.videoWidth;
      const vh = media.videoHeight;
      const sideways = vw > 0 && vh > 0 && vw !== vh && page.disp.w !== page.disp.h && (vw > vh) !== (page.disp.w > page.disp.h);
      if (sideways && page.boxes) {
        page.disp = { w: page.disp.h, h: page.disp.w };
        page.boxes.o.sourceWidth = page.disp.w;
        page.boxes.o.sourceHeight = page.disp.h;
        page.boxes.refit();
      }
    });
    page.player.on('frame', () => { if (!note) say(''); });
    say(note || '', false);
    page.player.seek(0, { exact: true });

    if (page.boxes) page.boxes.destroy();
    page.boxes = new B.BoxEditor(media, { sourceWidth: w, sourceHeight: hh, minSize: 4, style: page.style, color: page.color,
      onChange: onBoxesChange, onSelect: (id) => {
        if (id !== null && page.film) page.film.selectTrack(id);
        refresh();
      } });
    page.boxes.overlay.setAttribute('aria-label', 'Video. Drag to draw a box. Arrow keys move the selected box, Delete removes it.');

    let strip = null;
    try {
      strip = await T.query('filmstrip', { index: 0, count: 12, height: 72 });
    } catch {
      strip = null;
    }
    E.film.replaceChildren();
    page.film = new M.Filmstrip(E.film, { strip, duration: d, fps: page.fps, player: page.player, height: 44, trim: false,
      tracks: [], onTrackChange, onTrackSelect: (id) => {
        if (page.boxes.selected !== id) page.boxes.select(id);
        refresh();
      } });
    page.film.tracksBox.addEventListener('keydown', (e) => {
      if (e.key !== 'Delete' && e.key !== 'Backspace') return;
      const sel = page.boxes.getSelected();
      if (!sel) return;
      e.preventDefault();
      page.boxes.remove(sel.id);
    });
    page.film.tracksBox.addEventListener('focusin', (e) => {
      const row = e.target.closest('.pm-track');
      const t = row && page.film.tracks.find((x) => x.row === row);
      if (t) page.film.selectTrack(t.id);
    });
    page.state = 'ready';
    drawReadout();
    refresh();
    return undefined;
  }

  document.addEventListener('keydown', (e) => {
    if (page.state !== 'ready' || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
    if (M.isTyping(e.target) || M.isTyping(document.activeElement)) return;
    const key = e.key.toLowerCase();
    if (key === 'a' || key === 'b') {
      e.preventDefault();
      addBox();
    }
  });

  T.init({
    title: 'Hide parts of video',
    primary: 'Save redacted copy',
    reset: true,
    fill: true,
    size: { w: 860, h: 660 },
    async onReady() {
      buildFrame();
      T.setPrimary({ disabled: true });
      await load();
    },
    onApply() {
      if (page.state !== 'ready' || !page.boxes.get().length) return false;
      page.player.pause();
      return { boxes: params() };
    },
    onReset() {
      if (!page.boxes) return;
      page.quiet = true;
      page.boxes.clear();
      page.quiet = false;
      for (const [id] of page.numbers) page.film.removeTrack(id);
      page.numbers.clear();
      page.next = 1;
      page.style = 'solid';
      page.color = '#000000';
      page.boxes.style = 'solid';
      page.boxes.color = '#000000';
      page.el.look.set('solid');
      page.el.colors.set('#000000');
      refresh();
    },
  });

  page.params = params;
  page.addBox = addBox;
  Object.defineProperty(page, 'tracks', { get: () => (page.film ? page.film.getTracks() : []) });
})();
