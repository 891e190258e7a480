// Words longer than their line, for our own typesetting: the engine breaks lines only where the
// text allows it, so a token wider than its column (a long URL, a hash, base64 data) would run off
// the page. Such a word is given places to break, every few characters, as the PDF road needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorla {

// The mark of a place to break inside a word; the templates set each as an empty box, so no
// character is added to the page's text.
inline constexpr std::string_view kWordBreakMark = "\u200B";

// `text` with a break mark every few characters inside each word (a run without white space) that
// cannot fit in `width` points at `size` points, taking a character as `char_em` of the size (wide
// East Asian characters as one): words that fit are left alone, so they still move to the next line
// whole. Marks never split a character from the marks and joiners that belong to it. `marked` tells
// whether any was put in (and is left untouched otherwise).
std::string mark_long_words(std::string_view text, double width, double size, bool* marked, double char_em = 0.4);

// The break marks a document may still be given, and those its current paragraph may: the engine
// tries every mark as a place to break, at a cost that grows with the marks of a paragraph beyond
// their number (core/budgets.h).
struct WordBreakBudget {
  std::uint64_t document = 0;
  std::uint64_t paragraph = 0;
};

// mark_long_words within `budget`: a word whose marks the budget no longer holds gets marks only
// between pieces that each fit a line even in the widest letters (an em a character), which costs
// the engine a few marks a line; its lines are less evenly full.
std::string mark_long_words(std::string_view text, double width, double size, bool* marked, double char_em,
                            WordBreakBudget& budget);

// Code in a monospace font: every line longer than `columns` is cut into lines of `columns`
// characters (a tab counting two, as the template sets it; a wide character two), as an editor
// wraps it; shorter lines are kept as they are.
std::string wrap_code_lines(std::string_view text, std::size_t columns);

}  // namespace quorla
