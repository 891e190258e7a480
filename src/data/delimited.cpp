// CSV and TSV reading into the table model.
#include "formats/unicode.h"
#include "data/delimited.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "data/text.h"

namespace quorla {
namespace {

// Turns a CSV or TSV file into one sheet of typed cells. The text is loaded whole and its
// delimiter settled, then it is read twice: one pass measures rows and columns, because the sink
// wants the size before the first row, and the second types the fields and hands each row on. Both
// passes build their reader with delimited_records, so they see the same records. A field is tried
// as number, boolean, date and time in that order and otherwise stays text.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only A to Z are folded; other bytes, those of multi-byte characters included, must match
// exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The number grammar of a field: -?(0|[1-9][0-9]*)([.,][0-9]+)?([eE][+-]?[0-9]+)?, at most 15
// digits before the exponent.
std::optional<double> parse_field_number(std::string_view t, bool decimal_comma) {
  std::size_t i = 0, n = t.size();
  std::string buf;
  if (i < n && t[i] == '-') ++i;
  std::size_t int_from = i;
  while (i < n && is_digit(t[i])) ++i;
  std::size_t int_digits = i - int_from;
  // A leading zero makes the field text, so a code such as "007" keeps its zeros, while "0" and
  // "0.5" are numbers.
  if (int_digits == 0 || (int_digits > 1 && t[int_from] == '0')) return std::nullopt;
  std::size_t frac_digits = 0, sep_at = std::string_view::npos;
  if (i < n && (t[i] == '.' || (decimal_comma && t[i] == ','))) {
    sep_at = i++;
    std::size_t from = i;
    while (i < n && is_digit(t[i])) ++i;
    frac_digits = i - from;
    if (frac_digits == 0) return std::nullopt;
  }
  // A double carries 15 decimal digits without loss; a longer number, such as a 16-digit card or
  // account number, stays text to keep every digit.
  if (int_digits + frac_digits > 15) return std::nullopt;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t from = i;
    while (i < n && is_digit(t[i])) ++i;
    if (i == from) return std::nullopt;
  }
  // The whole field must have been consumed, so "12 kg" is not a number.
  if (i != n) return std::nullopt;
  // strtod needs a terminated string, and a decimal comma has to become a point, hence the copy.
  buf.assign(t);
  if (sep_at != std::string_view::npos) buf[sep_at] = '.';
  double v = std::strtod(buf.c_str(), nullptr);
  // An exponent that overflows, as in "1e999", yields infinity and leaves the field as text.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

// The digit check rules out signs and trailing characters beforehand, so from_chars can fail only
// on overflow, as for "4294967296".
std::optional<std::uint32_t> parse_u32_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!is_digit(c)) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Takes H:MM or HH:MM, optionally with two-digit seconds and then a fraction. A third colon, an
// hour above 23, or a minute or second above 59 gives nothing.
std::optional<TimeOfDay> parse_time_of_day(std::string_view text) {
  std::size_t c1 = text.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  std::size_t c2 = text.find(':', c1 + 1);
  if (c2 != std::string_view::npos && text.find(':', c2 + 1) != std::string_view::npos) return std::nullopt;
  std::string_view h = text.substr(0, c1);
  std::string_view m = text.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1);
  if (h.empty() || h.size() > 2 || m.size() != 2) return std::nullopt;
  auto hour = parse_u32_digits(h), minute = parse_u32_digits(m);
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  TimeOfDay t{*hour, *minute, 0, 0};
  if (c2 == std::string_view::npos) return t;
  std::string_view rest = text.substr(c2 + 1);
  if (rest.size() < 2) return std::nullopt;
  auto second = parse_u32_digits(rest.substr(0, 2));
  if (!second || *second > 59) return std::nullopt;
  t.second = *second;
  if (rest.size() == 2) return t;
  if (rest[2] != '.') return std::nullopt;
  auto ms = parse_u32_digits(first_chars_padded(rest.substr(3), "000", 3));
  if (!ms) return std::nullopt;
  t.millisecond = *ms;
  return t;
}

