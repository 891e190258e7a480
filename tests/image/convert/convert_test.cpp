// The image conversion from source to placed result, with real vips: orientation, bit depth,
// colour, metadata, progress, refusals, cancellation and what a failed job leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "image/convert.h"
#include "image/image_test_util.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Gives each test its own TestHome with a photos folder for the sources. GoogleTest builds a new
// fixture object for every test, so exact folder listings and names such as "thumbed (2).jpg"
// depend only on what that test made. Most tests build a source with make, convert it, then read
// the result back with vips or exiftool instead of comparing bytes, since several targets are
// lossy.
class ImageConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
  }

  // Runs a vips/exiftool command line for a fixture; %d is the photos folder, %t the scratch folder.
  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }

  // Walks subfolders too but returns bare file names, sorted because directory iteration has no
  // fixed order. Directories are skipped and a missing folder gives an empty list, so an empty
  // result means no files are left, though empty folders may be.
  std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (!e.is_directory()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The per-user scratch folder of the conversions, named by the user id, so user 1000 gets
  // Quorla-1000 under the test home's tmp.
  fs::path temp_root() { return home_.tmp() / ("Quorla-" + std::to_string(::getuid())); }

  TestHome home_;
  fs::path dir_;
};

// Collects the progress values of one job and holds its cancel flag. The sink's callback captures
// this object by pointer, so a Recorded must stay in place and outlive the job it was given to.
struct Recorded {
  std::vector<float> values;
  CancelFlag cancel = make_cancel_flag();
  // Optional hook that runs after a value is recorded, inside the progress callback, so a test can
  // act at an exact stage. The value that triggers it is therefore already in the list.
  std::function<void(float)> also;
  // With no output folder given, the result is placed beside the source.
  JobContext job() { return JobContext{sink(), std::nullopt}; }
  ProgressSink sink() {
    return ProgressSink{[this](float f) {
                          values.push_back(f);
                          if (also) also(f);
                        },
                        cancel};
  }
};

TEST_F(ImageConvert, AnUprightPhotoWithOrientationOneInEveryTarget) {
  // Orientation 6 asks for a quarter turn clockwise, so 40 x 20 must come out as 20 x 40. The tag
  // is written in both EXIF and XMP, since either one left at 6 could make a viewer turn the
  // picture a second time.
  make("vips black %t/b.v 40 20 --bands 3 && vips draw_rect %t/b.v '255 255 255' 0 0 10 5 --fill && vips jpegsave %t/b.v %d/six.jpg && "
       "exiftool -q -overwrite_original -Orientation#=6 -XMP-tiff:Orientation#=6 -Make=Maker %d/six.jpg");
  for (const char* label : {"JPG", "PNG", "WEBP", "TIFF", "AVIF"}) {
    Recorded progress;
    auto out = convert_image(dir_ / "six.jpg", label, progress.job());
    ASSERT_TRUE(out) << label << ": " << out.error();
    // Exact float comparison works because the job must report these very constants, each once and
    // in order.
    EXPECT_EQ(progress.values, (std::vector<float>{0.0f, 0.3f, 0.6f, 1.0f})) << label;
    EXPECT_EQ(vips_field(*out, "width"), "20") << label;
    // A clockwise turn sends (x, y) to (19 - y, x), so the white corner pixel (0, 0) lands at (19,
    // 0). Comparing only the leading "25" accepts 250 to 255, which leaves room for lossy
    // encoders.
    EXPECT_EQ(vips_field(*out, "height"), "40") << label;
    // The white corner went from the top left to the top right with the rotation.
    EXPECT_EQ(vips_point(*out, 19, 0).substr(0, 2), "25") << label;
    EXPECT_EQ(exif_tag(*out, "EXIF:Orientation"), "1") << label;
    const std::string xmp = exif_tag(*out, "XMP-tiff:Orientation");
    EXPECT_TRUE(xmp == "1" || xmp.empty()) << label << " XMP orientation " << xmp;
  }
  EXPECT_EQ(exif_tag(dir_ / "six.jpg", "Orientation"), "6") << "the source is untouched";
}

