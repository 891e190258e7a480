// Fidelity: decks made by LibreOffice Impress, converted by our renderer (through the driver, without
// the Office road) and by LibreOffice itself; the two must agree on pages, sizes, words and ink.
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "slides/deck_fixture.h"
#include "support/driver.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

struct Deck {
  const char* name;
  std::string styles;
  std::string pages;
};

std::string frame(const std::string& geometry, const std::string& inner) {
  return "<draw:frame " + geometry + "><draw:text-box>" + inner + "</draw:text-box></draw:frame>";
}

std::vector<Deck> decks() {
  const std::string shapes_styles =
      R"(<style:style style:name="blue" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#4472c4"/></style:style>)"
      R"(<style:style style:name="orange" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#ed7d31" draw:stroke="none"/></style:style>)";
  std::string text_pages, shape_pages;
  for (int i = 1; i <= 3; ++i) {
    text_pages += R"(<draw:page draw:name="t)" + std::to_string(i) + R"(" draw:master-page-name="Default">)" +
                  frame(R"(presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="29cm" svg:height="3cm")",
                        "<text:p>Project status, part " + std::to_string(i) + "</text:p>") +
                  frame(R"(presentation:class="outline" svg:x="2cm" svg:y="5cm" svg:width="29cm" svg:height="12cm")",
                        "<text:list><text:list-item><text:p>The first milestone was reached on time and under budget</text:p>"
                        "</text:list-item><text:list-item><text:p>Testing found fewer defects than last quarter</text:p>"
                        "<text:list><text:list-item><text:p>Most were in the import code</text:p></text:list-item></text:list>"
                        "</text:list-item><text:list-item><text:p>Next: rollout to the second region</text:p></text:list-item>"
                        "</text:list>") +
                  "</draw:page>";
    shape_pages += R"(<draw:page draw:name="s)" + std::to_string(i) + R"(" draw:master-page-name="Default">)"
                   R"(<draw:custom-shape draw:style-name="blue" svg:x="2cm" svg:y="2cm" svg:width="12cm" svg:height="6cm">)"
                   R"(<text:p>Plan</text:p><draw:enhanced-geometry draw:type="rectangle"/></draw:custom-shape>)"
                   R"(<draw:custom-shape draw:style-name="orange" svg:x="18cm" svg:y="9cm" svg:width="12cm" svg:height="7cm">)"
                   R"(<text:p>Build and ship</text:p><draw:enhanced-geometry draw:type="rectangle"/></draw:custom-shape>)" +
                   frame(R"(svg:x="2cm" svg:y="12cm" svg:width="14cm" svg:height="3cm")", "<text:p>Notes for the team</text:p>") +
                   "</draw:page>";
  }
  auto cell = [](const std::string& text) { return "<table:table-cell><text:p>" + text + "</text:p></table:table-cell>"; };
  std::string table = R"(<draw:page draw:name="table" draw:master-page-name="Default"><draw:frame svg:x="3cm" svg:y="3cm" )"
                      R"(svg:width="24cm" svg:height="8cm"><table:table><table:table-column/><table:table-column/><table:table-column/>)";
  const char* rows[][3] = {{"City", "Visitors", "Change"}, {"Lisbon", "1200", "up"}, {"Porto", "950", "down"}, {"Faro", "400", "flat"}};
  for (auto& row : rows) table += "<table:table-row>" + cell(row[0]) + cell(row[1]) + cell(row[2]) + "</table:table-row>";
  table += "</table:table></draw:frame></draw:page>";
  return {{"text", "", text_pages}, {"shapes", shapes_styles, shape_pages}, {"table", "", table}};
}

fs::path their_folder(const testing::TestHome& home) { return home.tmp() / "theirs"; }

// LibreOffice's PDFs of the decks, made by one LibreOffice run for all of them (its start-up is the
// slow part); a fresh profile may make it exit once before it converts anything, so the decks still
// missing are converted again.
void convert_with_libreoffice(const testing::TestHome& home, const std::vector<fs::path>& decks) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string missing;
    for (const auto& deck : decks) {
      if (!fs::exists(their_folder(home) / (deck.stem().string() + ".pdf"))) missing += " " + q(deck);
    }
    if (missing.empty()) return;
    testing::run_command_line("soffice -env:UserInstallation=file://" + (home.root() / "lo-profile").string() +
                              " --headless --convert-to pdf --outdir " + q(their_folder(home)) + missing +
                              " >/dev/null 2>&1");
  }
}

// How far the two renderings may differ: the share of words in common, and the largest colour
// difference of one of the 16 x 9 cells.
struct Tolerance {
  double jaccard = 0.8;
  double cells = 12;
};

