// Make PDF: one page per input in order, JPEGs byte for byte where a reader shows them unchanged,
// profiles, SVG pages as vector forms, page sizes, the placed name, and failures that place nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "image/image_test_util.h"
#include "image/tools/make_pdf.h"
#include "image/tools/runner.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class MakePdf : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
    // A 400 x 300 picture with a red block in its top left corner.
    make("vips black %t/b.v 400 300 --bands 3 && vips linear %t/b.v %t/c.v 1 60 --uchar && "
         "vips draw_rect %t/c.v '220 30 30' 0 0 100 50 --fill && vips copy %t/c.v %t/c.ppm");
  }
  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }

  Result<fs::path> run(const std::vector<std::string>& names, const JobContext& context = null_job_context()) {
    std::vector<fs::path> inputs;
    for (const auto& name : names) inputs.push_back(dir_ / name);
    return make_pdf_from_images(inputs, context);
  }
  std::string object(const fs::path& pdf, int number) {
    return shell(fmt::format("qpdf --show-object={} {}", number, q(pdf)), true).out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool scratch_left() const { return job_scratch_left(home_.tmp()); }

  TestHome home_;
  fs::path dir_;
};

// Three camera JPEGs: three pages in order whose pictures are the files unchanged, one unit per pixel.
TEST_F(MakePdf, CameraJpegsGoInByteForByte) {
  make("vips jpegsave %t/c.v %d/photo.jpg --Q 85 && exiftool -q -overwrite_original -Orientation#=1 -Make=Cam %d/photo.jpg && "
       "vips resize %t/c.v %t/s.v 0.5 && vips jpegsave %t/s.v %d/second.jpeg --interlace && "
       "vips rot %t/c.v %t/r.v d90 && vips jpegsave %t/r.v %d/third.jpg");
  std::vector<float> progress;
  auto out = run({"photo.jpg", "second.jpeg", "third.jpg"},
                 JobContext{{[&](float f) { progress.push_back(f); }, make_cancel_flag()}, std::nullopt});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, dir_ / "photo.pdf");
  EXPECT_EQ(shell("qpdf --check " + q(*out)).status, 0);
  EXPECT_EQ(read_text(*out).substr(0, 9), "%PDF-1.7\n");
  const fs::path images = home_.tmp() / "out";
  fs::create_directories(images);
  ASSERT_EQ(shell("pdfimages -j " + q(*out) + " " + q(images / "i")).status, 0);
  EXPECT_EQ(read_bytes(images / "i-000.jpg"), read_bytes(dir_ / "photo.jpg"));
  EXPECT_EQ(read_bytes(images / "i-001.jpg"), read_bytes(dir_ / "second.jpeg"));
  EXPECT_EQ(read_bytes(images / "i-002.jpg"), read_bytes(dir_ / "third.jpg"));

  // Pages 3, 6, 9; each content stream n + 1 draws picture n + 2 at the page's size.
  EXPECT_NE(object(*out, 2).find("/Kids [ 3 0 R 6 0 R 9 0 R ]"), std::string::npos) << object(*out, 2);
  EXPECT_NE(object(*out, 6).find("/MediaBox [ 0 0 200 150 ]"), std::string::npos) << object(*out, 6);
  EXPECT_NE(object(*out, 9).find("/MediaBox [ 0 0 300 400 ]"), std::string::npos);
  EXPECT_NE(object(*out, 3).find("/Im0 5 0 R"), std::string::npos) << object(*out, 3);
  EXPECT_EQ(shell("qpdf --show-object=4 --filtered-stream-data " + q(*out), true).out, "q\n400 0 0 300 0 0 cm\n/Im0 Do\nQ");
  EXPECT_NE(object(*out, 5).find("/ColorSpace /DeviceRGB"), std::string::npos);
  EXPECT_EQ(progress.back(), 0.95f);

  // The name is taken: the next run uses the next free one.
  auto again = run({"photo.jpg"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->filename(), "photo (2).pdf");
  EXPECT_FALSE(scratch_left());
}

