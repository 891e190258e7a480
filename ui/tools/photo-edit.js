// The Edit page: nineteen sliders over a live preview of the photo's proxy. The preview runs the edit maths as a
// WebGL2 shader (one pass per slider move over the proxy and its base planes) or, without WebGL2, as processor
// code on a copy of at most 1024 pixels. The base planes depend only on the picture: quick ones first, the exact
// ones from a worker. Saving sends the slider values; the native Edit applies the same maths at full size.
(function () {
  'use strict';

  const T = window.QuorlaTool;
  const UI = window.QuorlaUI;
  const M = window.QuorlaEditMath;
  const h = T.h;
  const MINUS = '\u2212';
  const SECTIONS = ['Light', 'Colour', 'Detail', 'Effects'];
  const CPU_LONG = 1024;

  const page = {
    state: 'loading', mode: null, exact: false, before: 0, zoom: 'fit', src: null, scale: 1, w: 0, h: 0, pixels: null,
    bases: null, sliders: {}, sections: {}, el: {}, gl: null, cpu: null, frame: 0, KEYS: M.KEYS, generation: 0,
  };
  window.__photoEdit = page;

  const wantCpu = /(?:^|[?&])cpu=1(?:&|$)/.test(location.search);

  // ---- params ---------------------------------------------------------------------------------------------

  function params() {
    const out = {};
    for (const r of M.RANGES) out[r.key] = page.sliders[r.key] ? page.sliders[r.key].value : 0;
    return out;
  }
  const allDefault = () => M.RANGES.every((r) => !page.sliders[r.key] || page.sliders[r.key].isDefault);

  function refresh() {
    for (const name of SECTIONS) {
      const n = M.RANGES.filter((r) => r.section === name && page.sliders[r.key] && !page.sliders[r.key].isDefault).length;
      page.sections[name].setCount(n ? `${n} changed` : '');
    }
    T.setPrimary({ disabled: page.state !== 'ready' || allDefault() });
  }

  function signed(decimals) {
    return (v) => {
      const text = Math.abs(v).toFixed(decimals);
      if (Number(text) === 0) return (0).toFixed(decimals);
      return (v < 0 ? MINUS : '+') + text;
    };
  }

  // ---- WebGL2 preview -------------------------------------------------------------------------------------

  function compile(gl, type, text) {
    const s = gl.createShader(type);
    gl.shaderSource(s, text);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(`shader: ${gl.getShaderInfoLog(s)}`);
    return s;
  }

  function setupGl(canvas) {
    const gl = canvas.getContext('webgl2', { preserveDrawingBuffer: true, premultipliedAlpha: false, antialias: false, alpha: true });
    if (!gl) throw new Error('WebGL2 is not available');
    const prog = gl.createProgram();
    gl.attachShader(prog, compile(gl, gl.VERTEX_SHADER, M.VERTEX_SHADER));
    gl.attachShader(prog, compile(gl, gl.FRAGMENT_SHADER, M.FRAGMENT_SHADER));
    gl.bindAttribLocation(prog, 0, 'a_pos');
    gl.linkProgram(prog);
    if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) throw new Error(`shader: ${gl.getProgramInfoLog(prog)}`);
    gl.useProgram(prog);
    const quad = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, quad);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    const texture = (unit) => {
      const t = gl.createTexture();
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, t);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      return t;
    };
    const img = texture(0);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, page.w, page.h, 0, gl.RGBA, gl.UNSIGNED_BYTE, page.pixels);
    const base = texture(1);
    gl.uniform1i(gl.getUniformLocation(prog, 'u_img'), 0);
    gl.uniform1i(gl.getUniformLocation(prog, 'u_base'), 1);
    const loc = {};
    const names = Object.keys(M.uniforms({}, 1, 1, 1, 0.05));
    for (const name of names) loc[name] = gl.getUniformLocation(prog, name);
    gl.viewport(0, 0, page.w, page.h);
    const err = gl.getError();
    if (err !== gl.NO_ERROR) throw new Error(`WebGL error ${err}`);
    return { gl, prog, img, base, loc };
  }

  function uploadBases(G, bases) {
    const { gl } = G;
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, G.base);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA32F, page.w, page.h, 0, gl.RGBA, gl.FLOAT, bases.base);
  }

  function drawGl(p) {
    const G = page.gl;
    const { gl } = G;
    if (gl.isContextLost()) return;
    const u = M.uniforms(p, page.w, page.h, page.scale, page.bases.air);
    for (const [name, v] of Object.entries(u)) {
      const at = G.loc[name];
      if (!at) continue;
      if (name === 'u_hm') gl.uniformMatrix3fv(at, false, v);
      else if (name === 'u_gain') gl.uniform3fv(at, v);
      else if (name === 'u_size') gl.uniform2fv(at, v);
      else gl.uniform1f(at, v);
    }
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    const err = gl.getError();
    if (err !== gl.NO_ERROR && err !== gl.CONTEXT_LOST_WEBGL) throw new Error(`WebGL error ${err}`);
  }

  // ---- processor preview ----------------------------------------------------------------------------------

  function setupCpu() {
    const k = Math.min(1, CPU_LONG / Math.max(page.w, page.h));
    const w = Math.max(1, Math.round(page.w * k));
    const hh = Math.max(1, Math.round(page.h * k));
    let pixels = page.pixels;
    if (k < 1) {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = hh;
      const g = c.getContext('2d', { willReadFrequently: true });
      g.imageSmoothingQuality = 'high';
      g.drawImage(page.img, 0, 0, w, hh);
      pixels = g.getImageData(0, 0, w, hh).data;
    }
    return { k, w, h: hh, pixels, bases: null };
  }

  function drawCpu(p) {
    const C = page.cpu;
    if (!C.bases) C.bases = M.computeBases(C.pixels, C.w, C.h, 4, 255, page.scale * C.k);
    const out = M.apply(C.pixels, C.w, C.h, 4, 255, p, page.scale * C.k, C.bases);
    const g = page.el.canvas.getContext('2d');
    g.putImageData(new ImageData(out instanceof Uint8ClampedArray ? out : new Uint8ClampedArray(out), C.w, C.h), 0, 0);
  }

  function useCpu(why) {
    if (why) console.warn(`Edit preview on the processor: ${why}`);
    page.mode = 'cpu';
    page.gl = null;
    page.cpu = setupCpu();
    const canvas = h('canvas', { class: 'pe-canvas' });
    canvas.width = page.cpu.w;
    canvas.height = page.cpu.h;
    if (page.el.canvas) page.el.canvas.replaceWith(canvas);
    page.el.canvas = canvas;
    layoutCanvas();
  }

  // ---- rendering ------------------------------------------------------------------------------------------

  function renderNow() {
    if (page.frame) {
      cancelAnimationFrame(page.frame);
      page.frame = 0;
    }
    if (page.state !== 'ready') return;
    const p = page.before ? {} : params();
    if (page.mode === 'webgl') {
      try {
        drawGl(p);
        return;
      } catch (err) {
        useCpu(err.message);
      }
    }
    try {
      drawCpu(p);
    } catch (err) {
      console.warn(err);
      T.error('The preview could not be drawn.', T.errText(err));
    }
  }

  function schedule() {
    if (page.frame) return;
    page.frame = requestAnimationFrame(() => {
      page.frame = 0;
      renderNow();
    });
  }

  // The preview's colour at a proxy pixel: [r, g, b, a].
  function pixel(x, y) {
    if (page.mode === 'webgl') {
      const { gl } = page.gl;
      const out = new Uint8Array(4);
      gl.readPixels(x, page.h - 1 - y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
      return Array.from(out);
    }
    const C = page.cpu;
    const d = page.el.canvas.getContext('2d').getImageData(Math.floor(x * C.k), Math.floor(y * C.k), 1, 1).data;
    return Array.from(d);
  }

  // ---- bases ----------------------------------------------------------------------------------------------

  function exactBases() {
    const gen = page.generation;
    const done = (bases) => {
      if (gen !== page.generation || page.state !== 'ready') return;
      page.bases = bases;
      page.exact = true;
      if (page.mode === 'webgl') uploadBases(page.gl, bases);
      renderNow();
    };
    const onThread = () => setTimeout(() => {
      if (gen !== page.generation) return;
      try {
        done(M.computeBases(page.pixels, page.w, page.h, 4, 255, page.scale));
      } catch (err) {
        console.warn(`The exact preview planes could not be made: ${err.message}`);
      }
    }, 50);
    let worker;
    try {
      worker = new Worker('photo-edit-worker.js');
    } catch (err) {
      onThread();
      return;
    }
    worker.onmessage = (e) => {
      worker.terminate();
      const d = e.data || {};
      if (d.error) console.warn(`The exact preview planes could not be made: ${d.error}`);
      else done({ base: new Float32Array(d.base), air: d.air });
    };
    worker.onerror = (e) => {
      e.preventDefault();
      worker.terminate();
      onThread();
    };
    const buf = page.pixels.slice().buffer;
    worker.postMessage({ id: gen, buf, w: page.w, h: page.h, scale: page.scale }, [buf]);
  }

  // ---- opening --------------------------------------------------------------------------------------------

  function loadImage(url) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.crossOrigin = 'anonymous';
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('The preview picture did not load.'));
      img.src = url;
    });
  }

  function setDisabled(b) {
    for (const s of Object.values(page.sliders)) s.setDisabled(b);
    page.el.beforeBtn.disabled = b;
  }

  async function open() {
    const E = page.el;
    page.generation += 1;
    page.state = 'loading';
    page.exact = false;
    E.view.replaceChildren(h('span', { class: 'pe-msg', text: 'Loading preview' }));
    setDisabled(true);
    T.setPrimary({ disabled: true });
    try {
      const [proxy, probe] = await Promise.all([T.query('proxy', { index: 0, max: 2048 }),
        T.query('probe', { index: 0 }).catch(() => null)]);
      if (!proxy || !proxy.url || !(Number(proxy.width) > 0) || !(Number(proxy.height) > 0)) {
        throw new Error('The preview copy is missing.');
      }
      const img = await loadImage(proxy.url);
      const s = Number(proxy.scale);
      page.scale = s > 0 && s <= 1 ? s : 1;
      page.src = probe && probe.width > 0 && probe.height > 0 ? { w: Math.round(probe.width), h: Math.round(probe.height) }
        : { w: Math.round(Number(proxy.width) / page.scale), h: Math.round(Number(proxy.height) / page.scale) };
      page.img = img;
      page.w = img.naturalWidth;
      page.h = img.naturalHeight;
      const c = document.createElement('canvas');
      c.width = page.w;
      c.height = page.h;
      const g = c.getContext('2d', { willReadFrequently: true });
      g.imageSmoothingQuality = 'high';
      g.drawImage(img, 0, 0);
      page.pixels = new Uint8Array(g.getImageData(0, 0, page.w, page.h).data.buffer);
      E.view.classList.toggle('pe-alpha', !!(probe && probe.has_alpha));
      E.canvas = h('canvas', { class: 'pe-canvas' });
      E.canvas.width = page.w;
      E.canvas.height = page.h;
      E.badge = h('span', { class: 'pe-badge', text: 'BEFORE', hidden: true });
      E.note = h('p', { class: 'pe-note', hidden: true });
      E.view.replaceChildren(E.canvas, E.badge);
      page.bases = M.quickBases(page.pixels, page.w, page.h, 4, 255);
      page.mode = null;
      if (!wantCpu) {
        try {
          page.gl = setupGl(E.canvas);
          uploadBases(page.gl, page.bases);
          page.mode = 'webgl';
        } catch (err) {
          page.gl = null;
          useCpu(err.message);
        }
      } else {
        useCpu();
      }
      page.state = 'ready';
      setDisabled(false);
      layoutCanvas();
      renderNow();
      refresh();
      if (page.mode === 'webgl') exactBases();
      else page.exact = true;
    } catch (err) {
      page.state = 'failed';
      E.view.replaceChildren(h('span', { class: 'pe-msg', text: 'No preview' }));
      setDisabled(true);
      T.setPrimary({ disabled: true });
      T.showError({ headline: 'This photo could not be opened.', detail: T.errText(err), retry: open });
    }
  }

  // ---- view: zoom and before ------------------------------------------------------------------------------

  function layoutCanvas() {
    const E = page.el;
    const cv = E.canvas;
    if (!cv || page.state === 'failed') return;
    const dpr = window.devicePixelRatio || 1;
    const w = cv.width;
    const hh = cv.height;
    const actual = page.zoom === '100';
    E.view.classList.toggle('pe-actual', actual);
    if (actual) {
      // One proxy pixel per device pixel (the processor copy is stretched back to the proxy's size).
      cv.style.width = `${page.w / dpr}px`;
      cv.style.height = `${page.h / dpr}px`;
      E.view.scrollLeft = (E.view.scrollWidth - E.view.clientWidth) / 2;
      E.view.scrollTop = (E.view.scrollHeight - E.view.clientHeight) / 2;
    } else {
      const r = E.view.getBoundingClientRect();
      const k = Math.min(r.width / w, r.height / hh, 1 / dpr);
      cv.style.width = `${Math.max(1, Math.floor(w * k))}px`;
      cv.style.height = `${Math.max(1, Math.floor(hh * k))}px`;
    }
    const small = page.scale < 0.999;
    E.zoomNote.hidden = !(actual && small && page.src);
    if (page.src) E.zoomNote.textContent = `Preview at actual size. The saved copy uses the full ${page.src.w} x ${page.src.h} original.`;
  }

  function hold(bit, on) {
    const was = page.before;
    page.before = on ? page.before | bit : page.before & ~bit;
    if (!!was === !!page.before) return;
    if (page.el.badge) page.el.badge.hidden = !page.before;
    schedule();
  }

  function panDrag(e) {
    if (page.zoom !== '100' || e.button !== 0) return;
    const v = page.el.view;
    const sx = v.scrollLeft;
    const sy = v.scrollTop;
    const move = (ev) => {
      v.scrollLeft = sx - (ev.clientX - e.clientX);
      v.scrollTop = sy - (ev.clientY - e.clientY);
    };
    const end = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
  }

  // ---- building -------------------------------------------------------------------------------------------

  function build() {
    const E = page.el;
    T.body.classList.add('pe-page', 'vk-wide');
    E.view = h('div', { class: 'pe-view' });
    E.view.addEventListener('pointerdown', panDrag);
    E.beforeBtn = UI.button({ label: 'Before', small: true, title: 'Press and hold to see the original (or hold the \\ key)' });
    const b = E.beforeBtn;
    b.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      b.setPointerCapture(e.pointerId);
      hold(2, true);
    });
    for (const name of ['pointerup', 'pointercancel', 'lostpointercapture']) b.addEventListener(name, () => hold(2, false));
    b.addEventListener('keydown', (e) => {
      if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) {
        e.preventDefault();
        hold(4, true);
      }
    });
    b.addEventListener('keyup', (e) => {
      if (e.key === ' ' || e.key === 'Enter') hold(4, false);
    });
    b.addEventListener('blur', () => hold(6, false));
    E.zoom = UI.segmented({ label: 'Zoom', dirty: false, value: 'fit', options: [
      { value: 'fit', label: 'Fit', title: 'Fit the photo in the window' },
      { value: '100', label: '100%', title: 'Show the preview at actual size' }], onChange: (v) => {
      page.zoom = v;
      layoutCanvas();
    } });
    E.zoomNote = h('p', { class: 'pe-note', hidden: true });
    const tools = h('div', { class: 'pe-tools' }, b, h('span', { class: 'pc-hint', text: 'Hold to compare' }),
      h('span', { class: 'pe-spacer' }), E.zoom.el);

    const side = h('div', { class: 'pe-side' });
    for (const name of SECTIONS) {
      const sec = UI.section({ title: name });
      page.sections[name] = sec;
      for (const r of M.RANGES.filter((x) => x.section === name)) {
        const centre = r.min < 0;
        const s = UI.slider({ label: r.label, min: r.min, max: r.max, step: r.step, decimals: r.decimals, unit: r.unit,
          value: 0, def: 0, centre, format: centre ? signed(r.decimals) : (v) => v.toFixed(r.decimals),
          onInput: () => {
            refresh();
            schedule();
          } });
        page.sliders[r.key] = s;
        sec.add(s);
      }
      side.append(sec.el);
    }
    T.body.append(h('div', { class: 'pe-main' }, UI.helper('Move the sliders to change the light and colour of the photo.'),
      UI.keysHint([['\\', 'hold to see the original'], ['Delete', 'reset the focused slider']]), E.view, tools, E.zoomNote), side);
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => layoutCanvas()).observe(E.view);
  }

  const isTyping = (el) => el && (el.tagName === 'INPUT' && el.type !== 'range' || el.tagName === 'TEXTAREA' ||
    el.tagName === 'SELECT' || el.isContentEditable);
  document.addEventListener('keydown', (e) => {
    if (e.key !== '\\' || e.ctrlKey || e.altKey || isTyping(e.target)) return;
    e.preventDefault();
    hold(1, true);
  });
  document.addEventListener('keyup', (e) => {
    if (e.key === '\\') hold(1, false);
  });
  window.addEventListener('blur', () => hold(7, false));

  T.init({
    title: 'Edit photo',
    primary: 'Save edited copy',
    reset: true,
    fill: true,
    size: { w: 980, h: 680 },
    async onReady() {
      build();
      T.setPrimary({ disabled: true });
      if (!T.inputs.length) {
        page.el.view.replaceChildren(h('span', { class: 'pe-msg', text: 'No preview' }));
        setDisabled(true);
        return;
      }
      await open();
    },
    onApply() {
      if (page.state !== 'ready') return false;
      if (allDefault()) throw new Error('Nothing has changed yet. Move a slider first.');
      return params();
    },
    onReset() {
      for (const s of Object.values(page.sliders)) s.reset({ silent: true });
      refresh();
      schedule();
    },
  });

  Object.assign(page, { params, pixel, renderNow });
})();
