// The clean-up rules of PDF text: line ends, hyphens at line breaks, soft hyphens, blank lines.
#include <gtest/gtest.h>

#include "pdf/helpers.h"
#include "pdf/text.h"

namespace quorla {
namespace {

TEST(PdfTextRules, NormalizePageText) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"exam-\nple", "example"},
      {"co-\noperate", "co-\noperate"},              // listed prefix word
      {"Anti-\nvirus", "Anti-\nvirus"},              // lower-cased before the list is searched
      {"well-\nknown", "well-\nknown"},
      {"a-\nbc", "a-\nbc"},                          // one letter before the hyphen
      {"exaM-\nple", "exaM-\nple"},                  // upper-case letter before the hyphen
      {"exam-\nPle", "exam-\nPle"},                  // next line starts upper-case
      {"exam- \nple", "exam- \nple"},                // the hyphen must be the line's last character
      {"exam-\n\nple", "example"},                   // split by a blank line
      {"exam-\n   ple rest", "example rest"},        // next line's indent dropped
      {"exam\u00AD\nPle", "examPle"},                // soft hyphen joins before any letter
      {"so\u00ADft word", "soft word"},              // soft hyphen elsewhere removed
      {"exam\x02\nple", "example"},                // U+0002 at a line end is a hyphen
      {"exam\x02ple", "example"},
      {"a\r\nb\rc", "a\nb\nc"},
      {"a\n\n\n\n\nb", "a\n\nb"},                    // at most one blank line
      {"\xEF\xBB\xBFhi\0 there  \n\n"s, "hi there"},  // BOM and NUL gone, end trimmed
      {"mul-\nti-\nple", "multi-\nple"},             // joins chain; "multi" is a listed word
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_page_text(c.in), c.out) << c.in;
}

TEST(PdfTextRules, TrailingLettersReversed) {
  EXPECT_EQ(trailing_letters_reversed(U"co"), U"oc");
  EXPECT_EQ(trailing_letters_reversed(U"x2"), U"");
  EXPECT_EQ(trailing_letters_reversed(U"été"), U"été");
  EXPECT_EQ(trailing_letters_reversed(U"one été"), U"été");
  EXPECT_EQ(trailing_letters_reversed(U""), U"");
}

TEST(PdfTextRules, JoinNeedsBothLines) {
  EXPECT_FALSE(join_hyphenated_lines(U"", U"ple"));
  EXPECT_FALSE(join_hyphenated_lines(U"exam-", U""));
  EXPECT_EQ(join_hyphenated_lines(U"the exam-", U"ple"), U"the example");
  // Full lower-casing: the run "İnter" lower-cases to more than its letters and matches no word.
  EXPECT_EQ(join_hyphenated_lines(U"İnter-", U"net"), U"İnternet");
}

}  // namespace
}  // namespace quorla
