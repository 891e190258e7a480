// The controls the tool pages build their settings from (QuorlaUI): slider, segmented choice, check box,
// number and time fields, colour swatches, select, collapsible section, buttons and the helper and keys lines.
// A user change marks the page dirty (unless the page passed dirty: false); a value set from code is silent.
(function (root) {
  'use strict';

  const T = () => root.QuorlaTool;
  const h = (...args) => T().h(...args);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const MINUS = '\u2212';

  let counter = 0;
  const nextId = (kind) => `pc-${kind}-${(counter += 1)}`;

  function markDirty(opts) {
    if (opts.dirty === false) return;
    const tool = T();
    if (tool && typeof tool.markDirty === 'function') tool.markDirty();
  }

  const call = (fn, ...args) => (typeof fn === 'function' ? fn(...args) : undefined);
  const elOf = (c) => (c && c.el instanceof root.Node ? c.el : c);

  const KIT_ICON = root.QuorlaTool.ICON;
  const ICON = Object.freeze({ reset: KIT_ICON.reset, chevron: KIT_ICON.down, up: KIT_ICON.up, down: KIT_ICON.down });

  // ---- numbers and times ----------------------------------------------------------------------------------

  function decimalsOf(step) {
    const text = String(step);
    const exp = /e-(\d+)$/i.exec(text);
    if (exp) return Number(exp[1]);
    const dot = text.indexOf('.');
    return dot < 0 ? 0 : text.length - dot - 1;
  }

  // Rounds to a whole number of steps counted from base; the quotient is tidied first so that 0.15 / 0.1
  // counts as the 1.5 it stands for.
  function roundToStep(v, step, base, decimals) {
    const q = Math.round(Number(((v - base) / step).toFixed(9)));
    return Number((q * step + base).toFixed(decimals));
  }

  function formatNumber(v, decimals) {
    if (!Number.isFinite(v)) return '';
    const text = Math.abs(v).toFixed(decimals);
    return (v < 0 && Number(text) !== 0 ? MINUS : '') + text;
  }

  function readNumber(text) {
    const t = String(text).trim().replace(/\u2212/g, '-').replace(',', '.').replace(/[^0-9.+-]/g, '');
    if (t === '' || t === '-' || t === '.') return NaN;
    return Number(t);
  }

  function formatTime(s, opts = {}) {
    if (typeof s !== 'number' || !Number.isFinite(s)) return '';
    const cs = Math.round(Math.abs(s) * 100);
    const hours = Math.floor(cs / 360000);
    const minutes = Math.floor((cs % 360000) / 6000);
    const seconds = Math.floor((cs % 6000) / 100);
    const cc = cs % 100;
    const two = (n) => String(n).padStart(2, '0');
    const body = hours > 0 || opts.hours ? `${hours}:${two(minutes)}:${two(seconds)}.${two(cc)}`
      : `${minutes}:${two(seconds)}.${two(cc)}`;
    return (s < 0 && cs > 0 ? '-' : '') + body;
  }

  function parseTime(text) {
    const t = String(text).trim().replace(',', '.');
    const m = /^(?:(\d+)(?::(\d{1,2}))?(?::(\d{1,2}))?(\.\d+)?|(\.\d+))$/.exec(t);
    if (!m) return NaN;
    if (m[5] !== undefined) return Number(Number(m[5]).toFixed(3));
    const frac = m[4] ? Number(m[4]) : 0;
    const groups = [m[1], m[2], m[3]].filter((g) => g !== undefined).map(Number);
    let value;
    if (groups.length === 1) {
      value = groups[0] + frac;
    } else {
      const seconds = groups[groups.length - 1] + frac;
      const minutes = groups[groups.length - 2];
      if (seconds >= 60) return NaN;
      if (groups.length === 3) {
        if (minutes >= 60) return NaN;
        value = groups[0] * 3600 + minutes * 60 + seconds;
      } else {
        value = minutes * 60 + seconds;
      }
    }
    return Number(value.toFixed(3));
  }

  // ---- field ----------------------------------------------------------------------------------------------

  function field(label, control, opts = {}) {
    const el = h('div', { class: `pc-field${opts.class ? ` ${opts.class}` : ''}` });
    const extras = [].concat(opts.extra || []).filter(Boolean);
    if (label || extras.length) {
      let name = null;
      if (label) {
        name = opts.labelTag
          ? h(opts.labelTag, { class: 'pc-name', id: opts.labelId || null, text: label })
          : h('label', { class: 'pc-name', for: opts.id || null, id: opts.labelId || null, text: label });
      }
      el.append(h('div', { class: 'pc-head' }, name, extras));
    }
    if (control) el.append(elOf(control));
    if (opts.hint) el.append(h('div', { class: 'pc-hint', id: opts.hintId || null, text: opts.hint }));
    return el;
  }

  // ---- slider ---------------------------------------------------------------------------------------------

  function slider(o = {}) {
    const min = Number.isFinite(o.min) ? o.min : -100;
    const max = Number.isFinite(o.max) ? o.max : 100;
    const step = Number.isFinite(o.step) && o.step > 0 ? o.step : 1;
    const decimals = Number.isFinite(o.decimals) ? o.decimals : decimalsOf(step);
    const unit = typeof o.unit === 'string' ? o.unit : '';
    const def = clamp(Number.isFinite(o.def) ? o.def : Number.isFinite(o.value) ? o.value : o.centre ? 0 : min, min, max);
    const zero = clamp(Number.isFinite(o.zero) ? o.zero : o.centre ? 0 : min, min, max);
    const bigStep = Number.isFinite(o.bigStep) ? o.bigStep : 10 * step;
    const format = typeof o.format === 'function' ? o.format : (v) => formatNumber(v, decimals);
    const parse = typeof o.parse === 'function' ? o.parse : readNumber;
    const id = nextId('sl');
    const label = o.label || '';
    const unitName = unit.trim();

    const input = h('input', { type: 'range', class: 'pc-range', id, min, max, step: o.fine ? 'any' : step });
    const readout = h('input', { type: 'text', class: 'pc-readout', inputmode: 'decimal', spellcheck: 'false',
      autocomplete: 'off', 'aria-label': unitName ? `${label || 'Value'} in ${unitName}` : label || 'Value' });
    const unitEl = unit ? h('span', { class: 'pc-unit', text: unit.trim() }) : null;
    const resetBtn = h('button', { type: 'button', class: 'pc-reset', html: ICON.reset,
      title: `Reset to ${format(def)}${unit}`, 'aria-label': label ? `Reset ${label}` : 'Reset value' });
    const body = h('div', { class: `pc-slider${o.centre ? ' pc-centre' : ''}` }, input, readout, unitEl);
    const el = field(label, body, { id, extra: [resetBtn], hint: o.hint });
    let value = NaN;

    const tidy = (v) => {
      const r = o.fine ? roundToStep(v, Math.pow(10, -decimals), 0, decimals) : roundToStep(v, step, min, decimals);
      return clamp(r, min, max);
    };
    const pos = (v) => ((v - min) / (max - min || 1)) * 100;
    const isDefault = () => Math.abs(value - def) < 1e-9;

    function redraw() {
      input.value = String(value);
      input.style.setProperty('--lo', `${pos(Math.min(zero, value))}%`);
      input.style.setProperty('--hi', `${pos(Math.max(zero, value))}%`);
      if (root.document.activeElement !== readout) readout.value = format(value);
      input.setAttribute('aria-valuetext', format(value) + unit);
      const at = isDefault();
      resetBtn.classList.toggle('pc-at-default', at);
      resetBtn.tabIndex = at ? -1 : 0;
    }

    // from: "user" (a user change), "fire" (code asking for the callbacks) or "code".
    function setValue(v, from, live) {
      const n = Number(v);
      if (!Number.isFinite(n)) return;
      const next = tidy(n);
      const changed = next !== value;
      value = next;
      redraw();
      if (from === 'code') return;
      if (from === 'user' && changed) markDirty(o);
      call(o.onInput, value);
      if (!live) call(o.onChange, value);
    }

    input.addEventListener('input', () => setValue(input.value, 'user', true));
    input.addEventListener('change', () => setValue(input.value, 'user', false));
    input.addEventListener('keydown', (e) => {
      const dir = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1 }[e.key];
      if (dir && e.shiftKey) {
        e.preventDefault();
        setValue(value + dir * bigStep, 'user');
      } else if (e.key === 'Delete' || e.key === 'Backspace') {
        e.preventDefault();
        setValue(def, 'user');
      }
    });
    input.addEventListener('dblclick', () => setValue(def, 'user'));

    const selectSoon = () => setTimeout(() => readout.select(), 0);
    const readTyped = () => {
      const v = parse(readout.value);
      if (typeof v !== 'number' || !Number.isFinite(v)) {
        readout.classList.add('pc-bad');
        return false;
      }
      readout.classList.remove('pc-bad');
      setValue(v, 'user');
      readout.value = format(value);
      return true;
    };
    readout.addEventListener('focus', selectSoon);
    readout.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        if (readTyped()) readout.select();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        readout.classList.remove('pc-bad');
        readout.value = format(value);
        input.focus();
      } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        e.preventDefault();
        readout.classList.remove('pc-bad');
        setValue(value + (e.key === 'ArrowUp' ? 1 : -1) * (e.shiftKey ? bigStep : step), 'user');
        readout.value = format(value);
        readout.select();
      }
    });
    readout.addEventListener('blur', () => {
      if (!readTyped()) {
        readout.classList.remove('pc-bad');
        readout.value = format(value);
      }
    });
    resetBtn.addEventListener('click', () => {
      setValue(def, 'user');
      input.focus();
    });

    setValue(Number.isFinite(o.value) ? o.value : def, 'code');

    return {
      el, input, readout, def, min, max, step,
      get value() {
        return value;
      },
      get isDefault() {
        return isDefault();
      },
      set(v, opts = {}) {
        setValue(v, opts.fire ? 'fire' : 'code');
      },
      reset(opts = {}) {
        setValue(def, opts.silent ? 'code' : 'fire');
      },
      setDisabled(b) {
        input.disabled = !!b;
        readout.disabled = !!b;
        resetBtn.disabled = !!b;
      },
    };
  }

  // ---- roving keys ----------------------------------------------------------------------------------------

  // The next item of a wrapping group for an arrow, Home or End; null for any other key.
  function rove(key, index, count, usable) {
    const order = [];
    for (let i = 0; i < count; i++) if (usable(i)) order.push(i);
    if (!order.length) return null;
    if (key === 'Home') return order[0];
    if (key === 'End') return order[order.length - 1];
    const dir = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[key];
    if (!dir) return null;
    for (let k = 1; k <= count; k++) {
      const i = (((index + dir * k) % count) + count) % count;
      if (usable(i)) return i;
    }
    return null;
  }

  // ---- segmented ------------------------------------------------------------------------------------------

  function segmented(o = {}) {
    const options = (o.options || []).map((opt) => (opt !== null && typeof opt === 'object'
      ? { value: opt.value, label: opt.label === undefined ? String(opt.value) : String(opt.label), title: opt.title,
        disabled: !!opt.disabled }
      : { value: opt, label: String(opt), disabled: false }));
    const id = nextId('seg');
    const labelId = `${id}-label`;
    const group = h('div', { class: `pc-seg${o.full ? ' pc-full' : ''}`, role: 'radiogroup', id,
      'aria-labelledby': o.label ? labelId : null, 'aria-label': o.label ? null : o.ariaLabel || 'Options' });
    const buttons = options.map((opt) => {
      const b = h('button', { type: 'button', role: 'radio', 'data-value': String(opt.value), title: opt.title || null,
        disabled: opt.disabled, text: opt.label });
      group.append(b);
      return b;
    });
    const el = o.label || o.hint ? field(o.label, group, { labelTag: 'span', labelId, hint: o.hint }) : group;
    let value = o.value !== undefined ? o.value : options.length ? options[0].value : undefined;
    const indexOf = (v) => options.findIndex((opt) => String(opt.value) === String(v));

    function redraw() {
      let at = indexOf(value);
      buttons.forEach((b, i) => b.setAttribute('aria-checked', i === at ? 'true' : 'false'));
      if (at < 0) at = 0;
      buttons.forEach((b, i) => {
        b.tabIndex = i === at ? 0 : -1;
      });
    }

    function pick(i, user) {
      const next = options[i].value;
      if (String(next) === String(value)) return;
      value = next;
      redraw();
      if (user) markDirty(o);
      call(o.onChange, value);
    }

    buttons.forEach((b, i) => {
      b.addEventListener('click', () => pick(i, true));
      b.addEventListener('keydown', (e) => {
        const next = rove(e.key, i, buttons.length, (k) => !buttons[k].disabled);
        if (next === null) return;
        e.preventDefault();
        buttons[next].focus();
        pick(next, true);
      });
    });
    redraw();

    return {
      el, group,
      get value() {
        return value;
      },
      set(v, opts = {}) {
        const i = indexOf(v);
        if (i < 0) return;
        const changed = String(options[i].value) !== String(value);
        value = options[i].value;
        redraw();
        if (opts.fire && changed) call(o.onChange, value);
      },
      setDisabled(v, b) {
        const i = indexOf(v);
        if (i >= 0) buttons[i].disabled = !!b;
      },
    };
  }

  // ---- check box ------------------------------------------------------------------------------------------

  function checkbox(o = {}) {
    const id = nextId('chk');
    const input = h('input', { type: 'checkbox', id });
    input.checked = !!o.checked;
    const box = h('label', { class: 'pc-check' }, input, h('span', { text: o.label || '' }));
    const el = o.hint ? field('', box, { hint: o.hint }) : box;
    input.addEventListener('change', () => {
      markDirty(o);
      call(o.onChange, input.checked);
    });
    return {
      el, input,
      get checked() {
        return input.checked;
      },
      get value() {
        return input.checked;
      },
      set(b, opts = {}) {
        const changed = input.checked !== !!b;
        input.checked = !!b;
        if (opts.fire && changed) call(o.onChange, input.checked);
      },
      setDisabled(b) {
        input.disabled = !!b;
      },
    };
  }

  // ---- number and time fields -----------------------------------------------------------------------------

  function entryField(o, time) {
    const step = Number.isFinite(o.step) && o.step > 0 ? o.step : time ? 0.01 : 1;
    const decimals = Number.isFinite(o.decimals) ? o.decimals : decimalsOf(step);
    const bigStep = time ? Math.max(1, 10 * step) : 10 * step;
    const read = (x) => {
      const v = typeof x === 'function' ? x() : x;
      return typeof v === 'number' && Number.isFinite(v) ? v : null;
    };
    const lo = () => read(o.min);
    const hi = () => read(o.max);
    const format = (v) => {
      if (time) return formatTime(v, { hours: (hi() || 0) >= 3600 });
      return formatNumber(v, decimals);
    };
    const parse = (text) => {
      if (time) return parseTime(text);
      const v = readNumber(text);
      return Number.isFinite(v) ? Number(v.toFixed(decimals)) : v;
    };
    const id = nextId(time ? 'time' : 'num');
    const errId = `${id}-error`;
    const input = h('input', { type: 'text', class: 'pc-input', id, inputmode: 'decimal', spellcheck: 'false',
      autocomplete: 'off', 'aria-describedby': errId });
    const errorLine = h('div', { class: 'pc-error', id: errId, role: 'alert', hidden: true });
    const unitEl = o.unit ? h('span', { class: 'pc-unit', text: o.unit }) : null;
    const row = h('div', { class: 'pc-input-row' }, input, unitEl);
    const el = field(o.label || '', h('div', { class: time ? 'pc-time' : 'pc-number' }, row, errorLine),
      { id, hint: o.hint });
    let value = typeof o.value === 'number' && Number.isFinite(o.value) ? o.value : null;
    let bad = false;

    function check(v) {
      if (typeof v !== 'number' || !Number.isFinite(v)) {
        return o.badText || (time ? 'Type a time like 1:05.25' : 'Type a number');
      }
      const a = lo();
      const b = hi();
      if (a !== null && v < a - 1e-9) return `The lowest is ${format(a)}`;
      if (b !== null && v > b + 1e-9) return `The highest is ${format(b)}`;
      if (typeof o.validate === 'function') {
        const m = o.validate(v);
        if (m) return String(m);
      }
      return null;
    }

    function showError(message) {
      bad = !!message;
      input.classList.toggle('pc-bad', bad);
      if (bad) input.setAttribute('aria-invalid', 'true');
      else input.removeAttribute('aria-invalid');
      errorLine.textContent = message || '';
      errorLine.hidden = !bad;
    }

    function commit(v, user) {
      const message = check(v);
      if (message) {
        showError(message);
        return false;
      }
      showError(null);
      const changed = v !== value;
      value = v;
      input.value = format(value);
      if (user && changed) {
        markDirty(o);
        call(o.onChange, value);
      }
      return true;
    }

    const restore = () => {
      showError(null);
      input.value = value === null ? '' : format(value);
    };

    input.addEventListener('focus', () => setTimeout(() => input.select(), 0));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        if (commit(parse(input.value), true)) input.select();
      } else if (e.key === 'Escape') {
        if (bad) {
          e.preventDefault();
          restore();
        }
      } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        e.preventDefault();
        const typed = parse(input.value);
        let v = Number.isFinite(typed) ? typed : value !== null ? value : 0;
        v += (e.key === 'ArrowUp' ? 1 : -1) * (e.shiftKey ? bigStep : step);
        const a = lo();
        const b = hi();
        if (a !== null) v = Math.max(a, v);
        if (b !== null) v = Math.min(b, v);
        if (commit(Number(v.toFixed(6)), true)) input.select();
      }
    });
    input.addEventListener('blur', () => {
      if (!commit(parse(input.value), true)) restore();
    });

    if (value !== null) input.value = format(value);

    return {
      el, input,
      get value() {
        return value;
      },
      get valid() {
        return !bad;
      },
      set(v, opts = {}) {
        const changed = v !== value;
        value = typeof v === 'number' && Number.isFinite(v) ? v : null;
        restore();
        if (opts.fire && changed) call(o.onChange, value);
      },
      setDisabled(b) {
        input.disabled = !!b;
      },
    };
  }

  const number = (o = {}) => entryField(o, false);
  const time = (o = {}) => entryField(o, true);

  // ---- swatches -------------------------------------------------------------------------------------------

  const SWATCHES = ['#ffffff', '#1d1626', '#ff3b4e', '#ffcf3a', '#25d158', '#29b6ff', '#6b4cff', '#ff4f9a'];
  const SWATCH_NAMES = { '#ffffff': 'White', '#1d1626': 'Black', '#ff3b4e': 'Red', '#ffcf3a': 'Yellow',
    '#25d158': 'Green', '#29b6ff': 'Blue', '#6b4cff': 'Purple', '#ff4f9a': 'Pink' };
  const HEX = /^#[0-9a-f]{6}$/;

  function swatches(o = {}) {
    const colors = (Array.isArray(o.colors) ? o.colors : SWATCHES).map((c) => String(c).toLowerCase());
    if (o.vesko !== false) {
      const tool = T();
      const accent = tool && tool.colors && tool.colors.accent ? String(tool.colors.accent).toLowerCase() : null;
      if (accent && !colors.includes(accent)) colors.unshift(accent);
    }
    const names = o.names || {};
    const id = nextId('sw');
    const labelId = `${id}-label`;
    const group = h('div', { class: 'pc-swatches', role: 'radiogroup', id,
      'aria-labelledby': o.label ? labelId : null, 'aria-label': o.label ? null : 'Colour' });
    const buttons = colors.map((c) => {
      const name = names[c] || names[c.toUpperCase()] || SWATCH_NAMES[c] || c;
      const b = h('button', { type: 'button', class: 'pc-swatch', role: 'radio', 'aria-label': name, title: name,
        'data-color': c });
      b.style.setProperty('--c', c);
      group.append(b);
      return b;
    });
    let colorInput = null;
    let chip = null;
    if (o.custom) {
      colorInput = h('input', { type: 'color', 'aria-label': 'Pick any colour' });
      chip = h('span', { class: 'pc-custom', role: 'radio', title: 'Any colour' }, colorInput, h('span', { text: 'Custom' }));
      group.append(chip);
    }
    const el = o.label || o.hint ? field(o.label, group, { labelTag: 'span', labelId, hint: o.hint }) : group;
    let value = typeof o.value === 'string' ? o.value.toLowerCase() : colors[0];
    // The items keys move through: every colour button, then the colour input.
    const items = colorInput ? [...buttons, colorInput] : buttons.slice();

    function redraw() {
      const at = colors.indexOf(value);
      buttons.forEach((b, i) => {
        b.setAttribute('aria-checked', i === at ? 'true' : 'false');
        b.tabIndex = i === at ? 0 : -1;
      });
      if (chip) {
        const custom = at < 0;
        chip.setAttribute('aria-checked', custom ? 'true' : 'false');
        colorInput.tabIndex = custom ? 0 : -1;
        if (custom && HEX.test(value)) colorInput.value = value;
      }
      if (at < 0 && !chip && buttons.length) buttons[0].tabIndex = 0;
    }

    function pick(c, user) {
      const next = String(c).toLowerCase();
      if (next === value) {
        redraw();
        return;
      }
      value = next;
      redraw();
      if (user) markDirty(o);
      call(o.onChange, value);
    }

    buttons.forEach((b, i) => b.addEventListener('click', () => pick(colors[i], true)));
    if (colorInput) {
      const fromInput = () => pick(colorInput.value, true);
      colorInput.addEventListener('input', fromInput);
      colorInput.addEventListener('change', fromInput);
    }
    items.forEach((item, i) => item.addEventListener('keydown', (e) => {
      const next = rove(e.key, i, items.length, () => true);
      if (next === null) return;
      e.preventDefault();
      items[next].focus();
      if (items[next] !== colorInput) pick(colors[next], true);
    }));
    redraw();

    return {
      el, group,
      get value() {
        return value;
      },
      set(c, opts = {}) {
        const next = String(c).toLowerCase();
        const changed = next !== value;
        value = next;
        redraw();
        if (opts.fire && changed) call(o.onChange, value);
      },
    };
  }

  // ---- select ---------------------------------------------------------------------------------------------

  function select(o = {}) {
    const id = nextId('sel');
    const input = h('select', { class: 'pc-select', id });
    for (const opt of o.options || []) {
      const isObj = opt !== null && typeof opt === 'object';
      const v = String(isObj ? opt.value : opt);
      input.append(h('option', { value: v, text: isObj && opt.label !== undefined ? String(opt.label) : v }));
    }
    if (o.value !== undefined) input.value = String(o.value);
    const el = o.label || o.hint ? field(o.label, input, { id, hint: o.hint }) : input;
    input.addEventListener('change', () => {
      markDirty(o);
      call(o.onChange, input.value);
    });
    return {
      el, input,
      get value() {
        return input.value;
      },
      set(v, opts = {}) {
        const changed = String(v) !== input.value;
        input.value = String(v);
        if (opts.fire && changed) call(o.onChange, input.value);
      },
      setDisabled(b) {
        input.disabled = !!b;
      },
    };
  }

  // ---- section --------------------------------------------------------------------------------------------

  function section(o = {}) {
    const id = nextId('sec');
    const count = h('span', { class: 'pc-count', text: o.count === undefined || o.count === null ? '' : String(o.count) });
    const head = h('button', { type: 'button', class: 'pc-sec-head', id: `${id}-head`, 'aria-controls': `${id}-body` },
      h('span', { class: 'pc-chev', html: ICON.chevron }), h('span', { class: 'pc-sec-title', text: o.title || '' }),
      count);
    const body = h('div', { class: 'pc-sec-body', id: `${id}-body`, role: 'region', 'aria-labelledby': `${id}-head` });
    const el = h('section', { class: 'pc-section', id }, head, body);
    let isOpen = o.open !== false;
    const api = {
      el, body, head,
      get isOpen() {
        return isOpen;
      },
      add(...children) {
        for (const c of children.flat()) if (c) body.append(elOf(c));
        return api;
      },
      open(b) {
        isOpen = !!b;
        head.setAttribute('aria-expanded', isOpen ? 'true' : 'false');
        body.hidden = !isOpen;
        call(o.onToggle, isOpen);
      },
      setCount(text) {
        count.textContent = text === undefined || text === null ? '' : String(text);
      },
    };
    head.addEventListener('click', () => api.open(!isOpen));
    api.add(o.children || []);
    api.open(isOpen);
    return api;
  }

  // ---- buttons and lines ----------------------------------------------------------------------------------

  function button(o = {}) {
    const cls = ['vk-btn'];
    if (o.kind) cls.push(`vk-${o.kind}`);
    if (o.danger && o.kind !== 'danger') cls.push('vk-danger');
    if (o.small) cls.push('vk-small');
    if (o.icon && !o.label) cls.push('vk-icon');
    return h('button', { type: 'button', class: cls.join(' '), title: o.title || null,
      'aria-label': o.ariaLabel || (!o.label && o.title ? o.title : null), onclick: o.onClick || null },
    o.icon ? h('span', { class: 'vk-ico', html: o.icon }) : null, o.label ? h('span', { text: o.label }) : null);
  }

  const helper = (text) => h('p', { class: 'vk-helper', text });

  function keysHint(list) {
    const entries = (list || []).map(([keys, words]) => ({ keys: [].concat(keys).map(String), words: String(words) }));
    const name = `Keys: ${entries.map((e) => `${e.keys.join(' ')} ${e.words}`).join(', ')}`;
    return h('p', { class: 'vk-keys', 'aria-label': name, role: 'note' },
      entries.map((e) => h('span', { 'aria-hidden': 'true' }, e.keys.map((k) => h('kbd', { text: k })), ` ${e.words}`)));
  }

  const row = (...items) => h('div', { class: 'vk-row vk-wrap' }, items.flat().map(elOf));

  root.QuorlaUI = Object.freeze({
    slider, segmented, checkbox, number, time, swatches, select, section, button, helper, keysHint, row, field,
    formatTime, parseTime, formatNumber, readNumber, decimalsOf, roundToStep, rove, ICON, SWATCHES, SWATCH_NAMES,
    get h() {
      return T().h;
    },
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
