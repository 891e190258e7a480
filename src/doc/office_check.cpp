#include "doc/office_check.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "formats/unicode.h"

namespace quorla {

namespace {

// Letters of scripts that put no space between words: each is a word of its own.
bool stands_alone(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC)) return true;
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(c, &status)) {
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
      return true;
    default:
      return false;
  }
}

bool inside_word(UChar32 c) {
  if (is_alphanumeric(static_cast<char32_t>(c))) return true;
  const auto type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK;
}

// NFKC with case folding: ligatures split, full-width forms narrowed, soft hyphens and joiners
// gone, case folded. Text that ICU cannot take is split as it is.
std::u16string folded(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::u16string wide(text.size() + 1, u'\0');
  int32_t length = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  wide.resize(static_cast<std::size_t>(length));
  const UNormalizer2* nfkc = unorm2_getNFKCCasefoldInstance(&status);
  if (U_FAILURE(status)) return wide;
  std::u16string out(wide.size() + wide.size() / 2 + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = unorm2_normalize(nfkc, reinterpret_cast<const UChar*>(wide.data()),
                                       static_cast<int32_t>(wide.size()), reinterpret_cast<UChar*>(out.data()),
                                       static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return wide;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return wide;
}

}  // namespace

bool office_check_short(std::size_t looked_for, std::size_t found) {
  if (looked_for == 0) return false;
  if (looked_for < kOfficeCheckHalfFrom) return found == 0;
  return found * 2 < looked_for;
}

void split_words(std::string_view text, const std::function<bool(std::string_view)>& take) {
  const std::u16string wide = folded(text);
  std::string word;
  const auto length = static_cast<int32_t>(wide.size());
  auto flush = [&] {
    if (word.empty()) return true;
    const bool more = take(word);
    word.clear();
    return more;
  };
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(wide.data(), i, length, c);
    if (stands_alone(c)) {
      if (!flush()) return;
      append_utf8(word, static_cast<char32_t>(c));
      if (!flush()) return;
    } else if (inside_word(c)) {
      append_utf8(word, static_cast<char32_t>(c));
    } else if (!flush()) {
      return;
    }
  }
  flush();
}

std::u32string folded_letters(std::string_view text) {
  const std::u16string wide = folded(text);
  std::u32string out;
  const auto length = static_cast<int32_t>(wide.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(wide.data(), i, length, c);
    if (inside_word(c) || stands_alone(c)) out += static_cast<char32_t>(c);
  }
  return out;
}

// --- OwnWords ----------------------------------------------------------------------------------

OwnWords::OwnWords(std::size_t most) : most_(most) {}

void OwnWords::keep(std::string_view word) {
  auto [it, added] = words_.emplace(word);
  if (added) order_.push_back(&*it);
}

void OwnWords::add(std::string_view text) {
  if (order_.size() >= most_) return;
  split_words(text, [this](std::string_view word) {
    keep(word);
    return order_.size() < most_;
  });
}

void OwnWords::Search::look_in(std::string_view text) {
  if (found_.size() == words_.size()) return;
  split_words(text, [this](std::string_view word) {
    auto it = words_.words_.find(std::string(word));
    if (it != words_.words_.end()) found_.insert(*it);
    return found_.size() < words_.size();
  });
}

std::vector<std::string> OwnWords::Search::missing(std::size_t most) const {
  std::vector<std::string> out;
  for (const std::string* word : words_.order_) {
    if (out.size() >= most) break;
    if (!found_.count(*word)) out.push_back(*word);
  }
  return out;
}

std::size_t OwnWords::found_in(std::string_view text) const {
  Search search(*this);
  search.look_in(text);
  return search.found();
}

// --- OwnCells ----------------------------------------------------------------------------------

