// What the workbook readers share inside the formats library: package parts read through the
// unpacking budget, whole (the small parts: workbook, relationships, styles, parsed into pugixml
// trees) or as they unpack (sheets and shared strings, through expat or as binary records), names
// compared without their prefixes, A1 references, and the cell position checks. Not a public
// interface of the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <span>
#include <vector>

#include <pugixml.hpp>

#include "base/result.h"
#include "core/budgets.h"
#include "formats/workbook.h"
#include "formats/zip_reader.h"

namespace quorla::workbook_detail {

// Counts every byte unpacked from one package against the size of the package file. A workbook
// reads its sheets twice (measured, then handed out), so its readers count every reading and
// apply the rule to what was unpacked per reading: a part that several sheets name, or a sheet
// read again and again, still meets the rule.
struct UnpackBudget {
  std::uint64_t package_size = 1;
  std::uint64_t unpacked = 0;
  std::uint64_t readings = 2;
  Status take(std::uint64_t n);
};

// A package part by name (exact first, then ignoring ASCII case); none when it is absent.
std::optional<std::size_t> find_part(const ZipArchive& zip, std::string_view name);
// The whole part, every chunk counted by the budget. A part that declares more than `most` bytes is
// not read: "This file is too big to convert.\n{part} unpacks to {n} bytes" (the zip reader never
// gives more than an entry declares). The readers give the small parts kXmlPartBytes; sheets and
// shared strings are streamed instead.
Result<std::string> read_part(const ZipArchive& zip, std::size_t index, UnpackBudget& budget, std::uint64_t most);

// One part read as it unpacks, every chunk counted by the budget; the zip reader never gives more
// than the entry declares, so a part whose declared size lies fails at that size. Error texts name
// the part.
class PartStream {
 public:
  static Result<PartStream> open(const ZipArchive& zip, std::size_t index, UnpackBudget& budget);
  // Up to out.size() bytes; 0 at the end of the part.
  Result<std::size_t> read(std::span<std::uint8_t> out);
  const std::string& name() const { return name_; }

 private:
  PartStream(ZipEntryReader reader, UnpackBudget& budget, std::string name)
      : reader_(std::move(reader)), budget_(&budget), name_(std::move(name)) {}
  ZipEntryReader reader_;
  UnpackBudget* budget_;
  std::string name_;
};

// The events of a streamed XML part (expat underneath): element names without their namespace
// prefix; attributes as expat gives them (name, value, ..., null). A failure stops the parse and is
// its result. A document type declaration is refused (no entity of a package needs one).
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  virtual Status start(std::string_view name, const char** attributes) = 0;
  virtual Status end(std::string_view name) = 0;
  virtual Status text(std::string_view chars) = 0;
};
Status stream_xml(PartStream& part, XmlEvents& events);
// The value of the attribute with this local name (any prefix); null when there is none.
const char* xml_attribute(const char** attributes, std::string_view local);
// The attribute as an unsigned number; `fallback` when it is absent or not one.
std::uint64_t xml_attribute_u64(const char** attributes, std::string_view local, std::uint64_t fallback);

// A workbook's shared strings, held as one block of text and where each string ends; the text
// held is bounded by kWorkbookStringBytes (core/budgets.h).
class SharedStrings {
 public:
  // Past the bound: "This file is too big to convert.\n{part} holds more than 1 GiB of text".
  Status add(std::string_view s, std::string_view part);
  std::size_t size() const { return ends_.size(); }
  // Characters of the longest string.
  std::uint64_t longest() const { return longest_; }
  std::string_view at(std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : static_cast<std::size_t>(ends_[i - 1]);
    return std::string_view(text_).substr(start, static_cast<std::size_t>(ends_[i]) - start);
  }

 private:
  std::string text_;
  std::vector<std::uint64_t> ends_;
  std::uint64_t longest_ = 0;
};

// The characters (code points) of a UTF-8 text.
std::uint64_t text_characters(std::string_view text);

// Text gathered for one cell, bounded by kWorkbookCellTextBytes; false once past it.
bool append_cell_text(std::string& out, std::string_view more);

// The character escapes of Office Open XML texts decoded in place: _xHHHH_ (four hex digits, a
// UTF-16 unit; a pair of surrogates makes one character) is that character, so _x000d_ is a
// carriage return, and _x005F_ is the "_" that keeps a literal _xHHHH_ from being read as one.
void decode_xml_char_escapes(std::string& text);

// The records of a binary part (BIFF12: a type and a size of variable length), read as the part
// unpacks. A record larger than kWorkbookRecordBytes is an error; a record cut by the end of the
// part ends the walk.
class BinaryRecords {
 public:
  explicit BinaryRecords(PartStream part) : part_(std::move(part)) {}
  // The next record; false at the end.
  Result<bool> next(std::uint32_t& type, std::string_view& data);

 private:
  Result<bool> fill(std::size_t n);  // at least n bytes from at_, false when the part ends first
  PartStream part_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0, end_ = 0;
  bool ended_ = false;
};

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

// A print area as the formats write it: references apart by `list_mark` (',' in xlsx, ' ' in ods),
// each "A1", "$A$1:$B$5", "A:C" (whole columns) or "1:5" (whole rows), each cell maybe after a sheet
// name ('quoted' when it must be) and `sheet_mark` ('!' or '.'). None when any of it is not such a
// reference (a named range, a formula); an empty list for "#REF!" (a print area whose cells were
// deleted, which leaves the whole sheet printed).
std::optional<std::vector<WorkbookRange>> parse_print_area(std::string_view text, char list_mark, char sheet_mark);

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
Result<std::unique_ptr<Workbook>> open_ods(ZipArchive zip, std::uint64_t package_size,
                                           const WorkbookCancelTest& cancelled, WorkbookListing listing);
Result<std::unique_ptr<Workbook>> open_xls(std::vector<std::uint8_t> bytes);

}  // namespace quorla::workbook_detail
