// Decks made by LibreOffice Impress, converted by the developer driver with our own renderer.
#include <gtest/gtest.h>

#include "deck_fixture.h"
#include "support/driver.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(LibreOfficeDecks, HiddenSlideLeftOutOfThePdfAndThePictures) {
  testing::TestHome home;
  const auto folder = home.tmp() / "decks";
  fs::create_directories(folder);
  const std::string styles =
      R"(<style:style style:name="hidden" style:family="drawing-page">)"
      R"(<style:drawing-page-properties presentation:visibility="hidden"/></style:style>)";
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

}  // namespace
}  // namespace quorla
