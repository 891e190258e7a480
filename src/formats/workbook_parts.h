// What the workbook readers share inside the formats library: package parts read through the
// unpacking budget, XML parsed into pugixml trees with names compared without their prefixes,
// A1 references, and the cell position checks. Not a public interface of the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <pugixml.hpp>

#include "base/result.h"
#include "core/budgets.h"
#include "formats/workbook.h"
#include "formats/zip_reader.h"

namespace quorla::workbook_detail {

// Counts every byte unpacked from one package against the size of the package file.
struct UnpackBudget {
  std::uint64_t package_size = 1;
  std::uint64_t unpacked = 0;
  Status take(std::uint64_t n);
};

// A package part by name (exact first, then ignoring ASCII case); none when it is absent.
std::optional<std::size_t> find_part(const ZipArchive& zip, std::string_view name);
// The whole part, every chunk counted by the budget. A part that declares more than `most` bytes is
// not read: "This file is too big to convert.\n{part} unpacks to {n} bytes" (the zip reader never
// gives more than an entry declares). The readers give every part kXmlPartBytes.
Result<std::string> read_part(const ZipArchive& zip, std::size_t index, UnpackBudget& budget, std::uint64_t most);

// A parsed XML part; the error text names the part.
Result<std::unique_ptr<pugi::xml_document>> parse_xml(const std::string& text, std::string_view part);

// The element name without its namespace prefix.
std::string_view local_name(const pugi::xml_node& node);
// The first child element with this local name.
pugi::xml_node child(const pugi::xml_node& node, std::string_view local);
// The attribute with this local name (any prefix).
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view local);

// "B3" -> row 2, column 1 (from 0); none when it is not an A1 reference within the sheet's limits.
struct CellRef {
  std::uint32_t row = 0, column = 0;
  bool has_row = false;
};
std::optional<CellRef> parse_cell_ref(std::string_view ref);
// "row N beyond the last row" / "column N beyond the last column" when out of the sheet.
Status check_position(std::uint64_t row, std::uint64_t column);

// The part a relationship target names, relative to the folder of `from_part` ("xl/workbook.xml")
// or absolute when it starts with "/", with "." and ".." resolved.
std::string resolve_target(std::string_view from_part, std::string_view target);
// A package relationship: the last segment of its type URI ("worksheet", "sharedStrings", ...) and
// the part it names. External targets are left out.
struct Relationship {
  std::string type;
  std::string target;
};
// The relationships of `from_part` by id ("_rels/.rels" for the package: from_part ""); none
// when the relationships part is absent.
Result<std::unordered_map<std::string, Relationship>> read_relationships(const ZipArchive& zip, std::string_view from_part,
                                                                          UnpackBudget& budget);
using Relationships = std::unordered_map<std::string, Relationship>;
// The kind of sheet a workbook relationship of this type names (a worksheet for any other type).
WorkbookSheetType sheet_type_of(std::string_view relationship_type);
// Loads the shared strings and the styles a workbook's relationships name, each through the reader's
// own loader (`Status(const std::string& part)`), stopping at the first failure.
template <class LoadStrings, class LoadStyles>
Status load_workbook_tables(const Relationships& rels, LoadStrings&& strings, LoadStyles&& styles) {
  for (const auto& [id, rel] : rels) {
    if (rel.type == "sharedStrings") {
      if (auto s = strings(rel.target); !s) return s;
    } else if (rel.type == "styles") {
      if (auto s = styles(rel.target); !s) return s;
    }
  }
  return {};
}
// The part of the package's office document ("xl/workbook.xml" when the package names none).
std::string office_document_part(const ZipArchive& zip, UnpackBudget& budget, std::string fallback);

// The relationships part of a part: "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
std::string rels_part_of(std::string_view part);

// A decimal number as the XML formats write it; none when it is not one.
std::optional<double> parse_xml_double(std::string_view text);
// The error code of a spreadsheet error text ("#N/A"); none for any other text.
std::optional<WorkbookErrorCode> error_code_of(std::string_view text);

// UTF-16 code units appended as UTF-8, pairs joined, a lone surrogate as U+FFFD.
struct Utf16Appender {
  std::string& out;
  char32_t high = 0;
  void push(std::uint16_t unit);
  void finish();
};

// The error code of a BIFF8/BIFF12 error byte; none for any other byte.
std::optional<WorkbookErrorCode> biff_error_code(std::uint8_t code);
// A stored number under its cell style's number format: a serial date-time (a duration under an
// elapsed-time format), or an integer or float.
void set_styled_number(WorkbookValue& v, double number, NumberFormatKind kind);
void set_styled_integer(WorkbookValue& v, std::int64_t whole, NumberFormatKind kind);
// An RK value (BIFF8 and BIFF12): a 30-bit integer or the high bits of a double, maybe in cents.
void set_rk_number(WorkbookValue& v, std::uint32_t rk, NumberFormatKind kind);

// The readers' constructors over an open package or bytes.
Result<std::unique_ptr<Workbook>> open_xlsx(ZipArchive zip, std::uint64_t package_size);
Result<std::unique_ptr<Workbook>> open_xlsb(ZipArchive zip, std::uint64_t package_size);
Result<std::unique_ptr<Workbook>> open_ods(ZipArchive zip, std::uint64_t package_size);
Result<std::unique_ptr<Workbook>> open_xls(std::vector<std::uint8_t> bytes);

}  // namespace quorla::workbook_detail
