// JPEG segment listing, the structure summary and the orientation values of EXIF and XMP.
#include <gtest/gtest.h>

#include <string>

#include "image/image_test_util.h"
#include "image/jpeg.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using Bytes = std::vector<std::uint8_t>;

// A std::string carries its length, so zero bytes survive when the caller builds it with an
// explicit count, as icc_chunk does with 12.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The size field is big-endian and counts its own two bytes: a payload of 6 is stored as 00 08. A
// payload may be at most 65533 bytes, since 65535 is the largest size two bytes hold.
Bytes jpeg_segment(std::uint8_t marker, const Bytes& payload) {
  Bytes out = {0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8), static_cast<std::uint8_t>(payload.size() + 2)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Height comes before width, each with its high byte first: 640 x 480 is stored as 01 E0 02 80.
// The payload ends at the component count, with no table of components behind it.
Bytes frame(std::uint16_t w, std::uint16_t h, std::uint8_t components = 3, std::uint8_t marker = 0xC0) {
  return jpeg_segment(marker, {8, static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(w >> 8),
                          static_cast<std::uint8_t>(w), components});
}

// The closing bytes are a scan header of the smallest size, 2, and two bytes of data. No end
// marker is added, as the listing stops at the scan.
Bytes test_jpeg(std::initializer_list<Bytes> segments) {
  Bytes out = {0xFF, 0xD8};
  for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x02, 0x00, 0x00});
  return out;
}

// The total is fixed at 3, while the sequence number is the caller's, so a test can put chunks out
// of order or repeat a number.
Bytes icc_chunk(std::uint8_t seq, const std::string& data) {
  Bytes p = bytes(std::string("ICC_PROFILE\0", 12));
  p.push_back(seq);
  p.push_back(3);
  auto d = bytes(data);
  p.insert(p.end(), d.begin(), d.end());
  return jpeg_segment(0xE2, p);
}

// A TIFF block with one IFD0 entry: tag 274 of the given type and value.
Bytes tiff_with_orientation(bool le, std::uint16_t type, std::uint16_t value) {
  auto u16 = [&](std::uint16_t v) { return le ? Bytes{std::uint8_t(v), std::uint8_t(v >> 8)} : Bytes{std::uint8_t(v >> 8), std::uint8_t(v)}; };
  // Both headers point to offset 8, right behind themselves, where the directory begins.
  Bytes b = le ? Bytes{'I', 'I', 42, 0, 8, 0, 0, 0} : Bytes{'M', 'M', 0, 42, 0, 0, 0, 8};
  auto add = [&](const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); };
  // The directory holds two entries: tag 271 comes first, so a reader has to step over it. The
  // orientation entry therefore starts at 8 + 2 + 12 = 22 and its value at 30.
  add(u16(2));
  add(u16(271)), add(u16(2)), add(le ? Bytes{1, 0, 0, 0} : Bytes{0, 0, 0, 1}), add({'A', 0, 0, 0});
  // The value fills the first two of the four value bytes in either byte order, whatever type is
  // declared.
  add(u16(274)), add(u16(type)), add(le ? Bytes{1, 0, 0, 0} : Bytes{0, 0, 0, 1}), add(u16(value)), add({0, 0});
  add({0, 0, 0, 0});
  return b;
}

Bytes exif_app1(const Bytes& tiff) {
  Bytes p = bytes(std::string("Exif\0\0", 6));
  p.insert(p.end(), tiff.begin(), tiff.end());
  return jpeg_segment(0xE1, p);
}

