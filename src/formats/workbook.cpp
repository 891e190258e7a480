// The workbook entry (format by extension, or each format tried in turn), the date and number
// format rules the readers share, and the package helpers of workbook_parts.h.
#include "formats/workbook.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "base/text.h"
#include "formats/office_package.h"
#include "formats/unicode.h"
#include "formats/unpack_limits.h"
#include "formats/workbook_parts.h"

namespace quorla {

namespace {

// In the order of WorkbookErrorCode: workbook_error_text uses the code as an index here and
// error_code_of turns the index back into a code, so the enum and this list must change together.
constexpr std::array<std::string_view, 8> kErrorTexts = {"#DIV/0!", "#N/A",  "#NAME?",  "#NULL!",
                                                          "#NUM!",   "#REF!", "#VALUE!", "#GETTING_DATA"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year. 1899-12-30 comes out as -25569.
  y -= m <= 2;
  // Eras are 400 years of 146097 days. Years below zero are shifted first because integer division
  // rounds toward zero, and `yoe` must stay within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year that starts on 1 March. The (153 * month + 2) / 5 term gives the days before a
  // month: 0 for March, 31 for April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The reverse of days_from_civil, with the same March-based year. Day 0 becomes 719468, era 4,
// year 369 of it, day 306, which is 1 January; the last step then raises the year from 1969 to
// 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days gathered so far, so that dividing by 365 gives the right year even on
  // the last day of a leap year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

// The code is used as an index without a test, so it must be one of the enum's values.
std::string_view workbook_error_text(WorkbookErrorCode code) { return kErrorTexts[static_cast<std::size_t>(code)]; }

CivilDateTime serial_to_civil(double days, bool date1904) {
  CivilDateTime out;
  // Infinity and NaN give the default CivilDateTime, since they cannot be cast to an integer.
  if (!std::isfinite(days)) return out;
  // Whole milliseconds, kept within the years a workbook can hold (a wild value stays a date).
  double ms_double = std::round(days * 86400000.0);
  // The bound also keeps the casts below in range: 4.0e15 milliseconds are about 46 million days,
  // or some 126,000 years either way.
  ms_double = std::clamp(ms_double, -4.0e15, 4.0e15);
  auto ms = static_cast<std::int64_t>(ms_double);
  // Rounds down, also below zero, so that the time of day is not negative. A serial of -0.25 is
  // -21600000 ms, which gives day -1 and 64800000 ms, or 18:00 on the day before the epoch.
  std::int64_t day = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  std::int64_t of_day = ms - day * 86400000;
  std::int64_t epoch;
  if (date1904) {
    epoch = days_from_civil(1904, 1, 1);
  } else {
    // Starting from 30 December makes serial 61 fall on 1 March 1900. The shift below makes serial
    // 1 fall on 1 January; serial 60, the day that never was, also shows as 1 March.
    epoch = days_from_civil(1899, 12, 30);
    // The 1900 system counts a 29 February 1900 that never was: serials below 61 are one day later.
    if (day >= 1 && day < 61) epoch += 1;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(epoch + day, y, m, d);
  out.year = static_cast<std::int32_t>(y);
  out.month = m;
  out.day = d;
  out.hour = static_cast<std::uint32_t>(of_day / 3600000);
  out.minute = static_cast<std::uint32_t>(of_day % 3600000 / 60000);
  out.second = static_cast<std::uint32_t>(of_day % 60000 / 1000);
  out.millisecond = static_cast<std::uint32_t>(of_day % 1000);
  return out;
}

NumberFormatKind number_format_kind(std::uint32_t id, std::string_view code) {
  // Tested before the ranges, because 46 also lies within 45 to 47. For the built-in ids handled
  // here the format code is not looked at.
  if (id == 46) return NumberFormatKind::duration;
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return NumberFormatKind::date;
  // Only the first section decides; quoted text, escaped characters and bracketed colours or
  // locales are passed over. "[h]", "[m]" and "[s]" (any repeat) mark an elapsed time.
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      auto close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // The character after a backslash, underscore or asterisk is a literal, a width or a fill,
      // so a letter there says nothing about dates: "0\d" stays plain.
      ++i;
    } else if (c == '[') {
      auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      std::string_view inside = code.substr(i + 1, close - i - 1);
      // True for one letter repeated, such as "[hh]". "[Red]" or "[$-409]" fail the test and are
      // skipped as a whole, so the "d" of "Red" does not make a date.
      if (!inside.empty() && std::all_of(inside.begin(), inside.end(), [&](char x) {
            return ascii_lower(x) == ascii_lower(inside[0]);
          })) {
        char k = ascii_lower(inside[0]);
        // Returns at once, so an elapsed time wins over date letters met earlier in the section.
        if (k == 'h' || k == 'm' || k == 's') return NumberFormatKind::duration;
      }
      i = close;
    } else {
      char k = ascii_lower(c);
      if (k == 'y' || k == 'm' || k == 'd' || k == 'h' || k == 's') date = true;
      if (c == 'G' && code.substr(i, 7) == "General") i += 6;
    }
  }
  return date ? NumberFormatKind::date : NumberFormatKind::plain;
}

// The fourth section is the one for text, so it takes three semicolons outside quotes and brackets
// to have one. ";;;" hides text, ";;;@" shows it, and "0;;" has no text section and hides none.
bool number_format_hides_text(std::string_view code) {
  std::size_t section = 0;
  bool at = false;  // the text section holds "@"
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == ';') {
      ++section;
    } else if (c == '@' && section == 3) {
      at = true;
    }
  }
  return section >= 3 && !at;
}

