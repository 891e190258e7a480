// The Edit tool against the photo page's processor code: the shared parity fixture
// (tests/fixtures/edit/parity.json) holds the page maths' output at fixed points of a photo made with
// ffmpeg, for every setting at 70 % of each end of its range; the native pipeline must stay within the
// fixture's tolerance at every point and channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "image/tools/edit.h"
#include "support/files.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

TEST(EditParity, NativeEditMatchesThePageMaths) {
  const json fixture = json::parse(read_text(std::filesystem::path(QUORLA_SOURCE_DIR) / "tests/fixtures/edit/parity.json"));
  const std::size_t w = fixture.at("width"), h = fixture.at("height");
  const int tolerance = fixture.at("tolerance");
  TestHome home;
  const auto raw = home.tmp() / "photo.rgb";
  auto made = shell("ffmpeg -v error -f lavfi -i '" + fixture.at("source").get<std::string>() +
                    "' -frames:v 1 -pix_fmt rgb24 -f rawvideo -y " + q(raw));
  ASSERT_EQ(made.status, 0) << made.out;
  PixelImage photo = new_pixel_image(w, h, 3, false);
  photo.pixels = read_bytes(raw);
  ASSERT_EQ(photo.pixels.size(), w * h * 3);

  for (const json& one : fixture.at("cases")) {
    auto settings = parse_edit_settings(one.at("params"));
    ASSERT_TRUE(settings.ok()) << one.at("params").dump();
    auto out = apply_edit_settings(photo, *settings, 1.0, null_progress_sink());
    ASSERT_TRUE(out.ok()) << out.error();
    int worst = 0;
    std::string where;
    const json& points = fixture.at("points");
    for (std::size_t i = 0; i < points.size(); ++i) {
      const std::size_t x = points[i][0], y = points[i][1];
      for (std::size_t c = 0; c < 3; ++c) {
        const int got = out->pixels[(y * w + x) * 3 + c];
        const int want = one.at("expect")[i][c];
        if (std::abs(got - want) > worst) {
          worst = std::abs(got - want);
          where = "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) + ": " +
                  std::to_string(got) + " against " + std::to_string(want);
        }
      }
    }
    EXPECT_LE(worst, tolerance) << one.at("params").dump() << " at " << where;
  }
}

}  // namespace
}  // namespace quorla
