#include "doc/sheet_pdf.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/budgets.h"
#include "doc/long_words.h"
#include "doc/pdf_data.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

constexpr std::size_t kMeasuredRows = 2000;
constexpr const char* kTooBig = "This file is too big to convert.";

// The characters of a row's texts (code points).
std::uint64_t row_chars(const std::vector<SheetCellText>& row) {
  std::uint64_t n = 0;
  for (const auto& cell : row)
    for (unsigned char c : cell.text) n += (c & 0xC0) != 0x80;
  return n;
}

// Cuts `text` to its first `most` characters (code points); whether it was longer.
bool cut_to_characters(std::string& text, std::uint64_t most) {
  if (text.size() <= most) return false;
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == most) {
      text.resize(i);
      return true;
    }
  }
  return false;
}

// One decimal, halves away from zero.
double one_decimal(double v) { return std::round(v * 10.0) / 10.0; }

// 24 pt for an empty text; else 7 + 5.3 per character of the longest line (at most 45), at least 24.
double cell_width(const std::string& text) {
  if (text.empty()) return 24.0;
  std::size_t longest = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < line.size() && chars <= 45;) {
      next_code_point(line, pos);
      ++chars;
    }
    longest = std::max(longest, std::min<std::size_t>(chars, 45));
    start = end + 1;
  }
  return std::max(24.0, 7.0 + 5.3 * double(longest));
}

bool has_header_row(const WorkbookSheet& sheet, std::size_t columns) {
  if (sheet.rows.size() < 2) return false;
  std::size_t filled = 0;
  for (const auto& cell : sheet.rows[0]) {
    if (cell.right_aligned) return false;
    if (!cell.text.empty()) ++filled;
  }
  if (2 * filled < columns) return false;
  return std::any_of(sheet.rows[1].begin(), sheet.rows[1].end(), [](const SheetCellText& c) { return c.right_aligned; });
}