// Splits the code as number_format_hides_text does, but measures the sections: a section of length
// 0 shows nothing for its numbers. "0;;" gives lengths 1, 0, 0, so negative numbers and zero are
// hidden and positive ones shown.
NumberFormatHides number_format_hides(std::string_view code) {
  NumberFormatHides out;
  out.text = number_format_hides_text(code);
  std::vector<std::size_t> lengths(1, 0);  // of each section's characters
  bool conditional = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    // Characters this step uses up. Quoted, escaped and bracketed parts count with their marks, so
    // a section holding just "[Red]" is not taken for an empty one.
    std::size_t took = 1;
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      took = close - i + 1, i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      took = 2, ++i;
    } else if (c == '[') {
      const auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      // A condition such as "[>100]" chooses sections by its own test, so their places no longer
      // stand for positive, negative and zero.
      if (!inside.empty() && (inside.front() == '<' || inside.front() == '>' || inside.front() == '=')) conditional = true;
      took = close - i + 1, i = close;
    } else if (c == ';') {
      lengths.push_back(0);
      continue;
    }
    lengths.back() += took;
  }
  // With a single section there is no empty one set aside for a sign, and an empty code must not
  // read as hiding everything. The answer for text, set above, still stands.
  if (conditional || lengths.size() < 2) return out;
  out.positive = lengths[0] == 0;
  out.negative = lengths[1] == 0;
  // With two sections zero shares the first one with the positive numbers.
  out.zero = lengths.size() >= 3 ? lengths[2] == 0 : out.positive;
  return out;
}

// Kinds other than text, integer, number and serial are reported as shown, whatever the format
// says.
bool NumberFormatHides::hides(const WorkbookValue& value) const {
  using K = WorkbookValue::Kind;
  double n = 0;
  switch (value.kind) {
    case K::text: return text;
    case K::integer: n = static_cast<double>(value.integer); break;
    case K::number:
    case K::serial: n = value.number; break;
    default: return false;
  }
  if (n > 0) return positive;
  if (n < 0) return negative;
  // NaN fails all three comparisons and so counts as shown.
  return n == 0 && zero;
}

