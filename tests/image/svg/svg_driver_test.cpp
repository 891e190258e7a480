// SVG files and JPEGs dropped on PNG and PDF, end to end through the job system and the developer
// driver; outputs are checked with vipsheader, pdfimages, pdfinfo, pdftotext and qpdf.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "image/image_test_util.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class SvgAndPdfDrops : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "drawings";
    fs::create_directories(dir_);
  }

  // The driver's JSON answer for one file dropped on one label.
  nlohmann::json drop(const std::string& label, const std::string& name) {
    return drop_on(label, dir_ / name, home_.tmp()).result;
  }

  TestHome home_;
  fs::path dir_;
};

constexpr std::string_view kDriverOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\">";

TEST_F(SvgAndPdfDrops, SvgToPng) {
  // A picture the drawing names by its path: never read, so the green under it shows.
  ASSERT_EQ(shell("vips black " + q(home_.tmp() / "r.v") + " 4 4 --bands 3 && vips linear " + q(home_.tmp() / "r.v") + " " +
                  q(dir_ / "red.png") + " '0 0 0' '255 0 0' --uchar")
                .status,
            0);
  write_text(dir_ / "opaque.svg", std::string(kDriverOpen) + "<rect width=\"100\" height=\"50\" fill=\"#2a6\"/></svg>");
  write_text(dir_ / "clear.svg", std::string(kDriverOpen) + "<circle cx=\"50\" cy=\"25\" r=\"20\"/></svg>");
  write_text(dir_ / "local.svg", std::string(kDriverOpen) + "<rect width=\"100\" height=\"50\" fill=\"#2a6\"/><image href=\"" +
                                     (dir_ / "red.png").string() + "\" width=\"50\" height=\"50\"/></svg>");
  struct Case {
    const char* name;
    const char* bands;
  };
  for (const Case& c : {Case{"opaque", "3"}, Case{"clear", "4"}, Case{"local", "3"}}) {
    const auto answer = drop("PNG", std::string(c.name) + ".svg");
    ASSERT_EQ(answer.value("ok", false), true) << c.name << answer.dump();
    const fs::path png = dir_ / (std::string(c.name) + ".png");
    EXPECT_EQ(vips_field(png, "width"), "1024") << c.name;
    EXPECT_EQ(vips_field(png, "height"), "512") << c.name;
    EXPECT_EQ(vips_field(png, "bands"), c.bands) << c.name;
  }
  EXPECT_EQ(vips_point(dir_ / "local.png", 10, 10), "34 170 102 ");

  std::string gzipped = "\x1f\x8b";
  gzipped += std::string(kDriverOpen) + "</svg>";
  write_text(dir_ / "packed.svg", gzipped);
  const auto refused = drop("PNG", "packed.svg");
  EXPECT_EQ(refused.value("ok", true), false);
  EXPECT_EQ(refused.value("message", ""), "This SVG file could not be read.");
  EXPECT_EQ(refused.value("detail", ""), "compressed SVG is not supported");
  EXPECT_FALSE(fs::exists(dir_ / "packed.png"));
}

TEST_F(SvgAndPdfDrops, ToPdf) {
  ASSERT_EQ(shell("vips black " + q(home_.tmp() / "b.v") + " 640 480 --bands 3 && vips draw_rect " + q(home_.tmp() / "b.v") +
                  " '200 40 40' 0 0 64 48 --fill && vips jpegsave " + q(home_.tmp() / "b.v") + " " + q(dir_ / "photo.jpg") +
                  " && cp " + q(dir_ / "photo.jpg") + " " + q(dir_ / "turned.jpg") +
                  " && exiftool -q -overwrite_original -Orientation#=6 " + q(dir_ / "turned.jpg"))
                .status,
            0);
  write_text(dir_ / "words.svg", std::string(kDriverOpen) + "<text x=\"5\" y=\"30\">Kept as text</text></svg>");
  for (const char* name : {"photo.jpg", "turned.jpg", "words.svg"}) {
    const auto answer = drop("PDF", name);
    ASSERT_EQ(answer.value("ok", false), true) << name << answer.dump();
  }
  const fs::path photo = dir_ / "photo.pdf", turned = dir_ / "turned.pdf", words = dir_ / "words.pdf";
  for (const fs::path& pdf : {photo, turned, words}) EXPECT_EQ(shell("qpdf --check " + q(pdf)).status, 0) << pdf;

  // The JPEG goes in byte for byte, on a page of one unit per pixel.
  ASSERT_EQ(shell("pdfimages -j " + q(photo) + " " + q(home_.tmp() / "p")).status, 0);
  EXPECT_EQ(read_bytes(home_.tmp() / "p-000.jpg"), read_bytes(dir_ / "photo.jpg"));
  EXPECT_NE(shell("pdfinfo " + q(photo), true).out.find("640 x 480 pts"), std::string::npos);

  // Orientation 6 is re-encoded upright.
  ASSERT_EQ(shell("pdfimages -j " + q(turned) + " " + q(home_.tmp() / "t")).status, 0);
  const fs::path upright = home_.tmp() / "t-000.jpg";
  EXPECT_NE(read_bytes(upright), read_bytes(dir_ / "turned.jpg"));
  EXPECT_EQ(vips_field(upright, "width"), "480");
  EXPECT_EQ(vips_field(upright, "height"), "640");
  EXPECT_NE(shell("pdfinfo " + q(turned), true).out.find("480 x 640 pts"), std::string::npos);

  EXPECT_NE(shell("pdftotext " + q(words) + " -", true).out.find("Kept as text"), std::string::npos);
}

}  // namespace
}  // namespace quorla
