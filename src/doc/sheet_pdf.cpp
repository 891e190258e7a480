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
    let cols = s.widths.map(w => w * 1pt)
    if s.hdr > 0 {
      table(columns: cols, stroke: 0.4pt + luma(150), inset: (x: 3pt, y: 2pt), table.header(..head), ..body)
    } else {
      table(columns: cols, stroke: 0.4pt + luma(150), inset: (x: 3pt, y: 2pt), ..body)
    }
  })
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
    nlohmann::json note = nullptr;
    if (sheet.rows.size() < total) {
      note = fmt::format("Only the first {} of {} rows are shown.", sheet.rows.size(), total);
      layout.notes.emplace_back(sheet.name, note.get<std::string>());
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

std::vector<std::string> split_workbook_data(nlohmann::json data, std::uint64_t piece_cells) {
  std::vector<std::string> pieces;
  if (data.is_null()) return pieces;
  nlohmann::json sheets = std::move(data["sheets"]);
  nlohmann::json piece = nlohmann::json::array();
  std::uint64_t cells = 0;
  auto close_piece = [&] {
    if (piece.empty()) return;
    data["sheets"] = std::move(piece);
    pieces.push_back(dump_data(data));
    piece = nlohmann::json::array();
    cells = 0;
  };
  for (auto& sheet : sheets) {
    nlohmann::json rows = std::move(sheet["rows"]);
    const std::uint64_t columns = sheet["widths"].size();
    const std::size_t hdr = std::min<std::size_t>(sheet["hdr"].get<std::size_t>(), rows.size());
    const nlohmann::json header(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(hdr));
    // Every piece of a sheet after its first repeats the header rows, as its pages would.
    std::size_t next = 0;
    bool first = true;
    while (first || next < rows.size()) {
      if (cells > 0 && cells + (hdr + 1) * columns > piece_cells) close_piece();
      nlohmann::json part = sheet;
      nlohmann::json part_rows = nlohmann::json::array();
      if (!first) {
        part["cont"] = true;
        for (const auto& row : header) part_rows.push_back(row);
      }
      std::uint64_t used = part_rows.size() * columns;
      // At least one row of the sheet goes into every piece, however wide.
      while (next < rows.size() && (part_rows.size() <= (first ? 0 : hdr) || cells + used + columns <= piece_cells)) {
        part_rows.push_back(std::move(rows[next++]));
        used += columns;
      }
      part["rows"] = std::move(part_rows);
      piece.push_back(std::move(part));
      cells += used;
      first = false;
      if (next < rows.size()) close_piece();
    }
  }
  close_piece();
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
  // pieces, one compile each, and the pieces' pages are joined.
  std::vector<std::string> pieces = split_workbook_data(std::move(layout->data), kSheetPdfPieceCells);
  std::vector<std::vector<std::uint8_t>> pdfs;
  for (auto& piece : pieces) {
    std::vector<MemoryFile> files;
    files.emplace_back("/data.json", std::vector<std::uint8_t>(piece.begin(), piece.end()));
    piece.clear();
    piece.shrink_to_fit();
    auto pdf = compile_template_pdf(sheet_page_template(), files, false, cancelled);
    if (!pdf) return pdf.take_error();
    pdfs.push_back(std::move(*pdf));
    // What a compile leaves behind in the helper grows from piece to piece: past the mark the
    // helper is started afresh for the next one.
    if (pdfs.size() < pieces.size()) recycle_typesetting_helper_above(kSheetPdfHelperRecycleBytes);
  }
  if (pdfs.size() == 1) return std::move(pdfs.front());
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
