// The ods reader: the tables of content.xml with their value types (float, percentage, currency,
// boolean, date, time, string, and LibreOffice's error cells), repeated rows and cells, and the
// hidden tables that the automatic styles mark with table:display "false". Repeats of empty rows and
// cells only move the position; repeats of values are counted by the unpacking budget as they are
// handed out, so a few bytes asking for billions of cells are refused as too big.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "formats/workbook_parts.h"

namespace quorla::workbook_detail {

namespace {

// The text of a cell's paragraphs: spaces (text:s), tabs and line breaks spelled out, paragraphs
// joined by line feeds.
void gather_paragraph(const pugi::xml_node& node, std::string& out) {
  for (auto c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out += c.value();
      continue;
    }
    if (c.type() != pugi::node_element) continue;
    auto name = local_name(c);
    if (name == "s") {
      auto n = attribute(c, "c").as_uint(1);
      out.append(std::min<unsigned>(n ? n : 1, 65536), ' ');
    } else if (name == "tab") {
      out += '\t';
    } else if (name == "line-break") {
      out += '\n';
    } else if (name != "annotation" && name != "note") {
      gather_paragraph(c, out);
    }
  }
}

std::string cell_paragraphs(const pugi::xml_node& cell) {
  std::string out;
  bool first = true;
  for (auto p = cell.first_child(); p; p = p.next_sibling()) {
    if (p.type() != pugi::node_element) continue;
    auto name = local_name(p);
    if (name != "p" && name != "h") continue;
    if (!first) out += '\n';
    first = false;
    gather_paragraph(p, out);
  }
  return out;
}

class OdsWorkbook final : public Workbook {
 public:
  OdsWorkbook(ZipArchive zip, std::uint64_t size) : zip_(std::move(zip)) { budget_.package_size = size ? size : 1; }

  Status load() {
    auto index = find_part(zip_, "content.xml");
    if (!index) return fail("content.xml is missing");
    auto text = read_part(zip_, *index, budget_, kXmlPartBytes);
    if (!text) return text.take_error();
    auto doc = parse_xml(*text, "content.xml");
    if (!doc) return doc.take_error();
    doc_ = std::move(*doc);
    auto root = doc_->document_element();
    std::unordered_set<std::string> hidden_styles;
    for (auto style = child(child(root, "automatic-styles"), "style"); style; style = style.next_sibling()) {
      if (local_name(style) != "style") continue;
      auto props = child(style, "table-properties");
      if (props && std::string_view(attribute(props, "display").value()) == "false")
        hidden_styles.insert(attribute(style, "name").value());
    }
    auto spreadsheet = child(child(root, "body"), "spreadsheet");
    if (!spreadsheet) return fail("content.xml holds no spreadsheet");
    for (auto table = spreadsheet.first_child(); table; table = table.next_sibling()) {
      if (table.type() != pugi::node_element || local_name(table) != "table") continue;
      WorkbookSheetInfo info;
      info.name = attribute(table, "name").value();
      if (hidden_styles.count(attribute(table, "style-name").value())) info.visibility = WorkbookVisibility::hidden;
      sheets_.push_back(std::move(info));
      tables_.push_back(table);
    }
    return {};
  }

  Status read_sheet(std::size_t index, const WorkbookCellVisitor& visit) override {
    if (index >= tables_.size()) return fail("no such sheet");
    std::uint64_t row = 0;
    return read_rows(tables_[index], row, visit);
  }

 private:
  // Rows directly in the table or inside row groups, header rows and row blocks.
  Status read_rows(const pugi::xml_node& parent, std::uint64_t& row, const WorkbookCellVisitor& visit) {
    for (auto node = parent.first_child(); node; node = node.next_sibling()) {
      if (node.type() != pugi::node_element) continue;
      auto name = local_name(node);
      if (name == "table-row-group" || name == "table-header-rows" || name == "table-rows") {
        if (auto s = read_rows(node, row, visit); !s) return s;
        continue;
      }
      if (name != "table-row") continue;
      std::uint64_t repeat = attribute(node, "number-rows-repeated").as_ullong(1);
      // Beyond the sheet's last row only an empty row can stand; more than that is never counted.
      repeat = std::clamp<std::uint64_t>(repeat, 1, std::uint64_t(1) << 32);
      if (auto s = read_row(node, row, repeat, visit); !s) return s;
      row += repeat;
    }
    return {};
  }

