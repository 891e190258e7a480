// Writes a one-slide deck with pptxgenjs whose scatter chart holds many points:
//   node make_points_deck.js OUT.pptx POINTS
// LibreOffice Impress takes some 25 KB of memory a point to draw it (20,000 points: 1 GB of address
// space); our own renderer draws it in a second.
'use strict';
const pptxgen = require('pptxgenjs');

const [out, count] = process.argv.slice(2);
const n = Number(count);
const xs = [], ys = [];
for (let i = 0; i < n; i++) {
  xs.push(i);
  ys.push((i * 7919) % 1000);
}
const p = new pptxgen();
p.addSlide().addChart(p.ChartType.scatter, [{ name: 'X', values: xs }, { name: 'Y', values: ys }],
  { x: 0.5, y: 0.5, w: 9, h: 4.6, lineSize: 0, title: 'Harbour depths', showTitle: true });
p.writeFile({ fileName: out });
