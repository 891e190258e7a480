// A deck of Chinese and Japanese text converted to PDF by our own renderer through the developer
// driver: the slide PDF embeds its CJK face as a CID-keyed subset, which the sanitized build
// (`make asan`) then leak-checks in the driver as in any conversion.
#include <gtest/gtest.h>

#include "deck_fixture.h"
#include "support/driver.h"
#include "support/files.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

using testing::q;

// A text box at the top of the slide with one run of `text` in `face`, language `lang`.
std::string text_box(int id, int y_emu, const std::string& lang, const std::string& face, const std::string& text) {
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"t\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr>"
         "<p:spPr><a:xfrm><a:off x=\"457200\" y=\"" + std::to_string(y_emu) +
         "\"/><a:ext cx=\"8229600\" cy=\"914400\"/></a:xfrm><a:prstGeom prst=\"rect\"/></p:spPr>"
         "<p:txBody><a:bodyPr/><a:p><a:r><a:rPr lang=\"" + lang + "\" sz=\"3200\"><a:latin typeface=\"" + face +
         "\"/><a:ea typeface=\"" + face + "\"/></a:rPr><a:t>" + text + "</a:t></a:r></a:p></p:txBody></p:sp>";
}

TEST(CjkDecks, ChineseAndJapaneseTextToPdfOnOurOwnRoad) {
  if (testing::run_command_line("fc-list 'Noto Sans CJK JP' family | grep -q .").status != 0)
    GTEST_SKIP() << "Noto Sans CJK is not installed (fonts-noto-cjk)";
  testing::TestHome home;
  const fs::path folder = home.tmp() / "decks";
  fs::create_directories(folder);
  testing::DeckSpec spec;
  spec.slides = {testing::part_xml(
      "sld", "<p:cSld><p:spTree>" + text_box(2, 457200, "zh-CN", "Noto Sans CJK SC", "你好，世界。季度报告") +
                 text_box(3, 1828800, "ja-JP", "Noto Sans CJK JP", "こんにちは、世界。四半期報告") +
                 "</p:spTree></p:cSld>")};
  const auto bytes = testing::make_deck(spec);
  const fs::path deck = folder / "cjk.pptx";
  testing::write_file(deck, std::string(bytes.begin(), bytes.end()));

  auto run = testing::run_driver(home, "--no-office PDF " + q(deck));
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\"ok\":true"), std::string::npos) << run.out;
  const fs::path pdf = folder / "cjk.pdf";
  ASSERT_TRUE(fs::exists(pdf)) << run.out;
  EXPECT_EQ(testing::run_command_line("qpdf --check " + q(pdf) + " >/dev/null 2>&1").status, 0);
  const std::string text = testing::run_command_line("pdftotext " + q(pdf) + " - 2>&1").out;
  EXPECT_NE(text.find("你好，世界。季度报告"), std::string::npos) << text;
  EXPECT_NE(text.find("こんにちは、世界。四半期報告"), std::string::npos) << text;
  // The face is embedded as a CID-keyed subset, the kind whose finishing the slide PDF writer
  // leak-checks here.
  const std::string fonts = testing::run_command_line("pdffonts " + q(pdf) + " 2>&1").out;
  EXPECT_NE(fonts.find("NotoSansCJK"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("CID"), std::string::npos) << fonts;
}

}  // namespace
}  // namespace quorla