std::optional<TableDateTime> parse_date_or_datetime(std::string_view text) {
  text = trim_white_space(text);
  // The Z is only dropped; no time zone shift is made, so "2024-03-05T10:20Z" gives 10:20.
  if (text.ends_with('Z')) text.remove_suffix(1);
  // The length test comes first because the dashes and the substrings below are read at fixed
  // positions.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto y = parse_u32_digits(text.substr(0, 4)), mo = parse_u32_digits(text.substr(5, 2)),
       d = parse_u32_digits(text.substr(8, 2));
  if (!y || !mo || !d || !is_calendar_date(*y, *mo, *d)) return std::nullopt;
  TableDateTime dt;
  dt.year = static_cast<std::int32_t>(*y);
  dt.month = *mo;
  dt.day = *d;
  dt.hour = dt.minute = dt.second = dt.millisecond = 0;
  dt.kind = DateTimeKind::Date;
  // Exactly ten characters is a plain date; anything longer must go on with a space or "T" and a
  // valid time, or the whole text is refused.
  if (text.size() == 10) return dt;
  if (text[10] != ' ' && text[10] != 'T') return std::nullopt;
  auto t = parse_time_of_day(text.substr(11));
  if (!t) return std::nullopt;
  dt.hour = t->hour;
  dt.minute = t->minute;
  dt.second = t->second;
  dt.millisecond = t->millisecond;
  dt.kind = DateTimeKind::DateTime;
  return dt;
}

TableCell parse_delimited_field(std::string_view field, bool decimal_comma) {
  std::string_view t = trim_white_space(field);
  if (auto v = parse_field_number(t, decimal_comma)) return *v;
  if (ascii_iequal(t, "true")) return true;
  if (ascii_iequal(t, "false")) return false;
  if (auto dt = parse_date_or_datetime(t)) return *dt;
  // Only HH:MM:SS, with or without a fraction, counts as a time here, so "10:30" stays text
  // although parse_time_of_day would accept it. The length test also guards t[2].
  if ((t.size() == 8 || (t.size() > 9 && t[8] == '.')) && t[2] == ':') {
    if (auto tod = parse_time_of_day(t)) {
      TableDateTime dt;
      dt.hour = tod->hour;
      dt.minute = tod->minute;
      dt.second = tod->second;
      dt.millisecond = tod->millisecond;
      dt.kind = DateTimeKind::Time;
      return dt;
    }
  }
  // Text keeps the field as it was, outer spaces included; trimming served only the tests above.
  return std::string(field);
}

void delimited_record_to_row(const CsvRecord& record, char delimiter, std::vector<TableCell>& row) {
  // When semicolons separate the fields, a comma can be a decimal sign: "1,5" becomes 1.5 there
  // and stays text with the other delimiters.
  const bool decimal_comma = delimiter == ';';
  row.clear();
  for (std::size_t i = 0; i < record.size(); ++i) {
    std::string_view f = record[i];
    if (f.empty()) row.emplace_back();
    else row.push_back(parse_delimited_field(f, decimal_comma));
  }
  while (!row.empty() && is_empty_cell(row.back())) row.pop_back();
}

