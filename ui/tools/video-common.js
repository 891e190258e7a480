// What the video Trim, Edit and Frames pages share (VP): opening the video with its player, transport and film
// strip, the time field, page keys, the top lines and the error card. Times are seconds of the source file; a
// time from a frame step, a handle, a typed time or a key is a frame start n / fps.
(function (root) {
  'use strict';

  const T = root.QuorlaTool;
  const UI = root.QuorlaUI;
  const M = root.QuorlaMedia;
  const h = T.h;

  const ICON = Object.freeze({
    back: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M11 3v10L5 8zM4 3h1.6v10H4z" fill="currentColor"/></svg>',
    forward: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M5 3v10l6-5zM10.4 3H12v10h-1.6z" fill="currentColor"/></svg>',
    play: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M4.5 3v10l8-5z" fill="currentColor"/></svg>',
    pause: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M4 3h3v10H4zM9 3h3v10H9z" fill="currentColor"/></svg>',
  });
  const KEYS = Object.freeze([['Space', 'play'], [[',', '.'], 'step one frame (Shift: 10)']]);

  const fmt = (t) => UI.formatTime(Math.max(0, Number(t) || 0));
  const snap = (t, fps) => (fps > 0 ? Math.round(t * fps) / fps : t);

  // The displayed size from a probe answer: width and height already carry the rotation.
  function dispSize(probe) {
    const w = Math.round(Number(probe && probe.width) || 0);
    const hgt = Math.round(Number(probe && probe.height) || 0);
    return { w, h: hgt };
  }

  // When the element's picture has the other shape than the displayed size, the swapped size is the true one.
  function fixBySource(disp, vw, vh) {
    if (!(disp.w > 0 && disp.h > 0 && vw > 0 && vh > 0)) return null;
    const seen = vw / vh;
    const near = (a, b) => Math.abs(a - b) <= 0.02 * Math.max(a, b);
    if (near(seen, disp.h / disp.w) && !near(seen, disp.w / disp.h)) return { w: disp.h, h: disp.w };
    return null;
  }

  function top(text, keys) {
    const body = T.body;
    const hint = UI.keysHint([...KEYS, ...(keys || [])]);
    body.prepend(UI.helper(text), hint);
    return hint;
  }

  function showError(headline, detail, retry) {
    if (T.el && T.el.bar) T.showError({ headline, detail, retry });
    else T.error(headline, detail);
  }

  function isControlKey(e) {
    return e.ctrlKey || e.metaKey || e.altKey;
  }

  // Page keys by lower-case key name; not with Ctrl, Meta or Alt, while typing or after the event was handled.
  function onKey(map) {
    root.document.addEventListener('keydown', (e) => {
      if (e.defaultPrevented || isControlKey(e)) return;
      if (M.isTyping(e.target) || M.isTyping(root.document.activeElement)) return;
      const fn = map[String(e.key).toLowerCase()];
      if (typeof fn !== 'function') return;
      e.preventDefault();
      fn(e);
    });
  }

  // Space on that check box ticks it and does not reach the player.
  function keepSpace(input) {
    input.addEventListener('keydown', (e) => {
      if (e.key !== ' ') return;
      e.preventDefault();
      e.stopPropagation();
      input.checked = !input.checked;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
  }

  // A time field: shows fmt(value); Enter, leaving and Up/Down commit through onCommit, which returns the value
  // really used. A bad or negative time marks the field and changes nothing.
  function timeBox(label, o = {}) {
    const fps = () => (typeof o.fps === 'function' ? o.fps() : o.fps) || 0;
    const input = h('input', { type: 'text', class: 'pc-input vp-time', inputmode: 'decimal', spellcheck: 'false',
      autocomplete: 'off', title: 'Type a time like 0:01.50. Up and Down move one frame.', 'aria-label': label });
    const el = h('label', { class: 'vp-timebox' }, h('span', { class: 'pc-name', text: label }), input);
    let value = 0;
    let shown = fmt(0);
    const show = () => {
      shown = fmt(value);
      input.value = shown;
      input.classList.remove('pc-bad');
      input.removeAttribute('aria-invalid');
    };
    const bad = () => {
      input.classList.add('pc-bad');
      input.setAttribute('aria-invalid', 'true');
    };
    const commit = (v) => {
      if (!Number.isFinite(v) || v < 0) {
        bad();
        return false;
      }
      const used = typeof o.onCommit === 'function' ? o.onCommit(v) : v;
      value = Number.isFinite(used) ? used : v;
      show();
      return true;
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        const ok = input.value === shown ? commit(value) : commit(UI.parseTime(input.value));
        if (ok) input.select();
      } else if (e.key === 'Escape') {
        if (input.classList.contains('pc-bad')) {
          e.preventDefault();
          show();
        }
      } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        e.preventDefault();
        const step = (fps() > 0 ? 1 / fps() : 0.01) * (e.shiftKey ? 10 : 1);
        if (commit(Math.max(0, value + (e.key === 'ArrowUp' ? step : -step)))) input.select();
      }
    });
    input.addEventListener('blur', () => {
      if (input.value === shown) return;
      if (!commit(UI.parseTime(input.value))) show();
    });
    show();
    return {
      el, input,
      get value() {
        return value;
      },
      get valid() {
        return !input.classList.contains('pc-bad');
      },
      set(v) {
        value = Number(v) || 0;
        if (root.document.activeElement !== input || input.value === shown) show();
      },
    };
  }

  // Opens input 0: probe, preview, player, transport and (with o.film) the film strip. Resolves the page state.
  async function open(o = {}) {
    const body = T.body;
    body.classList.add('vp-body');
    const message = h('div', { class: 'vp-message', role: 'status', text: 'Loading the video' });
    const media = h('div', { class: 'vp-media' });
    const stage = h('div', { class: 'vp-stage' }, media, message);
    const readout = h('span', { class: 'vp-readout', text: '0:00.00 / 0:00.00' });
    const bar = h('div', { class: 'vp-bar' });
    body.append(stage, bar);
    const state = { broken: false, probe: null, fps: 0, duration: 0, disp: { w: 0, h: 0 }, player: null,
      transport: null, film: null, stage, media, bar, message, readout, shown: false };
    // While the video loads and its preview is made, saving waits and says so; an error that leaves
    // saving possible lets it go.
    const say = (text, error) => {
      message.textContent = text || '';
      message.hidden = !text;
      message.classList.toggle('vp-error', !!error);
      T.setPrimary({ hold: text && !error ? text : null });
    };
    const broke = (headline, detail) => {
      state.broken = true;
      say(headline, true);
      T.setPrimary({ disabled: true });
      showError(headline, detail, () => root.location.reload());
      return state;
    };

    say('Loading the video');
    let probe;
    try {
      probe = await T.query('probe', { index: 0 });
    } catch (err) {
      return broke('This video could not be opened.', T.errText(err));
    }
    if (!probe || probe.has_video === false) return broke('This file has no picture to work with.');
    const duration = Number(probe.duration);
    if (!(duration > 0)) return broke('This video could not be opened.', 'The length reads as 0 seconds.');
    state.probe = probe;
    state.fps = Number(probe.fps) > 0 ? Number(probe.fps) : 0;
    state.duration = duration;
    state.disp = dispSize(probe);

    say('Getting the preview ready');
    const input = T.inputs[0] || {};
    let url = input.url;
    try {
      const proxy = await T.query('proxy', { index: 0 });
      if (proxy && !proxy.original && proxy.url) url = proxy.url;
    } catch {
      // the file itself plays
    }

    const player = new M.Player({ container: media, kind: 'video', url, fps: state.fps, duration });
    state.player = player;
    const drawReadout = () => {
      let text = `${fmt(player.time)} / ${fmt(duration)}`;
      if (state.fps) text += `   frame ${player.frameAt() + 1}`;
      readout.textContent = text;
    };
    const btn = (icon, title, onClick) => UI.button({ icon, title, onClick });
    const back = btn(ICON.back, 'Back one frame (,)', () => player.stepFrame(-1));
    const play = btn(ICON.play, 'Play (Space)', () => player.toggle());
    const fwd = btn(ICON.forward, 'Forward one frame (.)', () => player.stepFrame(1));
    state.transport = { back, play, fwd };
    const showPlay = () => {
      const playing = !player.paused;
      play.querySelector('.vk-ico').innerHTML = playing ? ICON.pause : ICON.play;
      play.title = playing ? 'Pause (Space)' : 'Play (Space)';
      play.setAttribute('aria-label', play.title);
    };
    bar.append(back, play, fwd, readout, ...(o.barExtra || []));
    player.on('time', drawReadout);
    player.on('play', showPlay);
    player.on('pause', showPlay);
    player.on('frame', () => {
      state.shown = true;
      say('');
    });
    player.on('error', () => {
      if (!state.shown) say('The preview could not be made. Saving still works.', true);
    });
    const el = player.media;
    el.addEventListener('loadeddata', () => {
      if (!state.shown && !message.classList.contains('vp-error')) say('');
      state.shown = true;
      const swapped = fixBySource(state.disp, el.videoWidth, el.videoHeight);
      if (swapped) {
        state.disp = swapped;
        if (typeof o.onDisplaySize === 'function') o.onDisplaySize(swapped);
      }
      if (player.paused && !player.lastFrame) player.seek(player.time, { exact: true });
    });
    el.addEventListener('error', () => {
      if (state.shown) return;
      say('This video cannot play here. Frame steps still show the picture.', true);
      player.seek(player.time, { exact: true });
    });
    player.seek(0, { exact: true });
    drawReadout();

    if (o.film) {
      let strip = null;
      try {
        strip = await T.query('filmstrip', { index: 0, count: 12, height: 72 });
      } catch {
        strip = null;
      }
      const holder = h('div', { class: 'vp-film' });
      bar.after(holder);
      state.film = new M.Filmstrip(holder, { strip, duration, fps: state.fps, player, ...o.film });
    }
    return state;
  }

  root.VP = Object.freeze({ open, timeBox, onKey, keepSpace, top, showError, fmt, snap, dispSize, fixBySource, KEYS, ICON });
})(typeof globalThis !== 'undefined' ? globalThis : this);
