// Metafiles made by LibreOffice Draw from an SVG (a red box and the word "Metafile"): played into
// SVG that xmllint and rsvg-convert accept, and drawn in place on a slide converted end to end.
#include <unistd.h>

#include <gtest/gtest.h>

#include "deck_fixture.h"
#include "slides/metafile.h"
#include "support/driver.h"
#include "support/files.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

using testing::q;

// drawing.emf and drawing.wmf, made once for the whole program.
const fs::path& metafiles() {
  // The static is filled on the first call and reused by later ones, so the slow LibreOffice
  // conversion runs once per process. The process id in the folder name keeps two simultaneous
  // runs of this program apart.
  static const fs::path folder = [] {
    // Under the build folder: each test's home has a temporary folder of its own.
    const fs::path dir = fs::path(QUORLA_BINARY_DIR) / ("metafile-fixtures-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    testing::write_file(dir / "drawing.svg",
                        R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="200" viewBox="0 0 400 200">)"
                        R"(<rect width="400" height="200" fill="#ff0000"/><text x="40" y="120" font-family="DejaVu Sans" )"
                        R"(font-size="48" fill="#000000">Metafile</text></svg>)");
    // The command changes into the folder because the output lands in the working directory under
    // the input's stem. The private profile path keeps a LibreOffice already open on the machine
    // from getting in the way.
    for (const char* kind : {"emf", "wmf"}) {
      const fs::path made = dir / (std::string("drawing.") + kind);
      const std::string command = "cd " + q(dir) + " && soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                                  " --headless --convert-to " + kind + " drawing.svg >/dev/null 2>&1";
      // A fresh profile makes LibreOffice exit once before it converts anything.
      for (int attempt = 0; attempt < 2 && !fs::exists(made); ++attempt) testing::run_command_line(command);
      // A non-fatal check, since an ASSERT needs a function returning void and this lambda returns
      // a path. It is reported in whichever test calls metafiles() first.
      EXPECT_TRUE(fs::exists(made)) << made;
    }
    // std::atexit takes a plain function pointer, so the lambda cannot capture dir and builds the
    // same path again from the process id.
    std::atexit([] { fs::remove_all(fs::path(QUORLA_BINARY_DIR) / ("metafile-fixtures-" + std::to_string(::getpid()))); });
    return dir;
  }();
  return folder;
}

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  const std::string text = testing::read_file(p);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(MetafileFixtures, LibreOfficePicturesPlayToValidSvg) {
  testing::TestHome home;
  for (const char* kind : {"emf", "wmf"}) {
    SCOPED_TRACE(kind);
    auto svg = convert_metafile_to_svg(bytes_of(metafiles() / (std::string("drawing.") + kind)));
    // Fatal, because the lines below dereference svg.
    ASSERT_TRUE(svg);
    EXPECT_GT(svg->width, 0);
    EXPECT_GT(svg->height, 0);
    EXPECT_NE(svg->body.find(R"(fill="#ff0000")"), std::string::npos) << svg->body;
    EXPECT_NE(svg->body.find(">Metafile</text>"), std::string::npos) << svg->body;
    const auto file = home.tmp() / "played.svg";
    // The body is a fragment without a root element. The 400 x 200 root stretches the view box
    // over the whole canvas, so pixel (5, 5) lies in the red box whatever units the metafile used.
    // The xlink namespace is declared for images that refer to their data through xlink:href.
    testing::write_file(file, fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                                          R"(width="400" height="200" viewBox="{} {} {} {}" preserveAspectRatio="none">{}</svg>)",
                                          svg->x, svg->y, svg->width, svg->height, svg->body));
    // The exit status is the whole test here: xmllint returns non-zero when the markup is not well
    // formed.
    EXPECT_EQ(testing::run_command_line("xmllint --noout " + q(file) + " 2>&1").status, 0);
    auto rendered = testing::run_command_line("rsvg-convert " + q(file) + " -o " + q(home.tmp() / "played.png") + " 2>&1");
    EXPECT_EQ(rendered.status, 0) << rendered.out;
    // The red box fills the picture: a pixel near its corner is red.
    EXPECT_EQ(testing::run_command_line("vips getpoint " + q(home.tmp() / "played.png") + " 5 5 2>&1").out.substr(0, 7), "255 0 0");
  }
}

TEST(MetafileDecks, PicturesAreDrawnInTheirFrames) {
  testing::TestHome home;
  const auto folder = home.tmp() / "decks";
  fs::create_directories(folder);
  for (const char* kind : {"emf", "wmf"}) {
    SCOPED_TRACE(kind);
    // The picture in a 200 x 100 pt frame at (100, 100) of a 960 x 540 pt slide.
    const std::string pic =
        R"(<p:pic><p:nvPicPr><p:cNvPr id="2" name="m"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rIdM"/>)"
        R"(<a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x="1270000" y="1270000"/>)"
        R"(<a:ext cx="2540000" cy="1270000"/></a:xfrm><a:prstGeom prst="rect"/></p:spPr></p:pic>)";
    testing::DeckSpec spec;
    spec.slides = {testing::part_xml("sld", "<p:cSld><p:spTree>" + pic + "</p:spTree></p:cSld>")};
    // The id must match r:embed in the picture, and the target is relative to the slide's own
    // folder, so it resolves to the ppt/media part added below.
    spec.slide_rels = {{"rIdM", "image", std::string("../media/drawing.") + kind}};
    spec.extra = {{std::string("ppt/media/drawing.") + kind, testing::read_file(metafiles() / (std::string("drawing.") + kind))}};
    // Checks the slide's markup before any rendering, so a failed conversion shows up apart from a
    // failed drawing.
    const std::string body = testing::slide_body(spec);
    EXPECT_NE(body.find(">Metafile</text>"), std::string::npos) << body.substr(0, 3000);
    const auto bytes = testing::make_deck(spec);
    const auto deck = folder / (std::string("picture_") + kind + ".pptx");
    testing::write_file(deck, std::string(bytes.begin(), bytes.end()));

    auto png = testing::run_driver(home, "--no-office PNG " + q(deck));
    ASSERT_EQ(png.code, 0) << png.out << png.err;
    const auto picture = folder / (std::string("picture_") + kind + ".png");
    // The image has two pixels per point, so a 960 x 540 pt slide is 1920 x 1080 pixels and
    // pixel(110, 105) reads (220, 210). The trailing space and newline in the expected strings are
    // part of what vips prints.
    auto pixel = [&](int x_pt, int y_pt) {
      return testing::run_command_line("vips getpoint " + q(picture) + " " + std::to_string(2 * x_pt) + " " +
                                       std::to_string(2 * y_pt) + " 2>&1").out;
    };
    EXPECT_EQ(pixel(110, 105), "255 0 0 \n");      // inside the frame, above the word
    // The frame ends at (300, 200), so this point is just inside the opposite corner. Together
    // with the first it shows that the picture fills the frame.
    EXPECT_EQ(pixel(290, 195), "255 0 0 \n");
    EXPECT_EQ(pixel(90, 90), "255 255 255 \n");    // outside it
    // Ten points to the right of the frame's edge at x = 300, at mid height, which catches a
    // picture drawn too wide.
    EXPECT_EQ(pixel(310, 150), "255 255 255 \n");

    auto pdf = testing::run_driver(home, "--no-office PDF " + q(deck));
    ASSERT_EQ(pdf.code, 0) << pdf.out << pdf.err;
    const auto pdf_path = folder / (std::string("picture_") + kind + ".pdf");
    EXPECT_EQ(testing::run_command_line("qpdf --check " + q(pdf_path) + " >/dev/null 2>&1").status, 0);
    // The word must survive as text that can be extracted, which a picture flattened to pixels
    // would fail.
    EXPECT_NE(testing::run_command_line("pdftotext " + q(pdf_path) + " -").out.find("Metafile"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorla
