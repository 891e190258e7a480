// Test driver of the shell's test pages: does what the test asks through the page bridge and
// reports back with an event, so the test sees both directions of the bridge.
(() => {
  const report = (id, data) => quorla.emit('test:report', Object.assign({ id }, data));
  const asText = (e) => (typeof e === 'string' ? e : 'not a string: ' + String(e));
  const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');

  const ticks = [];
  quorla.listen('test:tick', (payload) => {
    ticks.push(payload.n);
    if (payload.last) report('ticks', { ticks });
  });

  // What reached the page of the files dragged over it.
  const drops = { enter: 0, drop: 0 };
  window.addEventListener('dragenter', () => { drops.enter += 1; }, true);
  window.addEventListener('drop', () => { drops.drop += 1; }, true);

  const actions = {
    drops: async () => drops,
    invoke: (job) => quorla.invoke(job.cmd, job.args),
    // Posts a message of its own making, past the bridge object.
    raw: (job) => window.webkit.messageHandlers.quorla.postMessage(job.text),
    window: (job) => quorla.window[job.op](),
    fetch: async (job) => {
      const response = await fetch(job.url, { headers: job.headers || {} });
      const body = await response.arrayBuffer();
      return {
        status: response.status,
        type: response.headers.get('content-type'),
        range: response.headers.get('content-range'),
        hex: hex(body),
      };
    },
    navigate: async (job) => {
      const before = location.href;
      location.href = job.url;
      await new Promise((r) => setTimeout(r, 700));
      return { before, after: location.href };
    },
    open: async (job) => ({ opened: window.open(job.url) !== null }),
    label: async () => {
      try { quorla.label = 'tool-1'; } catch (e) { /* frozen */ }
      return quorla.label;
    },
  };

  quorla.listen('test:do', async (job) => {
    try {
      const result = await actions[job.action](job);
      report(job.id, { ok: true, result });
    } catch (e) {
      report(job.id, { ok: false, error: asText(e) });
    }
  });

  quorla.emit('test:ready', { label: quorla.label, bridgeFirst: window.bridgeSeenFirst === true, page: location.pathname });
})();
