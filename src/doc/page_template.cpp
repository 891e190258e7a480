// The page template of a document's PDF, in the typesetting engine's markup. It is the only markup
// the engine compiles for documents: the document itself arrives as "/data.json" and pictures under
// "/img/", and every text is placed as a string value, so nothing of the source is read as markup.
// Show rules are kept few and shallow: the engine limits how deeply realised elements may nest.
#include "doc/typeset.h"

#include <array>

namespace quorla {

std::string_view document_page_template() {
  static constexpr std::string_view kTemplate = R"typ(
// Quorla's page template for documents. All content arrives as data in "/data.json"; nothing
// from the source file is ever parsed as markup: every text is placed as a plain string value.
#let d = json("/data.json")
#set document(date: none)
#set document(title: d.title) if d.title != none
#set page(paper: d.paper, margin: 1in)
#let mono = ("Consolas", "Cascadia Mono", "Courier New", "Lucida Console", "Liberation Mono", "DejaVu Sans Mono")
#let lang = if d.lang.len() in (2, 3) and d.lang.match(regex("^[a-z]+$")) != none { d.lang } else { "en" }
#set text(font: d.fonts, size: d.size * 1pt, lang: lang, hyphenate: false, top-edge: "ascender", bottom-edge: "descender")
#set par(leading: d.leading * 1pt, spacing: 8pt, justify: false)
#set align(left)
#set heading(numbering: none)
#show raw: set text(font: mono, size: 9.5pt)
#show table: set block(above: 8pt, below: 10pt)
#show heading: it => {
  let l = calc.min(it.level, 6)
  set text(font: d.hfonts, size: (16pt, 13pt, 12pt, 11pt, 11pt, 11pt).at(l - 1), weight: "regular",
    fill: if l == 3 or l == 6 { rgb("#1F3763") } else { rgb("#2F5496") },
    style: if l == 4 { "italic" } else { "normal" })
  block(above: if l == 1 { 18pt } else { 12pt }, below: 6pt, sticky: true, it.body)
}

// Plain runs take the short way; flags are read inline, not through a helper function, because
// every call of a template function is memoised on its arguments and runs are by far the most
// numerous values of a document.
#let run(r) = {
  if r.at("br", default: false) == true { return linebreak() }
  // A word too long for its line carries break marks: each becomes an empty box, a place to break
  // that adds no character to the text.
  let c = if r.at("w", default: false) == true {
    let t = r.t.split("\u{200B}").join(box(width: 0pt))
    if r.at("c", default: false) == true { text(font: mono, size: 9.5pt, t) } else { text(t) }
  } else if r.at("c", default: false) == true { raw(r.t) } else { text(r.t) }
  if r.len() == 1 { return c }
  if r.at("b", default: false) == true { c = text(weight: "bold", c) }
  if r.at("i", default: false) == true { c = emph(c) }
  if r.at("u", default: false) == true { c = underline(c) }
  if r.at("s", default: false) == true { c = strike(c) }
  if r.at("sup", default: false) == true { c = super(c) }
  if r.at("sub", default: false) == true { c = sub(c) }
  let l = r.at("l", default: none)
  if type(l) == str and l != "" { c = link(l, underline(text(fill: rgb("#0563C1"), c))) }
  c
}
#let runs(rs) = { for r in rs { run(r) } }

