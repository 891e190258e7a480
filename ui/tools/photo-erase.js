// The Erase page: Remove object, Remove BG and, on a cut-out, the Remove and Restore brushes. Every gesture or
// button press is one step; steps go to the native eraser one at a time through the "erase" query, each naming
// the key of the step before, and the answers bring back only the changed part of the preview. The brushes are
// also drawn here at once with the same cover and blend maths the engine uses.
(function () {
  'use strict';

  const T = window.QuorlaTool;
  const UI = window.QuorlaUI;
  const h = T.h;
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  const LIMITS = { points: 250, strokes: 10, allStrokes: 500, steps: 200, warn: 180, params: 1.9 * 1024 * 1024 };
  const PREVIEW = 2048;
  const TOOLS = {
    object: { name: 'Remove object', hint: 'Paint over it. Quorla fills it in.', key: 'O', busy: 'Erasing',
      top: 'Paint over what you want gone. Quorla fills it in when you let go.' },
    cut: { name: 'Remove', hint: 'Paint to make parts see-through.', key: 'X', busy: 'Working',
      top: 'Paint over parts of the cut-out to make them see-through.' },
    restore: { name: 'Restore', hint: 'Paint the original photo back.', key: 'R', busy: 'Working',
      top: 'Paint over a spot to bring the original photo back there.' },
  };
  const FAILED = { cutout: 'Quorla could not remove the background.', object: 'Quorla could not erase that. Try painting it again.',
    cut: 'That brush stroke did not work. Try it again.', restore: 'That brush stroke did not work. Try it again.' };
  const BACKGROUNDS = [['checker', 'Checkerboard'], ['white', 'White'], ['black', 'Black'], ['quorla', 'Quorla colour'],
    ['custom', 'Any colour']];

  const page = {
    state: 'loading', W: 0, H: 0, scale: 1, full: 1, firstKey: null, base: null, steps: [], redo: [], gesture: null,
    generation: 0, comparing: 0, inFlight: null, view: { z: 1, tx: 0, ty: 0, fit: true, fitZ: 1 }, tool: 'object',
    size: 40, minSize: 1, space: false, panDrag: null, pointer: null, openedCutout: false, restoreOk: false,
    restoreWhy: null, original: null, openedPixels: null, background: 'checker', custom: '#7a5cff', chosenBrush: false,
    el: {}, tint: null,
  };
  window.__erase = page;

  // ---- small helpers --------------------------------------------------------------------------------------

  const round = (v, d) => Math.round(v * 10 ** d) / 10 ** d;
  const isCutoutName = (name) => /\.png$/i.test(String(name)) && String(name).includes(' (no background)');
  const pending = () => page.steps.filter((s) => s.state !== 'done');
  const cutoutPending = () => page.steps.some((s) => s.kind === 'cutout' && s.state !== 'done');
  const isCutout = () => page.openedCutout || page.steps.some((s) => s.kind === 'cutout');
  const showsCutout = () => page.openedCutout || page.steps.some((s) => s.kind === 'cutout' && s.state === 'done');
  const strokeCount = () => page.steps.reduce((n, s) => n + (s.strokes ? s.strokes.length : 0), 0);
  const atLimit = () => page.steps.length >= LIMITS.steps || strokeCount() >= LIMITS.allStrokes;
  const radiusPx = (r) => Math.max(0.5, r * Math.max(page.W, page.H));
  const widthOf = (size) => Math.max(1, Math.round(((size * 2) / 2000) * page.full));

  function usable(tool) {
    if (tool === 'object') return true;
    if (tool === 'cut') return isCutout() && !cutoutPending();
    if (tool === 'restore') return !cutoutPending() && !(page.openedCutout && !page.restoreOk);
    return false;
  }

  function say(text) {
    page.el.sr.textContent = '';
    page.el.sr.textContent = text;
  }

  // ---- brush maths ----------------------------------------------------------------------------------------

  // Raises the mask to the brush's cover over the segment a -> b (preview pixels); answers the touched box.
  function coverSegment(mask, W, H, a, b, R) {
    const x0 = clamp(Math.floor(Math.min(a[0], b[0]) - R), 0, W);
    const x1 = clamp(Math.ceil(Math.max(a[0], b[0]) + R), 0, W);
    const y0 = clamp(Math.floor(Math.min(a[1], b[1]) - R), 0, H);
    const y1 = clamp(Math.ceil(Math.max(a[1], b[1]) + R), 0, H);
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    const len2 = dx * dx + dy * dy;
    const inner = 0.7 * R;
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const px = x + 0.5;
        const py = y + 0.5;
        const t = len2 > 0 ? clamp(((px - a[0]) * dx + (py - a[1]) * dy) / len2, 0, 1) : 0;
        const d = Math.hypot(px - (a[0] + t * dx), py - (a[1] + t * dy));
        if (d > R) continue;
        const f = d <= inner ? 1 : (R - d) / (0.3 * R);
        const i = y * W + x;
        if (f > mask[i]) mask[i] = f;
      }
    }
    return { x0, y0, x1, y1 };
  }

  // One pixel of `from` (RGBA bytes) into `to` with cover m; o is the Restore source (RGBA bytes) or null.
  function blendPixel(kind, from, to, o, i, m) {
    const j = i * 4;
    if (kind === 'cut') {
      to[j] = from[j];
      to[j + 1] = from[j + 1];
      to[j + 2] = from[j + 2];
      to[j + 3] = Math.round(from[j + 3] * (1 - m));
      return;
    }
    const sa = (m * o[j + 3]) / 255;
    const da = from[j + 3] / 255;
    const outA = sa + da * (1 - sa);
    if (outA === 0) {
      to[j] = 0;
      to[j + 1] = 0;
      to[j + 2] = 0;
      to[j + 3] = 0;
      return;
    }
    for (let c = 0; c < 3; c++) to[j + c] = Math.round((o[j + c] * sa + from[j + c] * da * (1 - sa)) / outA);
    to[j + 3] = Math.round(outA * 255);
  }

  // Points of a stroke in preview pixels.
  const strokePoints = (s) => {
    const out = [];
    for (let i = 0; i + 1 < s.pts.length; i += 2) out.push([s.pts[i] * page.W, s.pts[i + 1] * page.H]);
    return out;
  };

  // Applies whole strokes of a brush step to RGBA bytes in place (each on the 8-bit result of the one before).
  function applyStrokes(kind, pixels, strokes, source) {
    const { W, H } = page;
    const mask = new Float32Array(W * H);
    for (const s of strokes) {
      mask.fill(0);
      const pts = strokePoints(s);
      const R = radiusPx(s.r);
      let box = null;
      const grow = (b) => {
        box = box ? { x0: Math.min(box.x0, b.x0), y0: Math.min(box.y0, b.y0), x1: Math.max(box.x1, b.x1), y1: Math.max(box.y1, b.y1) } : b;
      };
      if (pts.length === 1) grow(coverSegment(mask, W, H, pts[0], pts[0], R));
      for (let i = 1; i < pts.length; i++) grow(coverSegment(mask, W, H, pts[i - 1], pts[i], R));
      if (!box) continue;
      for (let y = box.y0; y < box.y1; y++) {
        for (let x = box.x0; x < box.x1; x++) {
          const i = y * W + x;
          if (mask[i] > 0) blendPixel(kind, pixels, pixels, source, i, mask[i]);
        }
      }
    }
  }

  // ---- canvases and redraw --------------------------------------------------------------------------------

  function ctx(canvas) {
    return canvas.getContext('2d', { willReadFrequently: true });
  }

  // The opened photo's pixels at preview size, read once (the Restore source when it is not a cut-out).
  function openedPixels() {
    if (!page.openedPixels) {
      const c = document.createElement('canvas');
      c.width = page.W;
      c.height = page.H;
      const g = ctx(c);
      g.drawImage(page.base, 0, 0, page.W, page.H);
      page.openedPixels = g.getImageData(0, 0, page.W, page.H).data;
    }
    return page.openedPixels;
  }

  function restoreSource() {
    if (page.openedCutout) return page.restoreOk ? page.original : null;
    return page.base ? openedPixels() : null;
  }

  function redraw() {
    const E = page.el;
    if (!page.base) return;
    const g = ctx(E.picture);
    g.clearRect(0, 0, page.W, page.H);
    g.drawImage(page.base, 0, 0, page.W, page.H);
    for (const s of page.steps) {
      if (s.state !== 'done' || !s.patch) continue;
      g.clearRect(s.patch.x, s.patch.y, s.patch.width, s.patch.height);
      g.drawImage(s.patch.img, s.patch.x, s.patch.y, s.patch.width, s.patch.height);
    }
    if (!cutoutPending()) {
      const brushes = page.steps.filter((s) => s.state !== 'done' && (s.kind === 'cut' || s.kind === 'restore'));
      if (brushes.length) {
        const img = g.getImageData(0, 0, page.W, page.H);
        for (const s of brushes) {
          const src = s.kind === 'restore' ? restoreSource() : null;
          if (s.kind === 'restore' && !src) continue;
          applyStrokes(s.kind, img.data, s.strokes, src);
        }
        g.putImageData(img, 0, 0);
      }
    }
    drawOverlay();
    refresh();
  }

  function drawPatch(s) {
    if (!s.patch) return;
    const g = ctx(page.el.picture);
    g.clearRect(s.patch.x, s.patch.y, s.patch.width, s.patch.height);
    g.drawImage(s.patch.img, s.patch.x, s.patch.y, s.patch.width, s.patch.height);
  }

  // The painted area of the gesture and of every unfinished "object" step.
  function drawOverlay() {
    const E = page.el;
    const g = E.paint.getContext('2d');
    g.clearRect(0, 0, page.W, page.H);
    const strokes = [];
    for (const s of page.steps) if (s.kind === 'object' && s.state !== 'done') strokes.push(...s.strokes);
    const gest = page.gesture;
    if (gest && gest.kind === 'object') strokes.push(...gest.strokes, { r: gest.r, pts: gest.cur });
    E.paint.classList.toggle('pe-pulse', page.steps.some((s) => s.state !== 'done' && s.kind !== 'cut' && s.kind !== 'restore'));
    if (!strokes.length || page.comparing) return;
    const o = 1.5 / page.view.z;
    const line = (gc, s, width, style) => {
      const pts = strokePoints(s);
      if (!pts.length) return;
      gc.strokeStyle = style;
      gc.fillStyle = style;
      gc.lineWidth = width;
      gc.lineCap = 'round';
      gc.lineJoin = 'round';
      if (pts.length === 1) {
        gc.beginPath();
        gc.arc(pts[0][0], pts[0][1], width / 2, 0, Math.PI * 2);
        gc.fill();
        return;
      }
      gc.beginPath();
      gc.moveTo(pts[0][0], pts[0][1]);
      for (const p of pts.slice(1)) gc.lineTo(p[0], p[1]);
      gc.stroke();
    };
    for (const s of strokes) line(g, s, 2 * (radiusPx(s.r) + 2 * o), 'rgba(0,0,0,0.8)');
    for (const s of strokes) line(g, s, 2 * (radiusPx(s.r) + o), '#ffffff');
    g.globalCompositeOperation = 'destination-out';
    for (const s of strokes) line(g, s, 2 * radiusPx(s.r), '#000');
    g.globalCompositeOperation = 'source-over';
    const fill = E.fill.getContext('2d');
    fill.clearRect(0, 0, page.W, page.H);
    const accent = (T.colors && T.colors.accent) || '#ff7a45';
    for (const s of strokes) line(fill, s, 2 * radiusPx(s.r), accent);
    g.globalAlpha = 0.5;
    g.drawImage(E.fill, 0, 0);
    g.globalAlpha = 1;
  }

  // ---- gestures -------------------------------------------------------------------------------------------

  function toPreview(clientX, clientY) {
    const r = page.el.view.getBoundingClientRect();
    return [(clientX - r.left - page.view.tx) / page.view.z, (clientY - r.top - page.view.ty) / page.view.z];
  }

  function toClient(x, y) {
    const r = page.el.view.getBoundingClientRect();
    return [r.left + page.view.tx + x * page.view.z, r.top + page.view.ty + y * page.view.z];
  }

  const pointOf = ([x, y]) => [round(clamp(x / page.W, -1, 2), 5), round(clamp(y / page.H, -1, 2), 5)];

  function newGesture(kind, r, first) {
    const g = { kind, r, strokes: [], cur: first ? first.slice() : [], live: null };
    if (kind === 'cut' || kind === 'restore') {
      const img = ctx(page.el.picture).getImageData(0, 0, page.W, page.H);
      g.live = { from: new Uint8ClampedArray(img.data), img, mask: new Float32Array(page.W * page.H),
        source: kind === 'restore' ? restoreSource() : null };
    }
    return g;
  }

  function startGesture(e) {
    if (page.state !== 'ready' || T.running) return false;
    if (atLimit() || !usable(page.tool)) return false;
    if (page.tool === 'restore' && !restoreSource()) {
      T.error('The photo to restore from is not ready yet.');
      return false;
    }
    stopCompare();
    const r = round(page.size / 2000, 6);
    page.gesture = newGesture(page.tool, r, null);
    addPoint(toPreview(e.clientX, e.clientY), true);
    return true;
  }

  // Draws the newest segment of the live Remove or Restore stroke.
  function liveSegment(g) {
    const L = g.live;
    if (!L) return;
    const n = g.cur.length / 2;
    const p = (i) => [g.cur[2 * i] * page.W, g.cur[2 * i + 1] * page.H];
    const a = p(Math.max(0, n - 2));
    const b = p(n - 1);
    const box = coverSegment(L.mask, page.W, page.H, a, b, radiusPx(g.r));
    const data = L.img.data;
    for (let y = box.y0; y < box.y1; y++) {
      for (let x = box.x0; x < box.x1; x++) {
        const i = y * page.W + x;
        if (L.mask[i] > 0) blendPixel(g.kind, L.from, data, L.source, i, L.mask[i]);
      }
    }
    if (box.x1 > box.x0 && box.y1 > box.y0) {
      ctx(page.el.picture).putImageData(L.img, 0, 0, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    }
  }

  // A closed stroke becomes the base of the next one (each stroke on the 8-bit result of the one before).
  function closeLive(g) {
    if (!g.live) return;
    g.live.from = new Uint8ClampedArray(g.live.img.data);
    g.live.mask.fill(0);
  }

  function addPoint(pp, first) {
    const g = page.gesture;
    if (!g) return;
    const p = pointOf(pp);
    const n = g.cur.length;
    if (n && g.cur[n - 2] === p[0] && g.cur[n - 1] === p[1]) return;
    g.cur.push(p[0], p[1]);
    liveSegment(g);
    if (g.cur.length / 2 >= LIMITS.points) {
      g.strokes.push({ r: g.r, pts: g.cur });
      closeLive(g);
      g.cur = [p[0], p[1]];
      if (g.strokes.length >= LIMITS.strokes) {
        finishGesture();
        if (!atLimit()) {
          page.gesture = newGesture(g.kind, g.r, p);
        }
      }
    }
    if (first || g.kind === 'object') overlaySoon();
  }

  // The overlay of a gesture under way, once per frame.
  function overlaySoon() {
    if (page.overlayFrame) return;
    page.overlayFrame = requestAnimationFrame(() => {
      page.overlayFrame = 0;
      drawOverlay();
    });
  }

  function finishGesture() {
    const g = page.gesture;
    if (!g) return;
    page.gesture = null;
    const strokes = g.strokes.slice();
    if (g.cur.length) {
      const onlyJoin = g.cur.length === 2 && strokes.length > 0;
      if (!onlyJoin) strokes.push({ r: g.r, pts: g.cur });
    }
    if (!strokes.length) {
      drawOverlay();
      return;
    }
    page.steps.push({ kind: g.kind, strokes, state: 'queued', key: null, patch: null });
    page.redo = [];
    T.dirty = true;
    drawOverlay();
    refresh();
    pump();
  }

  // ---- steps ----------------------------------------------------------------------------------------------

  function keyBefore(step) {
    const i = page.steps.indexOf(step);
    return i > 0 ? page.steps[i - 1].key : page.firstKey;
  }

  function loadPicture(url) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.crossOrigin = 'anonymous';
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('The preview picture did not load.'));
      img.src = url;
    });
  }

  function busy(on, step) {
    const E = page.el;
    E.busy.hidden = !on;
    if (on) E.busy.textContent = step.kind === 'cutout' ? 'Removing the background' : TOOLS[step.kind].busy;
    if (T.quor && typeof T.quor.chew === 'function') T.quor.chew(!!on);
    if (on) T.setStatus(step.kind === 'cutout' ? 'Quorla is removing the background.' : 'Quorla is working.');
    else T.setStatus('');
  }

  async function pump() {
    if (page.inFlight || page.state !== 'ready') return;
    const step = page.steps.find((s) => s.state === 'queued');
    if (!step) {
      busy(false);
      return;
    }
    const prev = keyBefore(step);
    if (prev === null || prev === undefined) return;
    step.state = 'running';
    const gen = page.generation;
    page.inFlight = step;
    busy(true, step);
    if (step.kind === 'cutout') startTint();
    const body = step.kind === 'cutout' ? { kind: 'cutout' } : { kind: step.kind, strokes: step.strokes };
    let answer = null;
    let failure = null;
    try {
      answer = await T.query('erase', { index: 0, max: PREVIEW, prev, step: body });
      if (!answer || typeof answer.key !== 'string' || !answer.key) throw new Error('The answer was not understood.');
      if (answer.url) {
        const img = await loadPicture(answer.url);
        answer.patch = { img, x: Number(answer.x) || 0, y: Number(answer.y) || 0,
          width: Number(answer.width) || img.naturalWidth, height: Number(answer.height) || img.naturalHeight };
      }
    } catch (err) {
      failure = err;
    }
    page.inFlight = null;
    if (gen !== page.generation || !page.steps.includes(step) || step.state !== 'running') {
      pump();
      return;
    }
    if (failure) {
      const i = page.steps.indexOf(step);
      page.steps.splice(i);
      if (step.kind === 'cutout') endTint(false);
      redraw();
      busy(false);
      T.error(FAILED[step.kind], T.errText(failure));
      say('That did not work.');
      refresh();
      pump();
      return;
    }
    step.state = 'done';
    step.key = answer.key;
    step.patch = answer.patch || null;
    if (step.kind === 'cutout') {
      endTint(true);
      redraw();
      if (!page.chosenBrush) {
        setTool('cut', false);
        say('Background removed. The Remove brush is picked. Restore paints the photo back.');
      }
    } else {
      drawPatch(step);
      if (step.kind === 'object') say(step.patch ? 'Erased.' : 'Nothing to erase there.');
      drawOverlay();
    }
    refresh();
    pump();
  }

  function removeBg() {
    if (page.state !== 'ready' || page.gesture || T.running) return;
    const at = page.steps.findIndex((s) => s.kind === 'cutout' && s.state !== 'done');
    if (at >= 0) {
      const gone = page.steps.splice(at);
      if (gone.some((s) => s.state === 'running')) T.cancelQueries();
      endTint(false);
      redraw();
      busy(false);
      say('Stopped. The background was not removed.');
      pump();
      return;
    }
    if (isCutout() || page.steps.length >= LIMITS.steps) return;
    page.steps.push({ kind: 'cutout', strokes: null, state: 'queued', key: null, patch: null });
    page.redo = [];
    T.dirty = true;
    if (!usable(page.tool)) setTool('object', false);
    refresh();
    pump();
  }

  function undo() {
    if (page.gesture || page.state !== 'ready') return;
    const step = page.steps.pop();
    if (!step) return;
    if (step.state === 'running') {
      step.state = 'queued';
      if (step.kind === 'cutout') {
        T.cancelQueries();
        endTint(false);
      }
    }
    page.redo.push(step);
    T.dirty = page.steps.length > 0;
    redraw();
    if (!page.inFlight) busy(false);
    pump();
  }

  function redo() {
    if (page.gesture || page.state !== 'ready') return;
    const step = page.redo.pop();
    if (!step) return;
    page.steps.push(step);
    T.dirty = true;
    redraw();
    pump();
  }

  // ---- Remove BG's tint -----------------------------------------------------------------------------------

  function startTint() {
    const E = page.el;
    const t0 = performance.now();
    page.tint = { t0, frame: 0 };
    E.tint.style.opacity = '1';
    const tick = () => {
      if (!page.tint) return;
      E.tint.style.width = `${95 * (1 - Math.exp(-(performance.now() - t0) / 6000))}%`;
      page.tint.frame = requestAnimationFrame(tick);
    };
    tick();
  }

  function endTint(done) {
    const E = page.el;
    if (page.tint) cancelAnimationFrame(page.tint.frame);
    page.tint = null;
    if (!done) {
      E.tint.style.opacity = '0';
      E.tint.style.width = '0';
      return;
    }
    E.tint.style.width = '100%';
    setTimeout(() => {
      if (page.tint) return;
      E.tint.style.opacity = '0';
      setTimeout(() => {
        if (!page.tint) E.tint.style.width = '0';
      }, 450);
    }, 300);
  }

  // ---- compare --------------------------------------------------------------------------------------------

  function startCompare(bit) {
    if (!page.steps.some((s) => s.state === 'done') || page.gesture) return;
    page.comparing |= bit;
    showCompare();
  }

  function stopCompare(bit = 3) {
    if (!page.comparing) return;
    page.comparing &= ~bit;
    if (bit === 3) page.comparing = 0;
    showCompare();
  }

  function showCompare() {
    const E = page.el;
    const on = !!page.comparing;
    E.before.hidden = !on;
    E.paint.hidden = on;
    E.beforePill.hidden = !on;
  }

  // ---- view -----------------------------------------------------------------------------------------------

  function zoomBounds() {
    const actual = 1 / page.scale;
    return [Math.min(page.view.fitZ, actual), Math.max(page.view.fitZ, Math.min(8 / page.scale, 16))];
  }

  function computeFit() {
    const r = page.el.view.getBoundingClientRect();
    page.view.fitZ = Math.max(0.01, Math.min((r.width - 24) / page.W, (r.height - 24) / page.H));
    return r;
  }

  function place() {
    const V = page.view;
    const E = page.el;
    const r = E.view.getBoundingClientRect();
    const w = page.W * V.z;
    const hh = page.H * V.z;
    if (w <= r.width) V.tx = (r.width - w) / 2;
    else V.tx = clamp(V.tx, r.width - w - 40, 40);
    if (hh <= r.height) V.ty = (r.height - hh) / 2;
    else V.ty = clamp(V.ty, r.height - hh - 40, 40);
    E.stack.style.transform = `translate(${V.tx}px, ${V.ty}px) scale(${V.z})`;
    E.stack.classList.toggle('pe-sharp', V.z >= 2);
    E.zoomLabel.textContent = `${Math.round(V.z * page.scale * 100)}%`;
    E.fitBtn.disabled = Math.abs(V.z - V.fitZ) < 1e-9;
    E.fullBtn.disabled = Math.abs(V.z - 1 / page.scale) < 1e-9;
    drawRing();
  }

  function fit() {
    if (page.state !== 'ready') return;
    computeFit();
    page.view.z = page.view.fitZ;
    page.view.fit = true;
    place();
  }

  function zoomTo(z, cx, cy) {
    if (page.state !== 'ready') return;
    const V = page.view;
    const r = page.el.view.getBoundingClientRect();
    const [lo, hi] = zoomBounds();
    const next = clamp(z, lo, hi);
    const px = cx === undefined ? r.width / 2 : cx - r.left;
    const py = cy === undefined ? r.height / 2 : cy - r.top;
    V.tx = px - ((px - V.tx) / V.z) * next;
    V.ty = py - ((py - V.ty) / V.z) * next;
    V.z = next;
    V.fit = false;
    place();
  }

  function drawRing() {
    const E = page.el;
    const p = page.pointer;
    if (!p || page.panDrag || page.state !== 'ready') {
      E.ring.hidden = true;
      return;
    }
    const R = radiusPx(round(page.size / 2000, 6));
    const d = Math.max(2, 2 * R * page.view.z);
    const r = E.view.getBoundingClientRect();
    Object.assign(E.ring.style, { width: `${d}px`, height: `${d}px`, left: `${p[0] - r.left - d / 2}px`, top: `${p[1] - r.top - d / 2}px`,
      borderStyle: page.tool === 'object' ? 'solid' : page.tool === 'cut' ? 'dotted' : 'dashed' });
    E.ring.hidden = false;
  }

  function onWheel(e) {
    if (page.state !== 'ready') return;
    e.preventDefault();
    const notch = e.deltaMode === 1 || (e.deltaX === 0 && Number.isInteger(e.deltaY) && Math.abs(e.deltaY) >= 100);
    if (e.ctrlKey || notch) {
      const dy = e.deltaMode === 1 ? e.deltaY * 16 : e.deltaY;
      const f = e.ctrlKey && !notch ? Math.pow(1.01, -dy) : Math.pow(1.0015, -dy);
      zoomTo(page.view.z * f, e.clientX, e.clientY);
      return;
    }
    const dx = e.shiftKey && !e.deltaX ? e.deltaY : e.deltaX;
    const dy = e.shiftKey && !e.deltaX ? 0 : e.deltaY;
    page.view.tx -= dx;
    page.view.ty -= dy;
    place();
  }

  // ---- pointer on the view --------------------------------------------------------------------------------

  function capture(el, id) {
    try {
      el.setPointerCapture(id);
    } catch (err) {
      // A pointer that is already gone: the drag still ends on its pointerup.
    }
  }

  function onDown(e) {
    const E = page.el;
    if (page.state !== 'ready' || E.zoomTools.contains(e.target)) return;
    E.view.focus({ preventScroll: true });
    if (e.button === 1 || (e.button === 0 && page.space)) {
      e.preventDefault();
      page.panDrag = { x: e.clientX, y: e.clientY, tx: page.view.tx, ty: page.view.ty };
      capture(E.view, e.pointerId);
      drawRing();
      return;
    }
    if (e.button !== 0 || page.gesture) return;
    if (!startGesture(e)) return;
    e.preventDefault();
    capture(E.view, e.pointerId);
  }

  // The ring follows the pointer once per frame (moving it at every event would lay the page out each time).
  function ringSoon() {
    if (page.ringFrame) return;
    page.ringFrame = requestAnimationFrame(() => {
      page.ringFrame = 0;
      drawRing();
    });
  }

  function onMove(e) {
    page.pointer = [e.clientX, e.clientY];
    if (page.panDrag) {
      page.view.tx = page.panDrag.tx + (e.clientX - page.panDrag.x);
      page.view.ty = page.panDrag.ty + (e.clientY - page.panDrag.y);
      page.view.fit = false;
      place();
      return;
    }
    ringSoon();
    const g = page.gesture;
    if (!g) return;
    const events = typeof e.getCoalescedEvents === 'function' ? e.getCoalescedEvents() : [];
    for (const ev of events.length ? events : [e]) {
      const g2 = page.gesture;
      if (!g2) return;
      const p = toPreview(ev.clientX, ev.clientY);
      const n = g2.cur.length;
      const last = [g2.cur[n - 2] * page.W, g2.cur[n - 1] * page.H];
      const step = Math.max(1.5 / page.view.z, 0.12 * radiusPx(g2.r));
      if (Math.hypot(p[0] - last[0], p[1] - last[1]) >= step) addPoint(p);
    }
  }

  function onUp(e) {
    if (page.panDrag) {
      page.panDrag = null;
      drawRing();
      return;
    }
    const g = page.gesture;
    if (!g || e.button !== 0) return;
    const p = toPreview(e.clientX, e.clientY);
    const n = g.cur.length;
    if (n) {
      const last = [g.cur[n - 2] * page.W, g.cur[n - 1] * page.H];
      if (Math.hypot(p[0] - last[0], p[1] - last[1]) >= 0.5) addPoint(p);
    }
    finishGesture();
  }

  // ---- controls -------------------------------------------------------------------------------------------

  function setTool(name, byUser = true) {
    if (!TOOLS[name] || !usable(name)) return;
    page.tool = name;
    if (byUser && name !== 'object') page.chosenBrush = true;
    refresh();
    drawRing();
  }

  function refresh() {
    const E = page.el;
    if (!E.tools) return;
    if (!usable(page.tool)) page.tool = 'object';
    const ready = page.state === 'ready';
    for (const [name, b] of Object.entries(E.tools)) {
      const ok = ready && usable(name);
      b.disabled = !ok;
      b.setAttribute('aria-checked', page.tool === name ? 'true' : 'false');
      b.tabIndex = page.tool === name ? 0 : -1;
    }
    E.top.textContent = TOOLS[page.tool].top;
    const cut = isCutout();
    E.fixLabel.classList.toggle('pe-dim', !cut);
    const bgPending = cutoutPending();
    if (bgPending) {
      E.bgBtn.textContent = 'Stop';
      E.bgBtn.title = 'Stop removing the background';
      E.bgBtn.disabled = false;
      E.bgHint.textContent = 'Removing the background. This can take a few seconds.';
    } else if (cut) {
      E.bgBtn.textContent = 'Background removed';
      E.bgBtn.title = 'Make the background see-through';
      E.bgBtn.disabled = true;
      E.bgHint.textContent = 'Use Remove and Restore to fix the edges.';
    } else {
      E.bgBtn.textContent = 'Remove BG';
      E.bgBtn.title = 'Make the background see-through';
      E.bgBtn.disabled = !ready || T.running || page.steps.length >= LIMITS.steps;
      E.bgHint.textContent = 'Makes the background see-through.';
    }
    E.bgBtn.prepend(E.tint);
    E.restoreNote.hidden = !(page.openedCutout && !page.restoreOk);
    E.restoreNote.textContent = page.restoreWhy === 'size' ? 'The original photo is a different size, so Restore is off.'
      : 'The original photo was not found, so Restore is off.';
    E.undo.disabled = !page.steps.length;
    E.redo.disabled = !page.redo.length;
    E.compare.disabled = !page.steps.some((s) => s.state === 'done');
    E.bgField.hidden = !showsCutout();
    paintBackground();
    const n = page.steps.length;
    E.limit.textContent = atLimit() ? 'That is as much as one save can hold. Save now, then open the saved copy to keep going.'
      : n >= LIMITS.warn ? 'Lots of changes. Save soon, then open the saved copy to keep going.' : '';
    const name = T.inputs[0] ? T.inputs[0].name : '';
    const label = isCutoutName(name) ? 'Save changes' : page.steps.some((s) => s.kind === 'cutout') ? 'Save cut-out' : 'Save erased copy';
    T.setPrimary({ label, disabled: !ready || !page.steps.some((s) => s.state === 'done') || pending().length > 0 });
  }

  function paintBackground() {
    const E = page.el;
    const bg = showsCutout() ? page.background : 'white';
    E.back.className = `pe-back pe-bg-${bg}`;
    E.back.style.background = bg === 'quorla' ? ((T.colors && T.colors.accent) || '#ff7a45') : bg === 'custom' ? page.custom : '';
    if (E.bgTiles) {
      for (const [v, b] of E.bgTiles) b.setAttribute('aria-checked', v === page.background ? 'true' : 'false');
    }
  }

  function sliderSize(size) {
    page.size = clamp(Math.round(size), page.minSize, 200);
    page.el.size.set(page.size);
    drawRing();
  }

  function build() {
    const E = page.el;
    T.body.classList.add('pe-erase', 'vk-wide');
    E.top = UI.helper('');
    E.back = h('div', { class: 'pe-back' });
    E.picture = h('canvas', { class: 'pe-picture' });
    E.before = h('canvas', { class: 'pe-before', hidden: true });
    E.paint = h('canvas', { class: 'pe-paint' });
    E.fill = document.createElement('canvas');
    E.stack = h('div', { class: 'pe-stack' }, E.back, E.picture, E.before, E.paint);
    E.ring = h('div', { class: 'pe-ring', hidden: true, 'aria-hidden': 'true' });
    E.fitBtn = UI.button({ label: 'Fit', small: true, title: 'Fit the whole photo (0)', onClick: () => fit() });
    E.fullBtn = UI.button({ label: '100%', small: true, title: 'Actual size (1)', onClick: () => zoomTo(1 / page.scale) });
    E.zoomLabel = h('span', { class: 'pe-zoom' });
    E.zoomTools = h('div', { class: 'pe-zoomtools' }, E.zoomLabel, E.fitBtn, E.fullBtn);
    E.busy = h('div', { class: 'pe-pill pe-busy', hidden: true });
    E.beforePill = h('div', { class: 'pe-pill pe-beforepill', hidden: true, text: 'Before' });
    E.msg = h('div', { class: 'pe-msg' });
    E.view = h('div', { class: 'pe-view', tabindex: '0', 'aria-label': 'Photo. Paint with the chosen brush.' },
      E.stack, E.ring, E.zoomTools, E.busy, E.beforePill, E.msg);
    E.view.addEventListener('pointerdown', onDown);
    E.view.addEventListener('pointermove', onMove);
    E.view.addEventListener('pointerup', onUp);
    E.view.addEventListener('pointercancel', onUp);
    E.view.addEventListener('pointerleave', () => {
      page.pointer = null;
      drawRing();
    });
    E.view.addEventListener('wheel', onWheel, { passive: false });

    const sideClick = (fn) => (e) => {
      fn();
      if (e.detail > 0) E.view.focus({ preventScroll: true });
    };
    E.tint = h('span', { class: 'pe-tint', 'aria-hidden': 'true' });
    E.bgBtn = h('button', { type: 'button', class: 'vk-btn pe-bgbtn' });
    E.bgBtn.addEventListener('click', sideClick(removeBg));
    E.bgHint = h('p', { class: 'pc-hint' });
    E.tools = {};
    const toolBtn = (name) => {
      const t = TOOLS[name];
      const b = h('button', { type: 'button', class: 'pe-tool', role: 'radio', title: `${t.name} (${t.key})`, 'data-tool': name },
        h('span', { class: 'pe-check', 'aria-hidden': 'true' }), h('span', { class: 'pe-tname', text: t.name }),
        h('span', { class: 'pe-thint', text: t.hint }));
      b.addEventListener('click', sideClick(() => setTool(name)));
      b.addEventListener('keydown', (e) => {
        const order = ['object', 'restore', 'cut'].filter((n) => usable(n));
        const next = UI.rove(e.key, order.indexOf(name), order.length, () => true);
        if (next === null) return;
        e.preventDefault();
        setTool(order[next]);
        E.tools[order[next]].focus();
      });
      E.tools[name] = b;
      return b;
    };
    E.restoreNote = h('p', { class: 'pe-note', hidden: true });
    E.fixLabel = h('div', { class: 'pe-group', text: 'Fix the cut-out' });
    const group = h('div', { class: 'pe-tools', role: 'radiogroup', 'aria-label': 'Tools' }, E.bgBtn, E.bgHint, toolBtn('object'),
      toolBtn('restore'), E.restoreNote, E.fixLabel, toolBtn('cut'));
    E.size = UI.slider({ label: 'Brush size', min: 1, max: 200, step: 1, value: 40, def: 40, dirty: false,
      hint: 'Brush width in pixels of the full photo.', format: (v) => String(widthOf(v)),
      parse: (text) => {
        const px = Number(String(text).replace(/[^0-9.]/g, ''));
        return Number.isFinite(px) && px > 0 ? (px * 2000) / (2 * page.full) : NaN;
      }, onInput: (v) => {
        page.size = v;
        drawRing();
      } });
    E.undo = UI.button({ label: 'Undo', small: true, title: 'Undo (Ctrl+Z)' });
    E.undo.addEventListener('click', sideClick(undo));
    E.redo = UI.button({ label: 'Redo', small: true, title: 'Redo (Ctrl+Y)' });
    E.redo.addEventListener('click', sideClick(redo));
    E.compare = UI.button({ label: 'Hold to see before', small: true, title: 'Shows the photo before any change while held (C)' });
    const cb = E.compare;
    cb.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      cb.setPointerCapture(e.pointerId);
      startCompare(2);
    });
    for (const n of ['pointerup', 'pointercancel', 'lostpointercapture']) cb.addEventListener(n, () => stopCompare(2));
    cb.addEventListener('keydown', (e) => {
      if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) {
        e.preventDefault();
        startCompare(2);
      }
    });
    cb.addEventListener('keyup', (e) => {
      if (e.key === ' ' || e.key === 'Enter') stopCompare(2);
    });
    cb.addEventListener('blur', () => stopCompare(2));

    E.bgTiles = new Map();
    const tiles = h('div', { class: 'pe-bgtiles', role: 'radiogroup', 'aria-label': 'Background' });
    const custom = h('input', { type: 'color', value: page.custom, 'aria-label': 'Any colour', class: 'pe-custom' });
    custom.addEventListener('input', () => {
      page.custom = custom.value;
      page.background = 'custom';
      paintBackground();
    });
    BACKGROUNDS.forEach(([v, label], i) => {
      const b = h('button', { type: 'button', role: 'radio', class: `pe-bgtile pe-bg-${v}`, title: label, 'aria-label': label });
      if (v === 'custom') b.append(custom);
      b.addEventListener('click', () => {
        page.background = v;
        paintBackground();
      });
      b.addEventListener('keydown', (e) => {
        const next = UI.rove(e.key, i, BACKGROUNDS.length, () => true);
        if (next === null) return;
        e.preventDefault();
        page.background = BACKGROUNDS[next][0];
        paintBackground();
        E.bgTiles.get(page.background).focus();
      });
      E.bgTiles.set(v, b);
      tiles.append(b);
    });
    E.bgField = UI.field('Background', tiles, { hint: 'Only for checking. It is not saved.' });
    E.limit = h('p', { class: 'pe-note pe-limit' });
    E.sr = h('p', { class: 'pl-live', role: 'status', 'aria-live': 'polite' });
    const side = h('div', { class: 'pe-side' }, group, E.size.el, UI.row(E.undo, E.redo), E.compare, E.bgField, E.limit, E.sr);
    const keys = UI.keysHint([['O', 'remove object'], ['X', 'remove'], ['R', 'restore'], [['[', ']'], 'brush size'],
      ['C', 'hold to see before'], ['Space', 'drag to move'], [['Ctrl', 'Z'], 'undo'], [['+', '-'], 'zoom']]);
    T.body.append(E.top, keys, h('div', { class: 'pe-split' }, E.view, side));
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => {
        if (page.state !== 'ready') return;
        if (page.view.fit) fit();
        else place();
      }).observe(E.view);
    }
  }

  // ---- opening --------------------------------------------------------------------------------------------

  async function open() {
    const E = page.el;
    page.state = 'loading';
    page.generation += 1;
    E.msg.textContent = 'Loading preview';
    E.msg.hidden = false;
    refresh();
    try {
      const a = await T.query('erase', { index: 0, max: PREVIEW });
      if (!a || !a.url || typeof a.key !== 'string' || !a.key) throw new Error('The preview copy is missing.');
      const img = await loadPicture(a.url);
      page.W = Number(a.width) > 0 ? Math.round(a.width) : img.naturalWidth;
      page.H = Number(a.height) > 0 ? Math.round(a.height) : img.naturalHeight;
      page.scale = Number(a.scale) > 0 ? Number(a.scale) : 1;
      page.full = Math.max(page.W, page.H) / page.scale;
      page.base = img;
      page.firstKey = a.key;
      page.openedPixels = null;
      for (const c of [E.picture, E.before, E.paint, E.fill]) {
        c.width = page.W;
        c.height = page.H;
      }
      E.stack.style.width = `${page.W}px`;
      E.stack.style.height = `${page.H}px`;
      ctx(E.before).drawImage(img, 0, 0, page.W, page.H);
      page.mask = new Float32Array(page.W * page.H);
      page.openedCutout = !!a.cutout;
      page.restoreOk = !a.cutout;
      page.restoreWhy = a.cutout ? (a.restore_why === 'size' ? 'size' : 'missing') : null;
      page.original = null;
      if (a.cutout && a.restore) {
        try {
          const o = await T.query('original', { index: 0, max: PREVIEW });
          if (o && o.url) {
            const oi = await loadPicture(o.url);
            const c = document.createElement('canvas');
            c.width = page.W;
            c.height = page.H;
            const g = ctx(c);
            g.drawImage(oi, 0, 0, page.W, page.H);
            page.original = g.getImageData(0, 0, page.W, page.H).data;
            page.restoreOk = true;
          } else if (o && o.why === 'size') {
            page.restoreWhy = 'size';
          }
        } catch (err) {
          page.original = null;
        }
      }
      page.steps = [];
      page.redo = [];
      page.gesture = null;
      page.generation += 1;
      page.chosenBrush = false;
      page.tool = page.openedCutout ? 'cut' : 'object';
      page.minSize = clamp(Math.ceil(2000 / page.full), 1, 200);
      E.size.input.min = String(page.minSize);
      sliderSize(Math.max(page.size, page.minSize));
      E.msg.hidden = true;
      page.state = 'ready';
      redraw();
      fit();
      E.view.focus({ preventScroll: true });
    } catch (err) {
      page.state = 'failed';
      E.msg.textContent = 'No preview';
      refresh();
      T.showError({ headline: 'This photo could not be opened.', detail: T.errText(err), retry: open });
    }
  }

  // ---- keys -----------------------------------------------------------------------------------------------

  const isTyping = (el) => el && ((el.tagName === 'INPUT' && el.type !== 'range' && el.type !== 'color') ||
    el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable);

  document.addEventListener('keydown', (e) => {
    if (page.state !== 'ready' || T.running || e.altKey || isTyping(e.target)) return;
    const k = e.key;
    if (e.ctrlKey || e.metaKey) {
      const low = k.toLowerCase();
      if (low === 'z' && !e.shiftKey) undo();
      else if (low === 'y' || (low === 'z' && e.shiftKey)) redo();
      else return;
      e.preventDefault();
      return;
    }
    if (e.target && e.target.type === 'range' && k.startsWith('Arrow')) return;
    const tool = Object.keys(TOOLS).find((n) => TOOLS[n].key === k.toUpperCase());
    if (tool) setTool(tool);
    else if (k === '[') sliderSize(Math.min(page.size - 1, page.size / 1.25));
    else if (k === ']') sliderSize(Math.max(page.size + 1, page.size * 1.25));
    else if (k === 'c' || k === 'C') {
      if (!e.repeat) startCompare(1);
    } else if (k === '+' || k === '=') zoomTo(page.view.z * 1.25);
    else if (k === '-' || k === '_') zoomTo(page.view.z / 1.25);
    else if (k === '0') fit();
    else if (k === '1') zoomTo(1 / page.scale);
    else if (k === ' ') {
      const onControl = e.target !== page.el.view && e.target !== document.body && !page.pointer;
      if (onControl) return;
      page.space = true;
    } else return;
    e.preventDefault();
  });
  document.addEventListener('keyup', (e) => {
    if (e.key === 'c' || e.key === 'C') stopCompare(1);
    if (e.key === ' ') page.space = false;
  });
  window.addEventListener('blur', () => {
    stopCompare();
    page.space = false;
  });

  // ---- the shell ------------------------------------------------------------------------------------------

  function params() {
    return { steps: page.steps.filter((s) => s.state === 'done')
      .map((s) => (s.kind === 'cutout' ? { kind: 'cutout' } : { kind: s.kind, strokes: s.strokes.map((k) => ({ r: k.r, pts: k.pts.slice() })) })) };
  }

  T.on('theme', () => {
    if (page.state !== 'ready') return;
    drawOverlay();
    paintBackground();
  });
  T.on('done', () => refresh());

  T.init({
    title: 'Erase',
    primary: 'Save erased copy',
    reset: true,
    fill: true,
    size: { w: 1000, h: 720 },
    async onReady() {
      build();
      refresh();
      if (!T.inputs.length) {
        page.el.msg.textContent = 'No preview';
        return;
      }
      await open();
    },
    onApply() {
      if (page.state !== 'ready') return false;
      finishGesture();
      if (pending().length) throw new Error('Quorla is still working. Save when it is done.');
      if (!page.steps.length) throw new Error('Make a change first.');
      const p = params();
      if (page.steps.length > LIMITS.steps || strokeCount() > LIMITS.allStrokes || JSON.stringify(p).length > LIMITS.params) {
        throw new Error('Too much to save in one go. Undo a few changes, save, then open the saved copy to keep going.');
      }
      return p;
    },
    onReset() {
      if (page.state !== 'ready') return;
      if (cutoutPending() && page.inFlight && page.inFlight.kind === 'cutout') T.cancelQueries();
      page.gesture = null;
      page.steps = [];
      page.redo = [];
      page.generation += 1;
      page.openedPixels = null;
      page.chosenBrush = false;
      page.tool = page.openedCutout ? 'cut' : 'object';
      endTint(false);
      stopCompare();
      redraw();
      busy(false);
    },
  });

  Object.assign(page, { params, undo, redo, pump, setTool, removeBg, restoreSource, toClient, applyStrokes, coverSegment });
})();