// Builds one file with repeated and unordered segments, then checks the raw listing and the
// summary drawn from it.
TEST(JpegStructure, ListsSegmentsAndReadsTheSummary) {
  Bytes file = test_jpeg({jpeg_segment(0xE1, bytes("http://ns.adobe.com/xap/1.0/\0<x/>")), exif_app1(tiff_with_orientation(true, 3, 6)),
                     exif_app1(tiff_with_orientation(true, 3, 3)), icc_chunk(2, "BB"), icc_chunk(1, "AA"), icc_chunk(3, "CC"),
                     icc_chunk(1, "aa"), jpeg_segment(0xEE, bytes(std::string("Adobe\0\0\0\0\0\0\x01", 12))), jpeg_segment(0xC4, {0, 0, 0, 0, 0, 0}),
                     frame(640, 480, 3, 0xC2)});
  // Fill bytes before a marker are skipped.
  file.insert(file.begin() + 2, {0xFF, 0xFF});

  auto listed = list_jpeg_segments(file);
  ASSERT_TRUE(listed);
  // Ten segments were passed in, the frame header among them. The scan is not one of the ten; it
  // is reported through scan_start.
  EXPECT_EQ(listed->segments.size(), 10u);
  EXPECT_EQ(file[listed->scan_start + 1], 0xDA);
  EXPECT_EQ(listed->segments[0].marker, 0xE1);
  // The two fill bytes move the first marker to offset 4. Its size field is at 6, so the payload
  // begins at 8.
  EXPECT_EQ(listed->segments[0].payload_start, 8u);

  auto info = read_jpeg_info(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 640u);
  EXPECT_EQ(info->height, 480u);
  EXPECT_EQ(info->components, 3);
  EXPECT_EQ(info->precision, 8);
  EXPECT_EQ(info->frame_marker, 0xC2);
  EXPECT_TRUE(info->has_adobe);
  EXPECT_EQ(info->adobe_transform, 1);
  EXPECT_EQ(info->icc_profile, bytes("AAaaBBCC"));  // by sequence number, equal numbers in file order
  EXPECT_EQ(read_jpeg_orientation(*info), 6) << "the first EXIF segment counts";
}

// A size below 2 cannot cover its own field, and a size of 0x40 claims 64 bytes where 4 are left.
// Both end the listing with no result instead of a partial one.
TEST(JpegStructure, MalformedFilesGiveNothing) {
  const std::pair<const char*, Bytes> cases[] = {
      {"too short", {0xFF, 0xD8, 0xFF}},
      {"not a JPEG", {0x89, 'P', 'N', 'G', 0, 0}},
      {"no scan", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00}},
      {"length below 2", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xDA, 0, 2}},
      {"segment past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x40, 0, 0}},
  };
  for (const auto& [name, file] : cases) EXPECT_FALSE(list_jpeg_segments(file)) << name;
  // Bytes between segments that are no marker are passed over, as libjpeg passes them.
  const auto garbage = list_jpeg_segments(Bytes{0xFF, 0xD8, 0x00, 0x12, 0xFF, 0x00, 0xFF, 0xDA, 0, 2, 0});
  ASSERT_TRUE(garbage);
  // The pairs 00 12 and FF 00 fill offsets 2 to 5, so the scan marker is found at 6.
  EXPECT_EQ(garbage->scan_start, 6u);
  EXPECT_FALSE(read_jpeg_info(test_jpeg({frame(10, 0)}))) << "height defined by a later DNL";
  // Three bytes of payload end before the width. This file and the next can have well-formed
  // segments and still give no summary, because the summary also needs a usable frame header.
  EXPECT_FALSE(read_jpeg_info(test_jpeg({jpeg_segment(0xC0, {8, 0, 1})}))) << "short frame header";
  EXPECT_FALSE(read_jpeg_info(test_jpeg({jpeg_segment(0xE0, {0, 0})}))) << "no frame header";
}

