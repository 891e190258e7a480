// Files dropped on a convert item, end to end through the job system and the developer driver:
// the BMP target, EXIF merged into TIFF, HEIC pictures made by heif-enc and vips, BMP inputs and a
// DNG developed by LibRaw. Every output is checked with vipsheader, exiftool or ffmpeg.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "image/image_test_util.h"
#include "image/raw/dng_fixture.h"
#include "support/test_dirs.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class SpecialInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
  }

  Drop drop_on(const std::string& label, const fs::path& file) { return testing::drop_on(label, file, home_.tmp()); }

  // Converts and gives the output path, failing the test when the drop fails.
  fs::path converted(const std::string& label, const fs::path& file) {
    auto d = drop_on(label, file);
    EXPECT_EQ(d.result.value("ok", false), true) << file << " -> " << label << ": " << d.result.dump() << "\n" << d.log;
    return d.result.value("detail", std::string());
  }

  // A flat sRGB colour (200, 60, 40) stored in the P3 colour space with the P3 profile, EXIF
  // orientation 6, a Make, and XMP with orientation 6 and a title.
  fs::path p3_photo() {
    const auto jpg = home_.tmp() / "p3.jpg";
    EXPECT_EQ(shell("vips black " + q(home_.tmp() / "b.v") + " 64 32 --bands 3 && vips linear " + q(home_.tmp() / "b.v") +
                    " " + q(home_.tmp() / "src.v") + " '1 1 1' '200 60 40' --uchar && vips icc_transform " +
                    q(home_.tmp() / "src.v") + " " + q(jpg) + " p3 --input-profile srgb && exiftool -q -overwrite_original "
                    "-Orientation#=6 -XMP-tiff:Orientation#=6 -Make=Acme -XMP-dc:Title=hello " + q(jpg)).status,
              0);
    return jpg;
  }

  TestHome home_;
  fs::path dir_;
};

std::vector<int> samples(const std::string& point) {
  std::istringstream in(point);
  return {std::istream_iterator<int>(in), {}};
}

TEST_F(SpecialInputs, OneRedPixelToBmpIsThe58ByteFile) {
  const auto png = dir_ / "red.png";
  ASSERT_EQ(shell("vips black " + q(home_.tmp() / "b.v") + " 1 1 --bands 3 && vips linear " + q(home_.tmp() / "b.v") + " " +
                  q(png) + " '1 1 1' '255 0 0' --uchar").status, 0);
  const fs::path bmp = converted("BMP", png);
  EXPECT_EQ(bmp, dir_ / "red.bmp");
  const auto bytes = read_bytes(bmp);
  ASSERT_EQ(bytes.size(), 58u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 54, bytes.end()), (std::vector<std::uint8_t>{0, 0, 255, 0}));
  EXPECT_EQ(shell("ffmpeg -v error -i " + q(bmp) + " -f rawvideo -pix_fmt rgb24 -", true).out, std::string("\xFF\0\0", 3));

  // A grey picture with transparency is flattened onto white and made RGB first.
  const auto grey = dir_ / "grey.png";
  ASSERT_EQ(shell("vips black " + q(home_.tmp() / "g.v") + " 3 2 && vips linear " + q(home_.tmp() / "g.v") + " " +
                  q(home_.tmp() / "g2.v") + " 1 100 --uchar && vips bandjoin_const " + q(home_.tmp() / "g2.v") + " " + q(grey) +
                  " 0").status, 0);
  const fs::path flat = converted("BMP", grey);
  EXPECT_EQ(shell("ffmpeg -v error -i " + q(flat) + " -f rawvideo -pix_fmt rgb24 -", true).out, std::string(18, '\xFF'));
}

TEST_F(SpecialInputs, BmpInputsConvert) {
  const auto bmp = dir_ / "in.bmp";
  ASSERT_EQ(shell("vips black " + q(home_.tmp() / "b.v") + " 5 3 --bands 3 && vips linear " + q(home_.tmp() / "b.v") + " " +
                  q(home_.tmp() / "c.png") + " '1 1 1' '10 20 30' --uchar && ffmpeg -v error -i " + q(home_.tmp() / "c.png") +
                  " -y " + q(bmp)).status, 0);
  const fs::path png = converted("PNG", bmp);
  EXPECT_EQ(vips_field(png, "width"), "5");
  EXPECT_EQ(vips_field(png, "height"), "3");
  EXPECT_EQ(vips_point(png, 4, 2), "10 20 30 ");

  write_text(dir_ / "broken.bmp", "BM but nothing else");
  auto d = drop_on("PNG", dir_ / "broken.bmp");
  EXPECT_EQ(d.result.value("ok", true), false);
  EXPECT_EQ(d.result.value("message", std::string()), "This BMP file could not be read.");
}

// One BMP of each header variant (made by make_bmps.py: 12 x 8, left red, right blue, bottom row
// green, the top row half transparent in those with alpha): ffmpeg reads most, the bit-field
// pictures it refuses or whose alpha it drops are read here. A bit-field picture cut short is
// refused as ffmpeg refuses it.
TEST_F(SpecialInputs, EveryBmpHeaderVariantConverts) {
  const auto suite = home_.tmp() / "bmps";
  ASSERT_EQ(shell("python3 " + q(fs::path(quorla_test_source_dir()) / "tests/image/special_inputs/make_bmps.py") + " " +
                  q(suite)).status, 0);
  const std::map<std::string, std::string> alpha = {
      {"rgba16-4444", "136"}, {"rgba32-v4", "128"}, {"rgba32-v5", "128"}};
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(suite)) {
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    ++seen;
    fs::copy_file(entry.path(), dir_ / entry.path().filename());
    const fs::path png = converted("PNG", dir_ / entry.path().filename());
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(vips_field(png, "width"), "12");
    EXPECT_EQ(vips_field(png, "height"), "8");
    auto point = [&](int x, int y) {
      std::istringstream in(vips_point(png, x, y));
      return std::vector<int>{std::istream_iterator<int>(in), std::istream_iterator<int>()};
    };
    auto rgb = [](std::vector<int> v) {
      v.resize(3);
      return v;
    };
    const auto corner = point(0, 0), bottom = point(0, 7);
    EXPECT_EQ(rgb(corner), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(rgb(point(11, 3)), (std::vector<int>{0, 0, 255}));
    // A one-bit picture has two colours: its green row is blue.
    EXPECT_EQ(rgb(bottom), (name == "pal1" ? std::vector<int>{0, 0, 255} : std::vector<int>{0, 255, 0}));
    if (auto a = alpha.find(name); a != alpha.end()) {
      ASSERT_EQ(corner.size(), 4u);
      EXPECT_EQ(std::to_string(corner[3]), a->second);
      EXPECT_EQ(bottom.back(), 255);
    }
  }
  EXPECT_EQ(seen, 16);

  const std::string whole = read_text(suite / "rgba16-4444.bmp");
  write_text(dir_ / "cut.bmp", whole.substr(0, whole.size() - 40));
  auto d = drop_on("PNG", dir_ / "cut.bmp");
  EXPECT_EQ(d.result.value("ok", true), false);
  EXPECT_EQ(d.result.value("message", std::string()), "This BMP file could not be read.");
}

TEST_F(SpecialInputs, JpegToTiffKeepsItsExifWithTheRealSize) {
  const auto jpg = dir_ / "camera.jpg";
  ASSERT_EQ(shell("vips black " + q(home_.tmp() / "b.v") + " 120 80 --bands 3 && vips jpegsave " + q(home_.tmp() / "b.v") + " " +
                  q(jpg) + " && exiftool -q -overwrite_original -Make=Acme -Model='Model 7' "
                  "'-DateTimeOriginal=2024:05:06 07:08:09' -ExifImageWidth=4000 -ExifImageHeight=3000 " + q(jpg)).status,
            0);
  const fs::path tiff = converted("TIFF", jpg);
  EXPECT_EQ(exif_tag(tiff, "Make"), "Acme");
  EXPECT_EQ(exif_tag(tiff, "Model"), "Model 7");
  EXPECT_EQ(exif_tag(tiff, "DateTimeOriginal"), "2024:05:06 07:08:09");
  EXPECT_EQ(exif_tag(tiff, "ExifImageWidth"), "120");
  EXPECT_EQ(exif_tag(tiff, "ExifImageHeight"), "80");
  EXPECT_EQ(shell("tiffinfo " + q(tiff)).status, 0);
}

TEST_F(SpecialInputs, HeicFromBothEncodersToPngAndJpg) {
  const auto photo = p3_photo();
  const std::pair<const char*, std::string> makers[] = {
      {"enc.heic", "heif-enc -q 90 " + q(photo) + " -o "},
      {"vips.heic", "vips heifsave --compression hevc --Q 90 " + q(photo) + " "},
  };
  for (const auto& [name, command] : makers) {
    const auto heic = dir_ / name;
    ASSERT_EQ(shell(command + q(heic)).status, 0) << command;
    for (const char* label : {"PNG", "JPG"}) {
      SCOPED_TRACE(std::string(name) + " -> " + label);
      const fs::path out = converted(label, heic);
      ASSERT_TRUE(fs::exists(out));
      // Pixels as coded, not turned by the EXIF orientation, and back in sRGB from the P3 profile.
      EXPECT_EQ(vips_field(out, "width"), "64");
      EXPECT_EQ(vips_field(out, "height"), "32");
      const auto rgb = samples(vips_point(out, 10, 10));
      ASSERT_EQ(rgb.size(), 3u);
      EXPECT_NEAR(rgb[0], 200, 6);
      EXPECT_NEAR(rgb[1], 60, 6);
      EXPECT_NEAR(rgb[2], 40, 6);
      EXPECT_EQ(exif_tag(out, "EXIF:Orientation"), "1");
      EXPECT_EQ(exif_tag(out, "XMP-tiff:Orientation"), "1");
      EXPECT_EQ(exif_tag(out, "Make"), "Acme");
      EXPECT_EQ(exif_tag(out, "XMP-dc:Title"), "hello");
      fs::remove(out);
    }
  }
}

TEST_F(SpecialInputs, DngDevelopedByLibRaw) {
  const auto dng = dir_ / "ramp.dng";
  DngSpec spec;
  write_dng(dng, spec);
  const fs::path png = converted("PNG", dng);
  EXPECT_EQ(vips_field(png, "width"), std::to_string(spec.width));
  EXPECT_EQ(vips_field(png, "height"), std::to_string(spec.height));
  EXPECT_NE(shell("vipsheader " + q(png)).out.find("ushort, 3 bands, rgb16"), std::string::npos);
  const auto rgb = samples(vips_point(png, 12, 12));
  ASSERT_EQ(rgb.size(), 3u);
  EXPECT_NEAR(rgb[0], rgb[1], 0.02 * 65535);
  EXPECT_NEAR(rgb[2], rgb[1], 0.02 * 65535);

  write_text(dir_ / "broken.nef", std::string(2048, 'x'));
  auto d = drop_on("JPG", dir_ / "broken.nef");
  EXPECT_EQ(d.result.value("ok", true), false);
  EXPECT_EQ(d.result.value("message", std::string()), "This NEF file could not be read.");
  EXPECT_EQ(d.result.value("detail", std::string()), "LibRaw: Unsupported file format or not RAW file (-2)");
}

}  // namespace
}  // namespace quorla
