// EXIF merged into TIFF files written by vips and libtiff, in both byte orders, checked by exiftool
// and tiffinfo; the files it must leave alone and the limits on what it copies.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "base/file_io.h"
#include "image/byte_source.h"
#include "image/image_test_util.h"
#include "image/tiff_meta.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using Bytes = std::vector<std::uint8_t>;

bool rewrite_from_block(const fs::path& tiff, const Bytes& block) {
  MemoryByteSource source(block);
  return rewrite_tiff_metadata(tiff, source);
}

// A little-endian EXIF block built entry by entry: IFD0 and, when given, an Exif IFD it points to.
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count;
  Bytes value;
};

Bytes tiff_le_block(std::vector<Entry> ifd0, const std::vector<Entry>& exif) {
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](Bytes& b, std::size_t at, std::uint32_t v) { b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8); };
  auto put32 = [&](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
  };
  // Writes one directory at the end of `out`; gives the position of the value field of `pointer_tag`.
  auto write_dir = [&](const std::vector<Entry>& entries, std::uint16_t pointer_tag) {
    const std::size_t dir = out.size();
    out.resize(dir + 2 + entries.size() * 12 + 4, 0);
    put16(out, dir, std::uint32_t(entries.size()));
    std::size_t pointer_field = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::size_t e = dir + 2 + i * 12;
      put16(out, e, entries[i].tag);
      put16(out, e + 2, entries[i].type);
      put32(out, e + 4, entries[i].count);
      if (entries[i].tag == pointer_tag) pointer_field = e + 8;
      if (entries[i].value.size() <= 4) {
        std::copy(entries[i].value.begin(), entries[i].value.end(), out.begin() + std::ptrdiff_t(e + 8));
      } else {
        if (out.size() % 2) out.push_back(0);
        put32(out, e + 8, std::uint32_t(out.size()));
        out.insert(out.end(), entries[i].value.begin(), entries[i].value.end());
      }
    }
    return pointer_field;
  };
  if (!exif.empty()) ifd0.push_back({34665, 4, 1, Bytes(4, 0)});
  const std::size_t pointer = write_dir(ifd0, 34665);
  if (!exif.empty()) {
    if (out.size() % 2) out.push_back(0);
    put32(out, pointer, std::uint32_t(out.size()));
    write_dir(exif, 0);
  }
  return out;
}

Entry ascii_entry(std::uint16_t tag, const std::string& text) {
  Bytes v(text.begin(), text.end());
  v.push_back(0);
  return {tag, 2, std::uint32_t(v.size()), v};
}

class TiffMeta : public ::testing::Test {
 protected:
  void SetUp() override {
    d_ = home_.root();
    ASSERT_EQ(shell("vips black " + q(d_ / "b.v") + " 64 48 --bands 3 && vips linear " + q(d_ / "b.v") + " " +
                    q(d_ / "img.v") + " 1 90 --uchar && vips jpegsave " + q(d_ / "img.v") + " " + q(d_ / "plain.jpg") + " --strip" +
                    " && vips tiffsave " + q(d_ / "img.v") + " " + q(d_ / "le.tif") + " && tiffcp -B " + q(d_ / "le.tif") +
                    " " + q(d_ / "be.tif"))
                  .status,
              0);
  }
  // The EXIF block of a photo whose tags were written in the given byte order.
  Bytes exif_block(const char* order) {
    const auto copy = d_ / (std::string("src-") + order + ".jpg");
    EXPECT_EQ(shell("exiftool -q -ExifByteOrder=" + std::string(order) +
                    " -Make=Acme -Model='Model 7' -DateTimeOriginal='2024:05:06 07:08:09' -ExposureTime=1/250 -ISO=200 "
                    "-Artist=Ann -GPSLatitude=12.5 -GPSLatitudeRef=N -InteropIndex=R98 -ExifImageWidth=4000 "
                    "-ExifImageHeight=3000 -o " + q(copy) + " " + q(d_ / "plain.jpg")).status, 0);
    auto r = shell("exiftool -b -Exif " + q(copy), true);
    return Bytes(r.out.begin(), r.out.end());
  }

  TestHome home_;
  fs::path d_;
};

