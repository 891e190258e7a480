// The intermediate file's header, metadata block lookup, in-place update and base64 text.
#include <gtest/gtest.h>

#include <cstring>

#include "image/image_test_util.h"
#include "image/vfile.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Tests the reading and in-place editing of the intermediate file without decoding its pixels.
// Most cases assemble a file from three helpers, one each for the 64-byte header, the XML block
// and the joining of both around filler pixels, while a few let vips make or read the file. The
// reader works out the block's offset from the header's dimensions and format, so the pixel byte
// count given to the helpers has to match them. Updates change only the block text, and blob
// fields travel in it as base64, which the last test covers on its own.
std::vector<std::uint8_t> header(std::uint32_t w, std::uint32_t h, std::uint32_t bands, std::uint32_t format,
                                 std::uint32_t coding = 0, std::uint32_t magic = kVFileMagic) {
  std::vector<std::uint8_t> b(64, 0);
  auto put = [&](size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  put(0, magic);
  put(4, w);
  put(8, h);
  put(12, bands);
  put(20, format);
  put(24, coding);
  put(28, 22);
  return b;
}

// `head` is taken by value because the whole file is built up in it. The count in `pixel_bytes` is
// not checked against the header, and the filler value 7 lets a test recognise pixel bytes that
// must survive an update.
fs::path write_vfile_bytes(const fs::path& dir, const std::string& name, std::vector<std::uint8_t> head,
                           size_t pixel_bytes, const std::string& block) {
  head.resize(head.size() + pixel_bytes, 7);
  head.insert(head.end(), block.begin(), block.end());
  auto p = dir / name;
  write_bytes(p, head);
  return p;
}

// `fields` brings its own indentation and line ends. The two spaces before </meta> matter to the
// update tests, since a new element is inserted right after them.
std::string block_with(const std::string& fields) {
  return "<?xml version=\"1.0\"?>\n<root xmlns=\"x\">\n  <header>\n  </header>\n  <meta>\n" + fields + "  </meta>\n</root>\n";
}

TEST(VFileInfo, ReadsAFileMadeByVips) {
  TestHome home;
  auto src = home.tmp() / "a.jpg";
  auto v = home.tmp() / "a.v";
  // The orientation has to pass from the JPEG's EXIF data into the vips file. The # makes exiftool
  // take 6 as the raw tag value, and && makes any failing step show in the status.
  ASSERT_EQ(shell("vips black " + q(home.tmp() / "b.v") + " 40 20 --bands 3 && vips jpegsave " +
                  q(home.tmp() / "b.v") + " " + q(src) + " && exiftool -q -overwrite_original -Orientation#=6 " +
                  q(src) + " && vips copy " + q(src) + " " + q(v)).status, 0);
  auto info = read_vfile_info(v);
  ASSERT_TRUE(info) << info.error();
  // Still 40 x 20: orientation 6 is carried as metadata and not applied to the pixels.
  EXPECT_EQ(info->width, 40u);
  EXPECT_EQ(info->height, 20u);
  EXPECT_EQ(info->bands, 3u);
  EXPECT_EQ(info->band_format, 0u);
  EXPECT_EQ(info->interpretation, 22u);
  // 64 + 2400 = 2464, at one byte per sample.
  EXPECT_EQ(info->xml_offset, 64u + 40 * 20 * 3);
  EXPECT_EQ(read_vfile_orientation(*info), 6u);
  auto exif = find_vfile_field(*info, "exif-data");
  ASSERT_TRUE(exif);
  auto bytes = decode_base64(*exif);
  ASSERT_TRUE(bytes);
  // Guards the memcmp below, which reads six bytes.
  ASSERT_GT(bytes->size(), 6u);
  EXPECT_EQ(std::memcmp(bytes->data(), "Exif\0\0", 6), 0);
  EXPECT_FALSE(has_icc_profile_field(*info));
}

TEST(VFileInfo, RefusesBadHeadersWithTheirDetail) {
  TestHome home;
  const auto ok_block = block_with("");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> head;
    size_t pixels;
    std::string block;
    const char* detail;  // nullptr: accepted
  };
  // The block must start exactly where the pixels end. For the 2 x 2 one-band files that is offset
  // 68, so even one space or a byte order mark in front counts as no block. coded.v also has
  // format 12, yet the coding is reported, so it is checked first. float.v needs 2 samples of 4
  // bytes and is accepted here, although the pixel reader refuses format 6.
  const Case cases[] = {
      {"big.v", header(1, 1, 1, 0, 0, 0xB6A6F208), 1, ok_block, "not a little-endian vips file"},
      {"coded.v", header(1, 1, 1, 12, 2), 1, ok_block, "coding 2"},
      {"format10.v", header(1, 1, 1, 10), 1, ok_block, "format 10"},
      {"float.v", header(2, 1, 1, 6), 8, ok_block, nullptr},
      {"noblock.v", header(2, 2, 1, 0), 4, "", "no metadata block"},
      {"space.v", header(2, 2, 1, 0), 4, " " + ok_block, "no metadata block"},
      {"bom.v", header(2, 2, 1, 0), 4, "\xEF\xBB\xBF" + ok_block, "no metadata block"},
      {"short.v", {0xB6, 0xA6}, 0, "", "unexpected end of file"},
  };
  for (const auto& c : cases) {
    auto p = write_vfile_bytes(home.tmp(), c.name, c.head, c.pixels, c.block);
    auto info = read_vfile_info(p);
    if (!c.detail) {
      EXPECT_TRUE(info) << c.name;
      continue;
    }
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error(), "Could not read an intermediate file.\n" + p.string() + ": " + c.detail) << c.name;
  }
  auto missing = read_vfile_info(home.tmp() / "none.v");
  ASSERT_FALSE(missing);
  // Only the start is compared, because the reason after the path is not fixed by this test.
  EXPECT_TRUE(missing.error().starts_with("Could not read an intermediate file.\n" + (home.tmp() / "none.v").string() + ": "));
}

