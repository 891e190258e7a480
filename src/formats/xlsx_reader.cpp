// The xlsx reader: the workbook part found through the package relationships, its sheets with
// their relationship types (worksheets, chartsheets, dialog and macro sheets), the shared strings,
// the number formats of the cell styles (dates and durations, texts they hide), the print areas
// among the defined names, and each worksheet's cells with its hidden rows and columns and merges.
#include <cstring>
#include <optional>
#include <vector>
#include <unordered_map>

#include <fmt/format.h>

#include "formats/workbook_parts.h"

namespace quorla::workbook_detail {

namespace {

// Where the text of a shared or inline string is: its t, or the t of each run (phonetic runs and
// their properties left out). `depth` counts the elements open inside the string.
struct StringText {
  int depth = 0;          // elements open inside si or is
  int in_t = 0;           // a t of the string or of one of its runs is open
  int skip = 0;           // inside a phonetic run or its properties
  std::string text;
  bool too_long = false;

  void start(std::string_view name) {
    ++depth;
    if (skip) {
      ++skip;
      return;
    }
    if (name == "rPh" || name == "phoneticPr") skip = 1;
    else if (name == "t" && (depth == 1 || depth == 2)) in_t = depth;
  }
  void end() {
    if (skip) --skip;
    else if (in_t == depth) in_t = 0;
    --depth;
  }
  void chars(std::string_view s) {
    if (in_t && !skip && !append_cell_text(text, s)) too_long = true;
  }
};

// The shared strings part, each string added as it ends.
class SharedStringsEvents final : public XmlEvents {
 public:
  SharedStringsEvents(SharedStrings& out, const std::string& part) : out_(out), part_(part) {}
  Status start(std::string_view name, const char**) override {
    if (in_si_) {
      string_.start(name);
    } else if (name == "si") {
      in_si_ = true;
      string_ = {};
    }
    return {};
  }
  Status end(std::string_view) override {
    if (!in_si_) return {};
    if (string_.depth > 0) {
      string_.end();
      return {};
    }
    in_si_ = false;
    if (string_.too_long) return fail(fmt::format("{}: a string longer than {} bytes", part_, kWorkbookCellTextBytes));
    decode_xml_char_escapes(string_.text);
    return out_.add(string_.text, part_);
  }
  Status text(std::string_view s) override {
    if (in_si_) string_.chars(s);
    return {};
  }

 private:
  SharedStrings& out_;
  const std::string& part_;
  bool in_si_ = false;
  StringText string_;
};

class XlsxWorkbook final : public Workbook {
 public:
  XlsxWorkbook(ZipArchive zip, std::uint64_t size) : zip_(std::move(zip)) { budget_.package_size = size ? size : 1; }

  Status load() {
    std::string workbook_part = office_document_part(zip_, budget_, "xl/workbook.xml");
    auto doc = load_xml(workbook_part);
    if (!doc) return doc.take_error();
    if (!*doc) return fail(fmt::format("the workbook part {} is missing", workbook_part));
    auto rels = read_relationships(zip_, workbook_part, budget_);
    if (!rels) return rels.take_error();

    auto book = child(**doc, "workbook");
    if (!book) return fail(fmt::format("{} holds no workbook", workbook_part));
    if (auto pr = child(book, "workbookPr")) {
      std::string_view v = attribute(pr, "date1904").value();
      date1904_ = v == "1" || v == "true";
    }
    for (auto sheet = child(child(book, "sheets"), "sheet"); sheet; sheet = sheet.next_sibling()) {
      if (local_name(sheet) != "sheet") continue;
      WorkbookSheetInfo info;
      info.name = attribute(sheet, "name").value();
      decode_xml_char_escapes(info.name);
      std::string_view state = attribute(sheet, "state").value();
      if (state == "hidden") info.visibility = WorkbookVisibility::hidden;
      if (state == "veryHidden") info.visibility = WorkbookVisibility::very_hidden;
      std::string part;
      if (auto it = rels->find(attribute(sheet, "id").value()); it != rels->end()) {
        info.type = sheet_type_of(it->second.type);
        part = it->second.target;
      }
      sheets_.push_back(std::move(info));
      sheet_parts_.push_back(std::move(part));
    }
    for (auto name = child(child(book, "definedNames"), "definedName"); name; name = name.next_sibling()) {
      if (local_name(name) != "definedName" || std::string_view(attribute(name, "name").value()) != "_xlnm.Print_Area")
        continue;
      const auto sheet = attribute(name, "localSheetId");
      if (!sheet || sheet.as_ullong(UINT64_MAX) >= sheets_.size()) continue;
      WorkbookSheetInfo& info = sheets_[static_cast<std::size_t>(sheet.as_ullong())];
      if (auto area = parse_print_area(name.child_value(), ',', '!')) info.print_area = std::move(*area);
      else info.print_area_unread = true;
    }
    return load_workbook_tables(
        *rels, [&](const std::string& p) { return load_shared_strings(p); },
        [&](const std::string& p) { return load_styles(p); });
  }