TEST_F(TiffMeta, MergesTheSourceTagsAcrossByteOrders) {
  struct Case {
    const char* tiff;
    const char* block_order;
    const char* header;
  };
  for (const Case& c : {Case{"be.tif", "Little-endian", "MM"}, Case{"le.tif", "Big-endian", "II"}}) {
    SCOPED_TRACE(c.tiff);
    const auto tiff = d_ / c.tiff;
    const auto before = read_bytes(tiff);
    const Bytes block = exif_block(c.block_order);
    ASSERT_GT(block.size(), 8u);
    ASSERT_NE(block[0], before[0]);
    ASSERT_EQ(std::string(before.begin(), before.begin() + 2), c.header);

    ASSERT_TRUE(rewrite_from_block(tiff, block));
    const auto after = read_bytes(tiff);
    ASSERT_GT(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8));  // only the header pointer changed
    const std::uint32_t ifd0 = c.header == std::string("II")
                                   ? after[4] | after[5] << 8 | after[6] << 16 | std::uint32_t(after[7]) << 24
                                   : std::uint32_t(after[4]) << 24 | after[5] << 16 | after[6] << 8 | after[7];
    EXPECT_GE(ifd0, before.size());
    EXPECT_EQ(ifd0 % 2, 0u);

    EXPECT_EQ(exif_tag(tiff, "Make"), "Acme");
    EXPECT_EQ(exif_tag(tiff, "Model"), "Model 7");
    EXPECT_EQ(exif_tag(tiff, "Artist"), "Ann");
    EXPECT_EQ(exif_tag(tiff, "DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_EQ(exif_tag(tiff, "ExposureTime"), "0.004");
    EXPECT_EQ(exif_tag(tiff, "ISO"), "200");
    EXPECT_EQ(exif_tag(tiff, "GPSLatitude"), "12.5");
    EXPECT_EQ(exif_tag(tiff, "InteropIndex"), "R98");
    // The pixel size is the file's own, not the one the source's camera wrote.
    EXPECT_EQ(exif_tag(tiff, "ExifImageWidth"), "64");
    EXPECT_EQ(exif_tag(tiff, "ExifImageHeight"), "48");
    EXPECT_EQ(shell("tiffinfo " + q(tiff)).status, 0);
    EXPECT_EQ(vips_field(tiff, "width"), "64");
    EXPECT_EQ(vips_point(tiff, 10, 10), "90 90 90 ");
  }
}

TEST_F(TiffMeta, ATiffSourceIsReadFromItsFile) {
  const auto source = d_ / "source.tif";
  ASSERT_EQ(shell("cp " + q(d_ / "le.tif") + " " + q(source) + " && exiftool -q -overwrite_original -Make=Beta -ISO=800 " +
                  q(source)).status, 0);
  UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  FileByteSource from_file(fd.get());
  ASSERT_TRUE(rewrite_tiff_metadata(d_ / "be.tif", from_file));
  EXPECT_EQ(exif_tag(d_ / "be.tif", "Make"), "Beta");
  EXPECT_EQ(exif_tag(d_ / "be.tif", "ISO"), "800");
}

TEST_F(TiffMeta, LeavesAloneWhatItMustNotChange) {
  const auto tiff = d_ / "le.tif";
  const Bytes block = exif_block("Little-endian");
  ASSERT_TRUE(rewrite_from_block(tiff, block));
  const auto merged = read_bytes(tiff);
  // Already has an Exif directory.
  EXPECT_FALSE(rewrite_from_block(tiff, block));
  EXPECT_EQ(read_bytes(tiff), merged);

  const auto plain = d_ / "be.tif";
  const auto original = read_bytes(plain);
  const struct {
    const char* name;
    Bytes block;
  } cases[] = {
      {"only tags the file has", tiff_le_block({{256, 3, 1, {9, 0, 0, 0}}, {257, 3, 1, {9, 0, 0, 0}}}, {})},
      {"not TIFF", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}},
      {"IFD0 outside the block", Bytes{'I', 'I', 42, 0, 200, 0, 0, 0}},
      {"empty", Bytes{}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(rewrite_from_block(plain, c.block)) << c.name;
    EXPECT_EQ(read_bytes(plain), original) << c.name;
  }
  const auto not_tiff = d_ / "plain.jpg";
  const auto jpeg = read_bytes(not_tiff);
  EXPECT_FALSE(rewrite_from_block(not_tiff, block));
  EXPECT_EQ(read_bytes(not_tiff), jpeg);
}

TEST_F(TiffMeta, LaterPagesStayLinked) {
  const auto multi = d_ / "multi.tif";
  ASSERT_EQ(shell("tiffcp " + q(d_ / "le.tif") + " " + q(d_ / "be.tif") + " " + q(multi)).status, 0);
  ASSERT_TRUE(rewrite_from_block(multi, exif_block("Big-endian")));
  EXPECT_EQ(vips_field(multi, "n-pages"), "2");
  EXPECT_EQ(exif_tag(multi, "Make"), "Acme");
}

TEST_F(TiffMeta, ValueAndBudgetLimits) {
  const auto tiff = d_ / "le.tif";
  const auto original = read_bytes(tiff);
  // A single value over 1 MiB is left out; the rest is copied.
  Bytes big = tiff_le_block({ascii_entry(271, "Gamma")}, {{37500, 7, 1048577, Bytes(1048577, 1)}, ascii_entry(42016 /*ImageUniqueID*/, "kept")});
  ASSERT_TRUE(rewrite_from_block(tiff, big));
  EXPECT_EQ(exif_tag(tiff, "Make"), "Gamma");
  EXPECT_LT(read_bytes(tiff).size(), original.size() + 1000);  // the big value stayed behind
  EXPECT_EQ(exif_tag(tiff, "ImageUniqueID"), "kept");

  // More than 4 MiB of values in all: nothing is written.
  write_bytes(tiff, original);
  std::vector<Entry> many;
  for (std::uint16_t t = 0; t < 5; ++t) many.push_back({std::uint16_t(0xA500 + t), 7, 900000, Bytes(900000, 2)});
  EXPECT_FALSE(rewrite_from_block(tiff, tiff_le_block({ascii_entry(271, "Gamma")}, many)));
  EXPECT_EQ(read_bytes(tiff), original);
}

}  // namespace
}  // namespace quorla
