// One-frame decoding: the PAM reader (intermediates checked by vips), BMP inputs through ffmpeg, and
// HEIF inputs decoded by libheif with their profile, EXIF and XMP carried over.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "image/frame_decode.h"
#include "image/image_test_util.h"
#include "image/jpeg.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using Bytes = std::vector<std::uint8_t>;

// The samples follow the header with nothing put between them, so the header text must bring its
// own ENDHDR line and newline.
Bytes pam(const std::string& header, const Bytes& samples) {
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

// Two pixels as vips prints them ("12 34 56 "), sample by sample within a tolerance.
void expect_close(const std::string& got, const std::string& want, int tolerance) {
  // Reading through int streams makes the spacing of what vips prints irrelevant; only the order
  // and number of the samples count.
  std::istringstream a(got), b(want);
  std::vector<int> x{std::istream_iterator<int>(a), {}}, y{std::istream_iterator<int>(b), {}};
  // The counts must match before the loop indexes both lists. A failure here leaves only this
  // helper, and the calling test goes on.
  ASSERT_EQ(x.size(), y.size()) << got << " vs " << want;
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], y[i], tolerance) << got << " vs " << want;
}

// An absent field and one whose base64 does not decode both come back empty, so an empty result
// only says that no usable value was there.
std::vector<std::uint8_t> field_bytes(const VFileInfo& info, const char* name) {
  auto text = find_vfile_field(info, name);
  if (!text) return {};
  return decode_base64(*text).value_or(Bytes{});
}

// Each detail repeats what the reader made of the header: "WIDTH abc" counts as 0 and shows up as
// "0x2". The last case has a good header for 2x2 pixels of one byte, 4 bytes, but only 3 follow.
// Those bytes are non-zero because a std::string made from a literal would stop at a zero.
TEST(PamReader, HeaderErrors) {
  TestHome home;
  const auto in = home.tmp() / "in.pam";
  const auto out = home.tmp() / "out.v";
  const struct {
    std::string text;
    std::string detail;
  } cases[] = {
      {"P6\n2 2\n255\n", "not PAM: P6"},
      {"", "PAM header ended early"},
      {"P7\nWIDTH 2\nHEIGHT 2\n", "PAM header ended early"},
      {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 0\nENDHDR\n", "PAM 2x2 depth 3 maxval 0"},
      {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 5\nMAXVAL 255\nENDHDR\n", "PAM 2x2 depth 5 maxval 255"},
      {"P7\nWIDTH abc\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "PAM 0x2 depth 3 maxval 255"},
      {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 65536\nENDHDR\n", "PAM 2x2 depth 3 maxval 65536"},
      {"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x01\x02\x03", "unexpected end of file"},
  };
  for (const auto& c : cases) {
    write_text(in, c.text);
    auto r = convert_pam_to_vfile(in, out, {});
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), "Could not read the decoded image.\n" + c.detail);
  }
  // Only the headline is compared for a file that cannot be opened; the detail is left open.
  auto missing = convert_pam_to_vfile(home.tmp() / "none.pam", out, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(message_headline(missing.error()), "Could not read the decoded image.");
}

// Samples are stretched from 0..MAXVAL to the full range of the stored type, dropping the
// fraction. With maximum 15, 5 becomes 5 * 255 / 15 = 85. With maximum 1023, the big-endian pair
// 1, 0xFF is 511 and becomes 511 * 65535 / 1023 = 32735. At 65535 the values stay as they are:
// 0x12, 0x34 is 4660. The headers also hold forms the reader has to accept: spaces around P7, a
// comment line, a plus sign and a repeated WIDTH.
TEST(PamReader, SamplesAreScaledAndStoredAsVipsReadsThem) {
  TestHome home;
  const auto in = home.tmp() / "in.pam";
  const auto out = home.tmp() / "out.v";
  const struct {
    const char* name;
    Bytes file;
    std::uint32_t bands, format, interpretation;
    std::string pixel_0_0, pixel_1_0;
  } cases[] = {
      {"black and white", pam(" P7 \n# comment\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", {0, 1}),
       1, 0, 1, "0 ", "255 "},
      {"8-bit grey with alpha, maximum 15", pam("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL +15\nENDHDR\n", {15, 5, 3, 15}),
       2, 0, 1, "255 85 ", "51 255 "},
      {"16-bit RGB", pam("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 65535\nWIDTH 2\nENDHDR\n",
                         {0x12, 0x34, 0, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0x80, 0}),
       3, 2, 25, "4660 1 65535 ", "0 0 32768 "},
      {"10-bit RGBA", pam("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 1023\nENDHDR\n", {3, 0xFF, 0, 0, 1, 0xFF, 3, 0xFF, 0, 1, 0, 2, 0, 3, 3, 0xFF}),
       4, 2, 25, "65535 0 32735 65535 ", "64 128 192 65535 "},
  };
  // All cases share the same two paths, so each conversion also has to replace the output of the
  // one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(in, c.file);
    auto info = convert_pam_to_vfile(in, out, {});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->bands, c.bands);
    EXPECT_EQ(info->band_format, c.format);
    EXPECT_EQ(info->interpretation, c.interpretation);
    EXPECT_EQ(info->xml, std::string(kEmptyVFileBlock));
    // The returned info must describe the file as written: reading it back has to find the XML
    // block at the same offset.
    auto reread = read_vfile_info(out);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->xml_offset, info->xml_offset);
    EXPECT_EQ(vips_point(out, 0, 0), c.pixel_0_0);
    EXPECT_EQ(vips_point(out, 1, 0), c.pixel_1_0);
  }
}

