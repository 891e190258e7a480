// Writes a deck of the picture kinds a slide may hold beside PNG and JPEG, with pptxgenjs:
//   node make_raster_kinds_deck.js OUT.pptx PHOTO.tif PHOTO.bmp DAMAGED
// slide 1: a title; slide 2: the TIFF photo over the whole slide; slide 3: the BMP photo over the
// slide's top left quarter; slide 4: a picture whose bytes (DAMAGED) no reader takes, beside a title.
'use strict';
const fs = require('fs');
const pptxgen = require('pptxgenjs');

const [out, tiff, bmp, damaged] = process.argv.slice(2);
const data = (type, file) => `image/${type};base64,` + fs.readFileSync(file).toString('base64');

(async () => {
  const p = new pptxgen();
  p.layout = 'LAYOUT_16x9';  // 10 x 5.625 inches
  p.addSlide().addText('Site photos', { x: 0.5, y: 0.5, w: 9, h: 1, fontSize: 32 });
  p.addSlide().addImage({ data: data('tiff', tiff), x: 0, y: 0, w: 10, h: 5.625 });
  p.addSlide().addImage({ data: data('bmp', bmp), x: 0, y: 0, w: 5, h: 2.8125 });
  const last = p.addSlide();
  last.addText('The lost one', { x: 0.5, y: 0.5, w: 9, h: 1, fontSize: 32 });
  last.addImage({ data: data('png', damaged), x: 6, y: 2, w: 3, h: 3 });
  await p.writeFile({ fileName: out });
})();
