// Picture parts: sniffing their format and size, base64, and decoding once per presentation.
#include "slides/pictures.h"

#include "formats/base64.h"

#include <gtest/gtest.h>

#include "deck_fixture.h"

namespace quorla {
namespace {

// Checks how picture bytes are recognised from their first bytes, how they become base64, and how
// a slide's reference to a picture becomes a data URI. The first two tests work on bytes built in
// place and need no deck. The last one builds a zip in memory, loads it and asks for pictures by
// slide path and relationship id. Its calls share one info object with a cache, a read counter and
// a record of pictures not shown, so their order matters.
std::vector<std::uint8_t> picture_bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Pictures, SniffsFormatAndSize) {
  // The explicit length keeps the zero bytes, at which a plain literal would end. Both sizes are
  // big-endian: 00 00 01 02 is 258 and 00 00 00 30 is 48. The whole is 24 bytes, one short of what
  // the cases below accept as PNG.
  std::string png = "\x89PNG\r\n\x1a\n" + std::string(8, '\0') + std::string("\0\0\x01\x02\0\0\0\x30", 8);
  struct Case {
    std::string bytes;
    PictureFormat format;
    std::uint32_t width, height;
  };
  // A JPEG whose start of frame comes after a Huffman table segment (C4 is no frame).
  std::string jpeg = std::string("\xFF\xD8\xFF\xC4\x00\x04\x00\x00\xFF\xC0\x00\x11\x08\x00\x20\x00\x40", 17) + std::string(20, '\0');
  // Zeros follow the start marker where a segment should begin, and the string ends after one byte
  // of the width. The format is still known, but the size stays 0 by 0.
  std::string late_frame = std::string("\xFF\xD8", 2) + std::string(20, '\0') + std::string("\xFF\xC0\x00\x11\x08\x00\x20\x00", 8);
  // GIF sizes are little-endian, so 05 01 reads as 261.
  const Case cases[] = {
      {png, PictureFormat::none, 0, 0},  // 24 bytes
      {png + "x", PictureFormat::png, 258, 48},
      {jpeg, PictureFormat::jpeg, 64, 32},
      {late_frame, PictureFormat::jpeg, 0, 0},
      {std::string("GIF87a\x05\x00\x03\x00x", 11), PictureFormat::gif, 5, 3},
      {std::string("GIF89a\x05\x01\x03\x00x", 11), PictureFormat::gif, 261, 3},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(15, '\0'), PictureFormat::webp, 0, 0},
      // Sized by their own header when they are converted.
      {"BM" + std::string(60, '\0'), PictureFormat::bmp, 0, 0},
      {std::string("II*\0", 4) + std::string(60, '\0'), PictureFormat::tiff, 0, 0},
      {std::string("MM\0+", 4) + std::string(60, '\0'), PictureFormat::tiff, 0, 0},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", PictureFormat::none, 0, 0},
      {std::string("\x01\x00\x09\x00", 4) + std::string(15, '\0'), PictureFormat::wmf, 0, 0},
      {"x", PictureFormat::none, 0, 0},
  };
  for (const auto& c : cases) {
    auto sniffed = sniff_picture(picture_bytes(c.bytes));
    EXPECT_EQ(sniffed.format, c.format) << c.bytes.size();
    EXPECT_EQ(sniffed.width, c.width) << c.bytes.size();
    EXPECT_EQ(sniffed.height, c.height) << c.bytes.size();
  }
  // The first byte is 1, as in the WMF case above, so the mark at offset 40 has to tell the two
  // apart.
  std::string emf(100, '\0');
  emf[0] = 1;
  emf.replace(40, 4, " EMF");
  EXPECT_EQ(sniff_picture(picture_bytes(emf)).format, PictureFormat::emf);
}

TEST(Pictures, Base64WithPadding) {
  EXPECT_EQ(encode_base64_padded(picture_bytes("")), "");
  EXPECT_EQ(encode_base64_padded(picture_bytes("f")), "Zg==");
  EXPECT_EQ(encode_base64_padded(picture_bytes("fo")), "Zm8=");
  EXPECT_EQ(encode_base64_padded(picture_bytes("foo")), "Zm9v");
  // Five bytes leave a group of two, hence one padding sign; the byte FF checks that high values
  // are not sign-extended.
  EXPECT_EQ(encode_base64_padded(picture_bytes("foob\xff")), "Zm9vYv8=");
}

TEST(Pictures, DecodesOncePerPresentation) {
  std::string png = "\x89PNG\r\n\x1a\n" + std::string(8, '\0') + std::string("\0\0\0\x02\0\0\0\x03", 8) + "rest";
  testing::DeckSpec spec;
  spec.extra = {{"ppt/media/a.png", png}, {"ppt/media/b.bmp", "BM" + std::string(40, '\0')}};
  spec.slide_rels = {{"rIdA", "image", "../media/a.png"}, {"rIdB", "image", "../media/a.png"},
                     {"rIdC", "image", "../media/b.bmp"}, {"rIdD", "image", "../media/missing.png"}};
  auto parts = testing::deck_parts(spec);
  // An external picture is never fetched.
  for (auto& p : parts) {
    if (p.name == "ppt/slides/_rels/slide1.xml.rels") {
      p.data.replace(p.data.find("</Relationships>"), 0,
                     R"(<Relationship Id="rIdE" Type="x/image" Target="http://example.com/a.png" TargetMode="External"/>)");
    }
  }
  auto loaded = load_presentation(testing::make_zip(parts), nullptr).value();
  auto& info = loaded.info;
  // Taken after loading, which reads parts too, so the difference below covers the picture alone:
  // 28 bytes, though two ids ask for it.
  const auto before = info.package.bytes_read;
  auto a = decode_slide_picture(info, "ppt/slides/slide1.xml", "rIdA");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->data_uri, "data:image/png;base64," + encode_base64_padded(picture_bytes(png)));
  EXPECT_EQ(a->pixel_width, 2u);
  EXPECT_EQ(a->pixel_height, 3u);
  EXPECT_EQ(decode_slide_picture(info, "ppt/slides/slide1.xml", "rIdB"), a);  // same target: read once
  EXPECT_EQ(info.package.bytes_read - before, png.size());
  EXPECT_FALSE(decode_slide_picture(info, "ppt/slides/slide1.xml", "rIdC"));
  // A failed decode is cached under its part path as well.
  EXPECT_TRUE(info.picture_cache.contains("ppt/media/b.bmp"));
  EXPECT_FALSE(decode_slide_picture(info, "ppt/slides/slide1.xml", "rIdD"));
  EXPECT_FALSE(decode_slide_picture(info, "ppt/slides/slide1.xml", "rIdE"));
  EXPECT_FALSE(decode_slide_picture(info, "ppt/slides/slide1.xml", "rIdZ"));
  EXPECT_FALSE(decode_slide_picture(info, "ppt/slides/slide9.xml", "rIdA"));
  // Each picture not shown counts once: the damaged BMP, the missing part, the linked picture, and the
  // references to no relationship.
  EXPECT_FALSE(decode_slide_picture(info, "ppt/slides/slide1.xml", "rIdC"));
  // The five are rIdC, rIdD, rIdE and rIdZ on slide1, and rIdA on slide9; asking for rIdC again
  // adds none.
  EXPECT_EQ(info.pictures_not_shown.size(), 5u);
}

}  // namespace
}  // namespace quorla
