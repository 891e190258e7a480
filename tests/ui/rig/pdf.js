// Small PDFs written by hand for the PDF page tests: one page per entry, each {w, h} in points with an optional
// /Rotate, and a line of text naming the page. Encrypted copies come from qpdf.
'use strict';

const fs = require('node:fs');

function makePdf(file, pages) {
  const objs = ['<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Kids [${pages.map((_, i) => `${3 + 2 * i} 0 R`).join(' ')}] /Count ${pages.length} >>`];
  pages.forEach((p, i) => {
    const content = `BT /F1 24 Tf 20 40 Td (Page ${i + 1}) Tj ET`;
    const rotate = p.rotate ? ` /Rotate ${p.rotate}` : '';
    objs.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${p.w} ${p.h}]${rotate} /Contents ${4 + 2 * i} 0 R >>`);
    objs.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  });
  let out = '%PDF-1.4\n';
  const offsets = objs.map((o, n) => {
    const at = out.length;
    out += `${n + 1} 0 obj\n${o}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  fs.writeFileSync(file, out, 'latin1');
  return file;
}

module.exports = { makePdf };