  Status read_sheet(std::size_t index, const WorkbookCellVisitor& visit) override;
  Status read_sheet_to_measure(std::size_t index, const WorkbookCellVisitor& visit) override {
    return stream_sheet(index, visit, true);
  }
  Status stream_sheet(std::size_t index, const WorkbookCellVisitor& visit, bool presence_only);
  std::uint64_t longest_shared_text() const override { return shared_.longest(); }
  Merges merged_ranges(std::size_t index) const override {
    return index < merges_.size() ? merges_[index] : Merges{};
  }
  bool style_hides(std::uint64_t style, const WorkbookValue& value) const {
    return style < style_hides_.size() && style_hides_[style].hides(value);
  }

  // The cell's value from its type, style, v text and inline string (`has_is`: the cell has an
  // is element); false for a cell without one.
  bool cell_value(std::string_view type, std::uint64_t style, bool has_v, std::string_view value, bool has_is,
                  std::string& inline_text, bool presence_only, WorkbookValue& out) const {
    out.text.clear();
    if (type == "inlineStr") {
      // Some writers put an inline string's text in v instead of is.
      if (has_is || !has_v) out.text = std::move(inline_text);
      else out.text = value;
      decode_xml_char_escapes(out.text);
      out.kind = WorkbookValue::Kind::text;
      return true;
    }
    if (!has_v) return false;
    if (type == "s") {
      auto n = parse_xml_double(value);
      out.kind = WorkbookValue::Kind::text;
      if (n && *n >= 0 && *n < static_cast<double>(shared_.size())) {
        const std::string_view shared = shared_.at(static_cast<std::size_t>(*n));
        if (presence_only) out.text = shared.empty() ? "" : "x";
        else out.text = shared;
      }
      return true;
    }
    if (type == "str") {
      out.kind = WorkbookValue::Kind::text;
      out.text = value;
      decode_xml_char_escapes(out.text);
      return true;
    }
    if (type == "b") {
      out.kind = WorkbookValue::Kind::boolean;
      out.flag = value == "1" || value == "true";
      return true;
    }
    if (type == "e") {
      if (auto code = error_code_of(value)) {
        out.kind = WorkbookValue::Kind::error;
        out.error = *code;
      } else {
        out.kind = WorkbookValue::Kind::text;
        out.text = value;
      }
      return true;
    }
    if (type == "d") {
      out.kind = WorkbookValue::Kind::iso_datetime;
      out.text = value;
      return true;
    }
    auto number = parse_xml_double(value);
    if (!number) {
      if (value.empty()) return false;
      out.kind = WorkbookValue::Kind::text;
      out.text = value;
      return true;
    }
    out.number = *number;
    out.kind = WorkbookValue::Kind::number;
    if (style < style_kinds_.size() && style_kinds_[style] != NumberFormatKind::plain) {
      out.kind = WorkbookValue::Kind::serial;
      out.flag = style_kinds_[style] == NumberFormatKind::duration;
    }
    return true;
  }

 private:
  Status load_shared_strings(const std::string& part) {
    auto index = find_part(zip_, part);
    if (!index) return {};
    auto stream = PartStream::open(zip_, *index, budget_);
    if (!stream) return stream.take_error();
    SharedStringsEvents events(shared_, part);
    return stream_xml(*stream, events);
  }

  Status load_styles(const std::string& part) {
    auto doc = load_xml(part);
    if (!doc) return doc.take_error();
    if (!*doc) return {};
    auto root = (*doc)->document_element();
    std::unordered_map<std::uint32_t, std::string> codes;
    for (auto f = child(root, "numFmts").first_child(); f; f = f.next_sibling())
      if (f.type() == pugi::node_element && local_name(f) == "numFmt")
        codes[attribute(f, "numFmtId").as_uint()] = attribute(f, "formatCode").value();
    for (auto xf = child(root, "cellXfs").first_child(); xf; xf = xf.next_sibling()) {
      if (xf.type() != pugi::node_element || local_name(xf) != "xf") continue;
      auto id = attribute(xf, "numFmtId").as_uint();
      auto code = codes.find(id);
      const std::string_view text = code == codes.end() ? std::string_view() : std::string_view(code->second);
      style_kinds_.push_back(number_format_kind(id, text));
      style_hides_.push_back(number_format_hides(text));
    }
    return {};
  }

  // The parsed part; a null document when the package has no such part.
  Result<std::unique_ptr<pugi::xml_document>> load_xml(const std::string& part) {
    auto index = find_part(zip_, part);
    if (!index) return std::unique_ptr<pugi::xml_document>();
    auto text = read_part(zip_, *index, budget_, kXmlPartBytes);
    if (!text) return text.take_error();
    return parse_xml(*text, part);
  }

  friend class SheetEvents;
  ZipArchive zip_;
  UnpackBudget budget_;
  std::vector<std::string> sheet_parts_;
  SharedStrings shared_;
  std::vector<NumberFormatKind> style_kinds_;
  std::vector<NumberFormatHides> style_hides_;
  std::vector<Merges> merges_;  // by sheet, as the last reading of each met them
};

// A worksheet part: rows and cells with their references (or the next row and column when they
// have none), each cell's type, style and value handed out as its element ends.
class SheetEvents final : public XmlEvents {
 public:
  // `presence_only`: a shared string is handed out as "x" or "" (the measuring looks at no more).
  SheetEvents(const XlsxWorkbook& book, const std::string& part, const WorkbookCellVisitor& visit,
              bool presence_only, Workbook::Merges* merges)
      : book_(book), part_(part), visit_(visit), presence_only_(presence_only), merges_(merges) {}

  Status start(std::string_view name, const char** a) override {
    if (in_cell_) {
      ++cell_depth_;
      if (in_is_) {
        string_.start(name);
      } else if (cell_depth_ == 1 && name == "v") {
        in_v_ = true;
        has_v_ = true;
      } else if (cell_depth_ == 1 && name == "is") {
        in_is_ = true;
        has_is_ = true;
        string_ = {};
      }
      return {};
    }
    if (name == "sheetData") {
      in_data_ = true;
      paint_column_styles();
    } else if (!in_data_ && name == "col") {
      add_column_style(a);
      if (is_true(xml_attribute(a, "hidden"))) hide_columns(a);
    } else if (!in_data_ && merges_ && name == "mergeCell") {
      add_merge(xml_attribute(a, "ref"));
    } else if (in_data_ && name == "row") {
      std::uint64_t row_index = next_row_;
      if (const char* r = xml_attribute(a, "r")) {
        auto n = xml_attribute_u64(a, "r", 0);
        if (n == 0) return fail(fmt::format("{}: a row numbered \"{}\"", part_, r));
        row_index = n - 1;
      }
      if (auto s = check_position(row_index, 0); !s) return s;
      row_ = row_index;
      next_column_ = 0;
      in_row_ = true;
      row_style_ = NoStyle;
      if (is_true(xml_attribute(a, "customFormat"))) row_style_ = style_number(xml_attribute(a, "s")).value_or(NoStyle);
      row_hidden_ = is_true(xml_attribute(a, "hidden"));
    } else if (in_row_ && name == "c") {
      std::uint64_t column = next_column_, cell_row = row_;
      // One walk over the cell's attributes (r, t and s, whatever their prefix).
      const char *r = nullptr, *t = nullptr, *st = nullptr;
      for (const char** p = a; p && p[0]; p += 2) {
        const char* colon = std::strchr(p[0], ':');
        const char* local = colon ? colon + 1 : p[0];
        if (local[0] == 0 || local[1] != 0) continue;
        if (local[0] == 'r') r = p[1];
        else if (local[0] == 't') t = p[1];
        else if (local[0] == 's') st = p[1];
      }
      if (r) {
        auto ref = parse_cell_ref(r);
        if (!ref) return fail(fmt::format("{}: the cell reference \"{}\" is outside the sheet", part_, r));
        column = ref->column;
        if (ref->has_row) cell_row = ref->row;
      }
      if (auto s = check_position(cell_row, column); !s) return s;
      next_column_ = column + 1;
      cell_.row = static_cast<std::uint32_t>(cell_row);
      cell_.column = static_cast<std::uint32_t>(column);
      type_ = t ? t : "";
      // A cell without a style of its own is shown with its row's (when the row has one) or else its
      // column's, as spreadsheet programs show it: some writers put a date format on the column only.
      if (st) style_ = style_number(st).value_or(0);
      else if (row_style_ != NoStyle) style_ = row_style_;
      else style_ = column < column_styles_.size() ? column_styles_[column] : 0;
      in_cell_ = true;
      cell_depth_ = 0;
      has_v_ = in_v_ = in_is_ = has_is_ = false;
      v_.clear();
      string_ = {};
    }
    return {};
  }