std::string dump_data(const nlohmann::json& data) {
  return data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view sheet_page_template() {
  static constexpr std::string_view kTemplate = R"typ(#let d = json("/data.json")
#set page(paper: d.paper, margin: (x: 0.7in, y: 0.75in))
#set text(font: d.fonts, size: 10pt, top-edge: "ascender", bottom-edge: "descender", hyphenate: false)
#set par(leading: 2pt, spacing: 4pt)
#for s in d.sheets {
  page(flipped: s.land, {
    if not s.at("cont", default: false) {
      block(below: 8pt, text(size: 13pt, weight: "bold", s.name))
      if s.note != none { block(below: 6pt, text(size: 9pt, fill: luma(90), s.note)) }
    }
    set text(size: s.size * 1pt)
    // "b": a word too long for its column carries break marks, each set as an empty box (a place
    // to break that adds no character); "t": tabs, each setting the text after it at the next
    // 0.5 in from the cell's start.
    let txt(c) = if c.at(1).len() == 1 { c.at(0) } else {
      let parts = if c.at(1).contains("t") { c.at(0).split("\t") } else { (c.at(0),) }
      if c.at(1).contains("b") { parts = parts.map(p => p.split("\u{200B}").join(box(width: 0pt))) }
      if parts.len() == 1 { parts.at(0) } else {
        context {
          let x = 0pt
          let out = ()
          for (i, p) in parts.enumerate() {
            if i > 0 {
              let at = (calc.floor(x / 36pt + 0.01) + 1) * 36pt
              out.push(h(at - x))
              x = at
            }
            if p != none and p != "" { out.push(p); x += measure(p).width }
          }
          out.join()
        }
      }
    }
    let cell(c, bold) = table.cell(align: if c.at(1).starts-with("r") { right } else { left }, if bold { text(weight: "bold", txt(c)) } else { txt(c) })
    let head = s.rows.slice(0, s.hdr).flatten().chunks(2).map(c => cell(c, true))
    let body = s.rows.slice(s.hdr).flatten().chunks(2).map(c => cell(c, false))
    // "mark": the last rows of a sheet that goes on in the next piece carry their number (from the
    // first row after the header), so the first of them on the last page can be asked for.
    let n = s.widths.len()
    let rows = s.rows.len() - s.hdr
    for i in range(rows - s.at("mark", default: 0), rows) {
      let c = s.rows.at(s.hdr + i).at(0)
      body.at(i * n) = table.cell(align: if c.at(1).starts-with("r") { right } else { left }, [#metadata(i)<r>#txt(c)])
    }
    let cols = s.widths.map(w => w * 1pt)
    if s.hdr > 0 {
      table(columns: cols, stroke: 0.4pt + luma(150), inset: (x: 3pt, y: 2pt), table.header(..head), ..body)
    } else {
      table(columns: cols, stroke: 0.4pt + luma(150), inset: (x: 3pt, y: 2pt), ..body)
    }
  })
}
#context {
  let marks = query(<r>)
  if marks.len() > 0 {
    let last = calc.max(..marks.map(m => m.location().page()))
    [#metadata(marks.find(m => m.location().page() == last).value)<cut>]
  }
}
)typ";
  return kTemplate;
}

bool trim_sheet(WorkbookSheet& sheet) {
  auto blank = [](const SheetCellText& c) { return is_blank(c.text); };
  while (!sheet.rows.empty() && std::all_of(sheet.rows.back().begin(), sheet.rows.back().end(), blank))
    sheet.rows.pop_back();
  if (sheet.rows.empty()) return false;
  std::size_t columns = 0;
  for (const auto& row : sheet.rows) {
    for (std::size_t i = row.size(); i > columns; --i) {
      if (!blank(row[i - 1])) {
        columns = i;
        break;
      }
    }
  }
  for (auto& row : sheet.rows) row.resize(columns);
  return true;
}

Result<WorkbookLayout> lay_out_workbook(std::vector<WorkbookSheet>& sheets, bool letter) {
  WorkbookLayout layout;
  const double portrait = letter ? 511.2 : 494.5;
  const double landscape = letter ? 691.2 : 741.1;
  std::uint64_t budget = kSheetPdfCells;
  // What the typesetting helper may be handed in all, whatever the budget's floor lets through.
  std::uint64_t cells_left = kSheetPdfCellCeiling, chars_left = kTypesetTextChars;
  nlohmann::json printed = nlohmann::json::array();
  for (auto& sheet : sheets) {
    // A range of which reading could not build one row is too wide to print.
    if (sheet.rows.empty() && sheet.range_rows > 0) return fail(kTooBig);
    // What reading left out of a long range counts too: the note names the range's rows.
    const bool cut_when_read = sheet.rows.size() < sheet.range_rows;
    if (!trim_sheet(sheet)) continue;
    // A text longer than a cell holds is printed cut (core/budgets.h); the rows where it happened.
    std::vector<std::size_t> cut_rows;
    for (std::size_t r = 0; r < sheet.rows.size(); ++r)
      for (auto& cell : sheet.rows[r])
        if (cut_to_characters(cell.text, kSheetCellChars)) cut_rows.push_back(r);
    const std::uint64_t columns = sheet.rows.front().size();
    const std::uint64_t total = cut_when_read ? sheet.range_rows : sheet.rows.size();
    std::uint64_t allowed = std::min(std::max<std::uint64_t>(budget / columns, 1), cells_left / columns);
    std::uint64_t chars = 0;
    for (std::uint64_t r = 0; r < std::min<std::uint64_t>(allowed, sheet.rows.size()); ++r) {
      const std::uint64_t n = row_chars(sheet.rows[r]);
      if (n > chars_left - chars) {
        allowed = r;
        break;
      }
      chars += n;
    }
    if (allowed == 0) return fail(kTooBig);
    chars_left -= chars;
    if (sheet.rows.size() > allowed) sheet.rows.resize(allowed);
    std::string sentences;
    if (sheet.rows.size() < total) sentences = fmt::format("Only the first {} of {} rows are shown.", sheet.rows.size(), total);
    const auto cut = static_cast<std::size_t>(
        std::count_if(cut_rows.begin(), cut_rows.end(), [&](std::size_t r) { return r < sheet.rows.size(); }));
    if (cut > 0) {
      if (!sentences.empty()) sentences += ' ';
      sentences += cut == 1 ? fmt::format("One cell is cut to its first {} characters.", kSheetCellChars)
                            : fmt::format("{} cells are cut to their first {} characters.", cut, kSheetCellChars);
    }
    nlohmann::json note = nullptr;
    if (!sentences.empty()) {
      note = sentences;
      layout.notes.emplace_back(sheet.name, std::move(sentences));
    }
    const std::uint64_t used = sheet.rows.size() * columns;
    cells_left -= used;
    budget = std::max(budget > used ? budget - used : 0, columns * kSheetPdfFloorRows);

    std::vector<double> widths(columns, 24.0);
    const std::size_t measured = std::min(sheet.rows.size(), kMeasuredRows);
    for (std::size_t r = 0; r < measured; ++r)
      for (std::size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], cell_width(sheet.rows[r][c].text));
    double sum = 0;
    for (double w : widths) sum += w;
    const bool land = sum > portrait;
    const double content = land ? landscape : portrait;
    double size = 10.0;
    if (sum > content) {
      const double factor = content / sum;
      for (double& w : widths) w *= factor;
      size = one_decimal(std::max(10.0 * factor, 5.0));
    }
    nlohmann::json width_list = nlohmann::json::array();
    for (double w : widths) width_list.push_back(one_decimal(w));
    const int hdr = has_header_row(sheet, columns) ? 1 : 0;
    nlohmann::json rows = nlohmann::json::array();
    for (auto& row : sheet.rows) {
      nlohmann::json cells = nlohmann::json::array();
      for (std::size_t c = 0; c < columns; ++c) {
        SheetCellText& cell = row[c];
        // A word wider than its column is given places to break ("b" after the alignment).
        bool marked = false;
        std::string text = mark_long_words(cell.text, widths[c] - 6.0f, size, &marked);
        std::string align = cell.right_aligned ? "r" : "l";
        if (marked) align += 'b';
        if (text.find('\t') != std::string::npos) align += 't';
        cells.push_back({std::move(text), std::move(align)});
        cell.text.clear();
      }
      rows.push_back(std::move(cells));
    }
    sheet.rows.clear();
    printed.push_back({{"name", sheet.name}, {"land", land}, {"size", size}, {"widths", std::move(width_list)},
                       {"hdr", hdr}, {"rows", std::move(rows)}, {"note", std::move(note)}});
  }
  if (printed.empty()) return layout;
  layout.data = {{"paper", letter ? "us-letter" : "a4"},
                 {"fonts", with_installed_equivalents(build_font_list(std::nullopt))},
                 {"sheets", std::move(printed)}};
  return layout;
}