namespace {

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool all_digits(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

bool is_digit(UChar32 c) { return c >= '0' && c <= '9'; }

// The significant digits a number keeps whatever its format: at most this many are told apart.
constexpr std::size_t kNumberDigits = 15;
// A number's prefix looked for in the PDF's numbers.
constexpr std::size_t kNumberPrefix = 3;
// The letters of a cell the log names at most.
constexpr std::size_t kNamedLetters = 40;

// A date's or time's parts side by side, as a key: which two (or a year alone), and their values.
enum class PairKind : std::uint64_t { day_month = 1, month_year, day_year, hour_minute, year };
constexpr std::uint64_t kPartLimit = 1u << 24;
std::uint64_t pair_key(PairKind kind, std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>(kind) << 48 | a << 24 | b;
}

// A month's English name or its abbreviation ("sept" too), folded; 0 when the word is none.
unsigned month_of_word(std::string_view word) {
  static constexpr std::string_view kNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                                "july",    "august",   "september", "october", "november", "december"};
  if (word == "sept") return 9;
  for (unsigned i = 0; i < 12; ++i) {
    if (word == kNames[i] || (word.size() == 3 && kNames[i].starts_with(word))) return i + 1;
  }
  return 0;
}

// What a printed text shows of numbers: its numbers with their separators ("1,234.50": digits
// joined by "," "." or "'" between them), and its runs of digits with the month names among them,
// each marking whether it follows the one before on the same line with no other word between.
struct Run {
  std::uint64_t value = 0;  // kPartLimit and above: too large to be a part of a date
  std::size_t digits = 0;
  unsigned month = 0;  // a month's name instead of digits
  bool follows = false;
};
struct PrintedNumbers {
  std::vector<std::string> numbers;  // each number's digits, separators left out
  std::vector<bool> decimal;         // of each: it holds a separator ("2.74", "1,234")
  std::vector<Run> runs;
};

PrintedNumbers printed_numbers(const std::u16string& wide) {
  PrintedNumbers out;
  const auto length = static_cast<int32_t>(wide.size());
  std::string number, word;
  Run run;
  bool in_number = false, in_run = false, linked = false, separated = false;
  auto end_number = [&] {
    out.numbers.push_back(std::move(number));
    out.decimal.push_back(separated);
    number.clear();
    in_number = separated = false;
  };
  auto end_run = [&] {
    if (!in_run) return;
    run.follows = linked;
    out.runs.push_back(run);
    run = {};
    in_run = false;
    linked = true;
  };
  auto end_word = [&] {
    if (word.empty()) return;
    if (const unsigned month = month_of_word(word)) {
      Run m;
      m.month = month;
      m.follows = linked;
      out.runs.push_back(m);
      linked = true;
    } else {
      linked = false;
    }
    word.clear();
  };
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(wide.data(), i, length, c);
    if (is_digit(c)) {
      end_word();
      number += static_cast<char>(c);
      in_number = true;
      run.value = std::min<std::uint64_t>(run.value * 10 + static_cast<std::uint64_t>(c - '0'), kPartLimit);
      ++run.digits;
      in_run = true;
      continue;
    }
    end_run();
    // A separator between two digits keeps the number going.
    if (in_number && (c == ',' || c == '.' || c == '\'') && i < length && is_digit(wide[static_cast<std::size_t>(i)])) {
      separated = true;
      continue;
    }
    if (in_number) end_number();
    if (inside_word(c) || stands_alone(c)) {
      append_utf8(word, static_cast<char32_t>(c));
      continue;
    }
    end_word();
    if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) linked = false;
  }
  end_run();
  if (in_number) end_number();
  end_word();
  return out;
}

// A number's significant digits: leading zeros dropped, at most kNumberDigits kept.
std::string significant(std::string_view digits) {
  std::size_t at = 0;
  while (at < digits.size() && digits[at] == '0') ++at;
  return std::string(digits.substr(at, kNumberDigits));
}

// The pairs a date or a time shows, as a printout of it may set them side by side.
struct ShownDate {
  int year = -1;
  unsigned month = 0, day = 0;
  std::int64_t hours = -1;
  unsigned minutes = 0;
};

bool take_digits(std::string_view text, std::size_t& at, std::size_t n, std::int64_t& out) {
  if (at + n > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[at + i] < '0' || text[at + i] > '9') return false;
    out = out * 10 + (text[at + i] - '0');
  }
  at += n;
  return true;
}

// "2023-03-15", "2023-03-15 10:30", "06:00", "-36:00" as our reader shows them (and "2023-03-15T10:30:00"
// as a delimited file may hold them); none for any other.
std::optional<ShownDate> shown_date(std::string_view text) {
  ShownDate out;
  std::size_t at = 0;
  std::int64_t y = 0, m = 0, d = 0, h = 0, mi = 0;
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    at = 0;
    if (!take_digits(text, at, 4, y)) return std::nullopt;
    at = 5;
    if (!take_digits(text, at, 2, m)) return std::nullopt;
    at = 8;
    if (!take_digits(text, at, 2, d)) return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    out.year = static_cast<int>(y), out.month = static_cast<unsigned>(m), out.day = static_cast<unsigned>(d);
    if (at == text.size()) return out;
    if (text[at] != ' ' && text[at] != 'T') return std::nullopt;
    ++at;
  } else if (at < text.size() && text[at] == '-') {
    ++at;
  }
  const std::size_t colon = text.find(':', at);
  if (colon == std::string_view::npos || colon == at || colon - at > 9) return std::nullopt;
  if (!take_digits(text, at, colon - at, h)) return std::nullopt;
  at = colon + 1;
  if (!take_digits(text, at, 2, mi) || mi > 59) return std::nullopt;
  // Seconds, which a delimited file's text may hold, are no part looked for.
  std::int64_t seconds = 0;
  if (at < text.size() && text[at] == ':' && (++at, take_digits(text, at, 2, seconds))) {
    if (at < text.size() && text[at] == '.') at = text.find_first_not_of("0123456789", at + 1);
  }
  if (at != text.size()) return std::nullopt;
  out.hours = h, out.minutes = static_cast<unsigned>(mi);
  return out;
}

