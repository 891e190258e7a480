// Writes the decks of the office memory-ceiling rows with pptxgenjs: node make_ceiling_decks.js OUTDIR [KIND]
// KIND pictures: pictures.pptx, 2,000 distinct 400 x 300 PNG pictures of noise, two a slide (PICTURES, SIDE);
// slides: slides.pptx, 5,000 slides of one line of text (SLIDES); chart: chart.pptx, one scatter chart
// of 1,000,000 points (POINTS); all (the default): the three.
'use strict';
const path = require('path');
const zlib = require('zlib');
const pptxgen = require('pptxgenjs');
const out = process.argv[2];
const which = process.argv[3] || 'all';
function crc32(buf) { let c, crc = ~0; for (let n = 0; n < buf.length; n++) { c = (crc ^ buf[n]) & 0xff; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; crc = (crc >>> 8) ^ c; } return ~crc >>> 0; }
function png(w, h, seed) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  let x = seed * 2654435761 >>> 0;
  for (let y = 0; y < h; y++) { raw[y * (w * 3 + 1)] = 0; for (let i = 1; i <= w * 3; i++) { x = (x * 1103515245 + 12345) >>> 0; raw[y * (w * 3 + 1) + i] = (x >>> 16) & 0xff; } }
  const chunk = (t, d) => { const l = Buffer.alloc(4); l.writeUInt32BE(d.length); const td = Buffer.concat([Buffer.from(t), d]); const c = Buffer.alloc(4); c.writeUInt32BE(crc32(td)); return Buffer.concat([l, td, c]); };
  const ihdr = Buffer.alloc(13); ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw, { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
}
(async () => {
  const n = Number(process.env.PICTURES || 2000), side = Number(process.env.SIDE || 400);
  if (which === 'all' || which === 'pictures') {
    const p = new pptxgen();
    for (let i = 0; i < n; i += 2) {
      const s = p.addSlide();
      for (let k = 0; k < 2; k++) s.addImage({ data: 'image/png;base64,' + png(side, side * 3 / 4, i + k).toString('base64'), x: 0.5 + 4.5 * k, y: 1, w: 4, h: 3 });
    }
    await p.writeFile({ fileName: path.join(out, 'pictures.pptx') });
  }
  if (which === 'all' || which === 'slides') {
    const p = new pptxgen();
    for (let i = 0; i < Number(process.env.SLIDES || 5000); i++) p.addSlide().addText(`Slide ${i}`, { x: 1, y: 1, w: 8, h: 1 });
    await p.writeFile({ fileName: path.join(out, 'slides.pptx') });
  }
  if (which === 'all' || which === 'chart') {
    const p = new pptxgen();
    const m = Number(process.env.POINTS || 1000000);
    const xs = [], ys = [];
    for (let i = 0; i < m; i++) { xs.push(i); ys.push((i * 7919) % 1000); }
    p.addSlide().addChart(p.ChartType.scatter, [{ name: 'X', values: xs }, { name: 'Y', values: ys }], { x: 0.5, y: 0.5, w: 9, h: 4.6, lineSize: 0 });
    await p.writeFile({ fileName: path.join(out, 'chart.pptx') });
  }
})();