TEST(VFileInfo, InvalidUtf8InTheBlockBecomesReplacement) {
  TestHome home;
  // The literal is split after \xFF because a hex escape would otherwise take the following b as
  // another digit.
  auto p = write_vfile_bytes(home.tmp(), "u.v", header(1, 1, 1, 0), 1, block_with("    <field type=\"x\" name=\"n\">a\xFF" "b</field>\n"));
  auto info = read_vfile_info(p);
  ASSERT_TRUE(info);
  // The single bad byte becomes U+FFFD, three bytes in UTF-8, and its neighbours stay.
  EXPECT_EQ(*find_vfile_field(*info, "n"), "a\xEF\xBF\xBD" "b");
}

TEST(VFileInfo, FieldLookupAndOrientation) {
  VFileInfo info;
  info.xml = "<?xml?><root><header><field type=\"t\" name=\"first\">&lt;</field></header><meta>"
             "<field type=\"t\" name=\"first\">second</field></meta></root>";
  // The first element with the name wins, even one in the header section, and its text comes back
  // raw, with entities left undecoded.
  EXPECT_EQ(*find_vfile_field(info, "first"), "&lt;");
  // The name must match in full; a prefix finds nothing.
  EXPECT_FALSE(find_vfile_field(info, "firs"));
  info.xml = "<field type=\"t\" name=\"open\">never closed";
  EXPECT_FALSE(find_vfile_field(info, "open"));

  // Surrounding spaces and a plus sign are accepted. What is not a whole number from 1 to 8 counts
  // as 1, including text with a decimal point and a number too large for 32 bits.
  const std::pair<const char*, std::uint32_t> orientations[] = {
      {" 6 ", 6}, {"+3", 3}, {"8", 8}, {"9", 1}, {"0", 1}, {"6.0", 1}, {"-6", 1}, {"", 1}, {"99999999999", 1}};
  for (auto [text, want] : orientations) {
    info.xml = std::string("<meta><field type=\"gint\" name=\"orientation\">") + text + "</field></meta>";
    EXPECT_EQ(read_vfile_orientation(info), want) << '"' << text << '"';
  }
  info.xml = "<meta></meta>";
  EXPECT_EQ(read_vfile_orientation(info), 1u);
}