// Converts the deck with our renderer (PDF and PNG) and with LibreOffice (PDF, unless made already),
// and expects the two to agree on pages, sizes, words and ink.
void expect_agreement(const testing::TestHome& home, const fs::path& folder, const fs::path& deck,
                      const Tolerance& tolerance = {}) {
  const std::string name = deck.stem().string();
  SCOPED_TRACE(name);
  convert_with_libreoffice(home, {deck});
  const auto their_pdf = their_folder(home) / (name + ".pdf");
  ASSERT_TRUE(fs::exists(their_pdf));
  auto pdf = testing::run_driver(home, "--no-office PDF " + q(deck));
  ASSERT_EQ(pdf.code, 0) << pdf.out << pdf.err;
  auto png = testing::run_driver(home, "--no-office PNG " + q(deck));
  ASSERT_EQ(png.code, 0) << png.out << png.err;
  const auto our_png = fs::exists(folder / name) ? folder / name : folder / (name + ".png");
  auto compared = testing::run_command_line(std::string("/usr/bin/python3 '") + QUORLA_SOURCE_DIR + "/tests/fidelity/compare.py' " +
                                            q(folder / (name + ".pdf")) + " " + q(their_pdf) + " " + q(our_png));
  ASSERT_EQ(compared.status, 0) << compared.out;
  auto result = nlohmann::json::parse(compared.out);
  SCOPED_TRACE(result.dump());
  EXPECT_EQ(result["pages"][0], result["pages"][1]);
  for (std::size_t i = 0; i < result["sizes"][0].size() && i < result["sizes"][1].size(); ++i) {
    EXPECT_NEAR(result["sizes"][0][i][0].get<double>(), result["sizes"][1][i][0].get<double>(), 0.5);
    EXPECT_NEAR(result["sizes"][0][i][1].get<double>(), result["sizes"][1][i][1].get<double>(), 0.5);
  }
  for (double j : result["jaccard"]) EXPECT_GE(j, tolerance.jaccard);
  for (double o : result["overlap"]) EXPECT_GE(o, 0.6);
  for (double c : result["cells"]) EXPECT_LE(c, tolerance.cells);
  fs::remove_all(folder / name);
  fs::remove(folder / (name + ".png"));
}

TEST(Fidelity, OurRenderingAgreesWithLibreOffice) {
  testing::TestHome home;
  const auto folder = home.tmp() / "decks";
  fs::create_directories(folder);
  for (const auto& d : decks()) {
    expect_agreement(home, folder, testing::libreoffice_deck(home, folder, d.name, d.styles, d.pages));
  }
}

// Chart decks made by pptxgenjs, each with its inner plot rectangle fixed by the chart part. Three
// are drawn otherwise than LibreOffice draws them, and are held to wider bounds: our pies keep a
// margin inside an inner layout (LibreOffice's touch it) and read the series' label flags, not the
// per-point labels these decks write ("North, 25%" where LibreOffice shows "25%"); our clustered
// columns are group width / series wide, the group being band / (gap + 1), where LibreOffice
// counts the gap in bar widths (30 pt bars beside its 42.86 pt in a 150 pt band at gap 150).
TEST(Fidelity, ChartsAgreeWithLibreOffice) {
  testing::TestHome home;
  const auto folder = home.tmp() / "decks";
  fs::create_directories(folder);
  auto made = testing::run_command_line(std::string("cd '") + QUORLA_SOURCE_DIR + "' && node tests/slides/make_chart_decks.js " + q(folder) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  const std::map<std::string, Tolerance> wider = {{"pie", {0.6, 48}}, {"doughnut", {0.6, 48}}, {"column", {0.8, 56}}};
  std::vector<fs::path> decks;
  for (const char* name : {"pie", "doughnut", "column", "stacked_bar", "line", "area", "scatter"}) {
    decks.push_back(folder / (std::string(name) + ".pptx"));
  }
  convert_with_libreoffice(home, decks);
  for (const auto& deck : decks) {
    auto bound = wider.find(deck.stem().string());
    expect_agreement(home, folder, deck, bound == wider.end() ? Tolerance{} : bound->second);
  }
}

// A slide whose picture is an EMF, and one with a WMF, both made by LibreOffice Draw from an SVG.
TEST(Fidelity, MetafilePicturesAgreeWithLibreOffice) {
  testing::TestHome home;
  const auto folder = home.tmp() / "decks";
  fs::create_directories(folder);
  testing::write_file(home.tmp() / "drawing.svg",
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="200" viewBox="0 0 400 200">)"
                      R"(<rect width="400" height="200" fill="#ff0000"/><text x="40" y="120" font-family="DejaVu Sans" )"
                      R"(font-size="48" fill="#000000">Metafile</text></svg>)");
  for (const char* kind : {"emf", "wmf"}) {
    const auto made = home.tmp() / (std::string("drawing.") + kind);
    const std::string command = "cd " + q(home.tmp()) + " && soffice -env:UserInstallation=file://" +
                                (home.root() / "lo-profile").string() + " --headless --convert-to " + kind +
                                " drawing.svg >/dev/null 2>&1";
    for (int attempt = 0; attempt < 2 && !fs::exists(made); ++attempt) testing::run_command_line(command);
    ASSERT_TRUE(fs::exists(made));
    const std::string pic =
        R"(<p:pic><p:nvPicPr><p:cNvPr id="2" name="m"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rIdM"/>)"
        R"(<a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x="1270000" y="1270000"/>)"
        R"(<a:ext cx="2540000" cy="1270000"/></a:xfrm><a:prstGeom prst="rect"/></p:spPr></p:pic>)";
    testing::DeckSpec spec;
    spec.content_types = testing::full_content_types();
    spec.slides = {testing::part_xml("sld", "<p:cSld><p:spTree>" + pic + "</p:spTree></p:cSld>")};
    spec.slide_rels = {{"rIdM", "image", std::string("../media/drawing.") + kind}};
    spec.extra = {{std::string("ppt/media/drawing.") + kind, testing::read_file(made)}};
    const auto bytes = testing::make_deck(spec);
    const auto deck = folder / (std::string("metafile_") + kind + ".pptx");
    testing::write_file(deck, std::string(bytes.begin(), bytes.end()));
    expect_agreement(home, folder, deck);
  }
}

}  // namespace
}  // namespace quorla