  Status read_row(const pugi::xml_node& row_node, std::uint64_t row, std::uint64_t repeat,
                  const WorkbookCellVisitor& visit) {
    // Collect the row's values once, then hand them out for each repeat.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // column, cells repeated
    std::vector<WorkbookValue> values;
    std::uint64_t column = 0;
    for (auto c = row_node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      auto name = local_name(c);
      if (name != "table-cell" && name != "covered-table-cell") continue;
      std::uint64_t cells = attribute(c, "number-columns-repeated").as_ullong(1);
      cells = std::clamp<std::uint64_t>(cells, 1, std::uint64_t(1) << 32);
      WorkbookValue value;
      if (cell_value(c, value)) {
        if (auto s = check_position(row, column + cells - 1); !s) return s;
        spans.emplace_back(column, cells);
        values.push_back(std::move(value));
      }
      column += cells;
      if (column > (std::uint64_t(1) << 40)) break;
    }
    if (spans.empty()) return {};
    if (auto s = check_position(row + repeat - 1, 0); !s) return s;
    WorkbookCell cell;
    for (std::uint64_t r = 0; r < repeat; ++r) {
      cell.row = static_cast<std::uint32_t>(row + r);
      for (std::size_t i = 0; i < spans.size(); ++i) {
        cell.value = values[i];
        for (std::uint64_t k = 0; k < spans[i].second; ++k) {
          // A handed-out cell costs its text and a little more against the budget.
          if (auto s = budget_.take(48 + values[i].text.size()); !s) return s;
          cell.column = static_cast<std::uint32_t>(spans[i].first + k);
          if (auto s = visit(cell); !s) return s;
        }
      }
    }
    return {};
  }

  static bool cell_value(const pugi::xml_node& c, WorkbookValue& out) {
    std::string_view type = attribute(c, "value-type").value();
    std::string_view calc_type;
    for (auto a = c.first_attribute(); a; a = a.next_attribute())
      if (std::string_view(a.name()).ends_with(":value-type") && std::string_view(a.name()) != "office:value-type")
        calc_type = a.value();
    if (calc_type == "error") {
      auto text = cell_paragraphs(c);
      if (auto code = error_code_of(text)) {
        out.kind = WorkbookValue::Kind::error;
        out.error = *code;
        return true;
      }
    }
    if (type.empty()) return false;
    if (type == "float" || type == "percentage" || type == "currency") {
      auto n = parse_xml_double(attribute(c, "value").value());
      if (!n) return false;
      out.kind = WorkbookValue::Kind::number;
      out.number = *n;
      return true;
    }
    if (type == "boolean") {
      std::string_view v = attribute(c, "boolean-value").value();
      out.kind = WorkbookValue::Kind::boolean;
      out.flag = v == "true" || v == "1";
      return true;
    }
    if (type == "date") {
      out.kind = WorkbookValue::Kind::iso_datetime;
      out.text = attribute(c, "date-value").value();
      return true;
    }
    if (type == "time") {
      out.kind = WorkbookValue::Kind::iso_duration;
      out.text = attribute(c, "time-value").value();
      return true;
    }
    out.kind = WorkbookValue::Kind::text;
    if (auto v = attribute(c, "string-value")) out.text = v.value();
    else out.text = cell_paragraphs(c);
    return true;
  }

  ZipArchive zip_;
  UnpackBudget budget_;
  std::unique_ptr<pugi::xml_document> doc_;
  std::vector<pugi::xml_node> tables_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_ods(ZipArchive zip, std::uint64_t package_size) {
  auto book = std::make_unique<OdsWorkbook>(std::move(zip), package_size);
  if (auto s = book->load(); !s) return s.take_error();
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace quorla::workbook_detail
