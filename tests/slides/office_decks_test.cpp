// Decks made by LibreOffice Impress, converted by the developer driver with our own renderer.
#include <sstream>

#include <gtest/gtest.h>

#include "deck_fixture.h"
#include "support/driver.h"
#include "support/files.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

using testing::q;

// A test home with a folder for the decks; pages with draw:style-name="hidden" are hidden slides.
class LibreOfficeDecks : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder); }
  testing::TestHome home;
  const fs::path folder = home.tmp() / "decks";
  const std::string styles =
      R"(<style:style style:name="hidden" style:family="drawing-page">)"
      R"(<style:drawing-page-properties presentation:visibility="hidden"/></style:style>)";
};

TEST_F(LibreOfficeDecks, HiddenSlideLeftOutOfThePdfAndThePictures) {
  std::string pages;
  for (int i = 1; i <= 3; ++i) {
    pages += "<draw:page draw:name=\"p" + std::to_string(i) + "\" draw:master-page-name=\"Default\"" +
             (i == 2 ? std::string(" draw:style-name=\"hidden\"") : std::string()) +
             R"(><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Slide )" +
             std::to_string(i) + "</text:p></draw:text-box></draw:frame></draw:page>";
  }
  const auto deck = testing::libreoffice_deck(home, folder, "deck", styles, pages);

  auto pdf = testing::run_driver(home, "--no-office PDF " + q(deck));
  ASSERT_EQ(pdf.code, 0) << pdf.out << pdf.err;
  EXPECT_EQ(testing::run_command_line("qpdf --check " + q(folder / "deck.pdf") + " >/dev/null 2>&1").status, 0);
  auto info = testing::run_command_line("pdfinfo " + q(folder / "deck.pdf")).out;
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  float w = 0, h = 0;
  auto at = info.find("Page size:");
  ASSERT_NE(at, std::string::npos);
  std::sscanf(info.c_str() + at, "Page size: %f x %f", &w, &h);
  EXPECT_NEAR(w, 960, 0.5);
  EXPECT_NEAR(h, 540, 0.5);

  auto png = testing::run_driver(home, "--no-office PNG " + q(deck));
  ASSERT_EQ(png.code, 0) << png.out << png.err;
  EXPECT_EQ(testing::run_command_line("vipsheader -f width " + q(folder / "deck/deck 2.png")).out, "1920\n");
  EXPECT_FALSE(fs::exists(folder / "deck/deck 3.png"));
}

TEST_F(LibreOfficeDecks, TextIsRealTextInReadingOrder) {
  auto cell = [](const std::string& text) { return "<table:table-cell><text:p>" + text + "</text:p></table:table-cell>"; };
  const std::string pages =
      R"(<draw:page draw:name="one" draw:master-page-name="Default">)"
      R"(<draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="29cm" svg:height="3cm"><draw:text-box>)"
      R"(<text:p>Quarterly review</text:p></draw:text-box></draw:frame>)"
      R"(<draw:frame presentation:class="outline" svg:x="2cm" svg:y="5cm" svg:width="14cm" svg:height="12cm"><draw:text-box>)"
      R"(<text:list><text:list-item><text:p>Revenue grew</text:p></text:list-item><text:list-item><text:p>Costs fell</text:p>)"
      R"(</text:list-item></text:list></draw:text-box></draw:frame>)"
      R"(<draw:frame svg:x="17cm" svg:y="12cm" svg:width="14cm" svg:height="3cm"><draw:text-box><text:p>Ask &lt;us&gt; &amp; "them"</text:p>)"
      R"(</draw:text-box></draw:frame>)"
      R"(<draw:frame svg:x="17cm" svg:y="5cm" svg:width="14cm" svg:height="5cm"><table:table><table:table-column/>)"
      R"(<table:table-column/><table:table-column/><table:table-row>)" +
      cell("Region") + cell("Sales") + cell("Growth") + "</table:table-row><table:table-row>" + cell("North") + cell("120") +
      cell("Five") + "</table:table-row><table:table-row>" + cell("South") + cell("95") + cell("Seven") +
      "</table:table-row></table:table></draw:frame></draw:page>"
      R"(<draw:page draw:name="two" draw:master-page-name="Default" draw:style-name="hidden"/>)"
      R"(<draw:page draw:name="three" draw:master-page-name="Default"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm")"
      R"( svg:height="3cm"><draw:text-box><text:p>Slide <text:page-number>9</text:page-number> of three</text:p>)"
      R"(</draw:text-box></draw:frame></draw:page>)";
  const auto deck = testing::libreoffice_deck(home, folder, "talk", styles, pages);
  auto run = testing::run_driver(home, "--no-office PDF " + q(deck));
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const auto pdf = folder / "talk.pdf";

  auto text = testing::run_command_line("pdftotext -f 1 -l 1 -raw " + q(pdf) + " -").out;
  std::size_t at = 0;
  // Shape by shape in the slide's order (the text box comes before the table in the file).
  for (const char* word : {"Quarterly", "review", "Revenue", "grew", "Costs", "fell", "Ask <us> & \"them\"", "Region",
                           "Sales", "Growth", "North", "120", "Five", "South", "95", "Seven"}) {
    auto found = text.find(word, at);
    ASSERT_NE(found, std::string::npos) << word << " in\n" << text;
    at = found;
  }
  EXPECT_NE(testing::run_command_line("pdftotext -f 2 -l 2 " + q(pdf) + " -").out.find("Slide 3 of three"), std::string::npos);
  auto fonts = testing::run_command_line("pdffonts " + q(pdf)).out;
  std::istringstream lines(fonts);
  std::string line;
  int font_lines = 0;
  for (int i = 0; std::getline(lines, line); ++i) {
    if (i < 2 || line.empty()) continue;
    ++font_lines;
    EXPECT_NE(line.find(" yes "), std::string::npos) << line;  // embedded
  }
  EXPECT_GT(font_lines, 0);
}

}  // namespace
}  // namespace quorla
