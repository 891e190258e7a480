// A JPEG's header read by ourselves must tell what vipsheader tells, or nothing at all when vips
// might read the file otherwise; a small JPEG then converts with one helper run, the save.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "image/decode.h"
#include "image/helper_runs.h"
#include "image/image_test_util.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class JpegHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
    make_fixture(
        "vips black %t/rgb.v 24 16 --bands 3 && vips jpegsave %t/rgb.v %d/plain.jpg && "
        "vips jpegsave %t/rgb.v %t/bare.jpg --strip && "
        "vips black %t/g.v 24 16 && vips jpegsave %t/g.v %d/grey.jpg && "
        "vips black %t/k0.v 24 16 --bands 4 && vips copy %t/k0.v %t/k.v --interpretation cmyk && "
        "vips jpegsave %t/k.v %d/cmyk.jpg && "
        "cp %d/plain.jpg %d/turned.jpg && exiftool -q -n -overwrite_original -IFD0:Orientation=6 %d/turned.jpg && "
        "vips icc_transform %t/rgb.v %t/p.v srgb --input-profile srgb && vips jpegsave %t/p.v %d/profile.jpg && "
        "cp %d/profile.jpg %d/camera.jpg && "
        "exiftool -q -overwrite_original -Make=Maker '-ThumbnailImage<=%d/grey.jpg' %d/camera.jpg",
        dir_, home_.tmp());
  }

  // A JPEG without metadata given APP1 segments holding these EXIF blocks ("Exif\0\0" added)
  // right after its SOI.
  fs::path with_exif(const std::string& name, const std::vector<std::vector<std::uint8_t>>& blocks) {
    auto bytes = read_bytes(home_.tmp() / "bare.jpg");
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + 2);
    for (const auto& tiff : blocks) {
      const std::size_t length = 2 + 6 + tiff.size();
      out.insert(out.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF), 'E', 'x', 'i', 'f', 0, 0});
      out.insert(out.end(), tiff.begin(), tiff.end());
    }
    out.insert(out.end(), bytes.begin() + 2, bytes.end());
    write_bytes(dir_ / name, out);
    return dir_ / name;
  }

  TestHome home_;
  fs::path dir_;
};

// A little-endian TIFF block: IFD0 with `first` entries, then IFD1 with `second` (none: no IFD1).
// Each entry is {tag, type, value}, count 1.
std::vector<std::uint8_t> tiff_block(const std::vector<std::array<std::uint32_t, 3>>& first,
                                     const std::vector<std::array<std::uint32_t, 3>>& second = {}) {
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  auto directory = [&](const std::vector<std::array<std::uint32_t, 3>>& entries, std::uint32_t next) {
    u16(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [tag, type, value] : entries) u16(tag), u16(type), u32(1), u32(value);
    u32(next);
  };
  const std::uint32_t ifd1 = second.empty() ? 0 : 8 + 2 + 12 * static_cast<std::uint32_t>(first.size()) + 4;
  directory(first, ifd1);
  if (!second.empty()) directory(second, 0);
  return b;
}

TEST_F(JpegHeader, TellsWhatVipsheaderTells) {
  const fs::path made = with_exif("made.jpg", {tiff_block({{256, 3, 24}, {274, 3, 8}}, {{259, 3, 6}})});
  for (const fs::path& file : {dir_ / "plain.jpg", dir_ / "grey.jpg", dir_ / "cmyk.jpg", dir_ / "turned.jpg",
                               dir_ / "profile.jpg", dir_ / "camera.jpg", made}) {
    SCOPED_TRACE(file.filename().string());
    const auto ours = read_jpeg_header(file);
    const auto theirs = read_vips_header(file, null_progress_sink());
    ASSERT_TRUE(ours.has_value());
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(ours->width, theirs->width);
    EXPECT_EQ(ours->height, theirs->height);
    EXPECT_EQ(ours->bands, theirs->bands);
    EXPECT_EQ(ours->format, theirs->format);
    EXPECT_EQ(ours->interpretation, theirs->interpretation);
    EXPECT_EQ(ours->orientation, theirs->orientation);
    EXPECT_EQ(ours->declared_bytes(), theirs->declared_bytes());
    for (const char* field : {"exif-data", "icc-profile-data"}) EXPECT_EQ(ours->has(field), theirs->has(field)) << field;
  }
}

TEST_F(JpegHeader, LeavesDoubtfulFilesToVipsheader) {
  const auto plain = read_bytes(dir_ / "plain.jpg");
  write_bytes(dir_ / "cut.jpg", std::vector<std::uint8_t>(plain.begin(), plain.begin() + 40));
  write_bytes(dir_ / "png.jpg", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  const fs::path doubtful[] = {
      // The orientation as a LONG, or only in the thumbnail's directory: vips may still turn by it.
      with_exif("long.jpg", {tiff_block({{274, 4, 6}})}),
      with_exif("ifd1.jpg", {tiff_block({{256, 3, 24}}, {{274, 3, 6}})}),
      // vips keeps the last of two EXIF segments.
      with_exif("two.jpg", {tiff_block({{274, 3, 1}}), tiff_block({{274, 3, 6}})}),
      // An orientation out of range, a block that is not TIFF.
      with_exif("range.jpg", {tiff_block({{274, 3, 9}})}),
      with_exif("junk.jpg", {{'M', 'M', 0, 7}}),
      dir_ / "cut.jpg",
      dir_ / "png.jpg",
  };
  for (const auto& file : doubtful) EXPECT_FALSE(read_jpeg_header(file).has_value()) << file.filename();
}

// The whole drop of a small JPEG asks no header helper: the save is the only run.
TEST_F(JpegHeader, SmallPhotoConvertsWithOneHelperRun) {
  home_.set("QUORLA_TRACE", std::string("1"));
  for (const char* name : {"plain.jpg", "camera.jpg"}) {
    auto d = drop_on("PNG", dir_ / name, home_.tmp());
    ASSERT_EQ(d.status, 0) << d.log;
    EXPECT_EQ(d.log.find("\"vipsheader\""), std::string::npos) << d.log;
  }
  auto d = drop_on("PNG", dir_ / "plain.jpg", home_.tmp());
  std::size_t runs = 0;
  for (auto at = d.log.find(" ms \""); at != std::string::npos; at = d.log.find(" ms \"", at + 1)) ++runs;
  EXPECT_EQ(runs, 1u) << d.log;
  EXPECT_NE(d.log.find("\"vips\" Some(\"pngsave\")"), std::string::npos) << d.log;
}

}  // namespace
}  // namespace quorla
