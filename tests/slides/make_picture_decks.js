// Writes the picture decks of the slides PDF tests with pptxgenjs:
//   node make_picture_decks.js OUTDIR BACKGROUND.jpg PICTURE.png [OPAQUE.png [MORE.png ...]]
// master.pptx: 20 slides on a master whose background is the JPEG photo, each with its title;
// twice.pptx: 3 slides that each show the same half-transparent PNG picture twice;
// with OPAQUE.png also cropped.pptx: the photo cropped, shrunk and turned, and the opaque PNG
// cropped, and one.pptx: one slide with the opaque PNG over the whole slide and the photo on it
// (repeat_slides.py makes it a deck of many slides); with MORE pictures also kinds.pptx, a slide
// for each, shown cropped, and collage.pptx, one slide that shows them all side by side.
'use strict';
const path = require('path');
const pptxgen = require('pptxgenjs');

const [out, background, picture, opaque, ...more] = process.argv.slice(2);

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

async function cropped() {
  const p = new pptxgen();
  p.layout = 'LAYOUT_16x9';
  let s = p.addSlide();
  s.addText('Cropped photo', { x: 0.5, y: 0.2, w: 9, h: 0.6, fontSize: 24 });
  s.addImage({ path: background, x: 1, y: 1, w: 6, h: 3.375, sizing: { type: 'crop', x: 1.5, y: 0.5, w: 3, h: 2 } });
  s = p.addSlide();
  s.addText('Small and turned', { x: 0.5, y: 0.2, w: 9, h: 0.6, fontSize: 24 });
  s.addImage({ path: background, x: 1, y: 1, w: 1.6, h: 0.9 });
  s.addImage({ path: background, x: 4, y: 1.5, w: 4, h: 2.25, rotate: 20 });
  s = p.addSlide();
  s.addText('Cropped PNG', { x: 0.5, y: 0.2, w: 9, h: 0.6, fontSize: 24 });
  s.addImage({ path: opaque, x: 1, y: 1, w: 4, h: 3, sizing: { type: 'crop', x: 0.5, y: 0.5, w: 2, h: 1.5 } });
  await p.writeFile({ fileName: path.join(out, 'cropped.pptx') });
}

async function one() {
  const p = new pptxgen();
  p.layout = 'LAYOUT_16x9';
  const s = p.addSlide();
  s.addImage({ path: opaque, x: 0, y: 0, w: 10, h: 5.625 });
  s.addImage({ path: background, x: 6, y: 3, w: 3.2, h: 1.8 });
  s.addText('The same pictures again', { x: 0.5, y: 0.4, w: 9, h: 0.8, fontSize: 28, bold: true });
  await p.writeFile({ fileName: path.join(out, 'one.pptx') });
}

async function kinds() {
  const p = new pptxgen();
  p.layout = 'LAYOUT_16x9';
  for (const file of more) {
    const s = p.addSlide();
    s.addText(path.basename(file), { x: 0.5, y: 0.2, w: 9, h: 0.6, fontSize: 20 });
    s.addImage({ path: file, x: 1, y: 1, w: 6, h: 4, sizing: { type: 'crop', x: 0.5, y: 0.5, w: 5, h: 3.5 } });
  }
  await p.writeFile({ fileName: path.join(out, 'kinds.pptx') });
}

async function collage() {
  const p = new pptxgen();
  p.layout = 'LAYOUT_16x9';
  const s = p.addSlide();
  const w = 9 / more.length;
  more.forEach((file, i) => s.addImage({ path: file, x: 0.5 + i * w, y: 1.5, w: w - 0.1, h: (w - 0.1) * 0.75 }));
  await p.writeFile({ fileName: path.join(out, 'collage.pptx') });
}

master()
  .then(twice)
  .then(() => (opaque ? cropped().then(one) : null))
  .then(() => (more.length ? kinds().then(collage) : null))
  .then(() => console.log('ok'));
