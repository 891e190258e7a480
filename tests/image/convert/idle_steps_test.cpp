// Steps the decode leaves out when they cannot change the result: the copy into an intermediate
// that the next step (or the saver) can read the source in place of, and the colour step from
// vips' own sRGB profile to itself. Each output must be byte for byte the one the full chain makes.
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
    // profile, with the profile and orientation 6, with a camera's EXIF, and as a PNG.
    make_fixture(
        "vips xyz %t/xy.v 96 64 && vips cast %t/xy.v %t/c.v uchar && vips bandjoin '%t/c.v %t/c.v' %t/c4.v && "
        "vips extract_band %t/c4.v %t/rgb.v 0 --n 3 && vips draw_rect %t/rgb.v '255 255 255' 0 0 12 6 --fill && "
        "vips jpegsave %t/rgb.v %d/plain.jpg && vips pngsave %t/rgb.v %d/plain.png && "
        "vips icc_transform %t/rgb.v %t/p.v srgb --input-profile srgb && vips jpegsave %t/p.v %d/profile.jpg && "
        "cp %d/profile.jpg %d/turned.jpg && exiftool -q -n -overwrite_original -IFD0:Orientation=6 %d/turned.jpg && "
        "cp %d/plain.jpg %d/camera.jpg && exiftool -q -overwrite_original -Make=Maker -Model=M1 %d/camera.jpg",
        dir_, home_.tmp());
  }

  // Decodes and saves `source` to `target`, with or without the idle steps; gives the bytes.
  std::string made(const std::string& source, const ImageTarget& target, bool skip_idle, bool* from_source) {
    auto job = open_image_job(dir_ / source, null_job_context());
    EXPECT_TRUE(job) << job.error();
    if (!job) return {};
    job->failure = "Could not make the file.";
    auto decoded = load_image_to_vfile(*job, {target.keeps_16_bit, true, skip_idle && target.reads_source, skip_idle});
    EXPECT_TRUE(decoded) << decoded.error();
    if (!decoded) return {};
    if (from_source) *from_source = decoded->from_source;
    const fs::path out = home_.root() / (std::string(skip_idle ? "lean." : "full.") + std::string(target.extension));
    auto st = target.save(*job, Encoding{decoded->path, decoded->info, out, EncodeOptions{}});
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
    bool read_in_place;  // the saver reads the source: nothing had to change
  };
  const Case cases[] = {{"plain.jpg", true}, {"plain.png", true}, {"profile.jpg", true}, {"turned.jpg", false},
                        {"camera.jpg", true}};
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
      EXPECT_EQ(in_place, c.read_in_place);
    }
  }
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
