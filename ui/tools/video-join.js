// The Join page: every input probed, an order list with a meta line and a thumbnail per video, the total length,
// the warnings for unreadable and differently sized videos, and the order sent to the native Join.
(function () {
  'use strict';

  const T = window.QuorlaTool;
  const UI = window.QuorlaUI;
  const L = window.QuorlaLists;
  const h = T.h;

  const page = { state: 'reading', probes: [], list: null, el: {}, warnedFew: false };
  window.__join = page;

  function sizeText(bytes) {
    const n = Number(bytes) || 0;
    if (n >= 1e9) return `${(n / 1e9).toFixed(2)} GB`;
    if (n >= 1e6) return `${(n / 1e6).toFixed(1)} MB`;
    return `${Math.max(1, Math.round(n / 1e3))} KB`;
  }

  const readable = (p) => p && !p.error;

  function metaOf(i) {
    const p = page.probes[i];
    if (!readable(p)) return 'Quorla could not read this video';
    const bits = [];
    const d = Number(p.duration);
    if (d > 0) bits.push(UI.formatTime(d));
    if (p.width > 0 && p.height > 0) bits.push(`${Math.round(p.width)}x${Math.round(p.height)}`);
    const bytes = p.bytes !== undefined ? p.bytes : (T.inputs[i] || {}).bytes;
    if (bytes !== undefined) bits.push(sizeText(bytes));
    return bits.join(', ');
  }

  // "1", "1 and 3", "1, 2 and 4".
  function places(list) {
    if (list.length <= 1) return list.join('');
    return `${list.slice(0, -1).join(', ')} and ${list[list.length - 1]}`;
  }

  function thumbFor(i) {
    const p = page.probes[i];
    if (!readable(p)) return null;
    const d = Number(p.duration);
    const t = d > 0 ? Math.min(1, d / 2) : 1;
    return () => T.query('frame', { index: i, t, max: 320 }).then((a) => (a && (a.url || a.file)) || null);
  }

  function items() {
    return T.inputs.map((f, i) => ({ id: i, name: f.name, meta: metaOf(i), thumb: thumbFor(i) }));
  }

  function refresh() {
    const E = page.el;
    if (!page.list) return;
    const order = page.list.ids;
    T.inputs.forEach((f, i) => {
      const row = page.list.row(i);
      const meta = row && row.querySelector('.pl-meta');
      if (meta) meta.textContent = metaOf(i);
    });
    const lengths = order.map((i) => (readable(page.probes[i]) ? Number(page.probes[i].duration) : NaN));
    const known = lengths.every((d) => d > 0);
    E.total.textContent = known ? `Total ${UI.formatTime(lengths.reduce((a, b) => a + b, 0))}` : '';
    const bad = order.map((id, k) => (readable(page.probes[id]) ? 0 : k + 1)).filter(Boolean);
    E.red.hidden = !bad.length;
    E.red.textContent = bad.length
      ? `${bad.length > 1 ? 'Videos' : 'Video'} ${places(bad)} could not be read, so these videos cannot be joined.` : '';
    let differ = [];
    if (!bad.length && order.length) {
      const first = page.probes[order[0]];
      differ = order.map((id, k) => {
        const p = page.probes[id];
        return k > 0 && (Math.round(p.width) !== Math.round(first.width) || Math.round(p.height) !== Math.round(first.height))
          ? k + 1 : 0;
      }).filter(Boolean);
      E.yellow.textContent = differ.length ? `${differ.length > 1 ? 'Videos' : 'Video'} ${places(differ)} will be fitted to `
        + `${Math.round(first.width)}x${Math.round(first.height)}.` : '';
    }
    E.yellow.hidden = !differ.length;
    T.setPrimary({ disabled: T.inputs.length < 2 || bad.length > 0 || !page.list });
  }

  async function probeAll() {
    page.probes = await Promise.all(T.inputs.map((f, i) => T.query('probe', { index: i }).then(
      (p) => (p && p.has_video !== false ? p : { error: 'no picture' }),
      (err) => ({ error: T.errText(err) }))));
  }

  T.init({
    title: 'Join videos',
    primary: 'Save joined video',
    reset: true,
    resetLabel: 'Original order',
    size: { w: 640, h: 560 },
    async onReady() {
      const E = page.el;
      T.setPrimary({ disabled: true });
      E.total = h('span', { class: 'vj-total' });
      E.red = h('p', { class: 'vj-warn vj-red', role: 'alert', hidden: true });
      E.yellow = h('p', { class: 'vj-warn vj-yellow', role: 'status', hidden: true });
      E.placeholder = h('p', { class: 'vj-placeholder', text: 'Reading the videos' });
      T.body.append(h('div', { class: 'vj-head' }, UI.helper('The first video sets the size. The result is an MP4.'), E.total),
        UI.keysHint([[['Ctrl', 'Up'], 'move up'], [['Ctrl', 'Down'], 'move down']]), E.red, E.yellow, E.placeholder);
      if (T.inputs.length < 2) {
        E.placeholder.remove();
        if (!page.warnedFew) {
          page.warnedFew = true;
          T.showError({ headline: 'Join needs two or more videos.', detail: 'Drop several videos on Join together.' });
        }
        page.state = 'ready';
        return;
      }
      await probeAll();
      page.list = L.orderList({ label: 'Videos in order', items: items(), onChange: () => {
        T.markDirty();
        refresh();
      } });
      page.list.el.classList.add('vj-list');
      E.placeholder.replaceWith(page.list.el);
      page.state = 'ready';
      refresh();
    },
    onApply() {
      if (!page.list) return false;
      const order = page.list.ids;
      const n = T.inputs.length;
      const whole = order.length === n && new Set(order).size === n && order.every((i) => Number.isInteger(i) && i >= 0 && i < n);
      if (!whole) throw new Error('The order of the videos is broken. Close this window and try again.');
      return { order };
    },
    onReset() {
      if (!page.list) return;
      for (let i = 0; i < T.inputs.length; i++) {
        const at = page.list.ids.indexOf(i);
        if (at !== i) page.list.move(at, i);
      }
      refresh();
    },
  });

  page.refresh = refresh;
  page.setProbe = (i, answer) => {
    page.probes[i] = answer && answer.has_video !== false ? answer : { error: 'no picture' };
    refresh();
  };
  Object.defineProperty(page, 'order', { get: () => (page.list ? page.list.ids : []) });
})();
