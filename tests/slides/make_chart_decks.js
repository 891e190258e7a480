// Writes the chart decks of the slides tests with pptxgenjs: node make_chart_decks.js OUTDIR
// One chart per deck, on a 10 x 5.625 inch slide.
'use strict';
const path = require('path');
const pptxgen = require('pptxgenjs');

const out = process.argv[2];
// Each chart part fixes its inner plot rectangle (a manualLayout with layoutTarget inner): without
// one the plot's place is left to each renderer's own automatic layout, which differ, and the
// fidelity test compares our rendering with LibreOffice's.
const box = { x: 0.5, y: 0.5, w: 9, h: 4.6, layout: { x: 0.1, y: 0.1, w: 0.8, h: 0.7 } };
const months = ['Jan', 'Feb', 'Mar', 'Apr'];

const decks = {
  pie: (p) => [p.ChartType.pie, [{ name: 'Share', labels: ['North', 'South'], values: [1, 3] }],
    { showPercent: true, showLegend: true, legendPos: 'r' }],
  doughnut: (p) => [p.ChartType.doughnut, [{ name: 'Parts', labels: ['Alpha', 'Beta', 'Gamma'], values: [2, 3, 5] }],
    { showPercent: true, showLegend: true, legendPos: 'b', holeSize: 50 }],
  column: (p) => [p.ChartType.bar, [
    { name: 'Apples', labels: months, values: [20, 40, 60, 80] },
    { name: 'Pears', labels: months, values: [30, 50, 70, 87] }],
    { barDir: 'col', barGrouping: 'clustered', showLegend: true, legendPos: 'b', valAxisMinVal: 0, valAxisMaxVal: 100,
      valAxisMajorUnit: 20, chartColors: ['4472C4', 'ED7D31'] }],
  stacked_bar: (p) => [p.ChartType.bar, [
    { name: 'Local', labels: ['East', 'West', 'Centre'], values: [20, 30, 25] },
    { name: 'Remote', labels: ['East', 'West', 'Centre'], values: [30, 40, 35] }],
    { barDir: 'bar', barGrouping: 'stacked', showLegend: true, legendPos: 't' }],
  line: (p) => [p.ChartType.line, [{ name: 'Visitors', labels: months, values: [15, null, 55, 95] }],
    { showLegend: true, legendPos: 'r', valAxisMinVal: 0, valAxisMaxVal: 100, valAxisMajorUnit: 20 }],
  area: (p) => [p.ChartType.area, [{ name: 'Rain', labels: months, values: [10, 45, 30, 70] }],
    { showLegend: true, legendPos: 'b', valAxisMinVal: 0, valAxisMaxVal: 100, valAxisMajorUnit: 20 }],
  scatter: (p) => [p.ChartType.scatter, [
    { name: 'X', values: [1, 2, 3, 4, 5] },
    { name: 'Growth', values: [10, 30, 20, 60, 90] }],
    { showLegend: true, legendPos: 'r', valAxisMinVal: 0, valAxisMaxVal: 100, valAxisMajorUnit: 20, lineSize: 0,
      catAxisMinVal: 0, catAxisMaxVal: 6, catAxisMajorUnit: 1 }],
};

(async () => {
  for (const [name, make] of Object.entries(decks)) {
    const pptx = new pptxgen();
    const [type, data, options] = make(pptx);
    pptx.addSlide().addChart(type, data, Object.assign({}, box, options));
    await pptx.writeFile({ fileName: path.join(out, name + '.pptx') });
  }
})().catch((e) => { console.error(e); process.exit(1); });