TEST_F(ImageConvert, SixteenBitsStayForPngAndTiffOnly) {
  // Adding 40000 to black gives float pixels, hence the cast back to ushort. The rgb16 tag makes
  // vips read the values on the 0 to 65535 scale, and icc_export gives the file a profile.
  make("vips black %t/b.v 6 4 --bands 3 && vips linear %t/b.v %t/f.v 1 40000 && vips cast %t/f.v %t/u.v ushort && "
       "vips copy %t/u.v %t/w.v --interpretation rgb16 && vips icc_export %t/w.v %t/p.v --output-profile srgb --depth 16 && "
       "vips pngsave %t/p.v %d/deep.png");
  // Both checks guard the fixture: an 8-bit source or one without a profile would let the cases
  // below pass without testing anything.
  ASSERT_NE(shell("vipsheader " + q(dir_ / "deep.png")).out.find("ushort"), std::string::npos);
  ASSERT_FALSE(exif_tag(dir_ / "deep.png", "ProfileDescription").empty()) << "the colour transform runs too";
  const std::pair<const char*, const char*> cases[] = {{"PNG", "ushort"}, {"TIFF", "ushort"}, {"JPG", "uchar"}, {"WEBP", "uchar"}};
  for (auto [label, format] : cases) {
    auto out = convert_image(dir_ / "deep.png", label, null_job_context());
    ASSERT_TRUE(out) << label << ": " << out.error();
    EXPECT_NE(shell("vipsheader " + q(*out)).out.find(format), std::string::npos) << label;
    // 40000 of 65535 is 155.6 of 255: scaled, never clipped to white.
    const std::string point = vips_point(*out, 0, 0);
    // Dividing by 257 (65535 / 255) brings 16-bit values to the 8-bit scale: 40000 / 257 is 155.6.
    // The tolerance of 3 covers rounding, the colour transform and lossy encoding.
    const double v = std::stod(point);
    EXPECT_NEAR(std::string(format) == "ushort" ? v / 257 : v, 155.6, 3) << label << " " << point;
  }
}

// A 16-bit picture with an alpha band and a colour profile keeps its transparency through the
// colour step: targets with alpha keep 30 %, the others show it over white.
TEST_F(ImageConvert, SixteenBitTransparencyOutlivesTheColourStep) {
  // Builds pure red with an alpha of 19661, which is 30 % of 65535, and attaches the profile only
  // at the final save.
  make("vips black %t/b.v 8 6 --bands 3 && vips linear %t/b.v %t/r.v '1 1 1' '65535 0 0' && "
       "vips black %t/z.v 8 6 && vips linear %t/z.v %t/a.v 1 19661 && vips bandjoin '%t/r.v %t/a.v' %t/j.v && "
       "vips cast %t/j.v %t/u.v ushort && vips copy %t/u.v %t/w.v --interpretation rgb16 && "
       "vips pngsave %t/w.v %d/glass.png --profile /usr/share/color/icc/ghostscript/a98.icc");
  ASSERT_EQ(vips_point(dir_ / "glass.png", 0, 0), "65535 0 0 19661 ");
  ASSERT_FALSE(exif_tag(dir_ / "glass.png", "ProfileDescription").empty());
  // The expected alpha in the target's own depth: 19661 / 257 rounds to 77 for 8-bit targets,
  // while PNG keeps 16 bits. A value of -1 marks targets that must come out with three bands and
  // no alpha.
  const std::pair<const char*, int> cases[] = {{"WEBP", 77}, {"AVIF", 77}, {"PNG", 19661}, {"JPG", -1}, {"BMP", -1}};
  for (auto [label, alpha] : cases) {
    auto out = convert_image(dir_ / "glass.png", label, null_job_context());
    ASSERT_TRUE(out) << label << ": " << out.error();
    std::istringstream point(vips_point(*out, 0, 0));
    std::vector<double> v{std::istream_iterator<double>(point), std::istream_iterator<double>()};
    if (alpha > 0) {
      ASSERT_EQ(v.size(), 4u) << label;
      // The tolerance grows with the scale: about 2.5 for 77 and about 394 for 19661, so 2 % plus
      // one step in both depths.
      EXPECT_NEAR(v[3], alpha, alpha / 50.0 + 1) << label;
    } else {
      ASSERT_EQ(v.size(), 3u) << label;
      // Green is the telling band, because red over white stays near 255 whatever the alpha. Green
      // is 0 in the source, so 70 % of white shows through: 0.7 x 255 = 178.5.
      EXPECT_NEAR(v[1], 178, 4) << label << ": 30 % red over white";
    }
  }
}