Result<std::string> make_workbook_data(std::vector<WorkbookSheet>& sheets, bool letter) {
  auto layout = lay_out_workbook(sheets, letter);
  if (!layout) return layout.take_error();
  if (layout->data.is_null()) return std::string();
  return dump_data(layout->data);
}

WorkbookPiece make_workbook_piece(const nlohmann::json& data, PiecePosition from, std::uint64_t piece_cells,
                                  std::size_t mark) {
  WorkbookPiece piece;
  const nlohmann::json& sheets = data["sheets"];
  nlohmann::json printed = nlohmann::json::array();
  std::uint64_t cells = 0;
  PiecePosition at = from;
  while (at.sheet < sheets.size()) {
    const nlohmann::json& sheet = sheets[at.sheet];
    const nlohmann::json& rows = sheet["rows"];
    const std::uint64_t columns = sheet["widths"].size();
    const std::size_t hdr = std::min<std::size_t>(sheet["hdr"].get<std::size_t>(), rows.size());
    const bool first = at.row == 0;
    // A sheet goes into a piece that has other sheets only when its header and a row still fit.
    if (cells > 0 && cells + (hdr + 1) * columns > piece_cells) break;
    nlohmann::json part = nlohmann::json::object();
    for (const auto& [key, value] : sheet.items())
      if (key != "rows") part[key] = value;
    nlohmann::json part_rows = nlohmann::json::array();
    if (!first) {
      // Carried on from an earlier piece: its pages go on, under the header rows again.
      part["cont"] = true;
      for (std::size_t r = 0; r < hdr; ++r) part_rows.push_back(rows[r]);
    }
    std::size_t row = at.row;
    // At least one row of the sheet beyond its header goes into every piece, however wide.
    const std::size_t least = first ? 1 : hdr + 1;
    while (row < rows.size() && (part_rows.size() < least || cells + (part_rows.size() + 1) * columns <= piece_cells))
      part_rows.push_back(rows[row++]);
    cells += part_rows.size() * columns;
    // The part's rows below the header rows at its top, counted from the row of the sheet they start at.
    piece.last_sheet = at.sheet;
    piece.last_first_row = first ? hdr : at.row;
    piece.last_body_rows = row > piece.last_first_row ? row - piece.last_first_row : 0;
    part["rows"] = std::move(part_rows);
    printed.push_back(std::move(part));
    if (row < rows.size()) {
      at.row = row;
      break;
    }
    at = {at.sheet + 1, 0};
  }
  piece.end = at;
  piece.marked = piece.end.sheet < sheets.size() ? std::min(mark, piece.last_body_rows) : 0;
  if (piece.marked > 0) printed.back()["mark"] = piece.marked;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : data.items())
    if (key != "sheets") out[key] = value;
  out["sheets"] = std::move(printed);
  piece.data = dump_data(out);
  return piece;
}

