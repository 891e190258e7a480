// The PNG data check: whole pictures (plain, interlaced, with more data than they need) pass; a
// stream cut anywhere, a damaged data chunk, and a stream that ends before the picture does fail;
// what is no PNG is left to vips.
#include <gtest/gtest.h>

#include <zlib.h>

#include "image/png_check.h"

namespace quorla {
namespace {

std::string chunk(const std::string& type, const std::string& data) {
  std::string out;
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(data.size() >> shift));
  out += type + data;
  const auto crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4),
                         reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>(crc >> shift));
  return out;
}

// An RGB picture of `width` x `height` whose data stream holds `raw` unpacked bytes.
std::string png(std::uint32_t width, std::uint32_t height, std::size_t raw, bool interlaced = false) {
  std::string ihdr;
  for (auto v : {width, height})
    for (int shift : {24, 16, 8, 0}) ihdr.push_back(static_cast<char>(v >> shift));
  ihdr += std::string{8, 2, 0, 0, static_cast<char>(interlaced)};
  std::string rows(raw, '\0');
  for (std::size_t i = 0; i < raw; ++i) rows[i] = static_cast<char>(i * 7 % 251);
  uLongf packed_size = compressBound(static_cast<uLong>(raw));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
           static_cast<uLong>(raw));
  packed.resize(packed_size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed.substr(0, packed.size() / 2)) +
         chunk("IDAT", packed.substr(packed.size() / 2)) + chunk("IEND", "");
}

std::optional<std::string> fault(const std::string& bytes) {
  return png_data_fault(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(PngCheck, WholePicturesPassAndBrokenStreamsFail) {
  const std::string whole = png(40, 30, 30 * (1 + 40 * 3));
  EXPECT_EQ(fault(whole), std::nullopt);
  // Interlaced: seven passes of rows of 5, 5, 10, 10, 20, 20 and 40 pixels.
  const std::size_t passes = 4 * 16 + 4 * 16 + 4 * 31 + 8 * 31 + 7 * 61 + 15 * 61 + 15 * 121;
  EXPECT_EQ(fault(png(40, 30, passes, true)), std::nullopt);
  EXPECT_EQ(fault(png(40, 30, passes - 1, true)), "its picture data is cut short");
  EXPECT_EQ(fault(png(40, 30, 30 * 121 + 500)), std::nullopt) << "more data than needed";
  EXPECT_EQ(fault(png(40, 30, 20 * 121)), "its picture data is cut short");
  for (std::size_t cut : {std::size_t(40), whole.size() / 2, whole.size() - 20})
    EXPECT_EQ(fault(whole.substr(0, cut)), "its picture data is cut short") << cut;
  EXPECT_EQ(fault(whole.substr(0, whole.size() - 12)), std::nullopt) << "no end chunk: the picture is all there";
  // Past the end of a whole stream: what libpng never reads, as vips and browsers show it.
  const std::string no_end = whole.substr(0, whole.size() - 12);
  for (const std::string& after : {std::string("\xff\xfe\xfd\xfcjunkjunk", 12), std::string("\0\0\0\x40IDATcut", 11),
                                   chunk("tEXt", std::string("a\0b", 3)).substr(0, 9)})
    EXPECT_EQ(fault(no_end + after), std::nullopt) << after;
  EXPECT_EQ(fault(no_end.substr(0, no_end.size() - 4) + "bad!"), "its picture data is damaged")
      << "the last data chunk's own checksum still counts";
  // Junk inside the last data chunk after the stream's end is the "extra compressed data" libpng skips.
  {
    std::size_t first = 0;  // the first data chunk's length
    for (int i = 0; i < 4; ++i) first = first << 8 | static_cast<unsigned char>(whole[33 + i]);
    first += 33 + 12;  // past the header chunk and the first data chunk
    const std::string second = whole.substr(first + 8, whole.size() - first - 8 - 4 - 12);
    EXPECT_EQ(fault(whole.substr(0, first) + chunk("IDAT", second + "trailing junk")), std::nullopt);
  }
  std::string flipped = whole;
  flipped[whole.size() - 30] ^= 0x10;
  EXPECT_EQ(fault(flipped), "its picture data is damaged");
  EXPECT_EQ(fault("GIF89a"), std::nullopt);
  EXPECT_EQ(fault(""), std::nullopt);
}

}  // namespace
}  // namespace quorla
