// Images and SVG files converted to PDF through the conversion entry: which JPEGs go in byte for
// byte, what is re-encoded and how, the profile rule, vector SVG, and failures that leave nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "image/convert.h"
#include "image/image_test_util.h"
#include "image/pdf_target.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Builds pictures with command line tools, converts them through convert_image, and takes the
// resulting PDFs apart again with qpdf, pdfimages and the other PDF tools. SetUp draws one base
// picture in the scratch folder, make derives a case's source files from it in the photos folder,
// and convert runs the conversion and gathers what the checks need in a Converted. The checks read
// PDF objects by fixed number: 3 is the page, 4 the picture and 6 its colour profile, so a writer
// that numbers its objects differently breaks them. SVG and failure cases call convert_image
// themselves, since convert expects success and a JPEG inside.
class PdfTarget : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    // The base picture stays in the scratch folder, as .v for vips and as .ppm for cjpeg. The
    // photos folder starts empty, so FailuresLeaveNothingBehind can compare its whole listing.
    fs::create_directories(dir_);
    // A 400 x 300 picture with a red block in its top left corner.
    make("vips black %t/b.v 400 300 --bands 3 && vips linear %t/b.v %t/c.v 1 60 --uchar && "
         "vips draw_rect %t/c.v '220 30 30' 0 0 100 50 --fill && vips copy %t/c.v %t/c.ppm");
  }

  // Runs a fixture command line; %d is the photos folder, %t the scratch folder.
  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }

  // An ICC header of `size` bytes whose colour space field says `space`.
  fs::path profile(std::string_view space, std::size_t size) {
    std::vector<std::uint8_t> icc(size, 0);
    // An ICC header keeps the colour space in bytes 16 to 19. The bound keeps small sizes inside
    // the buffer; a size of 20 just holds the four letters.
    for (std::size_t i = 0; i < 4 && 16 + i < size; ++i) icc[16 + i] = static_cast<std::uint8_t>(space[i]);
    // Only three letters go into the name, as in RGB200.icc, because the fourth letter of "RGB "
    // is a space and would split the fixture's command line.
    const fs::path path = home_.tmp() / (std::string(space.substr(0, 3)) + std::to_string(size) + ".icc");
    write_bytes(path, icc);
    return path;
  }

  // After a failed conversion only `progress` can hold anything; the other fields stay empty.
  struct Converted {
    fs::path pdf;
    std::vector<float> progress;
    std::vector<std::uint8_t> image;  // the picture's stream as pdfimages writes it out
    std::string list;                 // pdfimages -list
    std::string page;                 // the page object
  };

  Converted convert(const std::string& name) {
    Converted c;
    // The callback writes into the local `c`, so the order and number of progress steps can be
    // compared exactly.
    auto sink = ProgressSink{[&](float f) { c.progress.push_back(f); }, make_cancel_flag()};
    auto out = convert_image(dir_ / name, "PDF", JobContext{sink, std::nullopt});
    EXPECT_TRUE(out) << name << ": " << out.error();
    if (!out) return c;
    c.pdf = *out;
    EXPECT_EQ(c.pdf.extension(), ".pdf");
    EXPECT_EQ(shell("qpdf --check " + q(c.pdf)).status, 0) << name;
    const fs::path images = home_.tmp() / "extracted";
    // Emptied for each conversion, so that a picture left by the one before cannot be read as this
    // one's.
    fs::remove_all(images);
    fs::create_directories(images);
    // With -j a JPEG stream is written out as it is stored, which makes the byte for byte
    // comparison with the source possible.
    EXPECT_EQ(shell("pdfimages -j " + q(c.pdf) + " " + q(images / "i")).status, 0);
    c.image = read_bytes(images / "i-000.jpg");
    c.list = shell("pdfimages -list " + q(c.pdf), true).out;
    c.page = shell("qpdf --show-object=3 " + q(c.pdf), true).out;
    return c;
  }

  TestHome home_;
  fs::path dir_;
};

TEST_F(PdfTarget, JpegsAPdfCanCarryGoInByteForByte) {
  // These sources vary what must not matter: the case and spelling of the extension, progressive
  // coding, a single grey channel, and an orientation tag of 1, which means already upright.
  make("vips jpegsave %t/c.v %d/base.jpg && cp %d/base.jpg %d/upper.JPG && cp %d/base.jpg %d/long.jpeg && "
       "vips jpegsave %t/c.v %d/progressive.jpg --interlace && "
       "vips colourspace %t/c.v %t/g.v b-w && vips jpegsave %t/g.v %d/grey.jpg && "
       "cp %d/base.jpg %d/one.jpg && exiftool -q -overwrite_original -Orientation#=1 %d/one.jpg");
  for (const char* name : {"base.jpg", "upper.JPG", "long.jpeg", "progressive.jpg", "grey.jpg", "one.jpg"}) {
    const Converted c = convert(name);
    EXPECT_EQ(c.image, read_bytes(dir_ / name)) << name;
    EXPECT_EQ(c.progress, (std::vector<float>{0.0f, 1.0f})) << name << ": nothing decoded";
    // One pixel becomes one point, so the 400x300 picture gives a 400x300 page.
    EXPECT_NE(c.page.find("/MediaBox [ 0 0 400 300 ]"), std::string::npos) << name << c.page;
  }
  EXPECT_NE(convert("grey.jpg").list.find(" gray "), std::string::npos);
}

// Everything else is decoded (upright, in sRGB) and embedded as one new JPEG without a profile.
TEST_F(PdfTarget, OtherPicturesAreReencoded) {
  // Each source has its own reason to be decoded: a turn to apply, CMYK colour, arithmetic coding,
  // RGB stored without the usual conversion, or a PNG name. named.png holds JPEG data, yet it is
  // not passed through.
  make("vips jpegsave %t/c.v %d/six.jpg && exiftool -q -overwrite_original -Orientation#=6 %d/six.jpg && "
       "vips colourspace %t/c.v %t/k.v cmyk && vips jpegsave %t/k.v %d/cmyk.jpg && "
       "cjpeg -arithmetic -outfile %d/arith.jpg %t/c.ppm && cjpeg -rgb -outfile %d/adobe0.jpg %t/c.ppm && "
       "vips pngsave %t/c.v %d/plain.png && vips jpegsave %t/c.v %d/named.png");
  struct Case {
    const char* name;
    int width, height;
  };
  // Orientation 6 is a quarter turn, so six.jpg swaps its sides from 400x300 to 300x400.
  for (const Case& c : {Case{"six.jpg", 300, 400}, Case{"cmyk.jpg", 400, 300}, Case{"arith.jpg", 400, 300},
                        Case{"adobe0.jpg", 400, 300}, Case{"plain.png", 400, 300}, Case{"named.png", 400, 300}}) {
    const Converted out = convert(c.name);
    EXPECT_NE(out.image, read_bytes(dir_ / c.name)) << c.name;
    // Decoding adds the steps 0.3 and 0.6, which a JPEG embedded unchanged does not report.
    EXPECT_EQ(out.progress, (std::vector<float>{0.0f, 0.3f, 0.6f, 1.0f})) << c.name;
    EXPECT_NE(out.page.find(fmt::format("/MediaBox [ 0 0 {} {} ]", c.width, c.height)), std::string::npos) << out.page;
    // The list must show three 8-bit RGB channels stored as JPEG, for the CMYK source as well.
    EXPECT_NE(out.list.find(" rgb     3   8  jpeg"), std::string::npos) << c.name << "\n" << out.list;
    EXPECT_EQ(out.list.find("icc"), std::string::npos) << c.name;
    // Written to a file so that vips can read its size and one pixel. For six.jpg the pixel is at
    // x = 300 - 5 = 295. Only the start "22" of the red value is compared, which accepts 220 to
    // 229, because JPEG is lossy.
    const fs::path picture = home_.tmp() / "picture.jpg";
    write_bytes(picture, out.image);
    EXPECT_EQ(vips_field(picture, "width"), std::to_string(c.width)) << c.name;
    EXPECT_EQ(vips_field(picture, "height"), std::to_string(c.height)) << c.name;
    // The red block is where it belongs after turning upright: top right for orientation 6.
    EXPECT_EQ(vips_point(picture, c.name == std::string("six.jpg") ? c.width - 5 : 5, 5).substr(0, 2), "22") << c.name;
  }
}

TEST_F(PdfTarget, TransparencyIsFlattenedOntoWhite) {
  // Four bands of zeros are black with zero alpha, so the pixels are fully transparent. Simply
  // dropping the alpha would leave black, not the white expected below. The second file repeats
  // this with 16 bits per channel.
  make("vips black %t/a.v 40 20 --bands 4 && vips pngsave %t/a.v %d/clear.png && "
       "vips cast %t/a.v %t/a16.v ushort && vips copy %t/a16.v %t/a16b.v --interpretation rgb16 && "
       "vips pngsave %t/a16b.v %d/clear16.png");
  for (const char* name : {"clear.png", "clear16.png"}) {
    const Converted c = convert(name);
    const fs::path picture = home_.tmp() / "picture.jpg";
    write_bytes(picture, c.image);
    EXPECT_EQ(vips_point(picture, 10, 10), "255 255 255 ") << name;
  }
}

