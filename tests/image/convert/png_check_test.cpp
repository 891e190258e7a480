// The PNG data check: whole pictures (plain, interlaced, with more data than they need) pass; a
// stream cut anywhere, a damaged data chunk, and a stream that ends before the picture does fail;
// what libpng refuses before the picture data (the header, the palette, critical chunks, filter
// types) fails, what it never reads after the data does not; what is no PNG is left to vips.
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
  // Small values: every row's filter byte is one libpng knows, wherever the rows start.
  for (std::size_t i = 0; i < raw; ++i) rows[i] = static_cast<char>(i * 7 % 5);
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

// vips was asked about each of these (`vips copy x.png[fail_on=truncated]`): it fails on every one
// refused here (several only now and then, leaving a black picture the other times) and takes the
// others.
TEST(PngCheck, WhatLibpngRefusesBeforeThePictureDataIsRefused) {
  auto header = [](std::uint8_t depth, std::uint8_t colour, std::uint8_t filter = 0, std::uint8_t interlace = 0,
                   std::uint32_t width = 4) {
    std::string h;
    for (auto v : {width, 2u})
      for (int shift : {24, 16, 8, 0}) h.push_back(static_cast<char>(v >> shift));
    return h + std::string{static_cast<char>(depth), static_cast<char>(colour), 0, static_cast<char>(filter),
                           static_cast<char>(interlace)};
  };
  auto data = [](std::string rows) {
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
             static_cast<uLong>(rows.size()));
    packed.resize(size);
    return chunk("IDAT", packed);
  };
  const std::string sig("\x89PNG\r\n\x1a\n", 8);
  const std::string rgb = chunk("IHDR", header(8, 2)), rows = data(std::string(2 * 13, '\0'));
  const std::string end = chunk("IEND", "");
  std::string bad_crc = rgb;
  bad_crc.back() ^= 1;
  std::string text_bad_crc = chunk("tEXt", std::string("a\0b", 3));
  text_bad_crc.back() ^= 1;
  std::string filtered(2 * 13, '\0');
  filtered[13] = 5;  // the second row's filter type
  const std::string palette = chunk("IHDR", header(8, 3)), indices = data(std::string(2 * 5, '\0'));
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> fault;
  };
  const std::string bad_header = "its header is damaged", damaged = "its picture data is damaged";
  const Case cases[] = {
      {"whole", sig + rgb + rows + end, std::nullopt},
      {"a text before the header", sig + chunk("tEXt", std::string("a\0b", 3)) + rgb + rows + end, bad_header},
      {"the header's checksum", sig + bad_crc + rows + end, bad_header},
      {"a header of 14 bytes", sig + chunk("IHDR", header(8, 2) + "x") + rows + end, bad_header},
      {"3 bits a sample", sig + chunk("IHDR", header(3, 2)) + rows + end, bad_header},
      {"RGB of 4 bits", sig + chunk("IHDR", header(4, 2)) + rows + end, bad_header},
      {"no width", sig + chunk("IHDR", header(8, 2, 0, 0, 0)) + rows + end, bad_header},
      {"filter method 1", sig + chunk("IHDR", header(8, 2, 1)) + rows + end, bad_header},
      {"interlace method 2", sig + chunk("IHDR", header(8, 2, 0, 2)) + rows + end, bad_header},
      {"a second header", sig + rgb + rgb + rows + end, damaged},
      {"an unknown critical chunk", sig + rgb + chunk("ABCD", "x") + rows + end, damaged},
      {"a chunk type of digits", sig + rgb + chunk("a1b2", "x") + rows + end, damaged},
      {"a palette picture without its palette", sig + palette + indices + end, damaged},
      {"a palette of 4 bytes", sig + palette + chunk("PLTE", "abcd") + indices + end, damaged},
      {"a palette picture", sig + palette + chunk("PLTE", "abcdef") + indices + end, std::nullopt},
      {"filter type 5", sig + rgb + data(filtered) + end, damaged},
      {"a text's checksum", sig + rgb + text_bad_crc + rows + end, std::nullopt},
      {"an unknown critical chunk after the data", sig + rgb + rows + chunk("ABCD", "x") + end, std::nullopt},
      {"a chunk type of digits after the data", sig + rgb + rows + chunk("a1b2", "x") + end, std::nullopt},
      {"only the signature", sig, "its picture data is cut short"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault(c.file), c.fault) << c.name;
}

}  // namespace
}  // namespace quorla