// A colour profile vips cannot use (its class damaged) or one of another colour space (grey in an
// RGB photo) is left out, as browsers leave it: the photo converts with its own colours.
TEST_F(ImageConvert, APhotoIsShownWithoutAProfileThatCannotDescribeIt) {
  make("vips black %t/b.v 16 8 --bands 3 && vips linear %t/b.v %t/c.v '1 1 1' '200 60 40' --uchar && "
       "vips jpegsave %t/c.v %d/link.jpg --profile /usr/share/color/icc/ghostscript/a98.icc && "
       "vips jpegsave %t/c.v %d/grey.jpg --profile /usr/share/color/icc/ghostscript/sgray.icc");
  std::string bytes = read_file(dir_ / "link.jpg");
  // In a JPEG the marker text and its zero byte take 12 bytes, then come a chunk number and a
  // chunk count, so the profile starts 14 bytes on. The class field sits at byte 12 of the profile
  // header. Four bytes replace four, so no length in the file changes.
  const auto profile = bytes.find("ICC_PROFILE");
  ASSERT_NE(profile, std::string::npos);
  bytes.replace(profile + 14 + 12, 4, "link");  // a device link, which converts from no picture's colours
  write_file(dir_ / "link.jpg", bytes);
  for (const char* name : {"link", "grey"}) {
    for (const char* label : {"PNG", "WEBP"}) {
      auto out = convert_image(dir_ / (std::string(name) + ".jpg"), label, null_job_context());
      ASSERT_TRUE(out) << name << " " << label << ": " << out.error();
      EXPECT_EQ(vips_field(*out, "bands"), "3") << name << " " << label;
      std::istringstream point(vips_point(*out, 3, 3));
      std::vector<double> v{std::istream_iterator<double>(point), std::istream_iterator<double>()};
      ASSERT_EQ(v.size(), 3u);
      EXPECT_NEAR(v[0], 200, 6) << name << " " << label;
      EXPECT_NEAR(v[1], 60, 6) << name << " " << label;
      // An empty class means the result carries no profile at all, so the unusable one was not
      // copied along.
      EXPECT_EQ(exif_tag(*out, "ProfileClass"), "") << name << " " << label;
    }
  }
}

// CIELAB TIFFs, the 8-bit ones that vips keeps packed among them, reach the targets that read the
// intermediate's pixels themselves.
TEST_F(ImageConvert, LabTiffsConvertToHeicAndPdf) {
  make("vips black %t/b.v 16 8 --bands 3 && vips linear %t/b.v %t/c.v '1 1 1' '200 60 40' --uchar && "
       "vips colourspace %t/c.v %t/q.v labq && vips tiffsave %t/q.v %d/lab8.tif && "
       "vips colourspace %t/c.v %t/s.v labs && vips tiffsave %t/s.v %d/lab16.tif");
  // Confirms that vips loads this file in its packed LABQ coding; otherwise the packed case would
  // go untested.
  ASSERT_NE(vips_field(dir_ / "lab8.tif", "coding").find("LABQ"), std::string::npos);
  for (const char* name : {"lab8", "lab16"}) {
    auto heic = convert_image(dir_ / (std::string(name) + ".tif"), "HEIC", null_job_context());
    ASSERT_TRUE(heic) << name << ": " << heic.error();
    std::istringstream point(vips_point(*heic, 3, 3));
    std::vector<double> v{std::istream_iterator<double>(point), std::istream_iterator<double>()};
    ASSERT_GE(v.size(), 3u);
    EXPECT_NEAR(v[0], 200, 8) << name;
    EXPECT_NEAR(v[1], 60, 8) << name;
    auto pdf = convert_image(dir_ / (std::string(name) + ".tif"), "PDF", null_job_context());
    ASSERT_TRUE(pdf) << name << ": " << pdf.error();
    // The PDF is checked for sound structure only; the colours are checked on the HEIC result.
    EXPECT_EQ(shell("qpdf --check " + q(*pdf)).status, 0) << name;
  }
}