namespace workbook_detail {

// Called with the bytes of each chunk as it is unpacked. The total is divided by `readings`, which
// must not be 0: with 300 bytes taken over 2 readings, 150 are held against the limits.
Status UnpackBudget::take(std::uint64_t n) {
  // Stops at the largest value instead of wrapping to a small total that would pass. The bytes
  // stay counted after a refusal too.
  unpacked = n > UINT64_MAX - unpacked ? UINT64_MAX : unpacked + n;
  const std::uint64_t each = unpacked / readings;
  if (!unpacked_too_big(each, package_size)) return {};
  // The form of the other refusals of a workbook's size: the message, then what passed the bound.
  if (each > kUnpackedCeiling)
    return fail(fmt::format("{}\nits parts unpack to more than {} GiB", kFileTooBigText, kUnpackedCeiling / kGiB));
  return fail(fmt::format("{}\nits parts unpack to more than {} times the file's size", kFileTooBigText, kUnpackRatio));
}

// The exact name is preferred; failing that, the first entry that matches without regard to ASCII
// case is taken, by a walk through all entries.
std::optional<std::size_t> find_part(const ZipArchive& zip, std::string_view name) {
  if (auto exact = zip.find(name)) return exact;
  const auto& entries = zip.entries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (iequals(entries[i].name, name)) return i;
  return std::nullopt;
}

Result<std::string> read_part(const ZipArchive& zip, std::size_t index, UnpackBudget& budget, std::uint64_t most) {
  const ZipEntry& entry = zip.entries()[index];
  // Refuses by the declared size before anything is unpacked. The declaration may not match the
  // data, so the loop below checks the real length again.
  if (entry.uncompressed_size > most) return fail(part_too_big_message(entry.name, entry.uncompressed_size));
  auto reader = zip.open_entry(index);
  if (!reader) return reader.take_error();
  std::string out;
  std::array<std::uint8_t, 65536> chunk;
  for (;;) {
    auto n = reader->read(chunk);
    if (!n) return n.take_error();
    if (*n == 0) return out;
    // Charged before the chunk is appended, so the text grows only while both the shared budget
    // and this part's own bound `most` hold. At most one 64 KiB chunk is unpacked beyond them.
    if (auto s = budget.take(*n); !s) return s.take_error();
    if (out.size() + *n > most) return fail(part_too_big_message(entry.name, out.size() + *n));
    out.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
}

Result<std::unique_ptr<pugi::xml_document>> parse_xml(const std::string& text, std::string_view part) {
  auto doc = std::make_unique<pugi::xml_document>();
  // load_buffer works on its own copy, so `text` may go away while the document lives. The extra
  // flag keeps white space that is an element's sole content, as in a cell text of one blank.
  auto parsed = doc->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!parsed) return fail(fmt::format("{}: {} at byte {}", part, parsed.description(), parsed.offset));
  return doc;
}

// Prefixes are dropped, not resolved to namespaces: "x:row" and "row" both give "row". The view
// points into the document and lasts no longer than it.
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Looks at direct children and returns the first match. Without one the node is empty; pugixml
// answers calls on an empty node with empty results, so lookups can be chained.
pugi::xml_node child(const pugi::xml_node& node, std::string_view local) {
  for (auto c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local_name(c) == local) return c;
  return {};
}

// Prefixes are ignored here too, so "id" matches both "id" and "r:id", whichever comes first in
// the element. A missing attribute has the value "".
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view local) {
  for (auto a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    auto colon = name.find(':');
    if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == local) return a;
  }
  return {};
}

// "$B$7" gives column 1 and row 6, counted from zero. "B" alone is accepted as a column, with
// has_row false.
std::optional<CellRef> parse_cell_ref(std::string_view ref) {
  CellRef out;
  std::size_t i = 0;
  std::uint64_t column = 0;
  while (i < ref.size() && ref[i] == '$') ++i;
  std::size_t letters = i;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    // Base 26 with A as 1: "AB" is 1 * 26 + 2 = 28, stored as column 27. Testing the bound at each
    // letter stops long input before the number can overflow.
    column = column * 26 + static_cast<std::uint64_t>(ascii_lower(ref[i]) - 'a' + 1);
    if (column > kWorkbookColumns) return std::nullopt;
    ++i;
  }
  if (i == letters) return std::nullopt;
  if (i < ref.size() && ref[i] == '$') ++i;
  std::uint64_t row = 0;
  std::size_t digits = i;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
    row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (row > kWorkbookRows) return std::nullopt;
    ++i;
  }
  // Anything left after the digits, such as the colon of a range, makes the whole reference
  // invalid.
  if (i != ref.size()) return std::nullopt;
  out.column = static_cast<std::uint32_t>(column - 1);
  if (i > digits) {
    if (row == 0) return std::nullopt;
    out.row = static_cast<std::uint32_t>(row - 1);
    out.has_row = true;
  }
  return out;
}

