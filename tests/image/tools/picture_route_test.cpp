// Mark up and Collage: the settings and reference refusals, the cache pictures (name rules, links,
// size, BMP through ffmpeg), hidden boxes in the saved picture, and a collage of two inputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "image/image_test_util.h"
#include "image/job.h"
#include "image/tools/picture_route.h"
#include "image/tools/runner.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// The scene has the size of the test photo, so its coordinates are also pixel positions in the
// saved picture.
constexpr std::string_view kRouteOpen = R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48">)";

// The body goes in as it stands, with no escaping, so it must be well-formed SVG.
std::string route_scene(std::string_view body) { return std::string(kRouteOpen) + std::string(body) + "</svg>"; }

// Each test gets its own home with a photo folder and a cache folder. The photo is a flat 128 grey
// of 64 x 48 with a Make tag, so any change of colour and any metadata carried over are easy to
// see.
class PictureRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_);
    fs::create_directories(cache_);
    make("vips black %t/g.v 64 48 --bands 3 && vips linear %t/g.v %d/photo.png 1 128 --uchar && "
         "exiftool -q -overwrite_original -Make=Acme %d/photo.png");
  }
  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }
  // An empty list stands for the grey photo, so this helper cannot be used to try a request
  // without inputs.
  Result<fs::path> run(const std::string& tool, json settings, std::vector<fs::path> inputs = {}) {
    if (inputs.empty()) inputs = {dir_ / "photo.png"};
    ToolRequest request{tool, inputs, std::move(settings), cache_};
    return run_image_tool_request(request, null_job_context());
  }
  // Success comes back as "ok", so a case that is wrongly accepted fails the comparison with its
  // message.
  std::string error_of(const std::string& tool, json settings, std::vector<fs::path> inputs = {}) {
    auto r = run(tool, std::move(settings), std::move(inputs));
    return r ? std::string("ok") : r.error();
  }
  // Looks in both places where a job may leave something: the per-user folder under the temp
  // directory, and hidden working files beside the photos. Folders count as well, so an empty job
  // folder is also a leftover.
  std::vector<std::string> scratch_left() const {
    std::vector<std::string> left;
    const fs::path temp = home_.tmp() / ("Quorla-" + std::to_string(::getuid()));
    // Iterating over a folder that does not exist would throw, so this is checked first.
    if (fs::exists(temp))
      for (const auto& e : fs::recursive_directory_iterator(temp)) left.push_back(e.path().string());
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with(".~quorla-")) left.push_back(e.path().string());
    return left;
  }

  // Must stay above dir_ and cache_: members are initialised in the order of declaration, and both
  // take their paths from it.
  TestHome home_;
  fs::path dir_ = home_.root() / "photos";
  fs::path cache_ = home_.root() / "cache";
};

