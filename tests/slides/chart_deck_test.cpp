// Chart decks made by pptxgenjs at test time, converted end to end through the developer driver
// without the Office road: the PDF's text holds the chart's labels, the picture its series colours;
// a chart part that cannot be drawn shows the frame's fallback picture.
#include <unistd.h>

#include <iterator>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "deck_fixture.h"
#include "support/driver.h"
#include "support/files.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

using testing::q;

// The decks of make_chart_decks.js, made once for the whole program.
const fs::path& chart_decks() {
  // The first call runs the lambda and later calls get the stored path, so the decks are made only
  // if a test asks for them. A failed run is reported in that first test, but the path is still
  // returned, so later tests fail when they copy a deck.
  static const fs::path folder = [] {
    // Under the build folder: each test's home has a temporary folder of its own.
    const fs::path dir = fs::path(QUORLA_BINARY_DIR) / ("chart-decks-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The script path is relative, hence the cd to the source folder; 2>&1 puts node's error
    // messages into the text shown on failure.
    auto made = testing::run_command_line(std::string("cd '") + QUORLA_SOURCE_DIR + "' && node tests/slides/make_chart_decks.js " + q(dir) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.out;
    // std::atexit takes a plain function pointer, so the lambda cannot capture dir and builds the
    // path again. Both expressions must stay the same, or the folder is left behind.
    std::atexit([] { fs::remove_all(fs::path(QUORLA_BINARY_DIR) / ("chart-decks-" + std::to_string(::getpid()))); });
    return dir;
  }();
  return folder;
}

struct Converted {
  std::string text;  // pdftotext of the PDF
  fs::path png;
};

// Works on a copy of the deck in the test's own home, because the results are looked for beside
// the input under the same stem: column.pptx gives column.pdf and column.png. The checks here
// don't stop the test, so a failed conversion still returns a value.
Converted convert(testing::TestHome& home, const std::string& name) {
  const auto folder = home.tmp() / "decks";
  fs::create_directories(folder);
  fs::copy_file(chart_decks() / (name + ".pptx"), folder / (name + ".pptx"), fs::copy_options::overwrite_existing);
  auto pdf = testing::run_driver(home, "--no-office PDF " + q(folder / (name + ".pptx")));
  EXPECT_EQ(pdf.code, 0) << pdf.out << pdf.err;
  // pdftotext may still read a damaged PDF, so its structure is checked separately.
  EXPECT_EQ(testing::run_command_line("qpdf --check " + q(folder / (name + ".pdf")) + " >/dev/null 2>&1").status, 0);
  auto png = testing::run_driver(home, "--no-office PNG " + q(folder / (name + ".pptx")));
  EXPECT_EQ(png.code, 0) << png.out << png.err;
  return {testing::run_command_line("pdftotext -layout " + q(folder / (name + ".pdf")) + " -").out, folder / (name + ".png")};
}

// How many pixels of the picture have exactly that colour.
long count_colour(const fs::path& png, const std::string& hex) {
  // The colour is six hex digits without a hash: 4472C4 is split by shifts into 68, 114 and 196.
  // Only exact matches count, so blended edge pixels are left out.
  auto run = testing::run_command_line(
      "/usr/bin/python3 -c \"import sys,numpy as n;from PIL import Image;a=n.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int);"
      "c=int(sys.argv[2],16);print(int(((a[...,0]==c>>16)&(a[...,1]==(c>>8)&255)&(a[...,2]==c&255)).sum()))\" " +
      q(png) + " " + hex);
  // Empty output counts as 0, since std::stol would throw on it.
  return std::stol(run.out.empty() ? "0" : run.out);
}

TEST(ChartDecks, LabelsReachThePdfAsText) {
  struct Case {
    const char* deck;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"pie", {"25%", "75%", "North", "South"}},
      {"doughnut", {"20%", "30%", "50%", "Alpha", "Beta", "Gamma"}},
      {"column", {"0", "20", "40", "60", "80", "100", "Jan", "Feb", "Mar", "Apr", "Apples", "Pears"}},
      {"stacked_bar", {"East", "West", "Centre", "Local", "Remote"}},
      {"line", {"0", "20", "100", "Jan", "Apr", "Visitors"}},
      {"area", {"0", "20", "100", "Jan", "Apr", "Rain"}},
      {"scatter", {"0", "20", "100", "Growth"}},
  };
  testing::TestHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    const Converted out = convert(home, c.deck);
    std::istringstream words(out.text);
    // Splitting at white space compares whole words, so the label 0 is not satisfied by the 0 in
    // 20. An expected label therefore cannot contain a space.
    std::set<std::string> found{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    for (const auto& w : c.words) EXPECT_TRUE(found.count(w)) << w << " missing from:\n" << out.text;
  }
}

TEST(ChartDecks, ColumnBarsCarryTheirSeriesColours) {
  testing::TestHome home;
  const Converted out = convert(home, "column");
  // Eight bars, each at least 20 x 40 pixels of its own colour.
  EXPECT_GT(count_colour(out.png, "4472C4"), 4 * 800);
  // Four months give each series four bars, so the limit is 4 x 800 = 3200 pixels.
  EXPECT_GT(count_colour(out.png, "ED7D31"), 4 * 800);
}

TEST(ChartDecks, UndrawableChartShowsTheFallbackPicture) {
  testing::TestHome home;
  const auto folder = home.tmp() / "decks";
  fs::create_directories(folder);
  const auto red = home.tmp() / "red.png";
  ASSERT_EQ(testing::run_command_line("/usr/bin/python3 -c \"from PIL import Image;Image.new('RGB',(8,8),(255,0,0)).save('" +
                                      red.string() + "')\"").status, 0);
  // Offsets and sizes are in EMU, 12700 to the point: 1270000 is 100 pt and 2540000 is 200 pt. The
  // picture sits beside the chart reference in the same graphicData and has the same rectangle as
  // the frame.
  const std::string frame =
      R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="2" name="c"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>)"
      R"(<p:xfrm><a:off x="1270000" y="1270000"/><a:ext cx="2540000" cy="1270000"/></p:xfrm><a:graphic>)"
      R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
      R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rIdC"/>)"
      R"(<p:pic><p:nvPicPr><p:cNvPr id="3" name="p"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rIdP"/>)"
      R"(<a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x="1270000" y="1270000"/>)"
      R"(<a:ext cx="2540000" cy="1270000"/></a:xfrm><a:prstGeom prst="rect"/></p:spPr></p:pic></a:graphicData></a:graphic></p:graphicFrame>)";
  testing::DeckSpec spec;
  spec.slides = {testing::part_xml("sld", "<p:cSld><p:spTree>" + frame + "</p:spTree></p:cSld>")};
  // These ids must match r:id and r:embed in the frame above.
  spec.slide_rels = {{"rIdC", "chart", "../charts/chart1.xml"}, {"rIdP", "image", "../media/red.png"}};
  // The chart part exists and is well-formed, but its chart element is empty, with no plot area or
  // series to draw.
  spec.extra = {{"ppt/charts/chart1.xml", R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart/></c:chartSpace>)"},
                {"ppt/media/red.png", testing::read_file(red)}};
  const auto bytes = testing::make_deck(spec);
  testing::write_file(folder / "fallback.pptx", std::string(bytes.begin(), bytes.end()));
  auto run = testing::run_driver(home, "--no-office PNG " + q(folder / "fallback.pptx"));
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  // The picture's 200 x 100 pt frame at (100, 100) of a 960 pt slide: two pixels per point.
  auto pixel = [&](int x_pt, int y_pt) {
    return testing::run_command_line("vips getpoint " + q(folder / "fallback.png") + " " + std::to_string(2 * x_pt) + " " +
                                     std::to_string(2 * y_pt) + " 2>&1").out;
  };
  // The frame covers 100 to 300 pt across and 100 to 200 pt down, so (200, 150) is its centre,
  // read at pixel (400, 300).
  EXPECT_EQ(pixel(200, 150), "255 0 0 \n");
  // A point outside the frame must stay white, which shows that the red is confined and does not
  // fill the slide.
  EXPECT_EQ(pixel(50, 50), "255 255 255 \n");
}

}  // namespace
}  // namespace quorla