namespace {

// `text` apart at `mark`, none of them inside 'quotes' (a quote doubled stands for itself).
std::vector<std::string_view> split_outside_quotes(std::string_view text, char mark) {
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A doubled quote flips the state twice and so changes nothing: 'It''s, ok'!A1,B2 splits at
    // the second comma only.
    if (text[i] == '\'') quoted = !quoted;
    else if (text[i] == mark && !quoted) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The rest is added even when empty, so there is at least one piece and callers may take front()
  // and back().
  out.push_back(text.substr(start));
  return out;
}

// One end of a range: a cell, a column or a row, after the sheet name if there is one.
struct RangeEnd {
  std::uint32_t row = 0, column = 0;
  bool has_row = false, has_column = false;
};

std::optional<RangeEnd> parse_range_end(std::string_view text, char sheet_mark) {
  const auto parts = split_outside_quotes(text, sheet_mark);
  // The last piece is the reference. A sheet name before it is dropped without being compared with
  // any sheet.
  std::string_view ref = parts.back();
  while (!ref.empty() && ref.front() == ' ') ref.remove_prefix(1);
  while (!ref.empty() && ref.back() == ' ') ref.remove_suffix(1);
  RangeEnd end;
  std::string_view digits = ref;
  if (!digits.empty() && digits.front() == '$') digits.remove_prefix(1);
  // Digits alone, with or without "$", name a whole row: "$3" is row 2 with has_column false.
  // parse_cell_ref would refuse it for want of a letter.
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Seven digits at most, so that std::stoul cannot throw for a number out of range.
    if (digits.size() > 7) return std::nullopt;
    const unsigned long row = std::stoul(std::string(digits));
    if (row == 0 || row > kWorkbookRows) return std::nullopt;
    end.row = static_cast<std::uint32_t>(row - 1);
    end.has_row = true;
    return end;
  }
  auto cell = parse_cell_ref(ref);
  if (!cell) return std::nullopt;
  end.column = cell->column;
  end.has_column = true;
  end.row = cell->row;
  end.has_row = cell->has_row;
  return end;
}

}  // namespace

// An empty list means the sheet prints whole, while nullopt means the text could not be read;
// callers need to keep the two apart.
std::optional<std::vector<WorkbookRange>> parse_print_area(std::string_view text, char list_mark, char sheet_mark) {
  std::vector<WorkbookRange> out;
  // What some writers leave of a print area whose cells were deleted: no area, the sheet prints whole.
  if (text.ends_with("#REF!")) return out;
  for (std::string_view piece : split_outside_quotes(text, list_mark)) {
    if (piece.find_first_not_of(' ') == std::string_view::npos) {
      if (list_mark == ' ') continue;  // ods puts spaces between, and around, its ranges
      return std::nullopt;
    }
    // A single cell gives one piece, which then serves as both first and last.
    const auto ends = split_outside_quotes(piece, ':');
    if (ends.size() > 2) return std::nullopt;
    auto first = parse_range_end(ends.front(), sheet_mark);
    auto last = parse_range_end(ends.back(), sheet_mark);
    // Both ends must be of one kind: "A1:B2", "A:B" and "1:2" pass, "A1:B" does not.
    if (!first || !last || first->has_row != last->has_row || first->has_column != last->has_column) return std::nullopt;
    WorkbookRange range;
    // The ends may come in either order. A side that was not given spans the sheet: "$1:$2"
    // becomes rows 0 to 1 over all columns.
    range.top = first->has_row ? std::min(first->row, last->row) : 0;
    range.bottom = first->has_row ? std::max(first->row, last->row) : kWorkbookRows - 1;
    range.left = first->has_column ? std::min(first->column, last->column) : 0;
    range.right = first->has_column ? std::max(first->column, last->column) : kWorkbookColumns - 1;
    out.push_back(range);
  }
  // Reached with nothing gathered when the list mark is a space and the text is blank.
  if (out.empty()) return std::nullopt;
  return out;
}

