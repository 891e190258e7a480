// Bounded field reads and writes: both byte orders, nothing past the end, offsets from a file that
// would overflow an addition, and fields patched after the fact.
#include "formats/span_reader.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorla {
namespace {

const std::vector<std::uint8_t> kBytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

TEST(SpanReader, ReadsFieldsInEitherByteOrder) {
  struct Case {
    ByteOrder order;
    std::uint16_t u16;
    std::uint32_t u32;
    std::uint64_t u64;
  };
  const Case cases[] = {
      {ByteOrder::big, 0x1234, 0x56789ABC, 0x123456789ABCDEF0},
      {ByteOrder::little, 0x3412, 0xBC9A7856, 0xF0DEBC9A78563412},
  };
  for (const auto& c : cases) {
    SpanReader r(kBytes, c.order);
    EXPECT_EQ(r.u16(), c.u16);
    EXPECT_EQ(r.u32(), c.u32);
    EXPECT_EQ(r.offset(), 6u);
    EXPECT_EQ(r.u16_at(0), c.u16);
    EXPECT_EQ(r.u32_at(2), c.u32);
    ASSERT_TRUE(r.seek(0));
    EXPECT_EQ(r.u64(), c.u64);
    EXPECT_TRUE(r.at_end());
  }
}

TEST(SpanReader, NeverReadsPastTheEnd) {
  SpanReader r(kBytes);
  ASSERT_TRUE(r.skip(7));
  EXPECT_EQ(r.u16(), std::nullopt);  // one byte left: nothing, and the position stays
  EXPECT_EQ(r.offset(), 7u);
  EXPECT_EQ(r.u8(), 0xF0);
  EXPECT_EQ(r.u8(), std::nullopt);
  EXPECT_FALSE(r.skip(1));
  EXPECT_FALSE(r.seek(9));
  EXPECT_TRUE(r.seek(8));  // the end itself is a place
  EXPECT_EQ(r.bytes(1), std::nullopt);

  // Offsets and lengths as a file gives them: large enough to wrap an addition.
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(r.u32_at(kHuge - 1), std::nullopt);
  EXPECT_EQ(r.u16_at(7), std::nullopt);
  EXPECT_EQ(r.bytes_at(4, kHuge), std::nullopt);
  EXPECT_EQ(r.bytes_at(kHuge, 1), std::nullopt);
  EXPECT_FALSE(r.sub(2, kHuge - 1).has_value());

  SpanReader empty;
  EXPECT_EQ(empty.u8(), std::nullopt);
  EXPECT_TRUE(empty.at_end());
}

TEST(SpanReader, PartsKeepTheirOwnBounds) {
  SpanReader r(kBytes, ByteOrder::little);
  auto part = r.sub(2, 4);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->order(), ByteOrder::little);
  EXPECT_EQ(part->u32(), 0xBC9A7856u);
  EXPECT_EQ(part->u8(), std::nullopt);  // the byte after the part is not the part's
  auto b = r.bytes(3);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(b->begin(), b->end()), (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));
}

TEST(SpanWriter, WritesWhatTheReaderReadsAndPatchesOnlyInside) {
  for (ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
    std::vector<std::uint8_t> out;
    SpanWriter w(out, order);
    w.u8(7);
    w.u16(0xBEEF);
    w.u32(0);  // a length known later
    w.u64(0x0102030405060708);
    w.zeros(2);
    EXPECT_TRUE(w.patch_u32(3, 0xCAFEF00D));
    EXPECT_FALSE(w.patch_u32(out.size() - 3, 1));
    EXPECT_FALSE(w.patch_u16(std::numeric_limits<std::size_t>::max(), 1));
    ASSERT_EQ(out.size(), 17u);

    SpanReader r(out, order);
    EXPECT_EQ(r.u8(), 7);
    EXPECT_EQ(r.u16(), 0xBEEF);
    EXPECT_EQ(r.u32(), 0xCAFEF00Du);
    EXPECT_EQ(r.u64(), 0x0102030405060708u);
    EXPECT_EQ(r.u16(), 0);
    EXPECT_TRUE(r.at_end());
  }
}

}  // namespace
}  // namespace quorla
