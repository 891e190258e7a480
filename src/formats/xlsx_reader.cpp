// The xlsx reader: the workbook part found through the package relationships, its sheets with
// their relationship types (worksheets, chartsheets, dialog and macro sheets), the shared strings,
// the number formats of the cell styles (dates and durations), and each worksheet's cells.
#include <unordered_map>

#include <fmt/format.h>

#include "formats/workbook_parts.h"

namespace quorla::workbook_detail {

namespace {

// The text of a shared string or inline string: its t, or the t of each run (phonetic runs left out).
void gather_text(const pugi::xml_node& node, std::string& out) {
  for (auto c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    auto name = local_name(c);
    if (name == "t") {
      out += c.text().get();
    } else if (name == "r") {
      gather_text(c, out);
    }
  }
}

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
    return load_workbook_tables(
        *rels, [&](const std::string& p) { return load_shared_strings(p); },
        [&](const std::string& p) { return load_styles(p); });
  }

  Status read_sheet(std::size_t index, const WorkbookCellVisitor& visit) override {
    if (index >= sheets_.size()) return fail("no such sheet");
    const std::string& part = sheet_parts_[index];
    auto doc = load_xml(part);
    if (!doc) return doc.take_error();
    if (!*doc) return fail(fmt::format("the sheet part {} is missing", part.empty() ? sheets_[index].name : part));

    auto root = (*doc)->document_element();
    auto data = child(root, "sheetData");
    std::uint64_t next_row = 0;
    WorkbookCell cell;
    for (auto row = data.first_child(); row; row = row.next_sibling()) {
      if (row.type() != pugi::node_element || local_name(row) != "row") continue;
      std::uint64_t row_index = next_row;
      if (auto r = attribute(row, "r")) {
        auto n = r.as_ullong(0);
        if (n == 0) return fail(fmt::format("{}: a row numbered \"{}\"", part, r.value()));
        row_index = n - 1;
      }
      if (auto s = check_position(row_index, 0); !s) return s;
      std::uint64_t next_column = 0;
      for (auto c = row.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || local_name(c) != "c") continue;
        std::uint64_t column = next_column;
        std::uint64_t cell_row = row_index;
        if (auto r = attribute(c, "r")) {
          auto ref = parse_cell_ref(r.value());
          if (!ref) return fail(fmt::format("{}: the cell reference \"{}\" is outside the sheet", part, r.value()));
          column = ref->column;
          if (ref->has_row) cell_row = ref->row;
        }
        if (auto s = check_position(cell_row, column); !s) return s;
        next_column = column + 1;
        if (!cell_value(c, cell.value)) continue;
        cell.row = static_cast<std::uint32_t>(cell_row);
        cell.column = static_cast<std::uint32_t>(column);
        if (auto s = visit(cell); !s) return s;
      }
      next_row = row_index + 1;
    }
    return {};
  }

 private:
  // The cell's value; false for a cell without one.
  bool cell_value(const pugi::xml_node& c, WorkbookValue& out) const {
    std::string_view type = attribute(c, "t").value();
    out.text.clear();
    if (type == "inlineStr") {
      gather_text(child(c, "is"), out.text);
      out.kind = WorkbookValue::Kind::text;
      return true;
    }
    auto v = child(c, "v");
    if (!v) return false;
    std::string_view value = v.text().get();
    if (type == "s") {
      auto n = parse_xml_double(value);
      out.kind = WorkbookValue::Kind::text;
      if (n && *n >= 0 && *n < static_cast<double>(shared_.size())) out.text = shared_[static_cast<std::size_t>(*n)];
      return true;
    }
    if (type == "str") {
      out.kind = WorkbookValue::Kind::text;
      out.text = value;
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
    auto style = attribute(c, "s").as_uint(0);
    if (style < style_kinds_.size() && style_kinds_[style] != NumberFormatKind::plain) {
      out.kind = WorkbookValue::Kind::serial;
      out.flag = style_kinds_[style] == NumberFormatKind::duration;
    }
    return true;
  }

  Status load_shared_strings(const std::string& part) {
    auto doc = load_xml(part);
    if (!doc) return doc.take_error();
    if (!*doc) return {};
    for (auto si = (*doc)->document_element().first_child(); si; si = si.next_sibling()) {
      if (si.type() != pugi::node_element || local_name(si) != "si") continue;
      std::string s;
      gather_text(si, s);
      shared_.push_back(std::move(s));
    }
    return {};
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
      style_kinds_.push_back(number_format_kind(id, code == codes.end() ? std::string_view() : code->second));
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

  ZipArchive zip_;
  UnpackBudget budget_;
  std::vector<std::string> sheet_parts_;
  std::vector<std::string> shared_;
  std::vector<NumberFormatKind> style_kinds_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx(ZipArchive zip, std::uint64_t package_size) {
  auto book = std::make_unique<XlsxWorkbook>(std::move(zip), package_size);
  if (auto s = book->load(); !s) return s.take_error();
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace quorla::workbook_detail