TEST_F(PictureRoute, SettingsAndReferenceRefusals) {
  const std::string photo = route_scene(R"(<image href="input:0" width="64" height="48"/>)");
  const json base = {{"scene", photo}, {"width", 64}, {"height", 48}};
  // Each case changes a copy of the valid settings. A merge patch removes a key whose value is
  // null, so {"height", nullptr} tests a missing height and not a null one.
  auto with = [&](json patch) {
    json s = base;
    s.merge_patch(patch);
    return s;
  };
  struct Case {
    std::string tool;
    json settings;
    std::string message;
  };
  // Several cases sit just past a limit: 1048577 is one more than 1024 x 1024 characters, and
  // 20000 x 10001 is slightly over 200 million pixels. Mark up is refused both without the photo
  // and with it twice, and "input:00" counts as input 0. The unknown format is quoted with 20 of
  // its 30 letters.
  const Case cases[] = {
      {"Mark up", json::object(), "The picture is missing."},
      {"Mark up", with({{"scene", 5}}), "The scene setting is not text."},
      {"Mark up", with({{"scene", std::string(1048577, ' ')}}), "The picture is too complex to save."},
      {"Mark up", with({{"height", nullptr}}), "The picture size is missing."},
      {"Mark up", with({{"width", "64"}}), "The width setting is not a number."},
      {"Mark up", with({{"width", 20000}, {"height", 10001}}), "This picture is too large to make."},
      {"Mark up", with({{"format", "PNG"}}), "PNG is not a picture format."},
      {"Mark up", with({{"format", std::string(30, 'f')}}), std::string(20, 'f') + " is not a picture format."},
      {"Mark up", with({{"scene", route_scene(R"(<image href="cache:import-a.png"/>)")}}), "The picture is missing the photo."},
      {"Mark up", with({{"scene", route_scene(R"(<image href="input:0"/><image href="input:00"/>)")}}), "The picture is missing the photo."},
      {"Mark up", with({{"scene", route_scene(R"(<image href="input:0"/><image href="input:1"/>)")}}),
       "The picture refers to file 1, which was not given."},
      {"Mark up", with({{"scene", route_scene(R"(<image href="input:0"/><image href="cache:photo.png"/>)")}}),
       "The picture refers to a file Quorla cannot use.\ncache:photo.png"},
      {"Collage", with({{"scene", route_scene(R"(<image href="input:x"/>)")}}), "The picture refers to input:x, which is not a file."},
      {"Collage", with({{"scene", route_scene(R"(<image href="input:3"/>)")}}), "The picture refers to file 3, which was not given."},
      {"Mark up", with({{"boxes", {{{"x", 0}, {"y", 0}, {"w", 5}, {"h", 5}, {"style", "smudge"}}}}}), "smudge is not a way to hide."},
  };
  // The dump is shortened because one of the scenes is over a million characters long.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.tool, c.settings), c.message) << c.settings.dump().substr(0, 200);

  // The settings are the valid ones here, so the type of the input alone causes the refusal.
  // Collage does accept an SVG input, as the last test shows.
  write_text(dir_ / "d.svg", std::string(kRouteOpen) + "</svg>");
  EXPECT_EQ(error_of("Mark up", base, {dir_ / "d.svg"}), "Mark up is not available for SVG files.");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PictureRoute, CachePicturesStayInsideTheFolder) {
  auto job = new_image_job(dir_ / "photo.png");
  ASSERT_TRUE(job);
  // The picture outside the cache is a proper PNG, so only its place can be the reason when the
  // link to it is refused.
  make("vips black %t/r.v 4 4 --bands 3 && vips pngsave %t/r.v " + (cache_ / "import-a.png").string() +
       " && vips tiffsave %t/r.v " + (cache_ / "import-t.tif").string() + " && vips pngsave %t/r.v %d/outside.png && "
       "ffmpeg -v error -f lavfi -i color=c=red:s=8x8 -frames:v 1 " + (cache_ / "import-b.bmp").string());
  fs::create_symlink(dir_ / "outside.png", cache_ / "import-link.png");
  fs::create_directories(cache_ / "import-dir");
  {
    // Seeking far ahead and writing one byte makes a file of 300,000,001 bytes without writing
    // them all. The block closes the stream, so the full size is on disk before the checks.
    std::ofstream big(cache_ / "import-big.png", std::ios::binary);
    big.seekp(300'000'000);
    big.put('\0');
  }
  const std::string refused = "The picture refers to a file Quorla cannot use.\ncache:";
  // Whether it is a link, a folder, an oversized file, a TIFF, a missing file or a bad name, the
  // caller gets the same message.
  for (std::string name : std::vector<std::string>{"import-link.png", "import-dir", "import-big.png", "import-t.tif", "import-none.png", "..a",
                           ".hidden", "a/b", "a:b", std::string(129, 'n')}) {
    auto r = resolve_cache_picture(cache_, name, null_job_context(), *job);
    ASSERT_FALSE(r) << name;
    // The name is quoted up to 60 characters, which here shortens only the one made of 129
    // letters.
    EXPECT_EQ(r.error(), refused + name.substr(0, 60)) << name;
  }
  // Without a cache folder the request gets a message of its own, even for a name that would be
  // accepted.
  EXPECT_EQ(resolve_cache_picture(std::nullopt, "import-a.png", null_job_context(), *job).error(),
            "This picture uses a file that only the editor window has.");
  // The counterpart to the refusals: a plain PNG in the same folder is accepted.
  auto png = resolve_cache_picture(cache_, "import-a.png", null_job_context(), *job);
  ASSERT_TRUE(png) << png.error();
  auto bmp = resolve_cache_picture(cache_, "import-b.bmp", null_job_context(), *job);
  ASSERT_TRUE(bmp) << bmp.error();
  // Checked before std::get, which would throw on another alternative. The BMP comes back as a
  // PNG, so it was converted on the way.
  ASSERT_TRUE(std::holds_alternative<RasterPicture>(*bmp));
  EXPECT_EQ(std::get<RasterPicture>(*bmp).kind, PictureKind::png);
  EXPECT_EQ(parse_input_reference("+1"), 1u);
  // This number is 2 to the power 64, one more than 64 bits can hold. It must give no reference
  // instead of wrapping round to input 0.
  EXPECT_EQ(parse_input_reference("18446744073709551616"), std::nullopt);
}