// With no fields the builder gives exactly the empty block. Values go in as they are, already in
// base64 (QUJD is "ABC"), and the fields keep the order they were passed in.
TEST(PamReader, FieldsGoIntoTheBlock) {
  EXPECT_EQ(build_vfile_xml({}), std::string(kEmptyVFileBlock));
  const std::string block = build_vfile_xml({{"VipsBlob", "exif-data", "QUJD"}, {"VipsBlob", "xmp-data", "REVG"}});
  EXPECT_NE(block.find("  <meta>\n    <field type=\"VipsBlob\" name=\"exif-data\">QUJD</field>\n"
                       "    <field type=\"VipsBlob\" name=\"xmp-data\">REVG</field>\n  </meta>\n</root>\n"),
            std::string::npos);
}

// Fixture for decoding whole files. The inputs under test lie in a folder of their own, apart from
// the temporary folder where the tests build their source pictures. The progress sink is shared by
// all decodes of one test, so a cancel flag set on it stays set.
class FrameDecode : public ::testing::Test {
 protected:
  void SetUp() override { d_ = home_.root() / "in"; fs::create_directories(d_); }
  ImageJob job_for(const fs::path& input) { return new_image_job(input).value(); }

  TestHome home_;
  fs::path d_;
  ProgressSink sink_ = null_progress_sink();
};