// An orientation that is out of range, of the wrong type or cut short reads as 1, the upright
// value, so callers get no separate error. Writing is less strict about the stored type than
// reading.
TEST(TiffOrientation, ReadsOnlyAValidShortEntryAndResetsAnyType) {
  struct Case {
    const char* name;
    Bytes tiff;
    std::uint16_t read;
  };
  Bytes cut = tiff_with_orientation(true, 3, 6);
  // The value starts at offset 30 and the block is cut to 31 bytes, so one of its two bytes
  // remains.
  cut.resize(8 + 2 + 12 + 8 + 1);  // ends inside the Orientation value
  const Case cases[] = {
      {"big-endian 6", tiff_with_orientation(false, 3, 6), 6},
      {"little-endian 8", tiff_with_orientation(true, 3, 8), 8},
      {"zero", tiff_with_orientation(true, 3, 0), 1},
      {"nine", tiff_with_orientation(false, 3, 9), 1},
      {"LONG type", tiff_with_orientation(true, 4, 6), 1},
      {"cut inside the value", cut, 1},
  };
  for (const auto& c : cases) {
    JpegInfo info;
    info.exif = c.tiff;
    EXPECT_EQ(read_jpeg_orientation(info), c.read) << c.name;
  }
  Bytes big = tiff_with_orientation(false, 3, 6);
  ASSERT_TRUE(set_tiff_orientation(big, 1));
  // Comparing with a freshly built block shows that the value changed and the bytes around it did
  // not.
  EXPECT_EQ(big, tiff_with_orientation(false, 3, 1));
  Bytes cut_copy = cut;
  EXPECT_FALSE(set_tiff_orientation(cut_copy, 1));
  // A reset that fails leaves the block as it was.
  EXPECT_EQ(cut_copy, cut);
  // The reset after a turn finds the entry whatever type it is stored as, and writes one SHORT.
  Bytes as_long = tiff_with_orientation(true, 4, 6);
  EXPECT_TRUE(set_tiff_orientation(as_long, 1));
  EXPECT_EQ(as_long, tiff_with_orientation(true, 3, 1));
  EXPECT_FALSE(find_tiff_orientation(bytes("II*")));
  EXPECT_FALSE(find_tiff_orientation(bytes("XX*\0\x08\0\0\0")));
}

// The blocks above are built by hand; here exiftool writes the entry, so the reader is checked
// against another program's layout.
TEST(TiffOrientation, ReadsTheOrientationOfARealPhoto) {
  TestHome home;
  auto path = home.tmp() / "p.jpg";
  ASSERT_EQ(shell("vips black " + q(home.tmp() / "b.v") + " 30 10 --bands 3 && vips jpegsave " + q(home.tmp() / "b.v") + " " +
                  q(path) + " && exiftool -q -overwrite_original -Orientation#=8 " + q(path)).status, 0);
  auto file = read_bytes(path);
  auto info = read_jpeg_info(file);
  ASSERT_TRUE(info);
  // The width is the stored one. Orientation 8 is a quarter turn, yet the sides are not swapped.
  EXPECT_EQ(info->width, 30u);
  EXPECT_EQ(read_jpeg_orientation(*info), 8);
}

// The digit is overwritten where it stands, so the packet keeps its length. That works for one
// digit directly between its delimiters: "10" and " 6" stay, and a digit at the very end of the
// data is left alone.
TEST(XmpOrientation, ResetsSingleDigitValuesInPlace) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(<rdf:Description tiff:Orientation="8"/>)", R"(<rdf:Description tiff:Orientation="1"/>)"},
      {R"(<x tiff:Orientation='6'/>)", R"(<x tiff:Orientation='1'/>)"},
      {"<tiff:Orientation>3</tiff:Orientation>", "<tiff:Orientation>1</tiff:Orientation>"},
      {R"(<x tiff:Orientation="1"/>)", R"(<x tiff:Orientation="1"/>)"},
      {R"(<x tiff:Orientation="10"/>)", R"(<x tiff:Orientation="10"/>)"},
      {R"(<x tiff:Orientation=" 6"/>)", R"(<x tiff:Orientation=" 6"/>)"},
      {R"(<x tiff:Orientation="6)", R"(<x tiff:Orientation="6)"},  // no byte after the digit
  };
  for (const auto& [in, want] : cases) {
    Bytes b = bytes(in);
    reset_xmp_orientation(b);
    EXPECT_EQ(std::string(b.begin(), b.end()), want);
  }
}

}  // namespace
}  // namespace quorla
