// An SVG dropped on PNG is written in this process: the file must hold what vips' PNG saver makes
// of the same drawing (size, bands, resolution, every pixel), and leave no scratch file behind.
#include <gtest/gtest.h>

#include "image/convert.h"
#include "image/decode.h"
#include "image/encode.h"
#include "image/image_test_util.h"
#include "image/job.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

TEST(SvgPng, HoldsWhatTheHelpersSaveMakes) {
  TestHome home;
  const fs::path dir = home.root() / "drawings";
  fs::create_directories(dir);
  const std::string open = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 30 20\" width=\"30\" height=\"20\">";
  write_text(dir / "opaque.svg", open + "<rect width=\"30\" height=\"20\" fill=\"#2a6\"/><circle cx=\"15\" cy=\"10\" "
                                        "r=\"6\" fill=\"#fff\" opacity=\"0.5\"/></svg>");
  write_text(dir / "clear.svg", open + "<circle cx=\"15\" cy=\"10\" r=\"8\" fill=\"#26a\" opacity=\"0.6\"/></svg>");
  write_text(dir / "text.svg", open + "<text x=\"2\" y=\"15\" font-size=\"12\">Ag</text></svg>");
  for (const char* name : {"opaque", "clear", "text"}) {
    SCOPED_TRACE(name);
    const fs::path svg = dir / (std::string(name) + ".svg");
    // The helper's save of the same drawing, through the intermediate.
    const fs::path reference = home.tmp() / (std::string(name) + "-vips.png");
    {
      auto job = new_image_job(svg);
      ASSERT_TRUE(job) << job.error();
      job->failure = "Could not make the PNG file.";
      auto decoded = load_image_to_vfile(*job, {true, true, false, true});
      ASSERT_TRUE(decoded) << decoded.error();
      ASSERT_TRUE(save_png(*job, Encoding{decoded->path, decoded->info, reference, EncodeOptions{}}));
    }
    auto out = convert_image(svg, "PNG", null_job_context());
    ASSERT_TRUE(out) << out.error();
    for (const char* field : {"width", "height", "bands", "format", "interpretation", "xres", "yres"})
      EXPECT_EQ(vips_field(*out, field), vips_field(reference, field)) << field;
    const auto diff = shell("vips subtract " + q(*out) + " " + q(reference) + " " + q(home.tmp() / "d.v") + " && vips abs " +
                                q(home.tmp() / "d.v") + " " + q(home.tmp() / "a.v") + " && vips max " + q(home.tmp() / "a.v"),
                            true);
    ASSERT_EQ(diff.status, 0);
    EXPECT_EQ(std::stod(diff.out), 0.0) << diff.out;
  }
  EXPECT_EQ(vips_field(dir / "clear.png", "bands"), "4");
  EXPECT_EQ(vips_field(dir / "opaque.png", "bands"), "3");
  EXPECT_FALSE(job_scratch_left(home.tmp()));
}

}  // namespace
}  // namespace quorla
