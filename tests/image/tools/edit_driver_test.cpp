// The Edit window's apply through the developer driver: real files made by vips and exiftool, the
// saved picture read back by vipsheader, vips getpoint and exiftool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "image/image_test_util.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// edit runs the tool and stores the driver's output in last_, which the next call replaces. Tests
// then read the results in dir_, and scratch_left looks for leftovers of all runs so far.
class EditDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
  }
  // Runs Edit on `file` with `settings`; gives the driver's last line.
  json edit(const fs::path& file, const json& settings) {
    // Written to the temp folder, not to dir_, since tests compare the complete list of names
    // there.
    const fs::path params = home_.tmp() / "p.json";
    write_text(params, settings.dump());
    last_ = run_driver(home_, "--section tools --params " + q(params) + " Edit " + q(file));
    // Skips the newline that ends the output, then looks back for the one before it; what follows
    // is the last line. A single line is parsed from its start.
    auto end = last_.out.find_last_of('\n', last_.out.size() >= 2 ? last_.out.size() - 2 : 0);
    return json::parse(last_.out.substr(end == std::string::npos ? 0 : end + 1), nullptr, false);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> scratch_left() const {
    std::vector<std::string> left;
    const fs::path temp = home_.tmp() / ("Quorla-" + std::to_string(::getuid()));
    // The per-user folder may not exist, and iterating a missing folder throws.
    if (fs::exists(temp))
      for (const auto& e : fs::recursive_directory_iterator(temp)) left.push_back(e.path().string());
    for (const auto& n : names())
      if (n.starts_with(".~quorla-")) left.push_back(n);
    return left;
  }
  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }

  TestHome home_;
  fs::path dir_;
  DriverRun last_;
};

TEST_F(EditDriver, ExposureVignetteAndNames) {
  make("vips black %t/g.v 32 24 && vips linear %t/g.v %d/photo.png 1 118 --uchar");
  edit(dir_ / "photo.png", {{"exposure", 1}});
  ASSERT_TRUE(fs::exists(dir_ / "photo edited.png")) << last_.out << last_.err;
  EXPECT_EQ(vips_field(dir_ / "photo edited.png", "bands"), "3");
  // One stop doubles the light, not the stored number: 118 is about 0.181 in linear sRGB, twice
  // that is 0.362, and this converts back to 162. The grey source has one band, the result three.
  EXPECT_EQ(vips_point(dir_ / "photo edited.png", 5, 5), "162 162 162 ");
  // A second run takes the next free name.
  edit(dir_ / "photo.png", {{"exposure", 1}});
  EXPECT_TRUE(fs::exists(dir_ / "photo edited (2).png")) << last_.out << last_.err;

  make("vips black %t/w.v 200 160 --bands 3 && vips linear %t/w.v %d/white.png 1 255 --uchar");
  edit(dir_ / "white.png", {{"vignette", -100}});
  // At -100 the corner keeps 15 percent of 255, about 38, while the centre at (100, 80) stays pure
  // white.
  EXPECT_EQ(vips_point(dir_ / "white edited.png", 0, 0), "38 38 38 ");
  EXPECT_EQ(vips_point(dir_ / "white edited.png", 100, 80), "255 255 255 ");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(EditDriver, DepthAlphaAndUnchangedSamples) {
  make("vips black %t/d.v 16 16 && vips linear %t/d.v %t/d16.v 1 30000 && vips cast %t/d16.v %t/du.v ushort && vips pngsave %t/du.v %d/deep.png --bitdepth 16");
  edit(dir_ / "deep.png", {{"exposure", -1}});
  // Confirms that the source really is 16-bit; otherwise the check on the result would say nothing
  // about depth being kept.
  ASSERT_EQ(shell("vipsheader " + q(dir_ / "deep.png"), true).out.find("ushort") != std::string::npos, true);
  EXPECT_NE(shell("vipsheader " + q(dir_ / "deep edited.png"), true).out.find("16x16 ushort, 3 bands"), std::string::npos)
      << last_.out << last_.err;

  make("vips black %t/a.v 16 16 --bands 2 && vips linear %t/a.v %d/ga.png '1 1' '90 200' --uchar");
  // Empty settings still write a file. Grey with alpha comes out as four bands: the 90 is repeated
  // for red, green and blue and the alpha of 200 is left alone.
  edit(dir_ / "ga.png", json::object());
  EXPECT_EQ(vips_field(dir_ / "ga edited.png", "bands"), "4") << last_.out << last_.err;
  EXPECT_EQ(vips_point(dir_ / "ga edited.png", 3, 3), "90 90 90 200 ");

  make("vips gaussnoise %t/n.v 40 30 --mean 128 --sigma 40 && vips cast %t/n.v %d/noise.png uchar");
  // Settings given as zero must leave each sample as it was, which noise tests over many different
  // values.
  edit(dir_ / "noise.png", {{"exposure", 0}, {"hue", 0}});
  // vips repeats the single band of the source to match the three of the result. Taking abs before
  // max lets a negative difference count too, and a step that fails ends the chain without
  // printing the expected zero.
  auto same = shell("vips subtract " + q(dir_ / "noise.png") + " " + q(dir_ / "noise edited.png") + " " +
                    q(home_.tmp() / "diff.v") + " && vips abs " + q(home_.tmp() / "diff.v") + " " + q(home_.tmp() / "abs.v") +
                    " && vips max " + q(home_.tmp() / "abs.v"), true);
  EXPECT_EQ(same.out, "0.000000\n");
}

TEST_F(EditDriver, JpegKeepsItsExif) {
  make("vips black %t/j.v 64 48 --bands 3 && vips linear %t/j.v %d/cam.jpg 1 100 --uchar && "
       "exiftool -q -overwrite_original -Make=Quorlacam %d/cam.jpg");
  // Contrast and grain both change pixels, so the JPEG is encoded anew and the Make tag has to be
  // carried over from the source.
  edit(dir_ / "cam.jpg", {{"contrast", 40}, {"grain", 30}});
  ASSERT_TRUE(fs::exists(dir_ / "cam edited.jpg")) << last_.out << last_.err;
  EXPECT_EQ(exif_tag(dir_ / "cam edited.jpg", "Make"), "Quorlacam");
}

TEST_F(EditDriver, RefusalsLeaveNothing) {
  make("vips black %t/g.v 8 8 && vips linear %t/g.v %d/photo.png 1 50 --uchar");
  // Read before the run, so that the comparison below proves the source is unchanged byte for
  // byte.
  const auto before = read_bytes(dir_ / "photo.png");
  auto line = edit(dir_ / "photo.png", {{"gamma", "12"}});
  EXPECT_NE(last_.out.find("The gamma setting is not a number."), std::string::npos) << last_.out;
  // The list includes hidden names, so this rules out a temporary file beside the photo as well as
  // a result.
  EXPECT_EQ(names(), std::vector<std::string>{"photo.png"});
  EXPECT_EQ(read_bytes(dir_ / "photo.png"), before);
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
  (void)line;
}

}  // namespace
}  // namespace quorla
