// The words our own reading is checked by in LibreOffice's PDF: folded as a PDF's text layer may
// spell them (case, ligatures, composed accents, soft hyphens), ideographs and kana one by one so a
// line break among them hides nothing, and at most the budget's count of distinct words; a small
// document is judged too.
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

  // A document of a few words needs one of them; of four or more, half.
  OwnWords title(100), table(100);
  title.add("Harbour tide tables");
  table.add("A B C D E F G H");
  OwnWords::Search in_title(title), in_table(table);
  EXPECT_FALSE(in_title.enough());
  in_title.look_in("Harbour");
  EXPECT_TRUE(in_title.enough());
  in_table.look_in("A E");
  EXPECT_FALSE(in_table.enough());
  in_table.look_in("B C");
  EXPECT_TRUE(in_table.enough());
}

// A sheet's cells as LibreOffice prints them under the formats a workbook gives them: a number by
// its leading digits, a date by two of its parts side by side (or its serial day, or its year), a
// text by its start; a number shown as "###", or only a digit of another number, is not found.
TEST(OfficeCheckWords, SheetCellsFoundAsAPrintoutShowsThem) {
  struct Case {
    const char* ours;  // a number's display text, or "'" and a text cell
    const char* page;
    bool found;
  };
  const Case cases[] = {
      {"1234.567", "1,234.57", true},
      {"1234.567", "$1,235", true},
      {"1234.567", "1.23E+03", true},
      {"1.234568e11", "123456789012", true},
      {"0.125", "12.50%", true},
      {"0.125", "13%", false},
      {"1.5", "1.50", true},
      {"2.5", "2", true},        // no decimals
      {"25.5", "2", false},      // a 2 is no 25
      {"1234.5", "### ###", false},
      {"1234.5", "", false},
      {"-42", "(42)", true},
      {"2023-03-15", "03/15/23", true},
      {"2023-03-15", "15-Mar-23", true},
      {"2023-03-15", "March 2023", true},
      {"2023-03-15", "45000", true},  // its serial day under a format of numbers
      {"2023-03-15", "15 ###", false},
      {"2023-03-15 10:30", "10:30 AM", true},
      {"36:00", "36:00:00", true},
      {"'00123", "123", true},  // a delimited file's code, read as a number
      {"'2023-03-15T10:30:00", "03/15/2023 10:30", true},
      {"'v1", "v1", true},
      {"'v1", "", false},
  };
  for (const auto& c : cases) {
    OwnCells ours(100);
    ours.begin_sheet("Sheet");
    if (c.ours[0] == '\'') ours.add_text(c.ours + 1);
    else ours.add_number(c.ours);
    OwnCells::Search search(ours);
    search.look_in(c.page);
    const OfficeCheckVerdict v = search.verdict(true);
    EXPECT_TRUE(v.judged) << c.ours;
    EXPECT_EQ(v.found, c.found ? 1u : 0u) << c.ours << " in " << c.page;
    EXPECT_EQ(v.lacks, !c.found) << c.ours << " in " << c.page;
  }
}

// Each sheet is judged on its own by its distinct starts and numbers together: one of a few is
// enough, half of four or more; the verdict names what the sheets miss, the lacking ones' first. A PDF
// whose text cannot be read lacks everything; a sheet of nothing printed (zeros only) is not judged.
TEST(OfficeCheckWords, SheetsJudgedOneByOne) {
  OwnCells ours(1000);
  ours.begin_sheet("Names");
  for (int i = 0; i < 6; ++i) ours.add_text(fmt::format("Q{:02}x Harbour Road", i));
  ours.add_text("Q00x Harbour Road");  // the same start again
  ours.begin_sheet("Numbers");
  for (int i = 1; i <= 4; ++i) ours.add_number(fmt::format("{}.25", 100 * i));
  ours.begin_sheet("One");
  ours.add_text("v1");
  ours.begin_sheet("Zeros");
  ours.add_number("0");

  struct Case {
    std::string page;
    bool lacks;
    std::size_t found;  // of 11
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"Q00xHar Q01xHar Q02xHar 100.25 200.25 v1", false, 6, {}},
      {"Q00x Q01x Q02x 100.25 200.25 v1", false, 6, {}},
      {"Q00x Q01x 100 200 300 400 v1", true, 7, {"Names: q02x", "Names: q03x", "Names: q04x", "Names: q05x"}},
      {"Q00x Q01x Q02x ### ### ### 400.25 v1", true, 5,
       {"Numbers: 100.25", "Numbers: 200.25", "Numbers: 300.25", "Names: q03x", "Names: q04x", "Names: q05x"}},
      {"Q00x Q01x Q02x 100.25 200.25", true, 5,
       {"One: v1", "Names: q03x", "Names: q04x", "Names: q05x", "Numbers: 300.25", "Numbers: 400.25"}},
  };
  for (const auto& c : cases) {
    OwnCells::Search search(ours);
    search.look_in(c.page);
    EXPECT_EQ(search.enough(), !c.lacks) << c.page;
    const OfficeCheckVerdict v = search.verdict(true);
    EXPECT_TRUE(v.judged);
    EXPECT_EQ(v.lacks, c.lacks) << c.page;
    EXPECT_EQ(v.looked_for, 11u);
    EXPECT_EQ(v.found, c.found) << c.page;
    EXPECT_EQ(v.missing, c.missing) << c.page;
  }
  EXPECT_TRUE(OwnCells::Search(ours).verdict(false).lacks);

  // Numbers LibreOffice works out afresh (random ones, here) are other decimals on the sheet's
  // page: they stand in for ours; "###", or whole numbers such as page numbers, do not.
  OwnCells random(1000);
  random.begin_sheet("Random");
  random.add_text("Row I");
  for (const char* n : {"0.7915585803", "0.5638904996", "0.3308206427", "0.925901059"}) random.add_number(n);
  for (const auto& [page, lacks] : {std::pair{"Row I 0.27 0.76 0.53 0.49", false}, std::pair{"Row I ### ### ### ###", true},
                                    std::pair{"Row I 1 2 4 6", true}}) {
    OwnCells::Search search(random);
    search.look_in(page);
    EXPECT_EQ(search.verdict(true).lacks, lacks) << page;
  }
  OwnCells zeros(1000);
  zeros.begin_sheet("Zeros");
  zeros.add_number("0");
  zeros.add_number("-0");
  EXPECT_FALSE(OwnCells::Search(zeros).verdict(true).judged);
}

}  // namespace
}  // namespace quorla
