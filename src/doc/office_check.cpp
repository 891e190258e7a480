#include "doc/office_check.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <vector>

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

// --- OwnCellStarts -----------------------------------------------------------------------------

namespace {

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool all_digits(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

}  // namespace

OwnCellStarts::OwnCellStarts(std::size_t most) : most_(most) {}

void OwnCellStarts::begin_sheet(std::string name) { sheets_.push_back({std::move(name), {}, 0}); }

void OwnCellStarts::add_number() {
  if (sheets_.empty()) begin_sheet({});
  ++sheets_.back().numbers;
}

void OwnCellStarts::add_text(std::string_view text) {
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
  if (start.size() < 3) return;
  if (all_digits(start)) {
    add_number();
    return;
  }
  auto it = owners_.find(start);
  if (it == owners_.end()) {
    if (kept_ >= most_) return;
    ++kept_;
    it = owners_.emplace(std::move(start), std::vector<std::size_t>{}).first;
  }
  const std::size_t sheet = sheets_.size() - 1;
  if (!it->second.empty() && it->second.back() == sheet) return;
  it->second.push_back(sheet);
  sheets_.back().starts.push_back(&it->first);
}

OwnCellStarts::Search::Search(const OwnCellStarts& starts) : starts_(starts), found_of_(starts.sheets_.size()) {
  for (const auto& sheet : starts_.sheets_) {
    if (sheet.by_starts()) ++short_of_;
    if (sheet.by_digits()) wants_digit_ = true;
  }
}

void OwnCellStarts::Search::look_in(std::string_view page) {
  const std::u32string letters = folded_letters(page);
  if (!digit_) digit_ = std::any_of(letters.begin(), letters.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
  if (starts_.owners_.empty()) return;
  const std::u32string_view all(letters);
  for (std::size_t length = 3; length <= kCellStartLetters; ++length) {
    for (std::size_t i = 0; i + length <= all.size(); ++i) {
      auto it = starts_.owners_.find(all.substr(i, length));
      if (it == starts_.owners_.end() || !found_.insert(it->first).second) continue;
      for (std::size_t sheet : it->second) {
        const Sheet& s = starts_.sheets_[sheet];
        const bool was_short = found_of_[sheet] * 2 < s.starts.size();
        ++found_of_[sheet];
        if (s.by_starts() && was_short && found_of_[sheet] * 2 >= s.starts.size()) --short_of_;
      }
    }
  }
}

OfficeCheckVerdict OwnCellStarts::Search::verdict(bool text_read) const {
  OfficeCheckVerdict out;
  std::vector<std::size_t> order;  // the judged sheets, the lacking ones first
  for (std::size_t i = 0; i < starts_.sheets_.size(); ++i) {
    const Sheet& s = starts_.sheets_[i];
    if (!s.by_starts() && !s.by_digits()) continue;
    out.judged = true;
    const bool lacking = s.by_starts() ? found_of_[i] * 2 < s.starts.size() : !digit_;
    if (lacking) order.insert(std::find_if(order.begin(), order.end(), [&](std::size_t j) {
                                const Sheet& t = starts_.sheets_[j];
                                return t.by_starts() ? found_of_[j] * 2 >= t.starts.size() : digit_;
                              }),
                              i);
    else order.push_back(i);
  }
  if (!out.judged) return out;
  out.lacks = !text_read || !enough();
  for (std::size_t i : order) {
    const bool named = out.lacks && out.missing.size() < kOfficeCheckNamed;
    const Sheet& s = starts_.sheets_[i];
    if (s.by_digits()) {
      out.looked_for += 1;
      out.found += digit_ ? 1 : 0;
      if (!digit_ && named) out.missing.push_back(s.name + ": a digit");
      continue;
    }
    out.looked_for += s.starts.size();
    out.found += found_of_[i];
    for (const std::u32string* start : s.starts) {
      if (!out.lacks || out.missing.size() >= kOfficeCheckNamed) break;
      if (!found_.count(*start)) out.missing.push_back(s.name + ": " + utf8_of(*start));
    }
  }
  return out;
}

}  // namespace quorla
