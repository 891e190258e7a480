#include "doc/office_check.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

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

OwnWords::OwnWords(std::size_t most) : most_(most) {}

void OwnWords::add(std::string_view text) {
  if (words_.size() >= most_) return;
  split_words(text, [this](std::string_view word) {
    words_.emplace(word);
    return words_.size() < most_;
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

void OwnWords::add_first(std::string_view text) {
  if (words_.size() >= most_) return;
  split_words(text, [this](std::string_view word) {
    words_.emplace(word);
    return false;
  });
}

std::size_t OwnWords::found_in(std::string_view text) const {
  Search search(*this);
  search.look_in(text);
  return search.found();
}

}  // namespace quorla
