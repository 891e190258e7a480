// The Edit page's worker: the smoothed base planes of the preview picture, off the page thread.
// In: {id, buf (RGBA8 bytes, transferred), w, h, scale}. Out: {id, base (transferred), air} or {id, error}.
/* global QuorlaEditMath */
'use strict';

importScripts('edit-math.js');

self.onmessage = (event) => {
  const { id, buf, w, h, scale } = event.data || {};
  try {
    const { base, air } = QuorlaEditMath.computeBases(new Uint8Array(buf), w, h, 4, 255, scale);
    self.postMessage({ id, base: base.buffer, air }, [base.buffer]);
  } catch (err) {
    self.postMessage({ id, error: String(err && err.message ? err.message : err) });
  }
};