std::vector<std::uint64_t> date_pairs(const ShownDate& date) {
  std::vector<std::uint64_t> out;
  if (date.year >= 0) {
    const auto y2 = static_cast<std::uint64_t>(date.year % 100);
    out.push_back(pair_key(PairKind::day_month, date.day, date.month));
    out.push_back(pair_key(PairKind::month_year, date.month, y2));
    out.push_back(pair_key(PairKind::day_year, date.day, y2));
    out.push_back(pair_key(PairKind::year, static_cast<std::uint64_t>(date.year), 0));
  }
  if (date.hours >= 0 && date.hours < static_cast<std::int64_t>(kPartLimit) && (date.year < 0 || date.hours > 0 || date.minutes > 0)) {
    const auto h = static_cast<std::uint64_t>(date.hours);
    out.push_back(pair_key(PairKind::hour_minute, h, date.minutes));
    if (h < 24) out.push_back(pair_key(PairKind::hour_minute, h % 12 == 0 ? 12 : h % 12, date.minutes));
  }
  return out;
}

// The pairs two neighbouring runs of a page may stand for.
void page_pairs(const Run& a, const Run& b, const std::function<void(std::uint64_t)>& take) {
  auto day = [](const Run& r) { return !r.month && r.value >= 1 && r.value <= 31; };
  auto month = [](const Run& r) { return r.month ? r.month : (r.value >= 1 && r.value <= 12 ? r.value : 0); };
  auto year2 = [](const Run& r) -> std::int64_t {
    return !r.month && (r.digits == 2 || r.digits == 4) ? static_cast<std::int64_t>(r.value % 100) : -1;
  };
  for (int turn = 0; turn < 2; ++turn) {
    const Run& x = turn ? b : a;
    const Run& y = turn ? a : b;
    if (day(x) && month(y)) take(pair_key(PairKind::day_month, x.value, month(y)));
    if (month(x) && year2(y) >= 0) take(pair_key(PairKind::month_year, month(x), static_cast<std::uint64_t>(year2(y))));
    if (day(x) && year2(y) >= 0) take(pair_key(PairKind::day_year, x.value, static_cast<std::uint64_t>(year2(y))));
  }
  if (!a.month && !b.month && a.value < kPartLimit && b.value <= 59) take(pair_key(PairKind::hour_minute, a.value, b.value));
}

// The digits before a number's decimal point, leading zeros left out ("1,234.5": 4, "0.25": 0,
// "1.234568e11": 12).
std::size_t whole_digits(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] < '0' || text[at] > '9')) ++at;
  std::int64_t whole = 0;
  bool leading = true;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      if (leading && c == '0') continue;
      leading = false;
      ++whole;
    } else if (!(c == ',' && at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9')) {
      break;
    }
  }
  while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.')) ++at;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::int64_t exponent = 0, sign = 1;
    if (++at < text.size() && (text[at] == '-' || text[at] == '+')) sign = text[at++] == '-' ? -1 : 1;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && exponent < 1000; ++at) exponent = exponent * 10 + (text[at] - '0');
    whole += sign * exponent;
  }
  return whole > 0 ? static_cast<std::size_t>(whole) : 0;
}

// Days from 1899-12-30 to a date of the proleptic Gregorian calendar: its serial day, as a sheet
// shows a date under a format of numbers.
std::int64_t serial_day(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + 25569;
}

}  // namespace

OwnCells::OwnCells(std::size_t most) : most_(most) {}

void OwnCells::begin_sheet(std::string name) { sheets_.push_back({std::move(name), {}}); }

template <typename Key, typename Hash>
OwnCells::Item* OwnCells::item_of(Index<Key, Hash>& index, Key key, std::string_view shown, bool& made) {
  made = false;
  auto it = index.find(key);
  if (it != index.end()) return it->second;
  if (items_.size() >= most_) return nullptr;
  // The log names a cell by the start of what our reader shows.
  std::size_t cut = 0;
  for (std::size_t n = 0; cut < shown.size() && n < kNamedLetters; ++n) next_code_point(shown, cut);
  items_.push_back({std::string(shown.substr(0, cut)), {}});
  made = true;
  return index.emplace(std::move(key), &items_.back()).first->second;
}

