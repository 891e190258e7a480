// Decks made by LibreOffice Impress, converted by the developer driver with our own renderer; decks
// LibreOffice is never handed; and one it cannot draw within the memory ceiling of every helper.
#include <sstream>

#include <gtest/gtest.h>

#include "core/budgets.h"
#include "core/file_kinds.h"
#include "deck_fixture.h"
#include "slides/convert.h"
#include "support/driver.h"
#include "support/files.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

using testing::q;

// A test home with a folder for the decks; pages with draw:style-name="hidden" are hidden slides.
class LibreOfficeDecks : public ::testing::Test {
 protected:
  // The decks and the PDFs or picture folders made from them share this folder, so it must exist
  // before a test writes its first deck.
  void SetUp() override { fs::create_directories(folder); }
  testing::TestHome home;
  // Initialised from home, so it has to stay declared after it: members are built in the order
  // they are declared.
  const fs::path folder = home.tmp() / "decks";
  // The style's name is what a page's draw:style-name refers to, so both spellings must stay the
  // same.
  const std::string styles =
      R"(<style:style style:name="hidden" style:family="drawing-page">)"
      R"(<style:drawing-page-properties presentation:visibility="hidden"/></style:style>)";
};

// Hides the middle one of three slides, so a converter that merely dropped the last slide or
// ignored the flag would give another page count or other picture names.
TEST_F(LibreOfficeDecks, HiddenSlideLeftOutOfThePdfAndThePictures) {
  std::string pages;
  for (int i = 1; i <= 3; ++i) {
    pages += "<draw:page draw:name=\"p" + std::to_string(i) + "\" draw:master-page-name=\"Default\"" +
             (i == 2 ? std::string(" draw:style-name=\"hidden\"") : std::string()) +
             R"(><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Slide )" +
             std::to_string(i) + "</text:p></draw:text-box></draw:frame></draw:page>";
  }
  const auto deck = testing::libreoffice_deck(home, folder, "deck", styles, pages);

  // The --no-office switch keeps the driver on our own renderer, even on a machine where
  // LibreOffice is installed.
  auto pdf = testing::run_driver(home, "--no-office PDF " + q(deck));
  ASSERT_EQ(pdf.code, 0) << pdf.out << pdf.err;
  // qpdf exits with 0 only when it finds neither errors nor warnings, so a PDF it would have to
  // repair fails here.
  EXPECT_EQ(testing::run_command_line("qpdf --check " + q(folder / "deck.pdf") + " >/dev/null 2>&1").status, 0);
  auto info = testing::run_command_line("pdfinfo " + q(folder / "deck.pdf")).out;
  // The newline belongs to the search: without it a count such as 20 would match too.
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  // Both start at zero, so a line that sscanf cannot read fails the two size checks below instead
  // of comparing stray values.
  float w = 0, h = 0;
  auto at = info.find("Page size:");
  ASSERT_NE(at, std::string::npos);
  std::sscanf(info.c_str() + at, "Page size: %f x %f", &w, &h);
  EXPECT_NEAR(w, 960, 0.5);
  EXPECT_NEAR(h, 540, 0.5);

  auto png = testing::run_driver(home, "--no-office PNG " + q(deck));
  ASSERT_EQ(png.code, 0) << png.out << png.err;
  // Pictures are numbered by the slides shown, not by their place in the deck: with slide 2
  // hidden, slide 3 becomes "deck 2.png" and there is no third file.
  EXPECT_EQ(testing::run_command_line("vipsheader -f width " + q(folder / "deck/deck 2.png")).out, "1920\n");
  EXPECT_FALSE(fs::exists(folder / "deck/deck 3.png"));
}