TEST_F(PictureRoute, HiddenBoxesAreInThePixelsAndMarksStayOnTop) {
  // The blue bar covers x 30 to 33 over the full height, so it crosses both boxes below.
  const std::string body = R"(<image href="input:0" width="64" height="48"/><rect x="30" y="0" width="4" height="48" fill="#0000ff"/>)";
  const json settings = {{"scene", route_scene(body)},
                         {"width", 64},
                         {"height", 48},
                         {"boxes", {{{"x", 0}, {"y", 0}, {"w", 40}, {"h", 20}, {"color", "#ff0000"}},
                                    {{"x", 0}, {"y", 24}, {"w", 64}, {"h", 24}, {"style", "blur"}}}}};
  auto first = run("Mark up", settings);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), "photo marked up.png");
  EXPECT_EQ(vips_point(*first, 5, 5), "255 0 0 ");
  EXPECT_EQ(vips_point(*first, 31, 5), "0 0 255 ");  // the mark drawn over the box
  // This point lies right of the red box, which ends at x 39, and above the blurred one, which
  // starts at y 24, so the photo shows unchanged.
  EXPECT_EQ(vips_point(*first, 50, 10), "128 128 128 ");
  // The photo was given a Make tag in SetUp, and the saved picture must not carry it.
  EXPECT_EQ(exif_tag(*first, "Make"), "");
  // The blurred box stays near the flat grey it covers, and two saves differ in its noise.
  const double mean = std::stod(shell("vips crop " + q(*first) + " " + q(home_.tmp() / "c.v") + " 0 24 30 24 && vips avg " +
                                      q(home_.tmp() / "c.v"), true).out);
  EXPECT_NEAR(mean, 128.0, 128.0 * 0.012);
  auto second = run("Mark up", settings);
  ASSERT_TRUE(second) << second.error();
  // This also needs the second save to have a file of its own: had it replaced the first, both
  // reads would return the same bytes.
  EXPECT_NE(read_text(*first), read_text(*second));
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PictureRoute, CollageOfTwoInputs) {
  make("vips black %t/w.v 32 48 --bands 3 && vips linear %t/w.v %d/white.jpg 1 255 --uchar");
  write_text(dir_ / "mark.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#00ff00"/></svg>)");
  // Later images are painted over earlier ones, so the small mark covers the photo's corner. The
  // photo keeps its proportions by SVG's default and fills only y 12 to 36 of its half, while the
  // white picture fits its half exactly.
  const json settings = {{"scene", route_scene(R"(<image href="input:0" x="0" width="32" height="48"/><image href="input:+1" x="32" width="32" height="48"/><image href="input:2" x="0" y="0" width="8" height="8"/>)")},
                         {"width", 64},
                         {"height", 48},
                         {"format", "png"}};
  auto made = run("Collage", settings, {dir_ / "photo.png", dir_ / "white.jpg", dir_ / "mark.svg"});
  ASSERT_TRUE(made) << made.error();
  // The saved name is built from the first input.
  EXPECT_EQ(made->filename(), "photo collage.png");
  // Edges drawn with soft coverage may leave an alpha band in the picture: compare the colour bands.
  EXPECT_TRUE(vips_point(*made, 2, 2).starts_with("0 255 0 ")) << vips_point(*made, 2, 2);
  // The points keep clear of the edges at x 8 and x 32, and y 30 is within the band that the photo
  // fills.
  EXPECT_TRUE(vips_point(*made, 16, 30).starts_with("128 128 128 ")) << vips_point(*made, 16, 30);
  EXPECT_TRUE(vips_point(*made, 48, 30).starts_with("255 255 255 ")) << vips_point(*made, 48, 30);
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorla
