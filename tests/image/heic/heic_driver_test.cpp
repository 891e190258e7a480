// Pictures dropped on "HEIC", end to end through the job system and the developer driver: what the
// encoding stage hands the encoder (upright pixels, EXIF with a normal orientation, the profile,
// 8-bit samples flattened onto white), checked with libheif's tools, exiftool and vips.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "boxes.h"
#include "heic_fixtures.h"
#include "image/image_test_util.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class HeicDrop : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }

  // Converts `file` to HEIC and gives the output's path (empty when the drop failed).
  fs::path drop(const fs::path& file) {
    auto d = drop_on("HEIC", file, home_.tmp());
    EXPECT_EQ(d.status, 0) << d.result.dump() << "\n" << d.log;
    if (d.status != 0 || !d.result.is_object() || !d.result.value("ok", false)) return {};
    return d.result.value("detail", std::string());
  }

  // The mean of every sample of the decoded picture.
  std::string decoded_mean(const fs::path& heic) {
    const fs::path png = home_.tmp() / "decoded.png";
    EXPECT_EQ(shell("heif-convert " + q(heic) + " " + q(png)).status, 0);
    auto avg = shell("vips avg " + q(png), true);
    return avg.out.substr(0, avg.out.find('.'));
  }

  TestHome home_;
  fs::path dir_ = home_.root() / "photos";
};

TEST_F(HeicDrop, PicturesOfEveryShapeDecodeBackToTheSource) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{512, 512}, {300, 200}, {513, 100}, {1100, 700},
                                                           {5, 5},     {1, 100},   {16, 13},   {100, 3}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(fmt::format("{}x{}", w, h));
    const fs::path png = test_card(dir_, w, h);
    const fs::path heic = drop(png);
    ASSERT_FALSE(heic.empty());
    // In pictures of a few pixels the test card's hard colour edges lose more to the halved chroma;
    // a tile out of place costs far more than this.
    EXPECT_LT(decoded_error(heic, png, w, h, home_.tmp()), std::min(w, h) <= 16 ? 8.0 : 3.0);
    // vips, through its own reader, sees the same size.
    EXPECT_EQ(vips_field(heic, "width"), std::to_string(w));
    EXPECT_EQ(vips_field(heic, "height"), std::to_string(h));
  }
  // A one-tile picture has no grid, and without EXIF no references.
  const auto look = look_at(read_bytes(dir_ / "card-512x512.heic"));
  ASSERT_EQ(look.items.size(), 1u);
  EXPECT_EQ(look.items[0].type, "hvc1");
  EXPECT_FALSE(look.has_iref);
  EXPECT_EQ(look.associations.at(1), (std::vector<std::uint8_t>{0x81, 0x02, 0x03, 0x04}));
  // Nothing but the sources and the results is left in the folder.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1 + 2 * std::size(sizes));
}

TEST_F(HeicDrop, TurnedPhotoKeepsItsExifAndProfileAndStandsUpright) {
  const fs::path tmp = home_.tmp(), jpg = dir_ / "turned.jpg";
  ASSERT_EQ(shell("vips black " + q(tmp / "b.v") + " 64 48 --bands 3 && vips linear " + q(tmp / "b.v") + " " +
                  q(tmp / "c.v") + " 1 120 --uchar && vips icc_transform " + q(tmp / "c.v") + " " + q(tmp / "p.v") +
                  " srgb && vips jpegsave " + q(tmp / "p.v") + " " + q(jpg) + " && exiftool -q -overwrite_original "
                  "-n -Orientation=6 -Make=Quorla " + q(jpg)).status, 0);
  const fs::path heic = drop(jpg);
  ASSERT_FALSE(heic.empty());
  EXPECT_EQ(heic.extension(), ".heic");
  auto info = shell("heif-info " + q(heic), true);
  EXPECT_NE(info.out.find("image: 48x64"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("color profile: prof"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Exif:"), std::string::npos) << info.out;
  EXPECT_EQ(exif_tag(heic, "Orientation"), "1");
  EXPECT_EQ(exif_tag(heic, "Make"), "Quorla");
}

TEST_F(HeicDrop, DeepAndTransparentPicturesArriveAsEightBitsOnWhite) {
  const fs::path tmp = home_.tmp();
  const fs::path deep = dir_ / "deep.png", clear = dir_ / "clear.png";
  // 16-bit grey at half strength, which must not be clipped to white on the way to 8 bits.
  ASSERT_EQ(shell("vips black " + q(tmp / "b.v") + " 40 30 --bands 3 && vips linear " + q(tmp / "b.v") + " " +
                  q(tmp / "h.v") + " 1 32896 && vips cast " + q(tmp / "h.v") + " " + q(tmp / "u.v") +
                  " ushort && vips copy " + q(tmp / "u.v") + " " + q(deep) + " --interpretation rgb16").status, 0);
  ASSERT_NE(vips_field(deep, "format").find("USHORT"), std::string::npos);
  // Dark pixels, fully transparent.
  ASSERT_EQ(shell("vips linear " + q(tmp / "b.v") + " " + q(tmp / "d.v") + " 1 20 --uchar && vips bandjoin_const " +
                  q(tmp / "d.v") + " " + q(clear) + " 0").status, 0);
  const fs::path deep_heic = drop(deep);
  ASSERT_FALSE(deep_heic.empty());
  const int deep_mean = std::stoi(decoded_mean(deep_heic));
  EXPECT_NEAR(deep_mean, 128, 3);
  const fs::path clear_heic = drop(clear);
  ASSERT_FALSE(clear_heic.empty());
  EXPECT_GE(std::stoi(decoded_mean(clear_heic)), 250);
}

}  // namespace
}  // namespace quorla
