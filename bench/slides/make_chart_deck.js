// Writes the chart benchmark deck with pptxgenjs: node make_chart_deck.js OUT.pptx
// 42 slides, one chart each, six times through seven kinds (pie, doughnut, clustered column, stacked
// bar, line, area, scatter), each with a title, a legend and twelve categories or points.
'use strict';
const pptxgen = require('pptxgenjs');

const out = process.argv[2];
const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const series = (name, seed) => ({ name, labels: months, values: months.map((_, i) => 10 + ((i * 37 + seed * 11) % 90)) });
const box = { x: 0.5, y: 0.5, w: 9, h: 4.6, showTitle: true, showLegend: true };

const kinds = [
  (p, i) => [p.ChartType.pie, [series('Share', i)], { title: `Share ${i}`, showPercent: true, legendPos: 'r' }],
  (p, i) => [p.ChartType.doughnut, [series('Parts', i)], { title: `Parts ${i}`, showPercent: true, legendPos: 'b' }],
  (p, i) => [p.ChartType.bar, [series('Apples', i), series('Pears', i + 1), series('Plums', i + 2)],
    { title: `Fruit ${i}`, barDir: 'col', barGrouping: 'clustered', legendPos: 'b', showValue: true }],
  (p, i) => [p.ChartType.bar, [series('Local', i), series('Remote', i + 3)],
    { title: `Staff ${i}`, barDir: 'bar', barGrouping: 'stacked', legendPos: 't' }],
  (p, i) => [p.ChartType.line, [series('Visitors', i), series('Members', i + 5)], { title: `Visits ${i}`, legendPos: 'r' }],
  (p, i) => [p.ChartType.area, [series('Rain', i)], { title: `Rain ${i}`, legendPos: 'b' }],
  (p, i) => [p.ChartType.scatter, [{ name: 'X', values: months.map((_, k) => k + 1) }, series('Growth', i)],
    { title: `Growth ${i}`, legendPos: 'r', lineSize: 0 }],
];

(async () => {
  const pptx = new pptxgen();
  for (let i = 0; i < 42; ++i) {
    const [type, data, options] = kinds[i % kinds.length](pptx, i);
    pptx.addSlide().addChart(type, data, Object.assign({}, box, options));
  }
  await pptx.writeFile({ fileName: out });
})().catch((e) => { console.error(e); process.exit(1); });