TEST_F(ImageConvert, CmykWithoutProfileBecomesSrgbAndThumbnailsGo) {
  // Four bands of zero tagged as CMYK mean no ink, which must become white and not the black that
  // the same zeros mean in RGB.
  make("vips black %t/b.v 16 8 --bands 4 && vips copy %t/b.v %t/c.v --interpretation cmyk && vips jpegsave %t/c.v %d/cmyk.jpg");
  auto out = convert_image(dir_ / "cmyk.jpg", "PNG", null_job_context());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(vips_field(*out, "bands"), "3");
  EXPECT_EQ(vips_point(*out, 0, 0), "255 255 255 ") << "no ink is white";

  make("vips black %t/s.v 64 48 --bands 3 && vips jpegsave %t/s.v %t/thumb.jpg && vips jpegsave %t/s.v %d/thumbed.jpg && "
       "exiftool -q -overwrite_original -Make=Maker '-ThumbnailImage<=%t/thumb.jpg' %d/thumbed.jpg");
  ASSERT_FALSE(exif_tag(dir_ / "thumbed.jpg", "ThumbnailLength").empty());
  auto jpg = convert_image(dir_ / "thumbed.jpg", "JPG", null_job_context());
  ASSERT_TRUE(jpg) << jpg.error();
  EXPECT_EQ(*jpg, dir_ / "thumbed (2).jpg") << "the source's own name is taken";
  // The camera make must survive while the thumbnail goes, which shows that the metadata was
  // edited and not simply dropped.
  EXPECT_EQ(exif_tag(*jpg, "Make"), "Maker");
  EXPECT_EQ(exif_tag(*jpg, "ThumbnailLength"), "");
}

TEST_F(ImageConvert, RefusalsComeBeforeAnyHelperRuns) {
  make("vips black %d/a.png 4 4");
  // Tracing is switched on so that a helper run would show up in the captured stderr.
  home_.set("QUORLA_TRACE", std::string("1"));
  const std::pair<const char*, const char*> cases[] = {
      {"GIF", "Quorla cannot make GIF files from images."},
      {"png", "Quorla cannot make png files from images."},
      {"MP4", "Quorla cannot make MP4 files from images."},
  };
  for (auto [label, message] : cases) {
    Recorded progress;
    std::fflush(stderr);
    ::testing::internal::CaptureStderr();
    auto out = convert_image(dir_ / "a.png", label, progress.job());
    // The capture ends before the first assertion, since a fatal failure would otherwise leave the
    // test with stderr still redirected.
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), message);
    EXPECT_EQ(trace, "") << "no helper ran";
    EXPECT_EQ(progress.values, std::vector<float>{0.0f});
  }
  EXPECT_EQ(files_in(dir_), std::vector<std::string>{"a.png"});
}

TEST_F(ImageConvert, AFailedJobLeavesNothingBehind) {
  // The four leading bytes are a JPEG start, so the file passes for a JPG by its first bytes and
  // by its name, and fails when it is read.
  write_text(dir_ / "broken.jpg", std::string("\xFF\xD8\xFF\xE0 this is not a picture", 26));
  make("vips black %t/b.v 4000 3000 --bands 3 && vips jpegsave %t/b.v %d/big.jpg && vips jpegsave %t/b.v %d/small.jpg");

  Recorded broken;
  auto out = convert_image(dir_ / "broken.jpg", "PNG", broken.job());
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("This JPG file could not be read.\n")) << out.error();
  // Only the starting value is reported: the failure comes before the 0.3 stage.
  EXPECT_EQ(broken.values, std::vector<float>{0.0f});

  // Cancelled between the stages: the encoder never starts.
  Recorded between;
  between.also = [&](float f) {
    // Sets the flag from within the callback, so the job must notice it between reporting 0.6 and
    // starting the encoder. No 1.0 may follow.
    if (f == 0.6f) between.cancel->store(true);
  };
  out = convert_image(dir_ / "small.jpg", "PNG", between.job());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Cancelled.");
  EXPECT_EQ(between.values, (std::vector<float>{0.0f, 0.3f, 0.6f}));

  // Cancelled while vips works on a large picture.
  Recorded during;
  std::thread canceller([&] {
    // The delay lets the job get under way first. The 4000 x 3000 source and the AVIF target are
    // there to keep it busy past 150 ms; a job that finished earlier would fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    during.cancel->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  out = convert_image(dir_ / "big.jpg", "AVIF", during.job());
  // Joined before any assertion can return, because destroying a thread that is still joinable
  // ends the whole program.
  canceller.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"big.jpg", "broken.jpg", "small.jpg"}));
  // After one unreadable source and two cancellations, no intermediate file may remain in any
  // scratch subfolder.
  EXPECT_EQ(files_in(temp_root()), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorla
