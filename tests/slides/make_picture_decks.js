// Writes the picture decks of the slides PDF tests with pptxgenjs:
//   node make_picture_decks.js OUTDIR BACKGROUND.jpg PICTURE.png
// master.pptx: 20 slides on a master whose background is the JPEG photo, each with its title;
// twice.pptx: 3 slides that each show the same half-transparent PNG picture twice.
'use strict';
const path = require('path');
const pptxgen = require('pptxgenjs');

const [out, background, picture] = process.argv.slice(2);

async function master() {
  const p = new pptxgen();
  p.layout = 'LAYOUT_16x9';
  p.defineSlideMaster({ title: 'Photo', background: { path: background } });
  for (let i = 1; i <= 20; i++) {
    const s = p.addSlide({ masterName: 'Photo' });
    s.addText(`Quarterly review, part ${i}`, { x: 0.5, y: 0.4, w: 9, h: 0.8, fontSize: 28, color: 'FFFFFF', bold: true });
    s.addText('Figures, plans and the road ahead', { x: 0.5, y: 1.2, w: 9, h: 0.5, fontSize: 16, color: 'FFFFFF' });
  }
  await p.writeFile({ fileName: path.join(out, 'master.pptx') });
}

async function twice() {
  const p = new pptxgen();
  p.layout = 'LAYOUT_16x9';
  for (let i = 1; i <= 3; i++) {
    const s = p.addSlide();
    s.addText(`Two views ${i}`, { x: 0.5, y: 0.4, w: 9, h: 0.8, fontSize: 24 });
    s.addImage({ path: picture, x: 1, y: 1.5, w: 3, h: 2.25 });
    s.addImage({ path: picture, x: 5, y: 1.5, w: 3, h: 2.25 });
  }
  await p.writeFile({ fileName: path.join(out, 'twice.pptx') });
}

master().then(twice).then(() => console.log('ok'));
