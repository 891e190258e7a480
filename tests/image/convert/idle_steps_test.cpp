// Steps the decode leaves out when they cannot change the result: the copy into an intermediate
// that the next step (or the saver) can read the source in place of, the colour step from vips'
// own sRGB profile to itself, and the intermediate of a colour step or an upright turn that the
// saver runs into its output. Each output must be byte for byte the one the full chain makes.
#include <gtest/gtest.h>

#include <unistd.h>

#include "image/convert.h"
#include "image/decode.h"
#include "image/job.h"
#include "image/image_test_util.h"
#include "image/targets.h"
#include "support/command.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class IdleSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
    // A test card with a white corner (so a turn shows), as a plain JPEG, with vips' sRGB
    // profile, with the profile and orientation 6 (in EXIF and XMP), with a camera's EXIF, as a
    // PNG, with a wide-gamut profile, and with that profile turned.
    make_fixture(
        "vips xyz %t/xy.v 96 64 && vips cast %t/xy.v %t/c.v uchar && vips bandjoin '%t/c.v %t/c.v' %t/c4.v && "
        "vips extract_band %t/c4.v %t/rgb.v 0 --n 3 && vips draw_rect %t/rgb.v '255 255 255' 0 0 12 6 --fill && "
        "vips jpegsave %t/rgb.v %d/plain.jpg && vips pngsave %t/rgb.v %d/plain.png && "
        "vips icc_transform %t/rgb.v %t/p.v srgb --input-profile srgb && vips jpegsave %t/p.v %d/profile.jpg && "
        "cp %d/profile.jpg %d/turned.jpg && "
        "exiftool -q -n -overwrite_original -IFD0:Orientation=6 -XMP-tiff:Orientation=6 %d/turned.jpg && "
        "vips icc_transform %t/rgb.v %t/w.v p3 --input-profile srgb && vips jpegsave %t/w.v %d/wide.jpg && "
        "cp %d/wide.jpg %d/wide-turned.jpg && exiftool -q -n -overwrite_original -IFD0:Orientation=8 %d/wide-turned.jpg && "
        "cp %d/plain.jpg %d/camera.jpg && exiftool -q -overwrite_original -Make=Maker -Model=M1 %d/camera.jpg",
        dir_, home_.tmp());
  }

  // Decodes and saves `source` to `target`, with or without the idle steps; gives the bytes.
  std::string made(const std::string& source, const ImageTarget& target, bool skip_idle, bool* from_source) {
    auto job = open_image_job(dir_ / source, null_job_context());
    EXPECT_TRUE(job) << job.error();
    if (!job) return {};
    job->failure = "Could not make the file.";
    const bool lean = skip_idle && target.reads_source;
    auto decoded = load_image_to_vfile(*job, {target.keeps_16_bit, true, lean, skip_idle, lean, lean && target.saver_turns});
    EXPECT_TRUE(decoded) << decoded.error();
    if (!decoded) return {};
    if (from_source) *from_source = decoded->from_source;
    const fs::path out = home_.root() / (std::string(skip_idle ? "lean." : "full.") + std::string(target.extension));
    auto st = target.save(*job, Encoding{decoded->path, decoded->info, out, EncodeOptions{},
                                         decoded->step ? &*decoded->step : nullptr});
    EXPECT_TRUE(st) << st.error();
    std::string bytes = read_file(out);
    fs::remove(out);
    return bytes;
  }

  TestHome home_;
  fs::path dir_;
};

TEST_F(IdleSteps, OutputsAreTheBytesOfTheFullChain) {
  struct Case {
    const char* source;
    bool read_in_place;  // the saver reads the source: nothing had to change, or it ran the one step
    bool turned_in_place;  // only the savers that turn read it in place
  };
  const Case cases[] = {{"plain.jpg", true, false},   {"plain.png", true, false},   {"profile.jpg", true, false},
                        {"turned.jpg", false, true},  {"camera.jpg", true, false},  {"wide.jpg", true, false},
                        {"wide-turned.jpg", false, false}};
  for (const auto& c : cases) {
    for (const char* label : {"JPG", "PNG", "WEBP", "TIFF", "AVIF"}) {
      SCOPED_TRACE(std::string(c.source) + " -> " + label);
      const ImageTarget* target = find_image_target(label);
      ASSERT_NE(target, nullptr);
      bool in_place = false;
      const std::string lean = made(c.source, *target, true, &in_place);
      const std::string full = made(c.source, *target, false, nullptr);
      ASSERT_FALSE(full.empty());
      EXPECT_TRUE(lean == full) << "the outputs differ";
      EXPECT_EQ(in_place, c.read_in_place || (c.turned_in_place && target->saver_turns));
    }
  }
  // The XMP packet of the turned photo says upright too.
  auto upright = convert_image(dir_ / "turned.jpg", "JPG", null_job_context());
  ASSERT_TRUE(upright) << upright.error();
  EXPECT_EQ(exif_tag(*upright, "XMP-tiff:Orientation"), "1");
  EXPECT_EQ(exif_tag(*upright, "IFD0:Orientation"), "1");
  fs::remove(*upright);
  // The turned photo still comes out upright.
  auto out = convert_image(dir_ / "turned.jpg", "JPG", null_job_context());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(vips_field(*out, "width") + "x" + vips_field(*out, "height"), "64x96");
  EXPECT_EQ(vips_point(*out, 63, 0).substr(0, 2), "25");
}

// The HEIC target still reads an intermediate; left over from the lean decode is nothing.
TEST_F(IdleSteps, NothingIsLeftInTheScratchFolder) {
  for (const char* label : {"JPG", "HEIC"}) {
    auto out = convert_image(dir_ / "turned.jpg", label, null_job_context());
    ASSERT_TRUE(out) << out.error();
  }
  const fs::path temp = home_.tmp() / ("Quorla-" + std::to_string(::getuid()));
  std::vector<std::string> left;
  if (fs::exists(temp))
    for (const auto& e : fs::directory_iterator(temp)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace quorla