// Takes positions counted from zero; the messages count from one, as a user sees rows and columns.
Status check_position(std::uint64_t row, std::uint64_t column) {
  if (row >= kWorkbookRows) return fail(fmt::format("a cell in row {}, beyond the last row {}", row + 1, kWorkbookRows));
  if (column >= kWorkbookColumns)
    return fail(fmt::format("a cell in column {}, beyond the last column {}", column + 1, kWorkbookColumns));
  return {};
}

// A leading slash means from the package root, otherwise the target is relative to the folder of
// `from_part`. From "xl/worksheets/sheet1.xml", "../media/a.png" becomes "xl/media/a.png".
std::string resolve_target(std::string_view from_part, std::string_view target) {
  std::string joined;
  if (!target.empty() && target.front() == '/') {
    joined = std::string(target.substr(1));
  } else {
    auto slash = from_part.rfind('/');
    joined = slash == std::string_view::npos ? std::string(target)
                                             : std::string(from_part.substr(0, slash + 1)) + std::string(target);
  }
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= joined.size()) {
    auto next = joined.find('/', at);
    if (next == std::string::npos) next = joined.size();
    std::string piece = joined.substr(at, next - at);
    if (piece == "..") {
      // A ".." above the root is dropped, so the result does not climb out of the package.
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(std::move(piece));
    }
    at = next + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// The relationships of "xl/workbook.xml" are in "xl/_rels/workbook.xml.rels".
std::string rels_part_of(std::string_view part) {
  auto slash = part.rfind('/');
  if (slash == std::string_view::npos) return fmt::format("_rels/{}.rels", part);
  return fmt::format("{}_rels/{}.rels", part.substr(0, slash + 1), part.substr(slash + 1));
}

WorkbookSheetType sheet_type_of(std::string_view type) {
  if (type == "chartsheet") return WorkbookSheetType::chart;
  if (type == "dialogsheet") return WorkbookSheetType::dialog;
  if (type == "xlMacrosheet" || type == "xlIntlMacrosheet" || type == "macrosheet") return WorkbookSheetType::macro;
  // An unknown type is treated as a normal worksheet.
  return WorkbookSheetType::worksheet;
}

Result<std::unordered_map<std::string, Relationship>> read_relationships(const ZipArchive& zip, std::string_view from_part,
                                                                          UnpackBudget& budget) {
  std::unordered_map<std::string, Relationship> out;
  std::string rels_part = from_part.empty() ? "_rels/.rels" : rels_part_of(from_part);
  auto index = find_part(zip, rels_part);
  // A part need not have relationships, so a missing file gives an empty map and no error.
  if (!index) return out;
  auto text = read_part(zip, *index, budget, kXmlPartBytes);
  if (!text) return text.take_error();
  auto doc = parse_xml(*text, rels_part);
  if (!doc) return doc.take_error();
  for (auto rel = (*doc)->document_element().first_child(); rel; rel = rel.next_sibling()) {
    if (rel.type() != pugi::node_element || local_name(rel) != "Relationship") continue;
    // External targets lie outside the package, and resolve_target would turn them into part names
    // that mean nothing.
    if (std::string_view(attribute(rel, "TargetMode").value()) == "External") continue;
    std::string_view type = attribute(rel, "Type").value();
    auto slash = type.rfind('/');
    // Keeps the last segment of the type URI, so the same type under different URI prefixes
    // compares equal. When an Id occurs twice, the later entry replaces the earlier.
    out[attribute(rel, "Id").value()] = {std::string(slash == std::string_view::npos ? type : type.substr(slash + 1)),
                                         resolve_target(from_part, attribute(rel, "Target").value())};
  }
  return out;
}

// A relationships part that cannot be read is no error here: `fallback` is returned. What was
// unpacked of it stays charged to `budget`.
std::string office_document_part(const ZipArchive& zip, UnpackBudget& budget, std::string fallback) {
  if (auto rels = read_relationships(zip, "", budget)) {
    for (const auto& [id, rel] : *rels)
      if (rel.type == "officeDocument") return rel.target;
  }
  return fallback;
}

std::optional<double> parse_xml_double(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  // std::from_chars accepts neither a leading plus nor leading white space, so both are removed
  // first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: infinity or zero with the sign, as strtod gives.
    bool negative = text.front() == '-';
    // from_chars leaves `value` unchanged when out of range, so the exponent's sign tells the two
    // cases apart: "1e999" gives infinity, "-1e-999" gives -0.0.
    auto e = text.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    return tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
  }
  // The whole text must be used up, so "12abc" is refused. "inf" and "nan" are read by from_chars,
  // so callers may get a value that is not finite.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<WorkbookErrorCode> error_code_of(std::string_view text) {
  for (std::size_t i = 0; i < kErrorTexts.size(); ++i)
    if (kErrorTexts[i] == text) return static_cast<WorkbookErrorCode>(i);
  return std::nullopt;
}

