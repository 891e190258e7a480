// The page template of a document's PDF, in the typesetting engine's markup. It is the only markup
// the engine compiles for documents: the document itself arrives as "/data.json" and pictures under
// "/img/", and every text is placed as a string value, so nothing of the source is read as markup.
// Show rules are kept few and shallow: the engine limits how deeply realised elements may nest.
#include "doc/typeset.h"

#include <array>

namespace quorla {

// Supplies the constant markup that turns the JSON of make_template_data into pages, and the
// monospace families that markup names. The template loads "/data.json" into q-data, sets page and
// text defaults from it, then runs q-blocks over its blocks: "k" picks the layout function, and
// q-line and q-run turn runs into text. Tables and quotes are handed q-blocks and call it for
// their own blocks, so nesting in the data becomes nesting in the layout. The keys are written in
// pdf_data.cpp, and the C++ compiler cannot notice one renamed on one side only. A block whose "k"
// has no branch sets nothing.
std::string_view document_page_template() {
  static constexpr std::string_view kTemplate = R"typ(
// Quorla's page template for documents. All content arrives as data in "/data.json"; nothing
// from the source file is ever parsed as markup: every text is placed as a plain string value.
// Every name the template binds starts with "q-", so none hides one of the engine's own (a
// helper called `line` once hid the rule's line), and each block kind is laid out by a function of
// its own, whose name the engine's messages give when that step fails.
#let q-data = json("/data.json")
#set document(date: none)
#set document(title: q-data.title) if q-data.title != none
#set page(paper: q-data.paper, margin: 1in)
#let q-mono = ("Consolas", "Cascadia Mono", "Courier New", "Lucida Console", "Liberation Mono", "DejaVu Sans Mono")
#let q-lang = if q-data.lang.len() in (2, 3) and q-data.lang.match(regex("^[a-z]+$")) != none { q-data.lang } else { "en" }
#set text(font: q-data.fonts, size: q-data.size * 1pt, lang: q-lang, hyphenate: false, top-edge: "ascender", bottom-edge: "descender")
#set par(leading: q-data.leading * 1pt, spacing: 8pt, justify: false)
#set align(left)
#set heading(numbering: none)
#show raw: set text(font: q-mono, size: 9.5pt)
#show table: set block(above: 8pt, below: 10pt)
#show heading: it => {
  let q-l = calc.min(it.level, 6)
  set text(font: q-data.hfonts, size: (16pt, 13pt, 12pt, 11pt, 11pt, 11pt).at(q-l - 1), weight: "regular",
    fill: if q-l == 3 or q-l == 6 { rgb("#1F3763") } else { rgb("#2F5496") },
    style: if q-l == 4 { "italic" } else { "normal" })
  block(above: if q-l == 1 { 18pt } else { 12pt }, below: 6pt, sticky: true, it.body)
}

// Plain runs take the short way; flags are read inline, not through a helper function, because
// every call of a template function is memoised on its arguments and runs are by far the most
// numerous values of a document.
#let q-run(r) = {
  if r.at("br", default: false) == true { return linebreak() }
  // A word too long for its line carries break marks: each becomes an empty box, a place to break
  // that adds no character to the text.
  let q-c = if r.at("w", default: false) == true {
    let q-t = r.t.split("\u{200B}").join(box(width: 0pt))
    if r.at("c", default: false) == true { text(font: q-mono, size: 9.5pt, q-t) } else { text(q-t) }
  } else if r.at("c", default: false) == true { raw(r.t) } else { text(r.t) }
  if r.len() == 1 { return q-c }
  if r.at("b", default: false) == true { q-c = text(weight: "bold", q-c) }
  if r.at("i", default: false) == true { q-c = emph(q-c) }
  if r.at("u", default: false) == true { q-c = underline(q-c) }
  if r.at("s", default: false) == true { q-c = strike(q-c) }
  if r.at("sup", default: false) == true { q-c = super(q-c) }
  if r.at("sub", default: false) == true { q-c = sub(q-c) }
  let q-target = r.at("l", default: none)
  if type(q-target) == str and q-target != "" { q-c = link(q-target, underline(text(fill: rgb("#0563C1"), q-c))) }
  q-c
}
#let q-runs(rs) = { for r in rs { q-run(r) } }

// Tabs: the text after a tab starts at the first stop past the text before it on its line (the
// paragraph's own stops, "ts", set left, centre or right against the text after them), then at
// every 0.5 in; it is always at least a little apart. A right or centre stop at the line's end
// ("e") sets its text flush against the margin with the line's remaining space, which never
// overflows the way a measured gap of exactly the room left can.
#let q-tabbed(rs, stops) = context {
  let q-out = ()
  let q-x = 0pt
  let q-seg = ()
  let q-pending = none
  let q-place(seg, pending, x) = {
    let q-content = if seg.len() == 1 { seg.at(0) } else if seg.len() == 0 { [] } else { seg.join() }
    let q-w = measure(q-content).width
    if pending == none { return (q-content, x + q-w) }
    let q-stop = stops.find(s => s.at(0) * 1pt > x + 0.5pt)
    let (q-at, q-how) = if q-stop != none { (q-stop.at(0) * 1pt, q-stop.at(1)) } else { ((calc.floor(x / 36pt + 0.01) + 1) * 36pt, "l") }
    if q-how == "e" { return (h(1fr) + q-content, q-at) }
    let q-gap = if q-how == "r" { q-at - x - q-w } else if q-how == "c" { q-at - x - q-w / 2 } else { q-at - x }
    q-gap = calc.max(q-gap, 3pt)
    (h(q-gap) + q-content, x + q-gap + q-w)
  }
  for r in rs {
    if r.at("br", default: false) == true {
      let (q-c, _) = q-place(q-seg, q-pending, q-x)
      q-out.push(q-c)
      q-out.push(linebreak())
      q-seg = ()
      q-pending = none
      q-x = 0pt
      continue
    }
    let q-parts = r.t.split("\t")
    for (q-i, q-part) in q-parts.enumerate() {
      if q-i > 0 {
        let (q-c, q-nx) = q-place(q-seg, q-pending, q-x)
        q-out.push(q-c)
        q-x = q-nx
        q-seg = ()
        q-pending = true
      }
      if q-part != "" { q-seg.push(if r.len() == 1 { text(q-part) } else { q-run((..r, t: q-part)) }) }
    }
  }
  let (q-c, _) = q-place(q-seg, q-pending, q-x)
  q-out.push(q-c)
  q-out.join()
}
#let q-line(b) = if b.at("tab", default: false) == true { q-tabbed(b.r, b.at("ts", default: ())) } else { q-runs(b.r) }

// A long paragraph comes in pieces ("more"), set as one: lines apart, the paragraph's own spacing
// around them all.
#let q-paragraph(b) = if "more" not in b { par(q-line(b)) } else {
  context block(above: par.spacing, below: par.spacing, {
    set par(spacing: q-data.leading * 1pt)
    let q-tab = b.at("tab", default: false)
    let q-stops = b.at("ts", default: ())
    par(q-line((r: b.r, tab: q-tab, ts: q-stops)))
    for q-piece in b.more { par(q-line((r: q-piece, tab: q-tab, ts: q-stops))) }
  })
}
#let q-heading(b) = heading(level: calc.max(1, calc.min(b.l, 6)), q-line(b))
// The marker's column as a hanging indent: the marker, then space to the end of its 0.25 in column,
// where the text starts; a wider marker runs over into the text, which never moves. This sets as
// two columns would, at half the cost of a grid per item.
#let q-item(b) = block(above: 4pt, below: 4pt, inset: (left: (b.l * 0.25 + 0.25) * 1in),
  context par(hanging-indent: 0.25in, b.m + h(0.25in - measure(b.m).width) + q-line(b)))
#let q-picture(b) = block(above: 6pt, below: 8pt,
  image(b.src, width: b.w * 1pt, height: b.h * 1pt, fit: "stretch", alt: b.alt))
#let q-code(b) = block(width: 100%, fill: rgb(245, 245, 245), inset: 8pt, radius: 2pt, above: 6pt, below: 10pt,
  raw(b.t, block: true))
#let q-page-break(b) = pagebreak(weak: true)
#let q-rule(b) = block(above: 8pt, below: 8pt, line(length: 100%, stroke: 0.6pt + rgb(150, 150, 150)))

// Tables and quotes hold blocks of their own: `q-blocks`, defined after them, is handed to them
// (a function sees only the names bound before it). A page break stands only between the page's
// own blocks: inside a cell or a quote it is left out, as LibreOffice leaves it out of a cell
// (the engine refuses a page break inside a container).
#let q-inner(bs) = bs.filter(b => b.at("k", default: none) != "pb")
#let q-table(b, blocks) = {
  let q-hdr = calc.min(b.hdr, b.rows.len())
  // Most cells hold one paragraph: its runs go in directly, without a call of `q-blocks`, and a
  // cell of one column is its content alone.
  let q-cells(row, head) = row.map(c => {
    let q-x = if c.b.len() == 1 and c.b.at(0).at("k", default: none) == "p" and "more" not in c.b.at(0) { q-line(c.b.at(0)) } else {
      set par(spacing: 4pt)
      blocks(q-inner(c.b))
    }
    if head { q-x = text(weight: "bold", q-x) }
    // Grid columns the row leaves out are drawn as no cell: no lines of their own.
    if "gap" in c { table.cell(colspan: c.cs, stroke: none, []) } else if c.cs == 1 { q-x } else { table.cell(colspan: c.cs, q-x) }
  })
  let q-head = b.rows.slice(0, q-hdr).map(row => q-cells(row, true)).flatten()
  let q-body = b.rows.slice(q-hdr).map(row => q-cells(row, false)).flatten()
  let q-columns = if b.w == none { (auto,) * b.cols } else { b.w.map(w => w * 1fr) }
  table(columns: q-columns, stroke: 0.5pt + rgb(110, 110, 110), inset: (x: 5.4pt, y: 3pt),
    ..if q-hdr > 0 { (table.header(repeat: true, ..q-head),) } else { () }, ..q-body)
}
#let q-quote(b, blocks) = block(above: 8pt, below: 8pt, inset: (left: 12pt, top: 2pt, bottom: 2pt),
  stroke: (left: 2pt + rgb(180, 180, 180)), {
    set text(style: "italic", fill: rgb(64, 64, 64))
    blocks(q-inner(b.b))
  })

#let q-blocks(bs) = {
  for b in bs {
    let q-k = b.at("k", default: none)
    if q-k == "p" {
      q-paragraph(b)
    } else if q-k == "h" {
      q-heading(b)
    } else if q-k == "li" {
      q-item(b)
    } else if q-k == "t" {
      q-table(b, q-blocks)
    } else if q-k == "img" {
      q-picture(b)
    } else if q-k == "q" {
      q-quote(b, q-blocks)
    } else if q-k == "code" {
      q-code(b)
    } else if q-k == "pb" {
      q-page-break(b)
    } else if q-k == "hr" {
      q-rule(b)
    }
  }
}

#q-blocks(q-data.blocks)
)typ";
  // The raw string begins with the line break after its opening delimiter. Dropping that one
  // character makes the markup start at "// Quorla's page template", so line numbers within it
  // count from there. If the text were moved up beside the delimiter, the first "/" would be lost
  // instead, and the rest of that comment line would be read as markup. The view points into a
  // string literal, which lives as long as the program, so it stays valid after the return and the
  // caller has nothing to free.
  return kTemplate.substr(1);
}

// The monospace families are not part of the template's data: "fonts" and "hfonts" carry the body
// and heading families, while q-mono is written into the markup itself. This list gives C++ code
// the same six names in the same order. Nothing ties the two together, so a family added, removed
// or moved in q-mono has to be changed here as well. The order counts, because the engine tries
// the families of a font list from first to last.
std::span<const std::string_view> document_mono_fonts() {
  // pdf_data.cpp reckons a monospace character as 0.602 em at 9.5 pt, or 5.719 pt, whichever
  // family is set. On upright Letter paper the text is 612 - 144 = 468 pt wide, a top-level code
  // block's insets leave 452 pt, and 452 / 5.719 = 79.03 gives lines of 79 columns. A family with
  // wider characters could overrun that, so check its width before adding it. The array's length
  // is fixed: a seventh name does not compile until the 6 is raised, and removing one without
  // lowering it leaves an empty name at the end.
  static constexpr std::array<std::string_view, 6> kMono = {"Consolas",       "Cascadia Mono",   "Courier New",
                                                            "Lucida Console", "Liberation Mono", "DejaVu Sans Mono"};
  // The array converts to a span, a pointer and a length, with nothing copied. This holds up only
  // because kMono is static: an ordinary local array would be gone on return and leave the span
  // dangling. The names are views of string literals, so a caller may keep the span or single
  // names for as long as the program runs. Its elements are const, and each call returns the same
  // storage.
  return kMono;
}

}  // namespace quorla