TEST_F(PdfTarget, ProfilesStayOnlyWhenTheyFitThePicture) {
  const std::string grey = profile("GRAY", 200).string(), rgb = profile("RGB ", 200).string(),
                    short_rgb = profile("RGB ", 20).string();
  // The names give the picture first and the profile second: rgb-gray.jpg is a colour picture with
  // a grey profile. rgb-short.jpg names the right colour space, but its 20 bytes are less than the
  // 128 of an ICC header.
  make("cjpeg -grayscale -icc " + grey + " -outfile %d/grey-gray.jpg %t/c.ppm && "
       "cjpeg -icc " + rgb + " -outfile %d/rgb-rgb.jpg %t/c.ppm && "
       "cjpeg -icc " + grey + " -outfile %d/rgb-gray.jpg %t/c.ppm && "
       "cjpeg -icc " + short_rgb + " -outfile %d/rgb-short.jpg %t/c.ppm");
  struct Case {
    const char* name;
    std::string colour_space;
  };
  // A profile that does not fit is left out of the colour space only; the JPEG bytes stay as they
  // were.
  const Case cases[] = {{"grey-gray.jpg", "/ColorSpace [ /ICCBased 6 0 R ]"},
                        {"rgb-rgb.jpg", "/ColorSpace [ /ICCBased 6 0 R ]"},
                        {"rgb-gray.jpg", "/ColorSpace /DeviceRGB"},
                        {"rgb-short.jpg", "/ColorSpace /DeviceRGB"}};
  for (const Case& c : cases) {
    const Converted out = convert(c.name);
    EXPECT_EQ(out.image, read_bytes(dir_ / c.name)) << c.name << " is still embedded as it is";
    const std::string image = shell("qpdf --show-object=4 " + q(out.pdf), true).out;
    EXPECT_NE(image.find(c.colour_space), std::string::npos) << c.name << ": " << image;
  }
  const std::string profile_object = shell("qpdf --show-object=6 " + q(convert("grey-gray.jpg").pdf), true).out;
  EXPECT_NE(profile_object.find("/Alternate /DeviceGray"), std::string::npos) << profile_object;
  // One component, matching the grey picture; the alternate space above has to agree with it.
  EXPECT_NE(profile_object.find("/N 1"), std::string::npos) << profile_object;
}

TEST_F(PdfTarget, SvgBecomesAVectorPage) {
  write_text(dir_ / "drawing.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"120\"><rect width=\"300\" height=\"120\" "
             "fill=\"#39c\"/><text x=\"20\" y=\"60\" font-family=\"Arial\">Vector words</text></svg>");
  std::vector<float> progress;
  auto out = convert_image(dir_ / "drawing.svg", "PDF",
                           JobContext{{[&](float f) { progress.push_back(f); }, make_cancel_flag()}, std::nullopt});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(progress, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(shell("qpdf --check " + q(*out)).status, 0);
  // The words can be read back, so they were kept as text and not turned into outlines.
  EXPECT_NE(shell("pdftotext " + q(*out) + " -", true).out.find("Vector words"), std::string::npos);
  EXPECT_NE(shell("pdfinfo " + q(*out), true).out.find("300 x 120 pts"), std::string::npos);
  // The drawing asks for Arial, and LiberationSans is the font expected to stand in for it.
  EXPECT_NE(shell("pdffonts " + q(*out), true).out.find("LiberationSans"), std::string::npos);
  // No pictures: the drawing is vectors and text.
  EXPECT_EQ(shell("pdfimages -list " + q(*out), true).out.find("image"), std::string::npos);
}

TEST_F(PdfTarget, AMultiPageTiffGivesItsFirstPage) {
  // The 40x60 picture is black above and white from row 30 down. Pages of 30 rows split it exactly
  // there, so page 1 is black and page 2 white.
  make("vips black %t/t.v 40 60 && vips draw_rect %t/t.v 255 0 30 40 30 --fill && "
       "vips tiffsave %t/t.v %d/pages.tif --page-height 30");
  const Converted c = convert("pages.tif");
  EXPECT_NE(shell("pdfinfo " + q(c.pdf), true).out.find("Pages:           1"), std::string::npos);
  EXPECT_NE(c.page.find("/MediaBox [ 0 0 40 30 ]"), std::string::npos) << c.page;
  const fs::path picture = home_.tmp() / "picture.jpg";
  write_bytes(picture, c.image);
  // Only the first channel is compared, so the check holds for a grey or an RGB picture.
  EXPECT_EQ(vips_point(picture, 20, 20).substr(0, 2), "0 ") << "the white half belongs to page 2";
}

TEST_F(PdfTarget, FailuresLeaveNothingBehind) {
  // Only the two gzip marker bytes are real; plain SVG text follows. The refusal therefore has to
  // come from the marker, not from a failed unpacking.
  std::string gzipped = "\x1f\x8b";
  gzipped += "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  write_text(dir_ / "packed.svg", gzipped);
  write_text(dir_ / "broken.jpg", "not a picture at all");
  struct Case {
    const char* name;
    std::string message;
  };
  for (const Case& c : {Case{"packed.svg", "This SVG file could not be read.\ncompressed SVG is not supported"},
                        Case{"broken.jpg", "This JPG file could not be read.\n"}}) {
    auto out = convert_image(dir_ / c.name, "PDF", null_job_context());
    ASSERT_FALSE(out) << c.name;
    // Only the beginning is compared, so for broken.jpg whatever detail follows the first line is
    // left open.
    EXPECT_EQ(out.error().substr(0, c.message.size()), c.message);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted first. Just the two sources
  // may remain, with no PDF beside them.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"broken.jpg", "packed.svg"}));

  PdfImagePage page;
  // Just the start and end markers of a JPEG. The folder "missing" does not exist, so creating the
  // file fails and the picture's content plays no part.
  page.jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  page.width = page.height = 1;
  auto written = write_pdf_file(dir_ / "missing" / "x.pdf", "Could not make the PDF file.", page);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Could not make the PDF file.\nNo such file or directory (os error 2)");
}

}  // namespace
}  // namespace quorla