char choose_delimiter(std::string_view text) {
  constexpr std::size_t kLimit = 65536, kMaxLines = 200;
  const bool whole = text.size() <= kLimit;
  std::string_view seen = text.substr(0, kLimit);
  std::vector<std::array<std::uint32_t, 3>> lines;
  std::array<std::uint32_t, 3> counts{};
  bool quoted = false;
  for (char c : seen) {
    if (c == '"') {
      // A doubled quote flips the state twice and so leaves it unchanged; delimiters and line ends
      // inside quotes are not counted.
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == ',') ++counts[0];
    else if (c == ';') ++counts[1];
    else if (c == '\t') ++counts[2];
    else if (c == '\n') {
      lines.push_back(counts);
      counts = {};
      if (lines.size() >= kMaxLines) break;
    }
  }
  // The last line, which has no line end, counts only if the whole text was seen, since a line cut
  // off at the limit would give a wrong count.
  if (lines.size() < kMaxLines && whole && (counts[0] || counts[1] || counts[2])) lines.push_back(counts);

  static constexpr char kCandidates[3] = {',', ';', '\t'};
  std::pair<std::uint64_t, std::uint64_t> best{0, 0};
  char chosen = ',';
  for (int k = 0; k < 3; ++k) {
    std::map<std::uint32_t, std::uint64_t> lines_with;
    for (const auto& l : lines)
      if (l[k]) ++lines_with[l[k]];
    std::pair<std::uint64_t, std::uint64_t> score{0, 0};
    // The score is first how many lines share one count, then that count. With semicolon counts 2,
    // 2, 2 and comma counts 1, 0, 1 the scores are (3, 2) and (2, 1), so the semicolon wins.
    for (auto [value, how_many] : lines_with) score = std::max(score, {how_many, value});
    if (score.first == 0) continue;
    // The strict comparison lets the earlier candidate keep a tie: comma, then semicolon, then
    // tab.
    if (score > best) {
      best = score;
      chosen = kCandidates[k];
    }
  }
  return chosen;
}

Result<DelimitedText> prepare_delimited_text(const std::filesystem::path& path) {
  const bool tsv = lowercase_extension(path) == "tsv";
  auto text = read_text_file(path);
  if (!text) return text.take_error();
  DelimitedText d;
  d.text = std::move(*text);
  std::string_view t = d.text;
  std::size_t nl = t.find('\n');
  std::string_view first = t.substr(0, nl);
  if (nl != std::string_view::npos && first.ends_with('\r')) first.remove_suffix(1);
  while (first.ends_with('\r')) first.remove_suffix(1);
  // A first line such as "sep=;" outranks both the extension and the count, and is skipped by
  // setting start behind it.
  if (first.size() == 5 && ascii_iequal(first.substr(0, 4), "sep=")) {
    d.delimiter = first[4];
    d.start = nl == std::string_view::npos ? t.size() : nl + 1;
  } else if (tsv && t.find('\t') != std::string_view::npos) {
    d.delimiter = '\t';
  } else {
    d.delimiter = choose_delimiter(t);
  }
  return d;
}

Result<DelimitedSize> count_delimited_rows(const DelimitedText& d) {
  DelimitedSize size;
  CsvRecordReader reader = delimited_records(d);
  CsvRecord record;
  for (std::uint64_t number = 1; reader.next(record); ++number) {
    // Searching from the end finds the record's width at once: "a,,b,," has five fields and gives
    // 3. An empty record between filled ones still counts as a row, since rows takes the number of
    // the last filled one.
    for (std::size_t i = record.size(); i > 0; --i) {
      if (!record[i - 1].empty()) {
        size.rows = number;
        size.columns = std::max<std::uint64_t>(size.columns, i);
        break;
      }
    }
  }
  return size;
}

Status read_delimited_table(const std::filesystem::path& path, const ProgressSink& progress, TableSink& sink) {
  auto d = prepare_delimited_text(path);
  if (!d) return d.take_error();
  progress.report(0.2f);
  const std::string name = file_stem_without_tar_gz(path);
  auto size = count_delimited_rows(*d);
  if (!size) return size.take_error();
  if (auto s = sink.begin_sheet(name, size->rows, size->columns); !s) return s;
  CsvRecordReader reader = delimited_records(*d);
  CsvRecord record;
  std::vector<TableCell> row;
  // Stopping at the measured row count keeps trailing empty records from the sink, while empty
  // ones in between are passed on as empty rows.
  for (std::uint64_t j = 0; j < size->rows && reader.next(record); ++j) {
    if (auto s = table_row_checkpoint(progress, j, size->rows); !s) return s;
    delimited_record_to_row(record, d->delimiter, row);
    if (auto s = sink.add_row(j, row); !s) return s;
  }
  return sink.end_sheet();
}

}  // namespace quorla