// Turned, CMYK and transparent pictures are decoded and re-encoded; a profile stays only when it fits.
TEST_F(MakePdf, ReencodedPicturesAndProfiles) {
  std::vector<std::uint8_t> icc(200, 0);
  std::copy_n("GRAY", 4, icc.begin() + 16);
  write_bytes(home_.tmp() / "gray.icc", icc);
  std::copy_n("RGB ", 4, icc.begin() + 16);
  write_bytes(home_.tmp() / "rgb.icc", icc);
  make("vips jpegsave %t/c.v %d/six.jpg && exiftool -q -overwrite_original -Orientation#=6 %d/six.jpg && "
       "vips colourspace %t/c.v %t/k.v cmyk && vips jpegsave %t/k.v %d/cmyk.jpg && "
       "cjpeg -grayscale -icc %t/gray.icc -outfile %d/grey.jpg %t/c.ppm && "
       "cjpeg -icc %t/rgb.icc -outfile %d/rgb.jpg %t/c.ppm && cjpeg -icc %t/gray.icc -outfile %d/mixed.jpg %t/c.ppm && "
       "vips black %t/a.v 40 20 --bands 4 && vips pngsave %t/a.v %d/clear.png");
  auto out = run({"six.jpg", "cmyk.jpg", "grey.jpg", "rgb.jpg", "mixed.jpg", "clear.png"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(shell("qpdf --check " + q(*out)).status, 0);
  const std::string list = shell("pdfimages -list " + q(*out), true).out;

  // six.jpg: 3-5, upright 300 x 400; cmyk.jpg: 6-8 as RGB; grey.jpg: 9-11 and its profile 12;
  // rgb.jpg: 13-15 and profile 16; mixed.jpg: 17-19 without one; clear.png: 20-22.
  EXPECT_NE(object(*out, 3).find("/MediaBox [ 0 0 300 400 ]"), std::string::npos) << object(*out, 3);
  EXPECT_NE(object(*out, 8).find("/ColorSpace /DeviceRGB"), std::string::npos) << object(*out, 8);
  EXPECT_NE(object(*out, 11).find("/ColorSpace [ /ICCBased 12 0 R ]"), std::string::npos) << object(*out, 11);
  EXPECT_NE(object(*out, 12).find("/Alternate /DeviceGray"), std::string::npos) << object(*out, 12);
  EXPECT_NE(object(*out, 12).find("/N 1"), std::string::npos);
  EXPECT_NE(object(*out, 15).find("/ColorSpace [ /ICCBased 16 0 R ]"), std::string::npos) << object(*out, 15);
  EXPECT_NE(object(*out, 16).find("/CalRGB"), std::string::npos) << object(*out, 16);
  EXPECT_NE(object(*out, 16).find("/N 3"), std::string::npos);
  EXPECT_NE(object(*out, 17).find("/Im0 19 0 R"), std::string::npos) << object(*out, 17);
  EXPECT_NE(object(*out, 19).find("/ColorSpace /DeviceRGB"), std::string::npos) << object(*out, 19);

  const fs::path images = home_.tmp() / "out";
  fs::create_directories(images);
  ASSERT_EQ(shell("pdfimages -j " + q(*out) + " " + q(images / "i")).status, 0);
  EXPECT_EQ(read_bytes(images / "i-002.jpg"), read_bytes(dir_ / "grey.jpg"));
  EXPECT_EQ(read_bytes(images / "i-004.jpg"), read_bytes(dir_ / "mixed.jpg"));
  // The red block of the turned photo sits top right; the transparent picture lies on white.
  EXPECT_EQ(vips_point(images / "i-000.jpg", 295, 5).substr(0, 2), "22");
  EXPECT_EQ(vips_point(images / "i-005.jpg", 10, 10), "255 255 255 ");
  EXPECT_EQ(list.find("cmyk"), std::string::npos) << list;
  EXPECT_FALSE(scratch_left());
}

// An SVG page is the drawing as a one-unit form: text stays text; a long side over 14400 is scaled.
TEST_F(MakePdf, SvgPagesAreVectorForms) {
  write_text(dir_ / "wide.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20000\" height=\"10000\"><rect width=\"20000\" "
             "height=\"10000\" fill=\"#39c\"/><text x=\"200\" y=\"600\" font-size=\"400\" font-family=\"Arial\">"
             "Vector words</text></svg>");
  write_text(dir_ / "small.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"200\"><circle cx=\"150\" cy=\"100\" "
             "r=\"80\" fill=\"red\" opacity=\"0.5\"/><text x=\"10\" y=\"30\">Second page</text></svg>");
  auto out = run({"wide.svg", "small.svg"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->filename(), "wide.pdf");
  EXPECT_EQ(shell("qpdf --check " + q(*out)).status, 0) << shell("qpdf --check " + q(*out), true).out;
  const std::string text = shell("pdftotext " + q(*out) + " -", true).out;
  EXPECT_NE(text.find("Vector words"), std::string::npos) << text;
  EXPECT_NE(text.find("Second page"), std::string::npos) << text;
  EXPECT_NE(object(*out, 3).find("/MediaBox [ 0 0 14400 7200 ]"), std::string::npos) << object(*out, 3);
  EXPECT_NE(shell("qpdf --show-object=4 --filtered-stream-data " + q(*out), true).out.find("14400 0 0 7200 0 0 cm"),
            std::string::npos);
  const std::string form = object(*out, 5);
  EXPECT_NE(form.find("/Subtype /Form"), std::string::npos) << form;
  EXPECT_NE(form.find("/Matrix [ 0.00005 0 0 0.0001 0 0 ]"), std::string::npos) << form;
  // The drawing's own objects follow its form, and the second page starts after them.
  const std::string tree = object(*out, 2);
  const int second = std::stoi(tree.substr(tree.find("3 0 R ") + 6));
  EXPECT_GT(second, 6) << tree;
  EXPECT_NE(object(*out, second).find("/MediaBox [ 0 0 300 200 ]"), std::string::npos);
  EXPECT_EQ(shell("pdfimages -list " + q(*out), true).out.find("image"), std::string::npos);
  // The fonts travel with the page.
  EXPECT_NE(shell("pdffonts " + q(*out), true).out.find("yes yes"), std::string::npos);
}

// The first failing input ends the tool: nothing is placed and no scratch file stays.
TEST_F(MakePdf, FailuresAndCancelPlaceNothing) {
  make("vips jpegsave %t/c.v %d/a.jpg && vips pngsave %t/c.v %d/b.png && cp %d/a.jpg %d/c.jpg && "
       "cp %d/b.png %d/d.png && cp %d/a.jpg %d/e.jpg");
  const std::vector<std::string> before = names();

  // Cancelled while the third of five inputs is made: the flag is set as the second one ends.
  auto cancel = make_cancel_flag();
  JobContext context{{[&](float f) { if (f >= 2.0f / 5 * 0.95f) cancel->store(true); }, cancel}, std::nullopt};
  auto cancelled = run({"a.jpg", "b.png", "c.jpg", "d.png", "e.jpg"}, context);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Cancelled.");

  fs::remove(dir_ / "c.jpg");
  auto missing = run({"a.jpg", "c.jpg"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "This JPG file could not be read.\nnot found: " + (dir_ / "c.jpg").string());

  write_text(dir_ / "c.jpg", "not a picture");
  auto broken = run({"a.jpg", "b.png", "c.jpg"});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("This JPG file could not be read.\n")) << broken.error();
  fs::remove(dir_ / "c.jpg");

  fs::create_directories(dir_ / "folder.jpg");
  auto folder = run({"a.jpg", "folder.jpg"});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "This JPG file could not be read.\nnot found: " + (dir_ / "folder.jpg").string());
  fs::remove(dir_ / "folder.jpg");

  // Settings that are not an object are refused for Make PDF too.
  ToolRequest request;
  request.tool = "Make PDF";
  request.inputs = {dir_ / "a.jpg"};
  request.settings = nlohmann::json::array();
  auto refused = run_image_tool_request(request, null_job_context());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The tool settings are not readable.");

  std::vector<std::string> after = before;
  after.erase(std::find(after.begin(), after.end(), "c.jpg"));
  EXPECT_EQ(names(), after);
  EXPECT_FALSE(scratch_left());
}

}  // namespace
}  // namespace quorla
