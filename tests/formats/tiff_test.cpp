// The TIFF walker: headers in both byte orders, directories that are whole, too long or cut short,
// and where an entry's value stands.
#include "formats/tiff.h"

#include <gtest/gtest.h>

namespace quorla {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A TIFF structure with one directory at offset 8 holding `entries` (tag, type, count, field).
Bytes tiff_with(ByteOrder order, const std::vector<std::array<std::uint32_t, 4>>& entries, std::uint32_t next) {
  Bytes out;
  SpanWriter w(out, order);
  w.u8(order == ByteOrder::little ? 'I' : 'M');
  w.u8(order == ByteOrder::little ? 'I' : 'M');
  w.u16(42);
  w.u32(8);
  w.u16(static_cast<std::uint16_t>(entries.size()));
  for (const auto& e : entries) {
    w.u16(static_cast<std::uint16_t>(e[0]));
    w.u16(static_cast<std::uint16_t>(e[1]));
    w.u32(e[2]);
    w.u32(e[3]);
  }
  w.u32(next);
  return out;
}

TEST(TiffWalker, ReadsHeaderAndDirectoryInEitherOrder) {
  for (ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
    const Bytes b = tiff_with(order, {{274, 3, 1, 0}, {315, 2, 12, 100}}, 0x1234);
    auto header = tiff::read_header(b);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->order, order);
    EXPECT_EQ(header->first_directory, 8u);
    auto dir = tiff::read_directory(tiff::span_source(b), header->first_directory, order);
    ASSERT_TRUE(dir.has_value());
    ASSERT_EQ(dir->entries.size(), 2u);
    EXPECT_EQ(dir->next, 0x1234u);
    const auto artist = tiff::view_entry(dir->entries[1], order);
    EXPECT_EQ(artist.tag, 315);
    EXPECT_EQ(artist.type, 2);
    EXPECT_EQ(artist.count, 12u);
    EXPECT_EQ(artist.field, 100u);
  }
}

TEST(TiffWalker, RefusesWhatIsNotTiff) {
  const Bytes cases[] = {
      {},
      {'I', 'I', 42},                        // cut inside the header
      {'I', 'M', 42, 0, 8, 0, 0, 0},         // no byte order
      {'I', 'I', 43, 0, 8, 0, 0, 0},         // not 42
      {'M', 'M', 42, 0, 0, 0, 0, 8},         // 42 in the wrong order
  };
  for (const auto& b : cases) EXPECT_FALSE(tiff::read_header(b).has_value()) << b.size();
}

TEST(TiffWalker, DirectoriesCutShortOrTooLong) {
  const ByteOrder le = ByteOrder::little;
  Bytes b = tiff_with(le, {{256, 3, 1, 640}, {257, 3, 1, 480}, {274, 3, 1, 6}}, 0);
  const auto whole = b.size();

  b.resize(whole - 4);  // no next pointer: the directory stands, with no next
  auto no_next = tiff::read_directory(tiff::span_source(b), 8, le);
  ASSERT_TRUE(no_next.has_value());
  EXPECT_EQ(no_next->entries.size(), 3u);
  EXPECT_EQ(no_next->next, 0u);

  b.resize(whole - 4 - 5);  // the last entry cut
  EXPECT_FALSE(tiff::read_directory(tiff::span_source(b), 8, le).has_value());
  auto kept = tiff::read_directory(tiff::span_source(b), 8, le, 1000, tiff::Truncated::keep_whole);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->entries.size(), 2u);
  EXPECT_EQ(kept->next, 0u);

  // A count over the limit is refused before anything is read for it.
  Bytes many = tiff_with(le, {}, 0);
  patch_u16(many, 8, 60000, le);
  EXPECT_FALSE(tiff::read_directory(tiff::span_source(many), 8, le).has_value());
  EXPECT_FALSE(tiff::read_directory(tiff::span_source(many), 0xFFFFFFF0u, le).has_value());
}

TEST(TiffWalker, WhereAValueStands) {
  const ByteOrder be = ByteOrder::big;
  struct Case {
    std::array<std::uint32_t, 4> entry;
    std::optional<tiff::ValuePlace> place;
  };
  const std::uint64_t at = 10;  // the entry's own offset
  const Case cases[] = {
      {{274, 3, 1, 0}, tiff::ValuePlace{at + 8, 2, true}},             // one SHORT fits
      {{306, 2, 20, 200}, tiff::ValuePlace{200, 20, false}},           // ASCII at its offset
      {{282, 5, 1, 300}, tiff::ValuePlace{300, 8, false}},             // RATIONAL: 8 bytes
      {{34665, 13, 1, 400}, tiff::ValuePlace{at + 8, 4, true}},        // an IFD offset
      {{1, 14, 1, 0}, std::nullopt},                                   // unknown type
      {{2, 4, 0x40000000, 0}, std::nullopt},                           // over the size limit
  };
  for (const auto& c : cases) {
    const Bytes b = tiff_with(be, {c.entry}, 0);
    tiff::RawEntry raw;
    std::copy_n(b.begin() + 10, 12, raw.begin());
    auto place = tiff::value_place(raw, at, be, 1 << 20);
    ASSERT_EQ(place.has_value(), c.place.has_value()) << c.entry[0];
    if (!place) continue;
    EXPECT_EQ(place->offset, c.place->offset) << c.entry[0];
    EXPECT_EQ(place->size, c.place->size) << c.entry[0];
    EXPECT_EQ(place->inline_value, c.place->inline_value) << c.entry[0];
  }
}

}  // namespace
}  // namespace quorla
