// The closed curve the drawing scripts outline their shapes with: Catmull-Rom through the points as
// cubic Béziers, written as SVG path data in the caller's number form. Loaded before vesko-draw.js
// and quor-draw.js.
(function (root) {
  'use strict';

  // `point` writes one [x, y] pair ("12.5,3"); an empty list gives an empty path.
  function closedPath(pts, point) {
    const n = pts.length;
    if (n === 0) return '';
    let d = `M${point(pts[0])}`;
    for (let i = 0; i < n; i++) {
      const p0 = pts[(i - 1 + n) % n];
      const p1 = pts[i];
      const p2 = pts[(i + 1) % n];
      const p3 = pts[(i + 2) % n];
      const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
      const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
      d += `C${point(c1)} ${point(c2)} ${point(p2)}`;
    }
    return d + 'Z';
  }

  root.QuorlaCurve = Object.freeze({ closedPath });
})(typeof globalThis !== 'undefined' ? globalThis : this);
