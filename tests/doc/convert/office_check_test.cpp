// The words our own reading is checked by in LibreOffice's PDF: folded as a PDF's text layer may
// spell them (case, ligatures, composed accents, soft hyphens), ideographs and kana one by one so a
// line break among them hides nothing, and at most the budget's count of distinct words.
#include <gtest/gtest.h>

#include "doc/office_check.h"

namespace quorla {
namespace {

TEST(OfficeCheckWords, FoldedAsAPdfSpellsThem) {
  OwnWords ours(100);
  ours.add("Stra\u00dfe \ufb01nal Caf\u00e9 r\u00e9\u00adsum\u00e9, \u6771\u4eac\u30bf\u30ef\u30fc 42");
  // strasse, final, cafe, resume, 5 CJK and kana letters, 42
  ASSERT_EQ(ours.size(), 10u);
  struct Case {
    const char* pdf;
    std::size_t found;
  };
  const Case cases[] = {
      {"STRASSE final Cafe\u0301 r\u00e9sum\u00e9 \u6771\u4eac\n\u30bf\u30ef\u30fc 42", 10},
      {"Strasse fi nal", 1},
      {"", 0},
      {"final final final", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ours.found_in(c.pdf), c.found) << c.pdf;

  OwnWords::Search search(ours);
  search.look_in("strasse final cafe");
  EXPECT_FALSE(search.enough());
  search.look_in("42 \u6771\u4eac");
  EXPECT_TRUE(search.enough());

  OwnWords few(2);
  few.add("one two three four");
  EXPECT_EQ(few.size(), 2u);
}

}  // namespace
}  // namespace quorla