  Status end(std::string_view name) override {
    if (in_cell_) {
      if (cell_depth_ == 0) {
        in_cell_ = false;
        if (string_.too_long || v_too_long_) {
          v_too_long_ = false;
          return fail(fmt::format("{}: a cell text longer than {} bytes", part_, kWorkbookCellTextBytes));
        }
        if (!book_.cell_value(type_, style_, has_v_, v_, has_is_, string_.text, presence_only_, cell_.value)) return {};
        cell_.hidden = row_hidden_ || (cell_.column < hidden_columns_.size() && hidden_columns_[cell_.column]) ||
                       book_.style_hides(style_, cell_.value);
        return visit_(cell_);
      }
      if (in_is_ && string_.depth > 0) string_.end();
      else if (in_is_ && cell_depth_ == 1) in_is_ = false;
      if (cell_depth_ == 1) in_v_ = false;
      --cell_depth_;
      return {};
    }
    if (name == "row" && in_row_) {
      in_row_ = false;
      next_row_ = row_ + 1;
    } else if (name == "sheetData") {
      in_data_ = false;
    }
    return {};
  }

  Status text(std::string_view s) override {
    if (in_v_) {
      if (!append_cell_text(v_, s)) v_too_long_ = true;
    } else if (in_is_) {
      string_.chars(s);
    }
    return {};
  }

 private:
  static constexpr std::uint64_t NoStyle = UINT64_MAX;

  // A style index as the attribute writes it; none for anything but digits.
  static std::optional<std::uint64_t> style_number(const char* text) {
    if (!text || !*text) return std::nullopt;
    std::uint64_t n = 0;
    for (const char* d = text; *d; ++d) {
      if (*d < '0' || *d > '9' || n > (std::uint64_t(1) << 40)) return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(*d - '0');
    }
    return n;
  }

  static bool is_true(const char* text) { return text && (std::strcmp(text, "1") == 0 || std::strcmp(text, "true") == 0); }

  void hide_columns(const char** a) {
    const std::uint64_t min = xml_attribute_u64(a, "min", 0), max = xml_attribute_u64(a, "max", 0);
    if (min == 0 || max < min || min > kWorkbookColumns) return;
    if (hidden_columns_.empty()) hidden_columns_.assign(kWorkbookColumns, false);
    for (std::uint64_t c = min - 1; c < std::min<std::uint64_t>(max, kWorkbookColumns); ++c) hidden_columns_[c] = true;
  }

