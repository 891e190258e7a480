// Crop: the box rule in a table, and the tool end to end through the developer driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "image/image_test_util.h"
#include "image/tools/crop.h"
#include "image/tools/settings.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

TEST(CropBox, FractionsToPixels) {
  struct Case {
    double x, y, w, h;
    CropBox want;
  };
  // All rows use a picture of 1000 by 800. In the first, x is 500 and the width of 900 is cut to
  // the 500 columns left. In the last, 0.0005 of 1000 is 0.5, which rounds to column 1.
  const Case cases[] = {
      {0.5, 0, 0.9, 1, {500, 0, 500, 800}},   // reaches past the edge: kept inside
      {0, 0, 0, 0, {0, 0, 1, 1}},             // an empty box keeps one column and one row
      {1, 1, 1, 1, {999, 799, 1, 1}},         // at the far edge
      {-3, 0.25, 7, 0.5, {0, 200, 1000, 400}},  // clamped
      {0.0005, 0, 0.001, 1, {1, 0, 1, 800}},  // halves away from zero
  };
  for (const Case& c : cases) EXPECT_EQ(crop_box_for(c.x, c.y, c.w, c.h, 1000, 800), c.want) << c.x << " " << c.w;
}

// The readers return two layers: the outer one holds an error for a wrong type, the inner one is
// empty when the setting is absent or null. The double star unwraps both, so it may be used only
// where a value is expected.
TEST(ToolSettings, Readers) {
  EXPECT_FALSE(read_optional_number(json(), "width")->has_value());
  EXPECT_FALSE(read_optional_number(json{{"width", nullptr}}, "width")->has_value());
  EXPECT_EQ(**read_optional_number(json{{"width", 3}}, "width"), 3.0);
  EXPECT_EQ(read_optional_number(json{{"width", "1080"}}, "width").error(), "The width setting is not a number.");
  EXPECT_EQ(read_optional_switch(json{{"flip_h", 1}}, "flip_h").error(), "The flip_h setting is not on or off.");
  EXPECT_EQ(read_format_setting(json{{"format", 3}}).error(), "The format setting is not text.");
  EXPECT_EQ(**read_format_setting(json{{"format", "PNG"}}), "PNG");
}

// Runs the tool through the driver and hands back its output for the test to judge. The settings
// file goes to the temp folder, so names() lists just sources and results.
class CropDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
  }
  DriverRun crop(const fs::path& file, const json& settings, const std::string& tool = "Crop") {
    const fs::path params = home_.tmp() / "p.json";
    write_text(params, settings.dump());
    return run_driver(home_, "--section tools --params " + q(params) + " " + q(tool) + " " + q(file));
  }
  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }
  std::vector<std::string> names() const { return listing(dir_); }
  TestHome home_;
  fs::path dir_;
};

TEST_F(CropDriver, BoxTurnAndNames) {
  // Columns 0-499 dark, 500-999 bright: the kept half is all bright.
  make("vips black %t/a.v 500 300 --bands 3 && vips linear %t/a.v %t/b.v 1 200 --uchar && "
       "vips join %t/a.v %t/b.v %d/photo.jpeg horizontal");
  // The box leaves out y and h, and the result keeps all 300 rows, so missing parts default to the
  // full extent. The start at 500 leaves 500 of the 900 columns asked for.
  auto r = crop(dir_ / "photo.jpeg", {{"box", {{"x", 0.5}, {"w", 0.9}}}});
  ASSERT_TRUE(fs::exists(dir_ / "photo cropped.jpg")) << r.out << r.err;
  EXPECT_EQ(vips_field(dir_ / "photo cropped.jpg", "width"), "500");
  EXPECT_EQ(vips_field(dir_ / "photo cropped.jpg", "height"), "300");
  // Column 2 lies right at the cut, so a box that began a few columns too early would give a dark
  // value here. The limit of 190 allows for JPEG loss from 200.
  const auto left = vips_point(dir_ / "photo cropped.jpg", 2, 150);
  EXPECT_GT(std::stoi(left), 190) << left;

  make("vips black %t/t.v 40 20 && vips linear %t/t.v %d/scan.tif 1 90 --uchar");
  // The fraction is dropped, so 90.9 counts as a quarter turn and 40 by 20 becomes 20 by 40. The
  // result is named .tiff although the source ends in .tif.
  r = crop(dir_ / "scan.tif", {{"rotate", 90.9}, {"flip_h", true}});
  ASSERT_TRUE(fs::exists(dir_ / "scan cropped.tiff")) << r.out << r.err;
  EXPECT_EQ(vips_field(dir_ / "scan cropped.tiff", "width"), "20");
  EXPECT_EQ(vips_field(dir_ / "scan cropped.tiff", "height"), "40");
  // Null settings are no refusal: the uncropped picture is written under the next free name.
  r = crop(dir_ / "scan.tif", json());
  EXPECT_TRUE(fs::exists(dir_ / "scan cropped (2).tiff")) << r.out << r.err;
}

TEST_F(CropDriver, RefusalsPlaceNothing) {
  make("vips black %t/t.v 40 20 && vips linear %t/t.v %d/p.png 1 90 --uchar");
  write_text(dir_ / "d.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)");
  // Turns are accepted as 90 but not as -90 or 360, nor as text. An array is refused as settings,
  // while null passes and lets the tool name or the file type decide.
  const std::tuple<fs::path, json, std::string, std::string> cases[] = {
      {dir_ / "p.png", {{"rotate", -90}}, "Crop", "-90 is not a quarter turn."},
      {dir_ / "p.png", {{"rotate", 360}}, "Crop", "360 is not a quarter turn."},
      {dir_ / "p.png", {{"rotate", "90"}}, "Crop", "The rotate setting is not a number."},
      {dir_ / "p.png", {{"flip_h", 1}}, "Crop", "The flip_h setting is not on or off."},
      {dir_ / "p.png", {{"box", {{"x", "0"}}}}, "Crop", "The x setting is not a number."},
      {dir_ / "p.png", json::array(), "Crop", "The tool settings are not readable."},
      {dir_ / "p.png", json(), "Trim", "Trim is not available for images."},
      {dir_ / "d.svg", json(), "Crop", "Crop is not available for SVG files."},
  };
  for (const auto& [file, settings, tool, message] : cases) {
    auto r = crop(file, settings, tool);
    EXPECT_NE(r.out.find(message), std::string::npos) << message << "\n" << r.out;
  }
  // Checked once after the loop, so a file placed by one of the eight refusals would show up here.
  EXPECT_EQ(names(), (std::vector<std::string>{"d.svg", "p.png"}));
}

}  // namespace
}  // namespace quorla
