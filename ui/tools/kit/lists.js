// The two list components of the tool pages (QuorlaLists): an order list (Join, Merge) and a thumbnail grid
// (PDF pages, the collage order). Drags use pointer events only: an HTML drag would start a desktop drag that
// the menu's drop target watches. Everything a drag does can also be done from the keyboard.
(function (root) {
  'use strict';

  const T = () => root.QuorlaTool;
  const h = (...args) => T().h(...args);
  const doc = root.document;
  const DRAG_START_PX = 4;
  const THUMB_MARGIN = '200px';

  const call = (fn, ...args) => (typeof fn === 'function' ? fn(...args) : undefined);
  const markDirty = (o) => {
    if (o.dirty === false) return;
    const tool = T();
    if (tool && typeof tool.markDirty === 'function') tool.markDirty();
  };

  const ICON = {
    grip: '<svg viewBox="0 0 16 32" width="16" height="32" aria-hidden="true"><g fill="currentColor">' +
      '<circle cx="5" cy="10" r="1.6"/><circle cx="11" cy="10" r="1.6"/><circle cx="5" cy="16" r="1.6"/>' +
      '<circle cx="11" cy="16" r="1.6"/><circle cx="5" cy="22" r="1.6"/><circle cx="11" cy="22" r="1.6"/></g></svg>',
    up: root.QuorlaTool.ICON.up,
    down: root.QuorlaTool.ICON.down,
    turn: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M12.8 8A4.8 4.8 0 1 1 ' +
      '11.4 4.6M12.8 2.6v2.6h-2.6" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" ' +
      'stroke-linejoin="round"/></svg>',
    copy: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><rect x="5.5" y="5.5" width="8" ' +
      'height="8" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M10.5 3.5v-.5c0-.8-.7-1.5-' +
      '1.5-1.5H4c-.8 0-1.5.7-1.5 1.5v5c0 .8.7 1.5 1.5 1.5h.5" fill="none" stroke="currentColor" stroke-width="1.5"/></svg>',
    bin: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 ' +
      '4.5l.6 8.5c0 .6.5 1 1 1h3.8c.5 0 1-.4 1-1l.6-8.5" fill="none" stroke="currentColor" stroke-width="1.5" ' +
      'stroke-linecap="round" stroke-linejoin="round"/></svg>',
  };

  // ---- shared pieces --------------------------------------------------------------------------------------

  let liveRegion = null;
  let announceTimer = null;
  function announce(text) {
    if (!liveRegion || !liveRegion.isConnected) {
      liveRegion = h('div', { class: 'pl-live', 'aria-live': 'polite', role: 'status' });
      doc.body.append(liveRegion);
    }
    liveRegion.textContent = '';
    if (announceTimer) clearTimeout(announceTimer);
    announceTimer = setTimeout(() => {
      liveRegion.textContent = text;
    }, 30);
  }

  const CONTROL = 'button, input, select, textarea, label, a, [contenteditable=""], [contenteditable="true"], [data-pl-slot]';
  const onControl = (target, within) => {
    const hit = target && target.closest ? target.closest(CONTROL) : null;
    return !!hit && within.contains(hit);
  };

  function scrollParent(el) {
    for (let p = el.parentElement; p && p !== doc.body && p !== doc.documentElement; p = p.parentElement) {
      const oy = root.getComputedStyle(p).overflowY;
      if (oy === 'auto' || oy === 'scroll') return p;
    }
    return null;
  }

  // Loads pictures only when their box comes within 200 px of the visible part of the list's scroll area.
  function lazyLoader(host, load) {
    let io = null;
    const waiting = new Set();
    const ready = () => {
      if (io || typeof root.IntersectionObserver !== 'function') return;
      io = new root.IntersectionObserver((entries) => {
        for (const e of entries) {
          if (!e.isIntersecting) continue;
          io.unobserve(e.target);
          waiting.delete(e.target);
          load(e.target);
        }
      }, { root: scrollParent(host), rootMargin: THUMB_MARGIN });
      for (const box of waiting) io.observe(box);
    };
    return {
      watch(box) {
        if (typeof root.IntersectionObserver !== 'function') {
          load(box);
          return;
        }
        waiting.add(box);
        if (io) io.observe(box);
        else if (host.isConnected) ready();
      },
      forget(box) {
        waiting.delete(box);
        if (io) io.unobserve(box);
      },
      // Called once the list is in the page and laid out: the scroll area is known from then on.
      attach: ready,
    };
  }

  // A picture box's content: the image once its address is known and it loaded, "No preview" on failure.
  function fillPicture(rec, box, onLoaded) {
    const src = rec.item.thumb;
    const fail = () => {
      rec.thumbState = 'failed';
      box.replaceChildren(h('span', { class: 'pl-none', text: 'No preview' }));
    };
    const show = (url) => {
      if (!url) {
        fail();
        return;
      }
      rec.thumbUrl = String(url);
      const img = h('img', { alt: '', draggable: 'false', decoding: 'async' });
      img.addEventListener('load', () => {
        rec.thumbState = 'done';
        box.replaceChildren(img);
        call(onLoaded, img);
      });
      img.addEventListener('error', fail);
      img.src = rec.thumbUrl;
    };
    if (rec.thumbUrl) {
      show(rec.thumbUrl);
      return;
    }
    rec.thumbState = 'loading';
    if (typeof src === 'function') {
      let answer;
      try {
        answer = src(copyOut(rec));
      } catch {
        fail();
        return;
      }
      Promise.resolve(answer).then(show, fail);
    } else {
      show(src);
    }
  }

  let keys = 0;
  const copyIn = (item) => ({ key: (keys += 1), item: { ...item }, thumbUrl: null, thumbState: 'idle' });
  const copyOut = (rec) => ({ ...rec.item });

  function moveIn(list, from, to) {
    const [rec] = list.splice(from, 1);
    list.splice(to, 0, rec);
  }

  // ---- order list -----------------------------------------------------------------------------------------

  function orderList(o = {}) {
    const numbered = o.numbered !== false;
    let list = (o.items || []).map(copyIn);
    const rows = new Map();
    let focusKey = list.length ? list[0].key : null;
    const el = h('div', { class: 'pl-list', role: 'listbox', 'aria-label': o.label || 'Order' });
    const lazy = lazyLoader(el, (box) => {
      const rec = list.find((r) => rows.get(r.key) && rows.get(r.key).thumb === box);
      if (rec) fillPicture(rec, box);
    });
    if (typeof root.ResizeObserver === 'function') {
      new root.ResizeObserver(() => lazy.attach()).observe(el);
    }

    function buildRow(rec) {
      const item = rec.item;
      const name = item.name === undefined || item.name === null ? '' : String(item.name);
      const r = {};
      r.el = h('div', { class: 'pl-row', role: 'option', tabindex: '-1', 'data-key': String(rec.key) });
      r.num = numbered ? h('span', { class: 'pl-num', 'aria-hidden': 'true' }) : null;
      r.thumb = 'thumb' in item ? h('div', { class: 'pl-thumb', 'aria-hidden': 'true' }) : null;
      const slotContent = typeof o.content === 'function' ? o.content(copyOut(rec)) : item.content;
      r.slot = slotContent ? h('div', { class: 'pl-slot', 'data-pl-slot': '' }, slotContent) : null;
      r.up = h('button', { type: 'button', class: 'vk-btn vk-small vk-icon vk-ghost', html: ICON.up,
        title: 'Move up', 'aria-label': `Move ${name} up` });
      r.down = h('button', { type: 'button', class: 'vk-btn vk-small vk-icon vk-ghost', html: ICON.down,
        title: 'Move down', 'aria-label': `Move ${name} down` });
      r.el.append(h('span', { class: 'pl-grip', 'aria-hidden': 'true', html: ICON.grip }), r.num, r.thumb,
        h('div', { class: 'pl-text' }, h('span', { class: 'pl-name', text: name }),
          item.meta ? h('span', { class: 'pl-meta', text: String(item.meta) }) : null, r.slot),
        h('div', { class: 'pl-btns' }, r.up, r.down));
      r.up.addEventListener('click', () => pressMove(rec.key, -1));
      r.down.addEventListener('click', () => pressMove(rec.key, 1));
      r.el.addEventListener('focus', () => {
        if (focusKey !== rec.key) {
          focusKey = rec.key;
          draw();
        }
      });
      r.el.addEventListener('keydown', (e) => rowKey(e, rec.key));
      r.el.addEventListener('pointerdown', (e) => startDrag(e, rec.key));
      if (r.thumb) {
        if (item.thumb === null) r.thumb.classList.add('pl-empty');
        else lazy.watch(r.thumb);
      }
      return r;
    }

    function draw() {
      const keysNow = new Set(list.map((r) => r.key));
      for (const [key, r] of rows) {
        if (!keysNow.has(key)) {
          if (r.thumb) lazy.forget(r.thumb);
          r.el.remove();
          rows.delete(key);
        }
      }
      if (!keysNow.has(focusKey)) focusKey = list.length ? list[0].key : null;
      const count = list.length;
      list.forEach((rec, i) => {
        let r = rows.get(rec.key);
        if (!r) {
          r = buildRow(rec);
          rows.set(rec.key, r);
        }
        if (el.children[i] !== r.el) el.insertBefore(r.el, el.children[i] || null);
        const name = rec.item.name === undefined || rec.item.name === null ? '' : String(rec.item.name);
        if (r.num) r.num.textContent = String(i + 1);
        r.el.setAttribute('aria-label', `${i + 1} of ${count}: ${name}${rec.item.meta ? `, ${rec.item.meta}` : ''}`);
        r.up.disabled = i === 0;
        r.down.disabled = i === count - 1;
        const current = rec.key === focusKey;
        r.el.tabIndex = current ? 0 : -1;
        r.el.setAttribute('aria-selected', current ? 'true' : 'false');
        r.up.tabIndex = current ? 0 : -1;
        r.down.tabIndex = current ? 0 : -1;
      });
    }

    const indexOfKey = (key) => list.findIndex((r) => r.key === key);

    function userMove(from, to) {
      if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return false;
      moveIn(list, from, to);
      draw();
      markDirty(o);
      const rec = list[to];
      announce(`Moved ${rec.item.name} to place ${to + 1} of ${list.length}`);
      call(o.onChange, api.ids, api.items);
      return true;
    }

    function pressMove(key, by) {
      const from = indexOfKey(key);
      const to = from + by;
      if (!userMove(from, to)) return;
      focusKey = key;
      draw();
      const r = rows.get(key);
      if (to === 0) r.down.focus();
      else if (to === list.length - 1) r.up.focus();
      else (by < 0 ? r.up : r.down).focus();
    }

    function rowKey(e, key) {
      if (e.target !== rows.get(key).el) return;
      const i = indexOfKey(key);
      const last = list.length - 1;
      const to = { ArrowUp: i - 1, ArrowDown: i + 1, Home: 0, End: last }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      if (e.altKey || e.ctrlKey || e.metaKey) {
        if (to < 0 || to > last) return;
        userMove(i, to);
        rows.get(key).el.focus();
        return;
      }
      const j = Math.max(0, Math.min(last, to));
      focusKey = list[j].key;
      draw();
      rows.get(focusKey).el.focus();
    }

    function startDrag(e, key) {
      const r = rows.get(key);
      if (e.button !== 0 || onControl(e.target, r.el)) return;
      const from = indexOfKey(key);
      const rects = list.map((rec) => rows.get(rec.key).el.getBoundingClientRect());
      const gap = rects.length > 1 ? rects[1].top - rects[0].bottom : 6;
      const me = rects[from];
      const shift = me.height + gap;
      const startY = e.clientY;
      let dragging = false;
      let target = from;
      const move = (ev) => {
        const dy = ev.clientY - startY;
        if (!dragging) {
          if (Math.abs(dy) < DRAG_START_PX) return;
          dragging = true;
          r.el.classList.add('pl-lifted');
          try {
            r.el.setPointerCapture(ev.pointerId);
          } catch {
            // scripted pointers have no capture; the window listeners still follow them
          }
        }
        ev.preventDefault();
        const centre = me.top + me.height / 2 + dy;
        target = from;
        if (dy > 0) {
          for (let j = from + 1; j < rects.length; j++) if (centre > rects[j].top + rects[j].height / 2) target = j;
        } else {
          for (let j = from - 1; j >= 0; j--) if (rects[j].top + rects[j].height / 2 > centre) target = j;
        }
        list.forEach((rec, j) => {
          const rowEl = rows.get(rec.key).el;
          if (j === from) rowEl.style.transform = `translateY(${dy}px)`;
          else if (target > from && j > from && j <= target) rowEl.style.transform = `translateY(${-shift}px)`;
          else if (target < from && j >= target && j < from) rowEl.style.transform = `translateY(${shift}px)`;
          else rowEl.style.transform = '';
        });
      };
      const end = () => {
        root.removeEventListener('pointermove', move);
        root.removeEventListener('pointerup', end);
        root.removeEventListener('pointercancel', end);
        for (const rec of list) rows.get(rec.key).el.style.transform = '';
        r.el.classList.remove('pl-lifted');
        if (!dragging) return;
        userMove(from, target);
        focusKey = key;
        draw();
        r.el.focus();
      };
      root.addEventListener('pointermove', move);
      root.addEventListener('pointerup', end);
      root.addEventListener('pointercancel', end);
    }

    const api = {
      el,
      get items() {
        return list.map(copyOut);
      },
      get ids() {
        return list.map((r) => r.item.id);
      },
      row(id) {
        const rec = list.find((r) => r.item.id === id);
        return rec ? rows.get(rec.key).el : null;
      },
      set(items) {
        list = (items || []).map(copyIn);
        focusKey = list.length ? list[0].key : null;
        draw();
      },
      move(from, to) {
        if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return;
        moveIn(list, from, to);
        draw();
      },
    };
    draw();
    return api;
  }

  // ---- thumbnail grid -------------------------------------------------------------------------------------

  // Turns are kept as 0, 90, 180 or 270.
  const normRotate = (r) => (((Math.round((Number(r) || 0) / 90) * 90) % 360) + 360) % 360;

  function thumbGrid(o = {}) {
    const allow = { rotate: o.rotate !== false, duplicate: o.duplicate !== false, remove: o.remove !== false };
    const minItems = Number.isFinite(o.minItems) ? o.minItems : 1;
    const tileWidth = Number.isFinite(o.tile) ? o.tile : 120;
    const ratio = o.ratio || '3/4';
    const adopt = (item) => {
      const rec = copyIn(item);
      rec.item.rotate = normRotate(item.rotate);
      return rec;
    };
    let list = (o.items || []).map(adopt);
    const tiles = new Map();
    let focusKey = list.length ? list[0].key : null;
    const el = h('div', { class: 'pl-grid', role: 'listbox', 'aria-label': o.label || 'Pages' });
    el.style.setProperty('--tile', `${tileWidth}px`);
    const bar = h('div', { class: 'pl-bar', hidden: true, 'aria-hidden': 'true' });
    const lazy = lazyLoader(el, (frame) => {
      const rec = list.find((r) => tiles.get(r.key) && tiles.get(r.key).frame === frame);
      if (rec) fillPicture(rec, frame, (img) => fitTurn(rec, img));
    });
    if (typeof root.ResizeObserver === 'function') {
      new root.ResizeObserver(() => {
        lazy.attach();
        for (const rec of list) fitTurn(rec);
      }).observe(el);
    }
    el.addEventListener('focusin', () => el.classList.add('pl-focus'));
    el.addEventListener('focusout', () => setTimeout(() => {
      if (!el.contains(doc.activeElement)) el.classList.remove('pl-focus');
    }, 0));

    // A picture turned by 90 or 270 degrees is scaled so that it still fits its frame.
    function fitTurn(rec, image) {
      const t = tiles.get(rec.key);
      if (!t) return;
      const img = image || t.frame.querySelector('img');
      if (!img) return;
      const r = rec.item.rotate;
      let scale = 1;
      if (r === 90 || r === 270) {
        const fw = t.frame.clientWidth;
        const fh = t.frame.clientHeight;
        const iw = img.naturalWidth || 1;
        const ih = img.naturalHeight || 1;
        const s0 = Math.min(fw / iw, fh / ih, 1);
        const s1 = Math.min(fw / ih, fh / iw, 1);
        scale = s0 > 0 ? (s1 / s0) * 0.97 : 1;
      }
      img.style.transform = r ? `rotate(${r}deg) scale(${scale})` : '';
    }

    function buildTile(rec) {
      const t = {};
      t.el = h('div', { class: 'pl-tile', role: 'option', tabindex: '-1', 'data-key': String(rec.key) });
      t.badge = h('span', { class: 'pl-badge', 'aria-hidden': 'true' });
      t.turn = allow.rotate ? h('button', { type: 'button', class: 'vk-btn vk-small vk-icon', html: ICON.turn,
        title: 'Turn right', 'aria-label': 'Turn right', tabindex: '-1' }) : null;
      t.dup = allow.duplicate ? h('button', { type: 'button', class: 'vk-btn vk-small vk-icon', html: ICON.copy,
        title: 'Duplicate', 'aria-label': 'Duplicate', tabindex: '-1' }) : null;
      t.del = allow.remove ? h('button', { type: 'button', class: 'vk-btn vk-small vk-icon', html: ICON.bin,
        title: 'Delete', 'aria-label': 'Delete', tabindex: '-1' }) : null;
      t.frame = h('div', { class: 'pl-frame', 'aria-hidden': 'true' });
      t.frame.style.aspectRatio = ratio;
      t.caption = h('div', { class: 'pl-caption', 'aria-hidden': 'true' });
      t.el.append(t.badge, h('div', { class: 'pl-tools' }, t.turn, t.dup, t.del), t.frame, t.caption);
      if (t.turn) t.turn.addEventListener('click', () => userTurn(rec.key, 90));
      if (t.dup) t.dup.addEventListener('click', () => userDuplicate(rec.key));
      if (t.del) t.del.addEventListener('click', () => userRemove(rec.key));
      t.el.addEventListener('focus', () => {
        if (focusKey !== rec.key) {
          focusKey = rec.key;
          draw();
        }
      });
      t.el.addEventListener('keydown', (e) => tileKey(e, rec.key));
      t.el.addEventListener('pointerdown', (e) => startDrag(e, rec.key));
      if (!('thumb' in rec.item) || rec.item.thumb === undefined) {
        t.frame.append(h('span', { class: 'pl-none', text: 'No preview' }));
      } else {
        t.frame.append(h('div', { class: 'pl-holder' }));
        if (rec.item.thumb !== null) lazy.watch(t.frame);
      }
      return t;
    }

    function draw() {
      const keysNow = new Set(list.map((r) => r.key));
      for (const [key, t] of tiles) {
        if (!keysNow.has(key)) {
          lazy.forget(t.frame);
          t.el.remove();
          tiles.delete(key);
        }
      }
      if (!keysNow.has(focusKey)) focusKey = list.length ? list[0].key : null;
      const count = list.length;
      list.forEach((rec, i) => {
        let t = tiles.get(rec.key);
        if (!t) {
          t = buildTile(rec);
          tiles.set(rec.key, t);
        }
        if (el.children[i] !== t.el) el.insertBefore(t.el, el.children[i] || null);
        const label = rec.item.label === undefined || rec.item.label === null ? '' : String(rec.item.label);
        t.badge.textContent = String(i + 1);
        t.caption.textContent = label;
        const r = rec.item.rotate;
        t.el.setAttribute('aria-label', `${i + 1} of ${count}${label ? `: ${label}` : ''}${r ? `, turned ${r} degrees` : ''}`);
        if (t.del) t.del.disabled = count <= minItems;
        const current = rec.key === focusKey;
        t.el.tabIndex = current ? 0 : -1;
        t.el.setAttribute('aria-selected', current ? 'true' : 'false');
        fitTurn(rec);
      });
      if (bar.parentNode !== el) el.append(bar);
    }

    const indexOfKey = (key) => list.findIndex((r) => r.key === key);
    const focusTile = (key) => {
      focusKey = key;
      draw();
      const t = tiles.get(key);
      if (t) t.el.focus();
    };
    const changed = (text) => {
      markDirty(o);
      announce(text);
      call(o.onChange, api.items);
    };

    function userMove(from, to) {
      if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return false;
      moveIn(list, from, to);
      draw();
      changed(`Moved to place ${to + 1} of ${list.length}`);
      return true;
    }

    function turnRec(rec, by) {
      rec.item.rotate = normRotate(rec.item.rotate + by);
      draw();
    }
    function userTurn(key, by) {
      const rec = list[indexOfKey(key)];
      if (!rec) return;
      turnRec(rec, by);
      changed(`Turned to ${rec.item.rotate} degrees`);
    }

    function duplicateAt(i) {
      const src = list[i];
      const rec = copyIn(src.item);
      rec.thumbUrl = src.thumbUrl;
      list.splice(i + 1, 0, rec);
      draw();
      return rec;
    }
    function userDuplicate(key) {
      const i = indexOfKey(key);
      if (i < 0) return;
      const rec = duplicateAt(i);
      focusTile(rec.key);
      changed(`Duplicated, now ${list.length} items`);
    }

    function userRemove(key) {
      const i = indexOfKey(key);
      if (i < 0 || list.length <= minItems) return;
      list.splice(i, 1);
      draw();
      if (list.length) focusTile(list[Math.min(i, list.length - 1)].key);
      changed(`Deleted, ${list.length} left`);
    }

    function columns() {
      const first = list.length ? tiles.get(list[0].key).el : null;
      if (!first) return 1;
      const top = first.offsetTop;
      let n = 0;
      for (const rec of list) {
        if (tiles.get(rec.key).el.offsetTop !== top) break;
        n += 1;
      }
      return Math.max(1, n);
    }

    function tileKey(e, key) {
      const t = tiles.get(key);
      if (e.target !== t.el) return;
      const i = indexOfKey(key);
      const last = list.length - 1;
      const mod = e.ctrlKey || e.altKey || e.metaKey;
      if ((e.key === 'r' || e.key === 'R') && !mod) {
        e.preventDefault();
        if (allow.rotate) userTurn(key, e.shiftKey ? -90 : 90);
        return;
      }
      if ((e.key === 'd' || e.key === 'D') && !e.altKey && !e.ctrlKey && !e.metaKey) {
        e.preventDefault();
        if (allow.duplicate) userDuplicate(key);
        return;
      }
      if (e.key === 'Delete' || e.key === 'Backspace') {
        e.preventDefault();
        if (allow.remove) userRemove(key);
        return;
      }
      const cols = ['ArrowUp', 'ArrowDown'].includes(e.key) ? columns() : 1;
      const to = { ArrowLeft: i - 1, ArrowRight: i + 1, ArrowUp: i - cols, ArrowDown: i + cols, Home: 0, End: last }[e.key];
      if (to === undefined) return;
      e.preventDefault();
      if (mod) {
        if (to < 0 || to > last) return;
        userMove(i, to);
        t.el.focus();
        return;
      }
      if (to < 0 || to > last) return;
      focusTile(list[to].key);
    }

    function startDrag(e, key) {
      const t = tiles.get(key);
      if (e.button !== 0 || onControl(e.target, t.el)) return;
      const from = indexOfKey(key);
      const box = el.getBoundingClientRect();
      const rects = list.map((rec) => tiles.get(rec.key).el.getBoundingClientRect());
      const sx = e.clientX;
      const sy = e.clientY;
      let dragging = false;
      let to = from;
      const move = (ev) => {
        const dx = ev.clientX - sx;
        const dy = ev.clientY - sy;
        if (!dragging) {
          if (Math.hypot(dx, dy) < DRAG_START_PX) return;
          dragging = true;
          t.el.classList.add('pl-lifted');
          try {
            t.el.setPointerCapture(ev.pointerId);
          } catch {
            // scripted pointers have no capture; the window listeners still follow them
          }
        }
        ev.preventDefault();
        t.el.style.transform = `translate(${dx}px,${dy}px)`;
        let best = 0;
        let bestD = Infinity;
        rects.forEach((r, j) => {
          const d = Math.hypot(ev.clientX - (r.left + r.width / 2), ev.clientY - (r.top + r.height / 2));
          if (d < bestD) {
            bestD = d;
            best = j;
          }
        });
        const near = rects[best];
        const after = ev.clientX >= near.left + near.width / 2;
        const insert = best + (after ? 1 : 0);
        to = insert > from ? insert - 1 : insert;
        if (to === from) {
          bar.hidden = true;
          return;
        }
        const x = after ? near.right + 6 : near.left - 6;
        Object.assign(bar.style, { left: `${x - 1.5 - box.left}px`, top: `${near.top + 8 - box.top}px`,
          height: `${Math.max(0, near.height - 16)}px` });
        bar.hidden = false;
      };
      const end = () => {
        root.removeEventListener('pointermove', move);
        root.removeEventListener('pointerup', end);
        root.removeEventListener('pointercancel', end);
        t.el.style.transform = '';
        t.el.classList.remove('pl-lifted');
        bar.hidden = true;
        if (!dragging) return;
        userMove(from, to);
        focusTile(key);
      };
      root.addEventListener('pointermove', move);
      root.addEventListener('pointerup', end);
      root.addEventListener('pointercancel', end);
    }

    const api = {
      el,
      get items() {
        return list.map(copyOut);
      },
      set(items) {
        list = (items || []).map(adopt);
        focusKey = list.length ? list[0].key : null;
        draw();
      },
      move(from, to) {
        if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return;
        moveIn(list, from, to);
        draw();
      },
      rotate(i, by) {
        if (list[i]) turnRec(list[i], by === undefined ? 90 : by);
      },
      duplicate(i) {
        if (list[i]) duplicateAt(i);
      },
      remove(i) {
        if (!list[i] || list.length <= minItems) return;
        list.splice(i, 1);
        draw();
      },
    };
    draw();
    return api;
  }

  root.QuorlaLists = Object.freeze({ orderList, thumbGrid, announce, ICON });
})(typeof globalThis !== 'undefined' ? globalThis : this);
