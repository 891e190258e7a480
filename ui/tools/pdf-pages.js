// The Pages page: one PDF's pages as tiles to move, turn, duplicate, delete and put back, with picking, undo and
// redo, then saved as one PDF or each page as its own PDF.
(function () {
  'use strict';

  const T = window.QuorlaTool;
  const UI = window.QuorlaUI;
  const L = window.QuorlaLists;
  const h = T.h;

  const UNDO_LIMIT = 200;
  const page = { state: 'loading', pages: [], password: null, grid: null, deleted: [], picked: new Set(), anchor: null,
    current: null, undo: [], redo: [], thumbs: new Map(), el: {}, restoring: false };
  window.__pages = page;

  const norm = (r) => ((Math.round(r / 90) * 90) % 360 + 360) % 360;
  const count = (n, one, many) => `${n} ${n === 1 ? one : many}`;

  function thumb(index) {
    if (!page.thumbs.has(index)) {
      const args = { index: 0, page: index, width: 240 };
      if (page.password) args.password = page.password;
      page.thumbs.set(index, T.query('thumb', args).then((a) => (a && (a.url || a.file)) || null, () => null));
    }
    return page.thumbs.get(index);
  }

  const itemOf = (id, rotate) => ({ id, label: `Page ${id + 1}`, rotate: norm(rotate || 0), thumb: () => thumb(id) });
  const tileEls = () => (page.grid ? Array.from(page.grid.el.querySelectorAll(':scope > .pl-tile')) : []);
  const items = () => (page.grid ? page.grid.items : []);
  const state = () => ({ items: items().map((it) => ({ id: it.id, rotate: norm(it.rotate) })),
    deleted: page.deleted.map((d) => ({ ...d })) });
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

  // ---- picking -----------------------------------------------------------------------------------------

  function keyOf(el) {
    return el ? el.getAttribute('data-key') : null;
  }

  function paintPicks() {
    const els = tileEls();
    const keys = new Set(els.map(keyOf));
    for (const k of Array.from(page.picked)) if (!keys.has(k)) page.picked.delete(k);
    for (const el of els) {
      const on = page.picked.has(keyOf(el));
      el.classList.toggle('pp-pick', on);
      el.setAttribute('aria-selected', on ? 'true' : 'false');
    }
    refresh();
  }

  function pickRange(toKey, add) {
    const keys = tileEls().map(keyOf);
    const a = keys.indexOf(page.anchor);
    const b = keys.indexOf(toKey);
    if (a < 0 || b < 0) return;
    if (!add) page.picked.clear();
    for (let i = Math.min(a, b); i <= Math.max(a, b); i++) page.picked.add(keys[i]);
  }

  function onPointer(e) {
    const tile = e.target.closest && e.target.closest('.pl-tile');
    if (!tile || e.target.closest('button')) return;
    const key = keyOf(tile);
    if (e.shiftKey && page.anchor) {
      pickRange(key, e.ctrlKey || e.metaKey);
    } else if (e.ctrlKey || e.metaKey) {
      if (page.picked.has(key)) page.picked.delete(key);
      else page.picked.add(key);
      page.anchor = key;
    } else {
      page.picked.clear();
      page.picked.add(key);
      page.anchor = key;
    }
    paintPicks();
  }

  function onKey(e) {
    const tile = e.target.closest && e.target.closest('.pl-tile');
    if (!tile || e.target !== tile) return;
    const key = keyOf(tile);
    const mod = e.ctrlKey || e.altKey || e.metaKey;
    if ((e.ctrlKey || e.metaKey) && (e.key === 'a' || e.key === 'A')) {
      e.preventDefault();
      tileEls().forEach((el) => page.picked.add(keyOf(el)));
      paintPicks();
    } else if (e.key === 'Escape' && page.picked.size) {
      e.preventDefault();
      e.stopPropagation();
      page.picked.clear();
      paintPicks();
    } else if (e.key === ' ' && !mod) {
      e.preventDefault();
      if (e.shiftKey && page.anchor) pickRange(key, true);
      else {
        if (page.picked.has(key)) page.picked.delete(key);
        else page.picked.add(key);
        page.anchor = key;
      }
      paintPicks();
    } else if (page.picked.size >= 2 && !mod && (e.key === 'r' || e.key === 'R')) {
      e.preventDefault();
      e.stopImmediatePropagation();
      turnPicked(e.shiftKey ? -90 : 90);
    } else if (page.picked.size >= 2 && !mod && (e.key === 'Delete' || e.key === 'Backspace')) {
      e.preventDefault();
      e.stopImmediatePropagation();
      deletePicked();
    }
  }

  function pickedIndexes() {
    return tileEls().map((el, i) => (page.picked.has(keyOf(el)) ? i : -1)).filter((i) => i >= 0);
  }

  function turnPicked(by) {
    for (const i of pickedIndexes()) page.grid.rotate(i, by);
    T.markDirty();
    changed();
  }

  function deletePicked() {
    const at = pickedIndexes();
    if (!at.length) return;
    if (at.length >= items().length) {
      T.error('Keep at least one page.');
      return;
    }
    const list = items();
    for (const i of at.slice().reverse()) {
      page.deleted.push({ id: list[i].id, rotate: norm(list[i].rotate) });
      page.grid.set(items().filter((_, j) => j !== i));
    }
    page.picked.clear();
    T.markDirty();
    changed();
    const els = tileEls();
    const focus = els[Math.min(at[0], els.length - 1)];
    if (focus) focus.focus();
  }

  // ---- state, undo and redo ----------------------------------------------------------------------------

  // A single page deleted with the kit's own Delete: the first entry of the last state the tiles no longer hold.
  function noticeDeleted() {
    const last = page.current;
    if (!last) return;
    const now = items().map((it) => `${it.id}:${norm(it.rotate)}`);
    if (now.length >= last.items.length) return;
    const left = now.slice();
    for (const it of last.items) {
      const k = `${it.id}:${it.rotate}`;
      const i = left.indexOf(k);
      if (i >= 0) left.splice(i, 1);
      else {
        page.deleted.push({ id: it.id, rotate: it.rotate });
        return;
      }
    }
  }

  function changed() {
    if (page.restoring) return;
    const now = state();
    if (page.current && !same(now, page.current)) {
      page.undo.push(page.current);
      if (page.undo.length > UNDO_LIMIT) page.undo.shift();
      page.redo = [];
    }
    page.current = now;
    drawDeleted();
    paintPicks();
  }

  function restore(s) {
    page.restoring = true;
    page.grid.set(s.items.map((it) => itemOf(it.id, it.rotate)));
    page.deleted = s.deleted.map((d) => ({ ...d }));
    page.restoring = false;
    page.current = s;
    page.picked.clear();
    T.markDirty();
    drawDeleted();
    paintPicks();
  }

  function undo() {
    if (!page.undo.length) return;
    page.redo.push(page.current);
    restore(page.undo.pop());
    T.setStatus('Undone');
  }

  function redo() {
    if (!page.redo.length) return;
    page.undo.push(page.current);
    restore(page.redo.pop());
    T.setStatus('Done again');
  }

  function originalOrder() {
    const sorted = items().map((it, i) => ({ it, i })).sort((a, b) => a.it.id - b.it.id || a.i - b.i).map((x) => x.it);
    page.grid.set(sorted.map((it) => itemOf(it.id, it.rotate)));
    T.markDirty();
    changed();
  }

  // ---- deleted pages -----------------------------------------------------------------------------------

  function putBack(list) {
    const back = list.slice().sort((a, b) => a.id - b.id);
    const now = items();
    for (const d of back) {
      const at = now.findIndex((it) => it.id > d.id);
      const item = itemOf(d.id, d.rotate);
      if (at < 0) now.push(item);
      else now.splice(at, 0, item);
      const i = page.deleted.indexOf(d);
      if (i >= 0) page.deleted.splice(i, 1);
    }
    page.grid.set(now.map((it) => itemOf(it.id, it.rotate)));
    page.picked.clear();
    T.markDirty();
    changed();
  }

  function drawDeleted() {
    const E = page.el;
    E.deleted.hidden = !page.deleted.length;
    const rows = page.deleted.map((d, k) => {
      const pic = h('div', { class: 'pp-pic' });
      thumb(d.id).then((url) => {
        if (!url) return;
        const img = h('img', { alt: '' });
        img.crossOrigin = 'anonymous';
        img.src = url;
        pic.replaceChildren(img);
      });
      const btn = UI.button({ label: 'Put back', small: true, ariaLabel: `Put page ${d.id + 1} back`, onClick: () => {
        putBack([d]);
        const next = E.deletedList.querySelectorAll('button')[k] || E.putAll;
        if (!E.deleted.hidden) next.focus();
        else if (tileEls()[0]) tileEls()[0].focus();
      } });
      return h('div', { class: 'pp-gone' }, pic, h('span', { text: `Page ${d.id + 1}` }), btn);
    });
    E.deletedList.replaceChildren(...rows);
  }

  // ---- the save ----------------------------------------------------------------------------------------

  function toSave() {
    const c = page.el;
    const list = items();
    if (c.only.checked && page.picked.size) {
      const els = tileEls();
      return list.filter((_, i) => page.picked.has(keyOf(els[i])));
    }
    return list;
  }

  function isChanged() {
    const list = items();
    return page.el.sameWidth.checked || list.length !== page.pages.length
      || list.some((it, i) => it.id !== i || norm(it.rotate) !== 0);
  }

  function refresh() {
    const E = page.el;
    if (!page.grid) return;
    const list = items();
    const n = page.picked.size;
    E.pickedBar.hidden = n === 0;
    E.pickedText.textContent = n === 1 ? '1 page picked' : `${n} pages picked`;
    E.pickDelete.disabled = n >= list.length;
    E.pickDelete.title = n >= list.length ? 'Keep at least one page' : '';
    E.only.el.hidden = n === 0;
    E.only.el.querySelector('span').textContent = n === 1 ? 'Only the picked page' : `Only the ${n} picked pages`;
    const copies = list.length - new Set(list.map((it) => it.id)).size;
    const small = [page.deleted.length ? `${page.deleted.length} deleted` : '', copies ? count(copies, 'copy', 'copies') : '']
      .filter(Boolean).join(', ');
    E.count.replaceChildren(count(list.length, 'page', 'pages'), small ? h('small', { text: small }) : '');
    E.undoBtn.disabled = !page.undo.length;
    E.redoBtn.disabled = !page.redo.length;
    E.original.disabled = list.every((it, i) => i === 0 || list[i - 1].id <= it.id);
    const each = E.saveAs.value === 'each';
    E.saveHint.textContent = each ? 'Each page becomes its own PDF, in a new folder.' : 'The pages are saved as one new PDF.';
    E.sameWidth.setDisabled(each);
    if (each) E.sameWidth.set(false);
    const only = E.only.checked && n > 0;
    const s = toSave().length;
    if (each) {
      T.setPrimary({ label: s === 1 ? 'Save PDF' : `Save ${s} PDFs`, disabled: !(s > 1 || isChanged() || only) });
    } else {
      T.setPrimary({ label: only ? (s === 1 ? 'Save 1 page as PDF' : `Save ${s} pages as PDF`) : 'Save PDF',
        disabled: !(isChanged() || only) });
    }
  }

  // ---- opening -----------------------------------------------------------------------------------------

  function buildWork() {
    const E = page.el;
    const portrait = page.pages.map((p) => {
      const side = p.rotation === 90 || p.rotation === 270;
      const shownH = side ? p.w : p.h;
      const shownW = side ? p.h : p.w;
      return shownH >= shownW;
    });
    const ratio = portrait.every(Boolean) ? '3/4' : portrait.some(Boolean) ? '1/1' : '4/3';
    page.ratio = ratio;
    page.grid = L.thumbGrid({ label: 'Pages', tile: 120, ratio, items: page.pages.map((_, i) => itemOf(i, 0)),
      onChange: () => {
        noticeDeleted();
        changed();
      } });
    page.grid.el.setAttribute('aria-multiselectable', 'true');
    page.grid.el.addEventListener('pointerdown', onPointer, true);
    page.grid.el.addEventListener('keydown', onKey, true);
    E.gridBox.replaceChildren(page.grid.el);
    E.work.hidden = false;
    page.undo = [];
    page.redo = [];
    page.deleted = [];
    page.current = state();
    page.state = 'ready';
    drawDeleted();
    paintPicks();
  }

  async function open(password) {
    const E = page.el;
    let info;
    const args = { index: 0 };
    if (password) args.password = password;
    try {
      info = await T.query('info', args);
    } catch (err) {
      E.lock.hidden = true;
      T.setPrimary({ disabled: true });
      T.showError({ headline: 'This PDF could not be opened.', detail: T.errText(err), retry: () => open(password) });
      return;
    }
    T.clearResult();
    if (info && info.needs_password) {
      E.lock.hidden = false;
      E.lockErr.textContent = password ? 'That password did not work. Try again.' : '';
      T.setPrimary({ disabled: true });
      E.lockInput.focus();
      return;
    }
    const pages = Array.isArray(info && info.pages) ? info.pages : [];
    E.lock.hidden = true;
    if (!pages.length) {
      T.setPrimary({ disabled: true });
      T.showError({ headline: 'This PDF has no pages.' });
      return;
    }
    page.password = password || null;
    page.pages = pages.map((p) => ({ w: Number(p.w) || 0, h: Number(p.h) || 0, rotation: norm(Number(p.rotation) || 0) }));
    buildWork();
  }

  function buildFrame() {
    const E = page.el;
    E.lockInput = h('input', { type: 'password', class: 'pc-input', 'aria-label': 'Password', autocomplete: 'off' });
    E.lockErr = h('div', { class: 'pp-err', role: 'alert' });
    const unlock = () => {
      if (!E.lockInput.value) {
        E.lockErr.textContent = 'Type the password first.';
        E.lockInput.focus();
        return;
      }
      open(E.lockInput.value);
    };
    E.lockInput.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        unlock();
      }
    });
    E.lock = h('div', { class: 'vk-card pp-lock', hidden: true }, h('div', { class: 'vk-label', text: 'This PDF has a password' }),
      h('div', { class: 'vk-sub', text: 'Type it to see the pages. It is used for this file only and not kept.' }),
      h('div', { class: 'vk-row' }, E.lockInput, UI.button({ label: 'Unlock', onClick: unlock })), E.lockErr);

    E.saveAs = UI.segmented({ label: 'Save as', value: 'one', onChange: refresh,
      options: [{ value: 'one', label: 'One PDF' }, { value: 'each', label: 'Each page as a PDF' }] });
    E.saveHint = h('div', { class: 'pc-hint' });
    E.sameWidth = UI.checkbox({ label: 'Same width', onChange: refresh });
    E.sameWidth.el.title = 'Resizes pages so they all have one width. Each keeps its shape.';
    E.only = UI.checkbox({ label: 'Only the picked pages', onChange: refresh });
    E.count = h('span', { class: 'pp-count', role: 'status' });
    E.undoBtn = UI.button({ label: 'Undo', small: true, title: 'Undo (Ctrl+Z)', onClick: undo });
    E.redoBtn = UI.button({ label: 'Redo', small: true, title: 'Redo (Ctrl+Y)', onClick: redo });
    E.original = UI.button({ label: 'Original order', small: true, onClick: originalOrder });
    E.pickedText = h('span');
    E.pickDelete = UI.button({ label: 'Delete', small: true, onClick: deletePicked });
    E.pickedBar = h('div', { class: 'pp-picked', hidden: true }, E.pickedText,
      UI.button({ label: 'Turn left', small: true, onClick: () => turnPicked(-90) }),
      UI.button({ label: 'Turn right', small: true, onClick: () => turnPicked(90) }), E.pickDelete,
      UI.button({ label: 'Clear selection', small: true, onClick: () => {
        page.picked.clear();
        paintPicks();
      } }));
    E.gridBox = h('div');
    E.putAll = UI.button({ label: 'Put all back', small: true, onClick: () => {
      putBack(page.deleted.slice());
      if (tileEls()[0]) tileEls()[0].focus();
    } });
    E.deletedList = h('div', { class: 'pp-deleted-list' });
    E.deleted = h('div', { class: 'pp-deleted', hidden: true },
      h('div', { class: 'vk-row' }, h('span', { class: 'vk-label', text: 'Deleted pages' }), E.putAll), E.deletedList);
    E.work = h('div', { class: 'vk-stack', hidden: true },
      h('div', { class: 'pp-options' }, h('div', {}, E.saveAs.el, E.saveHint), E.sameWidth.el, E.only.el),
      h('div', { class: 'pp-bar' }, E.count, h('span', { class: 'pp-spacer' }), E.undoBtn, E.redoBtn, E.original),
      E.pickedBar, E.gridBox, E.deleted);
    T.body.append(UI.helper('Drag pages to move them. Click with Ctrl or Shift to pick several.'),
      UI.keysHint([[['Ctrl', 'A'], 'pick all'], ['Space', 'pick'], ['R', 'turn'], ['D', 'duplicate'], ['Delete', 'delete'],
        [['Ctrl', 'arrows'], 'move'], [['Ctrl', 'Z'], 'undo']]), E.lock, E.work);
  }

  document.addEventListener('keydown', (e) => {
    if (!page.grid || !(e.ctrlKey || e.metaKey)) return;
    const t = document.activeElement;
    const typing = t && ((t.tagName === 'INPUT' && t.type !== 'checkbox') || t.tagName === 'TEXTAREA' || t.isContentEditable);
    if (typing) return;
    const k = e.key.toLowerCase();
    if (k === 'z' && !e.shiftKey) {
      e.preventDefault();
      undo();
    } else if (k === 'y' || (k === 'z' && e.shiftKey)) {
      e.preventDefault();
      redo();
    }
  });

  T.init({
    title: 'Pages',
    primary: 'Save PDF',
    reset: true,
    size: { w: 780, h: 680 },
    async onReady() {
      buildFrame();
      T.setPrimary({ disabled: true });
      if (!T.inputs.length) {
        T.showError({ headline: 'There is no PDF to open.' });
        return;
      }
      await open(null);
    },
    onApply() {
      if (!page.grid) return false;
      const list = toSave();
      if (!list.length) throw new Error('Keep at least one page.');
      const each = page.el.saveAs.value === 'each';
      const params = { pages: list.map((it) => ({ page: it.id, rotate: norm(it.rotate) })), save_as: each ? 'each' : 'one',
        same_width: each ? false : page.el.sameWidth.checked };
      if (page.password) params.password = page.password;
      return params;
    },
    onReset() {
      if (!page.grid) return;
      const E = page.el;
      page.deleted = [];
      page.grid.set(page.pages.map((_, i) => itemOf(i, 0)));
      E.sameWidth.set(false);
      E.saveAs.set('one');
      E.only.set(false);
      page.picked.clear();
      changed();
    },
  });

  page.undoStep = undo;
  page.redoStep = redo;
})();
