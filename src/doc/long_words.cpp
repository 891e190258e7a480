#include "doc/long_words.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <unicode/uchar.h>

#include "formats/unicode.h"

namespace quorla {

namespace {

// East Asian wide and full-width characters take a whole em.
bool is_wide(char32_t c) {
  const auto width = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH;
}

// Characters that belong to the one before them: combining marks, joiners, variation selectors,
// emoji modifiers and tags.
bool clings(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK) return true;
  return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
         (c >= 0xE0020 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

struct WordChar {
  std::size_t begin, end;
  char32_t c;
};

}  // namespace

std::string mark_long_words(std::string_view text, double width, double size, bool* marked, double char_em) {
  WordBreakBudget unbounded{UINT64_MAX, UINT64_MAX};
  return mark_long_words(text, width, size, marked, char_em, unbounded);
}

std::string mark_long_words(std::string_view text, double width, double size, bool* marked, double char_em,
                            WordBreakBudget& budget) {
  if (!(size > 0) || !(char_em > 0)) return std::string(text);
  const double room = std::max(width, 1.0);
  // A break at most every quarter of the room, so a broken line is at least three quarters full.
  const double per_piece = std::floor(room / (size * 0.6) / 4.0);
  const std::size_t step = static_cast<std::size_t>(std::clamp(per_piece, 1.0, 16.0));
  std::string out;
  out.reserve(text.size());
  std::vector<WordChar> word;
  auto append = [&](const WordChar& p) { out.append(text.substr(p.begin, p.end - p.begin)); };
  // Whether a place to break may go before character i of the word.
  auto breakable = [&](std::size_t i) { return i > 0 && !clings(word[i].c) && word[i - 1].c != 0x200D; };
  auto flush = [&] {
    double estimate = 0;
    for (const auto& p : word) estimate += (is_wide(p.c) ? 1.0 : char_em) * size;
    if (estimate <= room || word.size() < 2) {
      if (!word.empty()) out.append(text.substr(word.front().begin, word.back().end - word.front().begin));
      word.clear();
      return;
    }
    std::uint64_t needed = 0;
    for (std::size_t i = 0, since = 0; i < word.size(); ++i, ++since)
      if (since >= step && breakable(i)) {
        ++needed;
        since = 0;
      }
    if (needed <= budget.document && needed <= budget.paragraph) {
      budget.document -= needed;
      budget.paragraph -= needed;
      std::size_t since = 0;
      for (std::size_t i = 0; i < word.size(); ++i) {
        if (since >= step && breakable(i)) {
          out.append(kWordBreakMark);
          since = 0;
          if (marked) *marked = true;
        }
        append(word[i]);
        ++since;
      }
    } else {
      // Marks only between pieces that fit a line however wide the letters (an em each, a wide
      // character a little more): a few for a whole line, so lines still take two pieces or more.
      double used = 0;
      for (std::size_t i = 0; i < word.size(); ++i) {
        const double w = clings(word[i].c) ? 0.0 : (is_wide(word[i].c) ? 1.2 : 1.0) * size;
        if (used > 0 && used + w > room && breakable(i)) {
          out.append(kWordBreakMark);
          if (marked) *marked = true;
          used = 0;
        }
        append(word[i]);
        used += w;
      }
    }
    word.clear();
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c)) {
      flush();
      out.append(text.substr(begin, pos - begin));
    } else {
      word.push_back({begin, pos, c});
    }
  }
  flush();
  return out;
}

std::string wrap_code_lines(std::string_view text, std::size_t columns) {
  columns = std::max<std::size_t>(columns, 1);
  std::string out;
  out.reserve(text.size());
  std::size_t column = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t c = next_code_point(text, pos);
    if (c == '\n') {
      column = 0;
      out.push_back('\n');
      continue;
    }
    const std::size_t w = c == '\t' || is_wide(c) ? 2 : clings(c) ? 0 : 1;
    if (column > 0 && column + w > columns) {
      out.push_back('\n');
      column = 0;
    }
    out.append(text.substr(begin, pos - begin));
    column += w;
  }
  return out;
}

}  // namespace quorla