TEST(VFileUpdate, AddsFieldsBeforeMetaEndAndDropsOnlyTheNamedElements) {
  TestHome home;
  auto empty = write_vfile_bytes(home.tmp(), "e.v", header(1, 1, 1, 0), 1, std::string(kEmptyVFileBlock));
  ASSERT_EQ(kEmptyVFileBlock.size(), 131u);
  ASSERT_TRUE(update_vfile_fields(empty, {{"VipsBlob", "exif-data", "QUJD"}}));
  auto text = read_text(empty);
  // The block starts at 65, after the header and one pixel byte.
  EXPECT_EQ(text.substr(65),
            "<?xml version=\"1.0\"?>\n<root xmlns=\"http://www.vips.ecs.soton.ac.uk/vips/8.18.7\">\n  <header>\n"
            "  </header>\n  <meta>\n  <field type=\"VipsBlob\" name=\"exif-data\">QUJD</field>\n</meta>\n</root>\n");

  // The replaced field comes first, so the result shows that the new element goes to the end of
  // the list and not into the old one's place.
  const std::string fields =
      "    <field type=\"VipsBlob\" name=\"xmp-data\">eG1w</field>\n"
      "    <field type=\"VipsBlob\" name=\"exif-data\">ZXhpZg==</field>\n"
      "    <field type=\"VipsBlob\" name=\"jpeg-thumbnail-data\">dGh1bWI=</field>\n";
  auto full = write_vfile_bytes(home.tmp(), "f.v", header(2, 1, 1, 0), 2, block_with(fields));
  ASSERT_TRUE(update_vfile_fields(full, {{"VipsBlob", "xmp-data", "bmV3"}}));
  // Dropping cuts from <field to </field> only. The indentation and line end around the element
  // stay behind as a line of four spaces.
  const std::string kept = block_with("    \n"
                                      "    <field type=\"VipsBlob\" name=\"exif-data\">ZXhpZg==</field>\n"
                                      "    <field type=\"VipsBlob\" name=\"jpeg-thumbnail-data\">dGh1bWI=</field>\n");
  // The new element follows the indentation of </meta>, which then starts its own line.
  EXPECT_EQ(read_text(full).substr(66), kept.substr(0, kept.rfind("</meta>")) +
                                            "<field type=\"VipsBlob\" name=\"xmp-data\">bmV3</field>\n</meta>\n</root>\n");
  EXPECT_EQ(read_bytes(full)[64], 7) << "the pixels are kept";

  auto thumb = write_vfile_bytes(home.tmp(), "t.v", header(1, 1, 1, 0), 1, block_with(fields));
  // With no fields to add, this variant still removes both exif-data and jpeg-thumbnail-data,
  // leaving two blank lines, and keeps xmp-data.
  ASSERT_TRUE(update_vfile_fields_dropping_thumbnail(thumb, {}));
  EXPECT_EQ(read_text(thumb).substr(65), block_with("    <field type=\"VipsBlob\" name=\"xmp-data\">eG1w</field>\n    \n    \n"));

  // An update with nothing to drop and nothing to add leaves the block as it was.
  auto same = write_vfile_bytes(home.tmp(), "s.v", header(1, 1, 1, 0), 1, block_with("    <field type=\"a\" name=\"b\">c</field>\n"));
  const auto before = read_bytes(same);
  ASSERT_TRUE(update_vfile_fields(same, {}));
  EXPECT_EQ(read_bytes(same), before);
}

// The place to insert is looked up before anything is written, so a failed update leaves every
// byte of the file as it was.
TEST(VFileUpdate, WithoutMetaEndTheFileIsLeftAlone) {
  TestHome home;
  auto p = write_vfile_bytes(home.tmp(), "m.v", header(1, 1, 1, 0), 1, "<?xml version=\"1.0\"?>\n<root>\n");
  const auto before = read_bytes(p);
  auto st = update_vfile_fields(p, {{"VipsBlob", "xmp-data", "AA=="}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Could not read an intermediate file.\nno </meta>");
  EXPECT_EQ(read_bytes(p), before);
}

TEST(VFileUpdate, VipsReadsTheUpdatedFile) {
  TestHome home;
  auto v = home.tmp() / "a.v";
  ASSERT_EQ(shell("vips black " + q(v) + " 8 4 --bands 3").status, 0);
  const std::vector<std::uint8_t> xmp = {'<', 'x', '/', '>'};
  ASSERT_TRUE(update_vfile_fields(v, {{"VipsBlob", "xmp-data", encode_base64(xmp)}}));
  auto r = shell("vipsheader -f xmp-data " + q(v));
  EXPECT_EQ(r.status, 0) << r.out;
  // vipsheader prints a blob field as base64, so the stored text should come back unchanged on the
  // first line.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), encode_base64(xmp)) << r.out;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
}

TEST(Base64, EncodesAndDecodesLeniently) {
  const std::pair<std::string, std::string> encoded[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& [plain, text] : encoded) {
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(encode_base64(bytes), text);
    EXPECT_EQ(decode_base64(text), bytes);
  }
  // Runs through every byte value. As 256 = 85 * 3 + 1, the text also ends in a padded group.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(decode_base64(encode_base64(all)), all);

  // Turns the bytes into a string but keeps a refusal as nullopt, so both outcomes can be compared
  // directly.
  auto text = [](const char* t) {
    auto b = decode_base64(t);
    return b ? std::optional<std::string>(std::string(b->begin(), b->end())) : std::nullopt;
  };
  EXPECT_EQ(text("Zm9v\r\nYmFy"), "foobar");
  // An = in the middle is skipped like a line break; it does not end the text.
  EXPECT_EQ(text("Zm=9v"), "foo");
  // Y stands for 24, and its six bits shifted left by two give 96, the code of the backquote.
  EXPECT_EQ(text("Zm9vY"), "foo`");  // a final lone character still gives one byte
  EXPECT_EQ(text("Zm9vYg"), "foob");
  EXPECT_EQ(text("Zm*9v"), std::nullopt);
  // The - of the URL-safe alphabet is refused like any other foreign character.
  EXPECT_EQ(text("Zm-9v"), std::nullopt);
}

}  // namespace
}  // namespace quorla