// Tabs: the text after a tab starts at the first stop past the text before it on its line (the
// paragraph's own stops, "ts", set left, centre or right against the text after them), then at
// every 0.5 in; it is always at least a little apart.
#let tabbed(rs, stops) = context {
  let out = ()
  let x = 0pt
  let seg = ()
  let pending = none
  let place(seg, pending, x) = {
    let content = if seg.len() == 1 { seg.at(0) } else if seg.len() == 0 { [] } else { seg.join() }
    let w = measure(content).width
    if pending == none { return (content, x + w) }
    let stop = stops.find(s => s.at(0) * 1pt > x + 0.5pt)
    let (at, align) = if stop != none { (stop.at(0) * 1pt, stop.at(1)) } else { ((calc.floor(x / 36pt + 0.01) + 1) * 36pt, "l") }
    let gap = if align == "r" { at - x - w } else if align == "c" { at - x - w / 2 } else { at - x }
    gap = calc.max(gap, 3pt)
    (h(gap) + content, x + gap + w)
  }
  for r in rs {
    if r.at("br", default: false) == true {
      let (c, _) = place(seg, pending, x)
      out.push(c)
      out.push(linebreak())
      seg = ()
      pending = none
      x = 0pt
      continue
    }
    let parts = r.t.split("\t")
    for (i, part) in parts.enumerate() {
      if i > 0 {
        let (c, nx) = place(seg, pending, x)
        out.push(c)
        x = nx
        seg = ()
        pending = true
      }
      if part != "" { seg.push(if r.len() == 1 { text(part) } else { run((..r, t: part)) }) }
    }
  }
  let (c, _) = place(seg, pending, x)
  out.push(c)
  out.join()
}
#let line(b) = if b.at("tab", default: false) == true { tabbed(b.r, b.at("ts", default: ())) } else { runs(b.r) }

#let blocks(bs) = {
  for b in bs {
    let k = b.at("k", default: none)
    if k == "p" {
      par(line(b))
    } else if k == "h" {
      heading(level: calc.max(1, calc.min(b.l, 6)), line(b))
    } else if k == "li" {
      // The marker's column as a hanging indent: the marker, then space to the end of its 0.25 in
      // column, where the text starts; a wider marker runs over into the text, which never moves.
      // This sets as two columns would, at half the cost of a grid per item.
      block(above: 4pt, below: 4pt, inset: (left: (b.l * 0.25 + 0.25) * 1in),
        context par(hanging-indent: 0.25in, b.m + h(0.25in - measure(b.m).width) + line(b)))
    } else if k == "t" {
      let hdr = calc.min(b.hdr, b.rows.len())
      // Most cells hold one paragraph: its runs go in directly, without a call of `blocks`, and a
      // cell of one column is its content alone.
      let cells(row, head) = row.map(c => {
        let x = if c.b.len() == 1 and c.b.at(0).at("k", default: none) == "p" { line(c.b.at(0)) } else {
          set par(spacing: 4pt)
          blocks(c.b)
        }
        if head { x = text(weight: "bold", x) }
        if c.cs == 1 { x } else { table.cell(colspan: c.cs, x) }
      })
      let head = b.rows.slice(0, hdr).map(row => cells(row, true)).flatten()
      let body = b.rows.slice(hdr).map(row => cells(row, false)).flatten()
      let columns = if b.w == none { (auto,) * b.cols } else { b.w.map(x => x * 1fr) }
      table(columns: columns, stroke: 0.5pt + rgb(110, 110, 110), inset: (x: 5.4pt, y: 3pt),
        ..if hdr > 0 { (table.header(repeat: true, ..head),) } else { () }, ..body)
    } else if k == "img" {
      block(above: 6pt, below: 8pt,
        image(b.src, width: b.w * 1pt, height: b.h * 1pt, fit: "stretch", alt: b.alt))
    } else if k == "q" {
      block(above: 8pt, below: 8pt, inset: (left: 12pt, top: 2pt, bottom: 2pt),
        stroke: (left: 2pt + rgb(180, 180, 180)), {
          set text(style: "italic", fill: rgb(64, 64, 64))
          blocks(b.b)
        })
    } else if k == "code" {
      block(width: 100%, fill: rgb(245, 245, 245), inset: 8pt, radius: 2pt, above: 6pt, below: 10pt,
        raw(b.t, block: true))
    } else if k == "pb" {
      pagebreak(weak: true)
    } else if k == "hr" {
      block(above: 8pt, below: 8pt, line(length: 100%, stroke: 0.6pt + rgb(150, 150, 150)))
    }
  }
}

#blocks(d.blocks)
)typ";
  return kTemplate.substr(1);
}

std::span<const std::string_view> document_mono_fonts() {
  static constexpr std::array<std::string_view, 6> kMono = {"Consolas",       "Cascadia Mono",   "Courier New",
                                                            "Lucida Console", "Liberation Mono", "DejaVu Sans Mono"};
  return kMono;
}

}  // namespace quorla