// Extracts the text of the PDF again and checks its order, the number a slide field shows and the
// fonts. The first page mixes a title, a list, a free text box and a table, so the order has to
// hold across kinds of shape.
TEST_F(LibreOfficeDecks, TextIsRealTextInReadingOrder) {
  auto cell = [](const std::string& text) { return "<table:table-cell><text:p>" + text + "</text:p></table:table-cell>"; };
  // The table stands to the right and above the text box but comes after it in the file, so
  // sorting by position would give another order than the one expected below. The escaped
  // characters in the text box must come back as plain ones.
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

  // With -raw pdftotext keeps the order of the content stream. Its default layout analysis would
  // rearrange the words by position and hide a wrong drawing order.
  auto text = testing::run_command_line("pdftotext -f 1 -l 1 -raw " + q(pdf) + " -").out;
  std::size_t at = 0;
  // Shape by shape in the slide's order (the text box comes before the table in the file).
  for (const char* word : {"Quarterly", "review", "Revenue", "grew", "Costs", "fell", "Ask <us> & \"them\"", "Region",
                           "Sales", "Growth", "North", "120", "Five", "South", "95", "Seven"}) {
    // Searching from the last match turns a list of words into a check of their order: a word
    // found only earlier in the text counts as missing.
    auto found = text.find(word, at);
    ASSERT_NE(found, std::string::npos) << word << " in\n" << text;
    at = found;
  }
  // Page 2 of the PDF is the third slide, because the second is hidden. Its number field must read
  // 3, the place in the deck, and neither 2, the PDF page, nor the 9 typed inside the field.
  EXPECT_NE(testing::run_command_line("pdftotext -f 2 -l 2 " + q(pdf) + " -").out.find("Slide 3 of three"), std::string::npos);
  auto fonts = testing::run_command_line("pdffonts " + q(pdf)).out;
  std::istringstream lines(fonts);
  std::string line;
  int font_lines = 0;
  for (int i = 0; std::getline(lines, line); ++i) {
    // pdffonts prints two heading lines before the first font.
    if (i < 2 || line.empty()) continue;
    ++font_lines;
    EXPECT_NE(line.find(" yes "), std::string::npos) << line;  // embedded
  }
  // The loop checks nothing when the list is empty, so a PDF without a single font would otherwise
  // pass.
  EXPECT_GT(font_lines, 0);
}

}  // namespace
}  // namespace quorla