void OwnCells::own(Item* item) {
  if (!item) return;
  const std::size_t sheet = sheets_.size() - 1;
  if (!item->sheets.empty() && item->sheets.back() == sheet) return;
  item->sheets.push_back(sheet);
  sheets_.back().items.push_back(item);
  if (item->number) ++sheets_.back().numbers;
}

void OwnCells::add_text(std::string_view text) {
  if (sheets_.empty()) begin_sheet({});
  // Only the text's start is folded: a cell may hold a great deal more than is looked for.
  std::size_t at = 0, took = 0;
  std::string head;
  while (at < text.size() && took < 64 * kCellStartLetters) {
    append_utf8(head, next_code_point(text, at));
    ++took;
  }
  std::u32string start = folded_letters(head);
  if (start.size() > kCellStartLetters) start.resize(kCellStartLetters);
  if (start.empty()) return;
  if (all_digits(start)) {
    add_number(head);
    return;
  }
  bool made = false;
  const std::string shown = utf8_of(start);
  own(item_of(starts_, std::move(start), shown, made));
}

void OwnCells::add_number(std::string_view shown) {
  if (sheets_.empty()) begin_sheet({});
  if (const auto date = shown_date(shown)) {
    bool made = false;
    Item* item = item_of(dates_, std::string(shown), shown, made);
    if (made) {
      for (std::uint64_t pair : date_pairs(*date)) by_pair_[pair].push_back(item);
      // A date under a format of numbers shows its serial day.
      if (date->year >= 1900) {
        const std::string serial = fmt::format("{}", serial_day(date->year, date->month, date->day));
        by_prefix_[serial.substr(0, kNumberPrefix)].push_back(item);
      }
    }
    own(item);
    return;
  }
  if (std::none_of(shown.begin(), shown.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    add_text(shown);  // "inf", "nan"
    return;
  }
  add_digits(shown);
}

// A number by the first number its text shows ("1,234.50", "1.5e3": 15, "00123": 123).
void OwnCells::add_digits(std::string_view shown) {
  std::size_t cut = std::min<std::size_t>(shown.size(), 1024);
  while (cut > 0 && cut < shown.size() && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
  shown = shown.substr(0, cut);
  const PrintedNumbers printed = printed_numbers(folded(shown));
  if (printed.numbers.empty()) return;
  std::string digits = significant(printed.numbers.front());
  if (digits.empty()) return;  // zero
  bool made = false;
  Item* item = item_of(numbers_, digits, shown, made);
  if (made) {
    item->number = true;
    const std::string prefix = digits.substr(0, kNumberPrefix);
    by_prefix_[prefix].push_back(item);
    const std::size_t whole = whole_digits(shown);
    for (std::size_t n = std::max<std::size_t>(whole, 1); n < prefix.size(); ++n) by_lead_[prefix.substr(0, n)].push_back(item);
  }
  own(item);
}

OwnCells::Search::Search(const OwnCells& cells)
    : cells_(cells),
      found_of_(cells.sheets_.size()),
      numbers_found_of_(cells.sheets_.size()),
      stand_ins_of_(cells.sheets_.size()),
      short_(cells.sheets_.size()),
      page_found_of_(cells.sheets_.size()) {
  for (std::size_t s = 0; s < cells_.sheets_.size(); ++s) {
    short_[s] = !cells_.sheets_[s].items.empty();
    short_of_ += short_[s];
  }
}

std::size_t OwnCells::Search::shown(std::size_t s) const {
  const std::size_t unfound = cells_.sheets_[s].numbers - numbers_found_of_[s];
  return found_of_[s] + std::min(stand_ins_of_[s], unfound);
}

void OwnCells::Search::update(std::size_t s) {
  const bool now = office_check_short(cells_.sheets_[s].items.size(), shown(s));
  if (now == short_[s]) return;
  short_[s] = now;
  if (now) ++short_of_;
  else --short_of_;
}

void OwnCells::Search::mark(const Item* item) {
  if (!found_.insert(item).second) return;
  for (std::size_t sheet : item->sheets) {
    ++found_of_[sheet];
    if (item->number) ++numbers_found_of_[sheet];
    if (page_found_of_[sheet]++ == 0) page_sheets_.push_back(sheet);
    update(sheet);
  }
}

void OwnCells::Search::mark_prefix(std::string_view prefix) {
  auto it = cells_.by_prefix_.find(prefix);
  if (it == cells_.by_prefix_.end() || !prefixes_found_.insert(it->first).second) return;
  for (const Item* item : it->second) mark(item);
}

void OwnCells::Search::mark_pair(std::uint64_t key) {
  auto it = cells_.by_pair_.find(key);
  if (it == cells_.by_pair_.end() || !pairs_found_.insert(key).second) return;
  for (const Item* item : it->second) mark(item);
}

void OwnCells::Search::look_in(std::string_view page) {
  const std::u16string wide = folded(page);
  if (!cells_.starts_.empty()) {
    std::u32string letters;
    const auto length = static_cast<int32_t>(wide.size());
    for (int32_t i = 0; i < length;) {
      UChar32 c;
      U16_NEXT(wide.data(), i, length, c);
      if (inside_word(c) || stands_alone(c)) letters += static_cast<char32_t>(c);
    }
    const std::u32string_view all(letters);
    for (std::size_t n = 1; n <= kCellStartLetters; ++n) {
      for (std::size_t i = 0; i + n <= all.size(); ++i) {
        auto it = cells_.starts_.find(all.substr(i, n));
        if (it != cells_.starts_.end()) mark(it->second);
      }
    }
  }
  std::size_t loose = 0;  // decimals on the page that are none of ours
  if (!cells_.numbers_.empty() || !cells_.dates_.empty()) {
    const PrintedNumbers printed = printed_numbers(wide);
    for (std::size_t k = 0; k < printed.numbers.size(); ++k) {
      const std::string digits = significant(printed.numbers[k]);
      if (digits.empty()) continue;
      bool ours = false;
      for (std::size_t n = 1; n <= std::min(kNumberPrefix, digits.size()); ++n) {
        const std::string_view prefix = std::string_view(digits).substr(0, n);
        ours = ours || cells_.by_prefix_.count(prefix);
        mark_prefix(prefix);
      }
      // A number shown with fewer digits than ours keeps: the start of each of ours it begins.
      if (digits.size() < kNumberPrefix) {
        auto lead = cells_.by_lead_.find(digits);
        ours = ours || lead != cells_.by_lead_.end();
        if (lead != cells_.by_lead_.end() && leads_found_.insert(lead->first).second)
          for (const Item* item : lead->second) mark(item);
      }
      if (!ours && printed.decimal[k]) ++loose;
    }
    if (!cells_.dates_.empty()) {
      for (std::size_t i = 0; i < printed.runs.size(); ++i) {
        const Run& run = printed.runs[i];
        if (!run.month && run.digits == 4) mark_pair(pair_key(PairKind::year, run.value, 0));
        if (i > 0 && run.follows) page_pairs(printed.runs[i - 1], run, [this](std::uint64_t key) { mark_pair(key); });
      }
    }
  }
  // The page belongs to the sheet it showed the most cells of first, else to the sheet of the page
  // before (or the first judged one).
  std::size_t sheet = last_sheet_;
  std::size_t most = 0;
  for (std::size_t s : page_sheets_) {
    if (page_found_of_[s] > most) most = page_found_of_[s], sheet = s;
    page_found_of_[s] = 0;
  }
  page_sheets_.clear();
  if (sheet == SIZE_MAX) {
    for (std::size_t s = 0; s < cells_.sheets_.size() && sheet == SIZE_MAX; ++s)
      if (!cells_.sheets_[s].items.empty()) sheet = s;
  }
  if (sheet == SIZE_MAX) return;
  last_sheet_ = sheet;
  if (loose > 0) {
    stand_ins_of_[sheet] += loose;
    update(sheet);
  }
}

OfficeCheckVerdict OwnCells::Search::verdict(bool text_read) const {
  OfficeCheckVerdict out;
  auto lacking = [&](std::size_t i) { return short_[i]; };
  std::vector<std::size_t> order;  // the judged sheets, the lacking ones first
  for (std::size_t i = 0; i < cells_.sheets_.size(); ++i) {
    if (cells_.sheets_[i].items.empty()) continue;
    out.judged = true;
    if (lacking(i)) order.insert(std::find_if(order.begin(), order.end(), [&](std::size_t j) { return !lacking(j); }), i);
    else order.push_back(i);
  }
  if (!out.judged) return out;
  out.lacks = !text_read || !enough();
  for (std::size_t i : order) {
    const Sheet& s = cells_.sheets_[i];
    out.looked_for += s.items.size();
    out.found += shown(i);
    for (const Item* item : s.items) {
      if (!out.lacks || out.missing.size() >= kOfficeCheckNamed) break;
      if (!found_.count(item)) out.missing.push_back(s.name + ": " + item->shown);
    }
  }
  return out;
}

}  // namespace quorla
