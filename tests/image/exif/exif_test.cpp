// The EXIF block reader and writer: real blocks from exiftool survive a round trip, damaged
// entries are dropped one by one, and the layout rules of the writer.
#include <gtest/gtest.h>

#include <cstring>

#include "image/exif.h"
#include "image/image_test_util.h"
#include "image/jpeg.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using Bytes = std::vector<std::uint8_t>;

ExifEntry entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, Bytes value) {
  return ExifEntry{std::move(value), count, tag, type};
}

const ExifEntry* find(const std::vector<ExifEntry>& list, std::uint16_t tag) {
  for (const auto& e : list)
    if (e.tag == tag) return &e;
  return nullptr;
}

// IFD0 at 8 with the given raw entries (12 bytes each, little-endian), then extra bytes.
Bytes le_block(const std::vector<Bytes>& entries, const Bytes& tail = {}, std::uint32_t next = 0) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, static_cast<std::uint8_t>(entries.size()), static_cast<std::uint8_t>(entries.size() >> 8)};
  for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
  b.insert(b.end(), {std::uint8_t(next), std::uint8_t(next >> 8), std::uint8_t(next >> 16), std::uint8_t(next >> 24)});
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

Bytes raw_entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
  return {std::uint8_t(tag), std::uint8_t(tag >> 8), std::uint8_t(type), std::uint8_t(type >> 8),
          std::uint8_t(count), std::uint8_t(count >> 8), std::uint8_t(count >> 16), std::uint8_t(count >> 24),
          std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
}

// A JPEG made by vips and tagged by exiftool: IFD0, Exif, GPS, Interop, a thumbnail, a maker note.
Bytes real_exif(const TestHome& home, const std::string& order) {
  auto jpg = home.tmp() / ("p" + order + ".jpg");
  auto thumb = home.tmp() / "t.jpg";
  auto r = shell("vips black " + q(home.tmp() / "b.v") + " 32 16 --bands 3 && vips jpegsave " + q(home.tmp() / "b.v") + " " + q(jpg) +
                 " --strip && vips jpegsave " + q(home.tmp() / "b.v") + " " + q(thumb) + " && exiftool -q -overwrite_original -ExifByteOrder=" +
                 order + " -Make=Maker -Model='Model 1' -DateTimeOriginal='2024:01:02 03:04:05' -GPSLatitude=48.5 -GPSLatitudeRef=N " +
                 "-InteropIndex=R98 -Orientation#=6 -ThumbnailImage'<='" + q(thumb) + " " + q(jpg));
  EXPECT_EQ(r.status, 0) << r.out;
  auto info = read_jpeg_info(read_bytes(jpg));
  EXPECT_TRUE(info && info->exif);
  return info && info->exif ? *info->exif : Bytes{};
}

TEST(ExifBlock, RealBlocksRoundTripInTheirByteOrder) {
  TestHome home;
  for (const char* order : {"II", "MM"}) {
    const Bytes block = real_exif(home, order);
    auto data = parse_exif_block(block, false);
    ASSERT_TRUE(data) << order;
    EXPECT_EQ(data->little_endian, std::string(order) == "II");
    ASSERT_TRUE(find(data->ifd0, 271));
    EXPECT_EQ(std::string(find(data->ifd0, 271)->value.begin(), find(data->ifd0, 271)->value.end()), std::string("Maker\0", 6));
    EXPECT_TRUE(find(data->exif, 36867));  // DateTimeOriginal
    EXPECT_TRUE(find(data->gps, 2));       // GPSLatitude
    EXPECT_TRUE(find(data->interop, 1));   // InteropIndex
    EXPECT_FALSE(find(data->ifd0, 34665));
    EXPECT_FALSE(find(data->exif, 40965));
    ASSERT_TRUE(data->thumbnail);
    EXPECT_EQ((*data->thumbnail)[0], 0xFF);
    EXPECT_FALSE(find(data->ifd1, 513));

    // With the marker in front the record is the same.
    Bytes marked(block);
    marked.insert(marked.begin(), {'E', 'x', 'i', 'f', 0, 0});
    auto same = parse_exif_block(marked, false);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->ifd0.size(), data->ifd0.size());

    // Written and read again, every entry and the thumbnail come back byte for byte.
    const Bytes written = write_exif_block(*data, true);
    EXPECT_EQ(written[0], order[0]);
    auto again = parse_exif_block(written, false);
    ASSERT_TRUE(again);
    for (auto list : {&ExifData::ifd0, &ExifData::exif, &ExifData::gps, &ExifData::interop, &ExifData::ifd1}) {
      ASSERT_EQ(((*again).*list).size(), ((*data).*list).size());
      for (const auto& e : (*data).*list) {
        const ExifEntry* back = find((*again).*list, e.tag);
        ASSERT_TRUE(back) << e.tag;
        EXPECT_EQ(back->value, e.value) << e.tag;
        EXPECT_EQ(back->count, e.count) << e.tag;
      }
    }
    EXPECT_EQ(again->thumbnail, data->thumbnail);

    // exiftool reads what we wrote without complaint.
    auto tiff = home.tmp() / ("w" + std::string(order) + ".exif");
    write_bytes(tiff, written);
    auto r = shell("exiftool -s3 -n -Make -Orientation -GPSLatitude " + q(tiff));
    EXPECT_EQ(r.out, "Maker\n6\n48.5\n") << order;
  }
}

TEST(ExifBlock, WithoutTheThumbnailNoIfd1IsWritten) {
  TestHome home;
  auto data = parse_exif_block(real_exif(home, "II"), false);
  ASSERT_TRUE(data && data->thumbnail && !data->ifd1.empty());
  for (bool with : {true, false}) {
    auto written = write_exif_block(*data, with);
    auto back = parse_exif_block(written, false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->thumbnail.has_value(), with);
    EXPECT_EQ(back->ifd1.empty(), !with);
    if (with) {
      // 513 points at the thumbnail at the very end; 514 is its length.
      auto ifd1 = read_exif_ifd(written, read_exif_ifd(written, 8, true)->next, true);
      const auto n = data->thumbnail->size();
      std::uint32_t at, len;
      std::memcpy(&at, find(ifd1->entries, 513)->value.data(), 4);
      std::memcpy(&len, find(ifd1->entries, 514)->value.data(), 4);
      EXPECT_EQ(at, written.size() - n);
      EXPECT_EQ(len, n);
    } else {
      EXPECT_EQ(read_exif_ifd(written, 8, true)->next, 0u);
    }
  }
}

TEST(ExifBlock, DamagedEntriesAreDroppedOneByOne) {
  const Bytes tail = {'H', 'e', 'l', 'l', 'o', 0, 'x', 'x'};
  const std::uint32_t tail_at = 8 + 2 + 12 * 6 + 4;
  auto data = parse_exif_block(le_block({raw_entry(270, 2, 6, tail_at),      // out of line, inside the block
                                          raw_entry(271, 13, 1, 0),          // type 13: dropped
                                          raw_entry(272, 0, 1, 0),           // type 0: dropped
                                          raw_entry(305, 2, 100, tail_at),   // runs past the end: dropped
                                          raw_entry(306, 1, 16'777'217, 0),  // too large: dropped
                                          raw_entry(270, 2, 2, 0x4141)},     // a second 270: the first wins
                                         tail),
                               false);
  ASSERT_TRUE(data);
  ASSERT_EQ(data->ifd0.size(), 1u);
  EXPECT_EQ(data->ifd0[0].value, Bytes(tail.begin(), tail.begin() + 6));

  // A first entry with a bad type does not count, so the second of that tag stays.
  auto second = parse_exif_block(le_block({raw_entry(271, 13, 1, 0), raw_entry(271, 2, 2, 0x4242)}), false);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->ifd0.size(), 1u);
  EXPECT_EQ(second->ifd0[0].value, (Bytes{0x42, 0x42}));

  std::vector<Bytes> many(1000, raw_entry(1, 1, 1, 0));
  EXPECT_TRUE(parse_exif_block(le_block(many), false));
  many.push_back(raw_entry(1, 1, 1, 0));
  EXPECT_FALSE(parse_exif_block(le_block(many), false));

  const std::pair<const char*, Bytes> refused[] = {
      {"one byte", {'I'}},
      {"mixed order", {'I', 'M', 42, 0, 8, 0, 0, 0}},
      {"no 42", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}},
      {"seven bytes", {'I', 'I', 42, 0, 8, 0, 0}},
      {"IFD0 past the end", {'I', 'I', 42, 0, 80, 0, 0, 0}},
      {"entry table cut short", {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 1, 1, 1, 0}},
  };
  for (const auto& [name, block] : refused) EXPECT_FALSE(parse_exif_block(block, false)) << name;

  // The block may end inside the last entry's value field: a short value that fits is still read.
  auto cut = parse_exif_block(Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 14, 1, 2, 0, 2, 0, 0, 0, 'A', 0}, false);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->ifd0.size(), 1u);
  EXPECT_EQ(cut->ifd0[0].value, (Bytes{'A', 0}));
  EXPECT_FALSE(parse_exif_block(Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 14, 1, 2, 0, 9, 0, 0, 0, 'A', 0}, false));
}

TEST(ExifBlock, WriterLayout) {
  ExifData empty;
  EXPECT_EQ(write_exif_block(empty, true), (Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  ExifData data;
  data.ifd0 = {entry(306, 2, 5, {'a', 'b', 'c', 'd', 0}), entry(271, 2, 4, {'M', 'k', 'r', 0}), entry(272, 1, 1, {7})};
  const Bytes out = write_exif_block(data, false);
  auto ifd = read_exif_ifd(out, 8, true);
  ASSERT_TRUE(ifd);
  ASSERT_EQ(ifd->entries.size(), 3u);
  EXPECT_EQ(ifd->entries[0].tag, 271);
  EXPECT_EQ(ifd->entries[1].tag, 272);
  EXPECT_EQ(ifd->entries[2].tag, 306);
  // 272's one byte is followed by three zero bytes in its entry; 306's five bytes go out of line
  // right after the directory and are padded to an even length.
  EXPECT_EQ(Bytes(out.begin() + 10 + 12 + 8, out.begin() + 10 + 12 + 12), (Bytes{7, 0, 0, 0}));
  const std::size_t after_dir = 8 + 2 + 36 + 4;
  EXPECT_EQ(out.size(), after_dir + 6);
  EXPECT_EQ(Bytes(out.begin() + after_dir, out.end()), (Bytes{'a', 'b', 'c', 'd', 0, 0}));

  // An interop list alone still makes an Exif directory holding only its pointer.
  ExifData interop_only;
  interop_only.little_endian = false;
  interop_only.interop = {entry(1, 2, 4, {'R', '9', '8', 0})};
  auto back = parse_exif_block(write_exif_block(interop_only, true), false);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->little_endian);
  EXPECT_TRUE(back->exif.empty());
  ASSERT_EQ(back->interop.size(), 1u);
}

TEST(ExifBlock, FromATiffFileTheImageStructureIsDropped) {
  TestHome home;
  auto tif = home.tmp() / "a.tif";
  ASSERT_EQ(shell("vips black " + q(home.tmp() / "b.v") + " 8 8 --bands 3 && vips tiffsave " + q(home.tmp() / "b.v") + " " + q(tif) +
                  " && exiftool -q -overwrite_original -Make=Maker -Model=M1 -XMP-dc:Title=T " + q(tif)).status, 0);
  auto data = parse_exif_block(read_bytes(tif), true);
  ASSERT_TRUE(data);
  EXPECT_TRUE(find(data->ifd0, 271));
  EXPECT_TRUE(find(data->ifd0, 272));
  for (std::uint16_t gone : {256, 273, 282, 700}) EXPECT_FALSE(find(data->ifd0, gone)) << gone;
  EXPECT_TRUE(data->ifd1.empty());
  EXPECT_FALSE(data->thumbnail);
}

TEST(ExifBlock, OrientationOnlyBlockAndApp1) {
  Bytes app1;
  exif_app1_writer(6, app1);
  ASSERT_EQ(app1.size(), 36u);
  EXPECT_EQ(Bytes(app1.begin(), app1.begin() + 10), (Bytes{0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0}));
  const Bytes block(app1.begin() + 10, app1.end());
  EXPECT_EQ(block, orientation_tiff_block(6));
  EXPECT_EQ(block[18], 6);
  EXPECT_EQ(block[19], 0);
  JpegInfo info;
  info.exif = block;
  EXPECT_EQ(read_jpeg_orientation(info), 6);
}

}  // namespace
}  // namespace quorla
