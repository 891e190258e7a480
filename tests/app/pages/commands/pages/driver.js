// Calls a command when the test asks and reports the answer back as an event.
(() => {
  quorla.listen('test:do', async (job) => {
    try {
      const value = await quorla.invoke(job.cmd, job.args);
      quorla.emit('test:report', { id: job.id, ok: true, value });
    } catch (e) {
      quorla.emit('test:report', { id: job.id, ok: false, error: typeof e === 'string' ? e : String(e) });
    }
  });
  quorla.emit('test:ready', { label: quorla.label });
})();