// A high surrogate waits in `high` until the next unit, so a pair may be split between two runs of
// input. D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
void Utf16Appender::push(std::uint16_t u) {
  if (u >= 0xDC00 && u <= 0xDFFF && high) {
    append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
    high = 0;
    return;
  }
  // Reached when the unit does not complete a pair: a high surrogate still waiting is written as
  // U+FFFD first. A lone low surrogate goes on to append_utf8, which replaces it too.
  finish();
  if (u >= 0xD800 && u <= 0xDBFF) high = u;
  else append_utf8(out, u);
}

// Must be called after the last unit; otherwise a high surrogate at the very end would be missing
// from the text. A second call adds nothing.
void Utf16Appender::finish() {
  if (high) append_utf8(out, 0xFFFD);
  high = 0;
}

std::optional<WorkbookErrorCode> biff_error_code(std::uint8_t code) {
  switch (code) {
    case 0x00: return WorkbookErrorCode::null;
    case 0x07: return WorkbookErrorCode::div0;
    case 0x0F: return WorkbookErrorCode::value;
    case 0x17: return WorkbookErrorCode::ref;
    case 0x1D: return WorkbookErrorCode::name;
    case 0x24: return WorkbookErrorCode::num;
    case 0x2A: return WorkbookErrorCode::na;
    case 0x2B: return WorkbookErrorCode::getting_data;
    default: return std::nullopt;
  }
}

// Dates and durations are both stored as serials, and `flag` alone tells them apart. It is set for
// plain numbers too, so no old value is left in `v`.
void set_styled_number(WorkbookValue& v, double number, NumberFormatKind kind) {
  v.number = number;
  v.kind = kind == NumberFormatKind::plain ? WorkbookValue::Kind::number : WorkbookValue::Kind::serial;
  v.flag = kind == NumberFormatKind::duration;
}

void set_styled_integer(WorkbookValue& v, std::int64_t whole, NumberFormatKind kind) {
  // A whole number under a date format is still a serial, and serials are held as doubles.
  if (kind != NumberFormatKind::plain) return set_styled_number(v, static_cast<double>(whole), kind);
  v.kind = WorkbookValue::Kind::integer;
  v.integer = whole;
}

// Bit 0 means divide by 100, bit 1 means the upper 30 bits are an integer. 4939 has both set: 4939
// >> 2 is 1234, which gives 12.34.
void set_rk_number(WorkbookValue& v, std::uint32_t rk, NumberFormatKind kind) {
  bool cents = (rk & 1) != 0;
  if (rk & 2) {
    // Cast to signed before the shift so that negative numbers keep their sign: 0xFFFFFFFE gives
    // -1.
    std::int64_t whole = static_cast<std::int32_t>(rk) >> 2;
    if (cents) set_styled_number(v, static_cast<double>(whole) / 100.0, kind);
    else set_styled_integer(v, whole, kind);
    return;
  }
  // The upper 30 bits are the top of a double whose other 34 bits are zero: 0x3FF00000 is 1.0. The
  // two flag bits are masked off so they do not become part of the number.
  std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  set_styled_number(v, cents ? d / 100.0 : d, kind);
}

}  // namespace workbook_detail