namespace quorla {
namespace {

// Decks LibreOffice is never handed: it would save a blank page for a deck without a slide it can
// read, and read the entities a document type declares (a file of the user's here). Our own
// renderer answers for them as it answers for any deck.
TEST(OfficeRoadDecks, DecksOurRendererWouldNotReadStayWithIt) {
  // These tests build their own home instead of using the fixture above, since the first writes
  // its packages part by part and the second has a script make the deck.
  testing::TestHome home;
  const fs::path folder = home.tmp() / "decks";
  fs::create_directories(folder);
  // The bait for the external entity: if a reader followed the file address below, these words
  // would show up in the PDF's text.
  testing::write_file(home.root() / "secret.txt", "the user's own words");
  const std::string entity = "file://" + (home.root() / "secret.txt").string();
  // The text run holds &x;, which means something only through the document type put in front of
  // it by declared().
  const std::string text_slide = "<p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"t\"/><p:cNvSpPr/><p:nvPr/>"
                                 "</p:nvSpPr><p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"9144000\" cy=\"914400\"/>"
                                 "</a:xfrm></p:spPr><p:txBody><a:bodyPr/><a:p><a:r><a:t>&x;</a:t></a:r></a:p></p:txBody>"
                                 "</p:sp></p:spTree></p:cSld>";
  // Wraps the content in a root element that has a document type with the given declarations. The
  // name after DOCTYPE has to match the root element, prefix included.
  auto declared = [&](const std::string& root, const std::string& declaration, const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE p:" + root + " [" + declaration + "]><p:" + root +
           testing::kNs + ">" + inner + "</p:" + root + ">";
  };
  // Nested entities: b is ten times a, and x ten times b, so &x; would grow to 100 times "ha", 200
  // characters. That is enough to show an expansion without straining the machine that runs the
  // test.
  const std::string laughs = "<!ENTITY a \"ha\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                             "<!ENTITY x \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">";
  struct Case {
    const char* name;
    testing::DeckSpec spec;
    const char* message;  // our renderer's answer; empty: our renderer draws the deck
  };
  // The slide list names rIdS1 while no slide part is given, so the reference leads nowhere.
  testing::DeckSpec missing;
  missing.content_types = testing::full_content_types();
  missing.slide_ids = {R"(<p:sldId id="256" r:id="rIdS1"/>)"};
  missing.slides = {};
  testing::DeckSpec external;
  external.content_types = testing::full_content_types();
  external.slides = {declared("sld", "<!ENTITY x SYSTEM \"" + entity + "\">", text_slide)};
  testing::DeckSpec expanding;
  expanding.content_types = testing::full_content_types();
  expanding.slides = {declared("sld", laughs, text_slide)};
  testing::DeckSpec layout;  // the slide itself is fine: our renderer draws it without the layout
  layout.content_types = testing::full_content_types();
  // The layout declares the entities but does not use them, so this case turns on the declaration
  // alone.
  layout.layout = declared("sldLayout", laughs, "<p:cSld><p:spTree/></p:cSld>");
  Case cases[] = {{"missing", std::move(missing), "This presentation has no slides."},
                  {"external", std::move(external), "This presentation has no slides."},
                  {"expanding", std::move(expanding), "This presentation has no slides."},
                  {"layout", std::move(layout), ""}};
  for (auto& c : cases) {
    // The parts are taken before zipping so that the "missing" case can add its own relationship
    // to them.
    auto parts = testing::deck_parts(c.spec);
    if (std::string(c.name) == "missing") {
      // The presentation still names slides/slide1.xml; the part itself is gone.
      parts.push_back({"ppt/_rels/presentation.xml.rels",
                       testing::relationships({{"rIdS1", "slide", "slides/slide1.xml"}})});
    }
    const auto bytes = testing::make_zip(parts);
    const auto deck = folder / (std::string(c.name) + ".pptx");
    testing::write_file(deck, std::string(bytes.begin(), bytes.end()));
    // No --no-office here, unlike the tests above: the choice of road is left to the driver, and
    // that choice is what the test is about.
    auto run = testing::run_driver(home, "PDF " + q(deck));
    // An empty message ends at its first character, which makes this false and selects the branch
    // for a deck that is drawn.
    if (*c.message) {
      EXPECT_NE(run.code, 0) << c.name;
      EXPECT_NE(run.out.find(std::string("\"message\":\"") + c.message + "\""), std::string::npos) << c.name << run.out;
      // A refused deck must not leave a PDF behind, not even a blank one.
      EXPECT_FALSE(fs::exists(folder / (std::string(c.name) + ".pdf"))) << c.name;
    } else {
      ASSERT_EQ(run.code, 0) << c.name << run.out << run.err;
      auto info = testing::run_command_line("pdfinfo " + q(folder / (std::string(c.name) + ".pdf"))).out;
      // The producer tells the roads apart: cairo writes the PDFs of our own renderer, while
      // LibreOffice enters its own name.
      EXPECT_NE(info.find("Producer:        cairo"), std::string::npos) << c.name << info;
    }
    // Runs for refused decks as well. There is no PDF then, pdftotext prints nothing to standard
    // output, and the check holds.
    EXPECT_EQ(testing::run_command_line("pdftotext " + q(folder / (std::string(c.name) + ".pdf")) + " - 2>/dev/null")
                  .out.find("the user's own words"),
              std::string::npos)
        << c.name;
  }
}


// LibreOffice Impress held at the memory ceiling (lowered here for a deck of 20,000 points, which
// takes it past 1 GB; the 2 GiB ceiling stops it on a million, which took it to 2.3 GB): the office
// road ends there and our own renderer makes the PDF, saying so.
TEST(OfficeRoadDecks, ImpressPastTheMemoryCeilingLeavesTheDeckToOurRenderer) {
  testing::TestHome home;
  const fs::path deck = home.tmp() / "points.pptx";
  // The script's error output is joined to its normal output, so the assertion below can show why
  // no deck was made.
  auto made = testing::run_command_line("cd '" + std::string(QUORLA_SOURCE_DIR) + "' && node tests/slides/make_points_deck.js " +
                                        q(deck) + " 20000 2>&1");
  ASSERT_TRUE(fs::exists(deck)) << made.out;
  // Both settings outlive this test, so their present values are kept to be put back.
  const std::uint8_t installed = installed_office_apps();
  const std::uint64_t ceiling = helper_memory_ceiling();
  set_installed_office_apps(2);
  // 768 MiB lies well under the more than 1 GB that Impress takes for this deck, so the ceiling is
  // reached with a deck that is still quick to make.
  set_helper_memory_ceiling(768 * kMiB);
  // A named job, because the note is read from it after the conversion has returned.
  JobContext job = null_job_context();
  auto pdf = convert_presentation(deck, "PDF", job);
  // Restored before the first assertion on the result: a failing ASSERT leaves the function at
  // once, and later tests would then run under the lowered ceiling.
  set_helper_memory_ceiling(ceiling);
  set_installed_office_apps(installed);
  ASSERT_TRUE(pdf.ok()) << pdf.error();
  // The conversion succeeds, so the note is what tells the user that LibreOffice did not make this
  // PDF.
  EXPECT_EQ(job.note_text(), "LibreOffice needed more memory than a conversion may take, so Quorla made this PDF itself.");
  auto info = testing::run_command_line("pdfinfo " + q(*pdf)).out;
  EXPECT_NE(info.find("Producer:        cairo"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
}

}  // namespace
}  // namespace quorla
