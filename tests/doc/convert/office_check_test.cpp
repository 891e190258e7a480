// The words our own reading is checked by in LibreOffice's PDF: folded as a PDF's text layer may
// spell them (case, ligatures, composed accents, soft hyphens), ideographs and kana one by one so a
// line break among them hides nothing, and at most the budget's count of distinct words.
#include <gtest/gtest.h>

#include <fmt/format.h>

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

// A sheet's text cells are looked for by their first four letters anywhere in the PDF's letters:
// Calc cuts a text at its column's edge and its text layer runs neighbouring cells together. A start
// of fewer than three letters, or of digits only (a number each program formats its own way), is
// not looked for; each sheet of at least twenty starts is judged on its own.
TEST(OfficeCheckWords, CellStartsJudgedSheetBySheet) {
  OwnCellStarts ours(1000);
  ours.begin_sheet("Names");
  for (int i = 0; i < 20; ++i) ours.add_text(fmt::format("Q{:02}x Harbour Road", i));
  ours.add_text("ab");
  ours.add_text("00123");
  ours.begin_sheet("Few");
  for (const char* word : {"Alpha", "Bravo", "Charlie"}) ours.add_text(word);
  ours.begin_sheet("Numbers");
  for (int i = 0; i < 25; ++i) ours.add_number();

  struct Case {
    std::string page;
    bool lacks;
    std::size_t found;  // of 21: the Names sheet's 20 starts, and a digit for the Numbers sheet
  };
  std::string cut;  // each text cut at its column's edge and run into the next column
  for (int i = 0; i < 20; ++i) cut += fmt::format("Q{:02}xHar 12\n", i);
  auto first = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += fmt::format("q{:02}x ", i);
    return out;
  };
  const Case cases[] = {
      {cut, false, 21},
      {"Harbour Road", true, 0},
      {first(10), false, 11},
      {first(9), true, 10},
      {"", true, 0},
  };
  for (const auto& c : cases) {
    OwnCellStarts::Search search(ours);
    search.look_in(c.page);
    const OfficeCheckVerdict v = search.verdict(true);
    EXPECT_TRUE(v.judged);
    EXPECT_EQ(v.lacks, c.lacks) << c.page;
    EXPECT_EQ(v.looked_for, 21u);
    EXPECT_EQ(v.found, c.found) << c.page;
    EXPECT_EQ(v.missing.empty(), !c.lacks) << c.page;
  }
  // A PDF whose text cannot be read lacks everything; a workbook of too few starts and numbers is
  // not judged at all.
  EXPECT_TRUE(OwnCellStarts::Search(ours).verdict(false).lacks);
  OwnCellStarts few(1000);
  few.begin_sheet("Few");
  for (int i = 0; i < 19; ++i) few.add_text(fmt::format("Cell{:02}", i));
  EXPECT_FALSE(OwnCellStarts::Search(few).verdict(true).judged);
}

}  // namespace
}  // namespace quorla