namespace {

using namespace workbook_detail;

Result<std::unique_ptr<Workbook>> open_package(ZipArchive zip, std::uint64_t size, WorkbookFormat format,
                                               const WorkbookCancelTest& cancelled, WorkbookListing listing) {
  switch (format) {
    case WorkbookFormat::xlsx:
      return open_xlsx(std::move(zip), size);
    case WorkbookFormat::xlsb:
      return open_xlsb(std::move(zip), size);
    // Both callers deal with xls before they come here, so this case is ods, the one reader that
    // takes the cancel test and the listing mode.
    default:
      return open_ods(std::move(zip), size, cancelled, listing);
  }
}

std::string lowercase_ext(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) c = ascii_lower(c);
  return ext;
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_workbook_as(const std::filesystem::path& path, WorkbookFormat format,
                                                   const WorkbookCancelTest& cancelled, WorkbookListing listing) {
  if (format == WorkbookFormat::xls) {
    // A compound file is read whole: its streams are never larger than the file.
    struct stat st {};
    // If stat fails the code goes on, and fopen below reports the reason through errno.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > (std::int64_t(1) << 31))
      return fail("the workbook file is larger than 2 GiB");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 65536> chunk;
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    // Asked before fclose, after which the stream can no longer be used. fread returns 0 both at
    // the end and on an error, and this tells them apart.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return fail(fmt::format("{}: read error", path.string()));
    return open_xls(std::move(bytes));
  }
  auto zip = ZipArchive::open(path);
  if (!zip) return zip.take_error();
  // Taken before the archive is moved away; the readers receive it along with the archive.
  std::uint64_t size = zip->file_size();
  return open_package(std::move(*zip), size, format, cancelled, listing);
}

Result<std::unique_ptr<Workbook>> open_workbook_file(const std::filesystem::path& path,
                                                     const WorkbookCancelTest& cancelled, WorkbookListing listing) {
  // A known extension settles the format: if that reader fails, its error is returned and no other
  // is tried.
  std::string ext = lowercase_ext(path);
  if (ext == "xls" || ext == "xla") return open_workbook_as(path, WorkbookFormat::xls, cancelled, listing);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return open_workbook_as(path, WorkbookFormat::xlsx, cancelled, listing);
  if (ext == "xlsb") return open_workbook_as(path, WorkbookFormat::xlsb, cancelled, listing);
  if (ext == "ods") return open_workbook_as(path, WorkbookFormat::ods, cancelled, listing);
  std::string first_error;
  for (auto format : {WorkbookFormat::xls, WorkbookFormat::xlsx, WorkbookFormat::xlsb, WorkbookFormat::ods}) {
    auto book = open_workbook_as(path, format, cancelled, listing);
    if (book) return book;
    // Keeps the error of the first format tried, xls, unless its text is empty; later ones do not
    // replace it.
    if (first_error.empty()) first_error = book.error();
  }
  return fail(fmt::format("not a workbook in any known format ({})", first_error));
}

Result<std::unique_ptr<Workbook>> open_workbook_bytes(std::vector<std::uint8_t> bytes, WorkbookFormat format) {
  if (format == WorkbookFormat::xls) return open_xls(std::move(bytes));
  // Read before the move, which leaves `bytes` without its content. Here the size of the buffer
  // stands in for the file size.
  std::uint64_t size = bytes.size();
  auto zip = ZipArchive::open(std::move(bytes));
  if (!zip) return zip.take_error();
  return open_package(std::move(*zip), size, format, {}, WorkbookListing::now);
}

}  // namespace quorla