std::vector<std::string> split_workbook_data(const nlohmann::json& data, std::uint64_t piece_cells) {
  std::vector<std::string> pieces;
  if (data.is_null()) return pieces;
  for (PiecePosition at; at.sheet < data["sheets"].size();) {
    WorkbookPiece piece = make_workbook_piece(data, at, piece_cells, 0);
    pieces.push_back(std::move(piece.data));
    at = piece.end;
  }
  return pieces;
}

Result<std::vector<std::uint8_t>> render_workbook_pdf(std::vector<WorkbookSheet> sheets, bool letter,
                                                      const CancelCheck& cancelled, std::string* note) {
  auto layout = lay_out_workbook(sheets, letter);
  sheets.clear();
  if (!layout) return layout.take_error();
  if (layout->data.is_null()) return fail("This spreadsheet is empty.");
  if (note) *note = workbook_note(layout->notes);
  // The engine holds a whole compile's layout until its PDF is written: the sheets go to it in
  // pieces, one compile each, and the pieces' pages are joined. A piece that stops inside a sheet
  // marks its last rows, so the first row on its last page is known: that page is left out and the
  // next piece starts with that row, so no page but a sheet's last ends early.
  const nlohmann::json data = std::move(layout->data);
  std::vector<TypesetPiece> pdfs;
  for (PiecePosition at; at.sheet < data["sheets"].size();) {
    WorkbookPiece piece = make_workbook_piece(data, at, kSheetPdfPieceCells, kSheetPdfMarkedRows);
    std::vector<MemoryFile> files;
    files.emplace_back("/data.json", std::vector<std::uint8_t>(piece.data.begin(), piece.data.end()));
    piece.data.clear();
    piece.data.shrink_to_fit();
    TemplateQuery cut{"<cut>", nullptr};
    auto pdf = compile_template_pdf(sheet_page_template(), files, false, cancelled, TypesetFonts::all,
                                    piece.marked > 0 ? &cut : nullptr);
    if (!pdf) return pdf.take_error();
    TypesetPiece typeset{std::move(*pdf), false};
    at = piece.end;
    // The first marked row on the last page says nothing more (the page may begin before the marks).
    if (cut.values.is_array() && cut.values.size() == 1 && cut.values[0].is_number_unsigned()) {
      const std::size_t first = cut.values[0].get<std::size_t>();
      if (first > piece.last_body_rows - piece.marked && first < piece.last_body_rows) {
        typeset.without_last_page = true;
        at = {piece.last_sheet, piece.last_first_row + first};
      }
    }
    pdfs.push_back(std::move(typeset));
    // What a compile leaves behind in the helper grows from piece to piece: past the mark the
    // helper is started afresh for the next one.
    if (at.sheet < data["sheets"].size()) recycle_typesetting_helper_above(kSheetPdfHelperRecycleBytes);
  }
  if (pdfs.size() == 1) return std::move(pdfs.front().pdf);
  return join_typeset_pdfs(pdfs);
}

std::string workbook_note(const std::vector<std::pair<std::string, std::string>>& notes) {
  if (notes.size() == 1) return notes.front().second;
  std::string text;
  for (const auto& [name, sentence] : notes) {
    if (!text.empty()) text += ' ';
    text += fmt::format("{}: {}", name, sentence);
  }
  return text;
}

}  // namespace quorla