  // "B2:D4"; a single cell or anything else is no merge.
  void add_merge(const char* ref) {
    if (!ref) return;
    const std::string_view text(ref);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return;
    auto first = parse_cell_ref(text.substr(0, colon)), last = parse_cell_ref(text.substr(colon + 1));
    if (!first || !last || !first->has_row || !last->has_row) return;
    if (merges_->ranges.size() >= kWorkbookMergedRanges) {
      merges_->complete = false;
      return;
    }
    merges_->ranges.push_back({std::min(first->row, last->row), std::min(first->column, last->column),
                               std::max(first->row, last->row), std::max(first->column, last->column)});
  }

  // A col element's style over its columns (min to max, counted from 1), a later element over an
  // earlier one. Each column is painted once: the columns already painted are stepped over, so
  // any number of elements costs no more than the sheet's width and their count.
  void add_column_style(const char** a) {
    const auto style = style_number(xml_attribute(a, "style"));
    const std::uint64_t min = xml_attribute_u64(a, "min", 0), max = xml_attribute_u64(a, "max", 0);
    if (!style || min == 0 || max < min || min > kWorkbookColumns) return;
    column_elements_.push_back({min - 1, std::min<std::uint64_t>(max, kWorkbookColumns) - 1, *style});
  }
  void paint_column_styles() {
    if (column_elements_.empty()) return;
    column_styles_.assign(kWorkbookColumns, 0);
    std::vector<std::uint32_t> next_unpainted(kWorkbookColumns + 1);
    for (std::uint32_t i = 0; i <= kWorkbookColumns; ++i) next_unpainted[i] = i;
    auto find = [&](std::uint32_t i) {
      while (next_unpainted[i] != i) i = next_unpainted[i] = next_unpainted[next_unpainted[i]];
      return i;
    };
    for (auto e = column_elements_.rbegin(); e != column_elements_.rend(); ++e) {
      for (std::uint32_t c = find(static_cast<std::uint32_t>(e->first)); c <= e->last; c = find(c)) {
        column_styles_[c] = e->style;
        next_unpainted[c] = c + 1;
      }
    }
    column_elements_.clear();
  }

  struct ColumnStyle {
    std::uint64_t first = 0, last = 0, style = 0;
  };
  std::vector<ColumnStyle> column_elements_;
  std::vector<std::uint64_t> column_styles_;  // by column, once the sheet data begins
  std::uint64_t row_style_ = NoStyle;

  const XlsxWorkbook& book_;
  const std::string& part_;
  const WorkbookCellVisitor& visit_;
  const bool presence_only_;
  Workbook::Merges* merges_;
  std::vector<bool> hidden_columns_;  // by column, when any is hidden
  bool row_hidden_ = false;
  bool in_data_ = false, in_row_ = false, in_cell_ = false, in_v_ = false, in_is_ = false, has_v_ = false;
  bool has_is_ = false;
  bool v_too_long_ = false;
  int cell_depth_ = 0;
  std::uint64_t row_ = 0, next_row_ = 0, next_column_ = 0, style_ = 0;
  std::string type_, v_;
  StringText string_;
  WorkbookCell cell_;
};

Status XlsxWorkbook::read_sheet(std::size_t index, const WorkbookCellVisitor& visit) { return stream_sheet(index, visit, false); }

Status XlsxWorkbook::stream_sheet(std::size_t index, const WorkbookCellVisitor& visit, bool presence_only) {
  if (index >= sheets_.size()) return fail("no such sheet");
  const std::string& part = sheet_parts_[index];
  auto at = find_part(zip_, part);
  if (!at) return fail(fmt::format("the sheet part {} is missing", part.empty() ? sheets_[index].name : part));
  auto stream = PartStream::open(zip_, *at, budget_);
  if (!stream) return stream.take_error();
  // The measuring reads every sheet too, so the merges are kept by the readings that hand out texts.
  Merges* merges = nullptr;
  if (!presence_only) {
    if (merges_.size() < sheets_.size()) merges_.resize(sheets_.size());
    merges = &merges_[index];
    *merges = {};
  }
  SheetEvents events(*this, part, visit, presence_only, merges);
  return stream_xml(*stream, events);
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx(ZipArchive zip, std::uint64_t package_size) {
  auto book = std::make_unique<XlsxWorkbook>(std::move(zip), package_size);
  if (auto s = book->load(); !s) return s.take_error();
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace quorla::workbook_detail