TEST_F(FrameDecode, BmpThroughFfmpeg) {
  // Black times 1 plus 255, 0, 0 gives a plain red picture, so red and blue swapped on the way
  // through BMP would read "0 0 255". The size of 5 by 3 tells width from height.
  const auto bmp = d_ / "red.bmp";
  ASSERT_EQ(shell("vips black " + q(home_.tmp() / "b.v") + " 5 3 --bands 3 && vips linear " + q(home_.tmp() / "b.v") + " " +
                  q(home_.tmp() / "red.png") + " '1 1 1' '255 0 0' --uchar && ffmpeg -v error -i " + q(home_.tmp() / "red.png") +
                  " -y " + q(bmp)).status, 0);
  ImageJob job = job_for(bmp);
  auto frame = decode_with_ffmpeg(bmp, sink_, job, nullptr);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_FALSE(frame->display_p3);
  EXPECT_EQ(frame->info.width, 5u);
  EXPECT_EQ(frame->info.height, 3u);
  EXPECT_EQ(frame->info.xml, std::string(kEmptyVFileBlock));
  EXPECT_EQ(vips_point(frame->path, 4, 2), "255 0 0 ");
  // The PAM between ffmpeg and the .v file has to be gone when the decode returns, not only when
  // the job ends: the job is still alive here.
  for (const auto& scratch : job.scratch_files)
    if (scratch.extension() == ".pam") {
      EXPECT_FALSE(fs::exists(scratch));
    }

  // The text starts with the letters BM of a real bitmap, but no usable header follows, so the
  // decode must fail with both a headline and a detail.
  const auto broken = d_ / "broken.bmp";
  write_text(broken, "BM this is not a bitmap");
  auto failed = decode_with_ffmpeg(broken, sink_, job, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(message_headline(failed.error()), "This BMP file could not be read.");
  EXPECT_FALSE(message_detail(failed.error()).empty());

  // This comes last because nothing clears the flag again. The input is the good bitmap, so the
  // cancel alone stops the decode, and its message stands without the BMP headline.
  sink_.cancel_flag->store(true);
  auto cancelled = decode_with_ffmpeg(bmp, sink_, job, nullptr);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Cancelled.");
}

// A photo in the P3 colour space with its profile, EXIF orientation 6 and XMP orientation 6.
void make_p3_photo(const fs::path& dir, const fs::path& jpg) {
  // Red runs with x from 0 to 63 while green and blue stay at 40 and 200, giving sRGB values that
  // are then converted to P3. The steps hand their results on through .v files in the given
  // folder.
  ASSERT_EQ(shell("vips xyz " + q(dir / "xyz.v") + " 64 32 && vips extract_band " + q(dir / "xyz.v") + " " + q(dir / "x.v") +
                  " 0 && vips bandjoin_const " + q(dir / "x.v") + " " + q(dir / "rgb.v") + " '40 200' && vips cast " +
                  q(dir / "rgb.v") + " " + q(dir / "rgb8.v") + " uchar && vips icc_transform " + q(dir / "rgb8.v") + " " +
                  q(jpg) + " p3 --input-profile srgb")
                .status,
            0);
  // The # makes exiftool take 6 as the raw number and not as a description to look up.
  ASSERT_EQ(shell("exiftool -q -overwrite_original -Orientation#=6 -XMP-tiff:Orientation#=6 -Make=Acme " + q(jpg)).status, 0);
}

TEST_F(FrameDecode, HeifMetadataIsCarriedWithOrientationsReset) {
  const auto jpg = home_.tmp() / "p3.jpg";
  make_p3_photo(home_.tmp(), jpg);
  const auto profile = shell("exiftool -b -ICC_Profile " + q(jpg), true).out;
  const auto heic = d_ / "photo.heic";
  // Two encoders write the same photo, so the metadata must be found in the container layout of
  // each.
  for (const std::string& command : {"heif-enc -q 70 " + q(jpg) + " -o " + q(heic),
                                     "vips heifsave " + q(jpg) + " " + q(heic) + " --compression hevc"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(shell(command).status, 0);
    ImageJob job = job_for(heic);
    auto frame = decode_heif_input(heic, sink_, job);
    ASSERT_TRUE(frame) << frame.error();
    // The outer result tells failure from success; the inner one is empty when the picture is left
    // to vips, as the AV1 case below shows. Both are checked before the frame is used.
    ASSERT_TRUE(*frame);
    const DecodedFrame& f = **frame;
    EXPECT_FALSE(f.display_p3);
    EXPECT_EQ(f.info.width, 64u);  // the pixels are not turned: only the container's own transforms apply
    EXPECT_EQ(f.info.height, 32u);
    EXPECT_EQ(f.info.bands, 3u);
    const Bytes icc = field_bytes(f.info, "icc-profile-data");
    EXPECT_EQ(std::string(icc.begin(), icc.end()), profile);
    Bytes exif = field_bytes(f.info, "exif-data");
    ASSERT_GT(exif.size(), 6u);
    EXPECT_EQ(std::string(exif.begin(), exif.begin() + 6), std::string("Exif\0\0", 6));
    // The search starts at the TIFF header, after the six bytes of the Exif marker, so the offset
    // it returns needs those 6 added again to index the whole field.
    auto where = find_tiff_orientation(std::span<const std::uint8_t>(exif).subspan(6));
    ASSERT_TRUE(where);
    // The orientation is a 16-bit number whose low byte comes first in little-endian data and
    // second in big-endian data. That byte must now be 1, or a viewer would turn the picture by
    // the old value.
    EXPECT_EQ(exif[6 + where->value_offset + (where->little_endian ? 0 : 1)], 1);
    const Bytes xmp = field_bytes(f.info, "xmp-data");
    const std::string packet(xmp.begin(), xmp.end());
    // The XMP property stays in the packet but no longer says 6, whether it is written as an
    // element or as an attribute.
    EXPECT_NE(packet.find("tiff:Orientation"), std::string::npos);
    EXPECT_EQ(packet.find("Orientation>6<"), std::string::npos);
    EXPECT_EQ(packet.find("Orientation=\"6\""), std::string::npos);
    // vips reads the intermediate and its carried profile.
    EXPECT_EQ(vips_field(f.path, "width"), "64");
    // With --embedded vips takes the source profile from the picture itself, so this works only if
    // the carried profile is complete.
    EXPECT_EQ(shell("vips icc_transform " + q(f.path) + " " + q(home_.tmp() / "srgb.v") + " srgb --embedded").status, 0);
  }
}

// A colr box is a 4-byte big-endian size, the name, a 4-byte colour type and the body, hence 12
// plus the body: 19 for the seven-byte nclx bodies below. Only the last size byte is filled in, so
// a body may have at most 243 bytes.
Bytes colr(const std::string& type, const Bytes& body) {
  Bytes b = {0, 0, 0, std::uint8_t(12 + body.size())};
  for (const std::string& part : {std::string("colr"), type}) b.insert(b.end(), part.begin(), part.end());
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// An embedded profile wins over nclx: the flag is set only when P3 primaries come without a
// profile. The first two bytes of an nclx body are the primaries, 12 in the P3 case and 1 in the
// other.
TEST(HeifFrameMetadata, DisplayP3OnlyFromNclxWithoutProfile) {
  const Bytes nclx_p3 = colr("nclx", {0, 12, 0, 13, 0, 6, 0x80});
  const Bytes nclx_709 = colr("nclx", {0, 1, 0, 13, 0, 6, 0x80});
  const Bytes profile = colr("prof", {'I', 'C', 'C'});
  const struct {
    const char* name;
    std::vector<Bytes> boxes;
    bool p3;
    bool has_profile;
  } cases[] = {
      {"nclx with P3 primaries", {nclx_p3}, true, false},
      {"nclx with other primaries", {nclx_709}, false, false},
      {"profile and P3 nclx", {nclx_p3, profile}, false, true},
      {"nothing", {}, false, false},
  };
  for (const auto& c : cases) {
    Bytes bytes;
    HeifInfo info;
    info.primary_item = 1;
    info.items.push_back(HeifItem{1, fourcc("hvc1"), "", {}, 0, std::nullopt});
    HeifAssociation association{1, {}};
    for (const auto& box : c.boxes) {
      // This has to run before the box is appended, while the size of the buffer is still where
      // the box starts. The range skips the 8-byte box header and ends with the box: the nclx box
      // at 0 gives 8 to 19, and the profile box after it gives 27 to 34.
      info.properties.push_back({bytes.size() + 8, fourcc("colr"), bytes.size() + box.size()});
      // Property indices count from 1, so the size after the push is the index of the property
      // just added.
      association.property_indices.push_back(std::uint16_t(info.properties.size()));
      bytes.insert(bytes.end(), box.begin(), box.end());
    }
    // The association is copied into the info, so it is added only once its indices are complete.
    info.associations.push_back(association);
    auto metadata = collect_heif_frame_metadata(info, bytes);
    EXPECT_EQ(metadata.display_p3, c.p3) << c.name;
    ASSERT_EQ(metadata.fields.size(), c.has_profile ? 1u : 0u) << c.name;
    if (c.has_profile) {
      EXPECT_EQ(metadata.fields[0].name, "icc-profile-data");
      // This is the base64 form of the three body bytes "ICC"; the colour type before them is not
      // part of the profile.
      EXPECT_EQ(metadata.fields[0].value, "SUND");
    }
  }
}

TEST_F(FrameDecode, NclxFromARealFileSetsTheFlag) {
  // heif-enc here writes no nclx box, so the profile box of its file is turned into one in place.
  const auto jpg = home_.tmp() / "p3.jpg";
  make_p3_photo(home_.tmp(), jpg);
  const auto heic = d_ / "nclx.heic";
  ASSERT_EQ(shell("heif-enc " + q(jpg) + " -o " + q(heic)).status, 0);
  auto bytes = read_bytes(heic);
  const std::string marker = "colrprof";
  auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  ASSERT_NE(at, bytes.end());
  const Bytes nclx = {'n', 'c', 'l', 'x', 0, 12, 0, 13, 0, 6, 0x80};
  // Writing starts after "colr", so "nclx" replaces "prof" and seven bytes replace the start of
  // the profile. The box keeps its size and the rest of the profile trails behind, so no offset
  // elsewhere in the file has to change.
  std::copy(nclx.begin(), nclx.end(), at + 4);
  write_bytes(heic, bytes);
  ImageJob job = job_for(heic);
  auto frame = decode_heif_input(heic, sink_, job);
  ASSERT_TRUE(frame && *frame) << (frame ? "" : frame.error());
  EXPECT_TRUE((*frame)->display_p3);
  EXPECT_TRUE(field_bytes((*frame)->info, "icc-profile-data").empty());
}

TEST_F(FrameDecode, HeifPixelsDepthAndAlpha) {
  // Lossless 4:4:4 RGB coding keeps the samples within a step or two; the pattern moves by 6 from one
  // pixel to the next, so a shifted row, a wrong stride or swapped bands would show.
  const auto base = home_.tmp() / "base.v";
  // Each pixel is 6x, 6y, 77. At 40 by 24 the largest values are 234 and 138, so the cast to uchar
  // clips nothing.
  ASSERT_EQ(shell("vips xyz " + q(home_.tmp() / "xyz.v") + " 40 24 && vips linear " + q(home_.tmp() / "xyz.v") + " " +
                  q(home_.tmp() / "xyz6.v") + " 6 0 && vips bandjoin_const " + q(home_.tmp() / "xyz6.v") + " " +
                  q(home_.tmp() / "xyzb.v") + " 77 && vips cast " + q(home_.tmp() / "xyzb.v") + " " + q(base) + " uchar")
                .status,
            0);
  const auto rgb_png = home_.tmp() / "rgb.png";
  const auto alpha_png = home_.tmp() / "alpha.png";
  ASSERT_EQ(shell("vips copy " + q(base) + " " + q(rgb_png) + " && vips bandjoin_const " + q(base) + " " + q(alpha_png) +
                  " 128").status, 0);
  // Chroma 4:4:4 and matrix 0 keep the picture as full-size RGB planes, without the loss of
  // subsampling or a YCbCr conversion.
  const std::string lossless = "heif-enc -L -p chroma=444 --matrix_coefficients=0 ";
  const struct {
    fs::path png;
    std::uint32_t bands;
  } cases[] = {{rgb_png, 3}, {alpha_png, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.png.filename());
    const auto heic = d_ / "exact.heic";
    ASSERT_EQ(shell(lossless + q(c.png) + " -o " + q(heic)).status, 0);
    ImageJob job = job_for(heic);
    auto frame = decode_heif_input(heic, sink_, job);
    ASSERT_TRUE(frame && *frame);
    EXPECT_EQ((*frame)->info.bands, c.bands);
    EXPECT_EQ((*frame)->info.band_format, 0u);
    // Three corners and one inner point; the last corner, 39 and 23, shows whether every row and
    // column has arrived.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{39, 0}, std::pair{17, 11}, std::pair{39, 23}})
      expect_close(vips_point((*frame)->path, x, y), vips_point(c.png, x, y), 2);
  }

  // A 10-bit picture becomes a 16-bit intermediate on the full 16-bit scale.
  const auto deep_png = home_.tmp() / "deep.png";
  // The factor 257 takes the 8-bit scale to the 16-bit one, 255 to 65535. The last pixel, 234 138
  // 77, becomes 60138 35466 19789, the values expected below.
  ASSERT_EQ(shell("vips linear " + q(rgb_png) + " " + q(home_.tmp() / "deep.v") + " 257 0 && vips cast " +
                  q(home_.tmp() / "deep.v") + " " + q(home_.tmp() / "deep16.v") + " ushort && vips copy " +
                  q(home_.tmp() / "deep16.v") + " " + q(home_.tmp() / "rgb16.v") + " --interpretation rgb16 && vips pngsave " +
                  q(home_.tmp() / "rgb16.v") + " " + q(deep_png)).status, 0);
  const auto deep = d_ / "deep.heic";
  ASSERT_EQ(shell(lossless + "-b 10 " + q(deep_png) + " -o " + q(deep)).status, 0);
  ImageJob job = job_for(deep);
  auto frame = decode_heif_input(deep, sink_, job);
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->info.band_format, 2u);
  EXPECT_EQ((*frame)->info.interpretation, 25u);
  // One 10-bit step is about 64 on the 16-bit scale, so 300 allows between four and five steps of
  // coding error.
  expect_close(vips_point((*frame)->path, 0, 0), "0 0 19789 ", 300);
  expect_close(vips_point((*frame)->path, 39, 23), "60138 35466 19789 ", 300);
}

TEST_F(FrameDecode, HeifRoutingAndFailures) {
  const auto png = home_.tmp() / "plain.png";
  ASSERT_EQ(shell("vips black " + q(home_.tmp() / "b.v") + " 32 16 --bands 3 && vips linear " + q(home_.tmp() / "b.v") + " " +
                  q(png) + " 1 120 --uchar").status, 0);
  // AV1 pictures are left to vips.
  const auto av1 = d_ / "av1.heic";
  ASSERT_EQ(shell("vips heifsave " + q(png) + " " + q(av1) + " --compression av1").status, 0);
  ImageJob job = job_for(av1);
  auto routed = decode_heif_input(av1, sink_, job);
  // Success with an empty frame means that the picture is not for this decoder. The file is named
  // .heic, so the choice depends on the coding inside it and not on the extension.
  ASSERT_TRUE(routed);
  EXPECT_FALSE(*routed);

  const auto broken = d_ / "broken.heic";
  // The literal is split because the f of "ftyp" would otherwise be read as another hex digit of
  // \x18. The box size 0x18 is 24 and covers everything up to the second "heic"; the text after it
  // is no valid box.
  const char head[] = "\0\0\0\x18" "ftypheic\0\0\0\0mif1heic and nothing more";
  // The length is given because the text holds zero bytes; the 1 taken off is the terminator of
  // the literal.
  write_text(broken, std::string(head, sizeof head - 1));
  auto failed = decode_heif_input(broken, sink_, job);
  ASSERT_FALSE(failed);
  EXPECT_EQ(message_headline(failed.error()), "This HEIC file could not be read.");
  EXPECT_FALSE(message_detail(failed.error()).empty());

  // The job still belongs to the .heic file, yet the message says HEIF: the name follows the path
  // passed in.
  auto missing = decode_heif_input(d_ / "none.heif", sink_, job);
  ASSERT_FALSE(missing);
  EXPECT_EQ(message_headline(missing.error()), "This HEIF file could not be read.");
}

TEST(HeifLibrary, OpenedByTheDecoderNotLinked) {
  // libheif brings four video codec libraries: the programs start without them, and the first HEIF
  // picture opens it (the decoding tests above).
  for (const std::filesystem::path& program :
       {std::filesystem::path(QUORLA_BINARY_DIR) / "bin/quorla-convert", std::filesystem::read_symlink("/proc/self/exe")}) {
    auto deps = shell("ldd " + q(program));
    ASSERT_EQ(deps.status, 0) << deps.out;
    // ldd also lists libraries that come in through other libraries, so an indirect link to
    // libheif would show up too.
    EXPECT_EQ(deps.out.find("libheif"), std::string::npos) << program << "\n" << deps.out;
  }
}

}  // namespace
}  // namespace quorla
