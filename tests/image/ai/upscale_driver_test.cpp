// Upscale through the developer driver with the tiny enlargers in a vendor folder of the test's own:
// pictures made by vips, results read back by vips and vipsheader, the alpha band checked against a
// Catmull-Rom oracle in Python.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "image/image_test_util.h"
#include "image/onnx/test_models.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// Each call of upscale() writes the settings to a file, runs the driver on one photo and parses
// its final line. last_ keeps the whole output of that run, so a failed check can print it.
class UpscaleDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
  }
  // Puts the tiny model `name` under the file name the tool looks for. The old vendor tree is
  // removed first, so a test can change models halfway without traces of the earlier one.
  void use_model(const std::string& name) {
    const fs::path vendor = home_.root() / "vendor";
    fs::remove_all(vendor);
    make_ai_vendor(vendor, {{"upscale/realesr-general-x4v3.onnx", name}});
    home_.set("QUORLA_VENDOR", vendor);
  }
  // Runs Upscale on `file`; gives the driver's last line.
  json upscale(const fs::path& file, const json& settings) {
    const fs::path params = home_.tmp() / "p.json";
    write_text(params, settings.dump());
    last_ = run_driver(home_, "--section tools --params " + q(params) + " Upscale " + q(file));
    // The search starts at the second last character, to step over the newline that ends the
    // output. For "a\nb\n" it starts at index 2, finds the newline at 1 and parses "b\n". With no
    // earlier newline the whole output is parsed, and text that is not JSON gives a discarded
    // value in place of an exception.
    auto end = last_.out.find_last_of('\n', last_.out.size() >= 2 ? last_.out.size() - 2 : 0);
    return json::parse(last_.out.substr(end == std::string::npos ? 0 : end + 1), nullptr, false);
  }
  // Joins the message and the detail with a newline. An absent detail leaves the newline at the
  // end, which is why one expected text below ends in "\n".
  std::string failure(const json& result) {
    return result.value("message", std::string()) + "\n" + result.value("detail", std::string());
  }
  // The largest absolute difference of two pictures of one size.
  std::string max_difference(const fs::path& a, const fs::path& b) {
    // Subtracting 8-bit pictures gives a signed result, so negative differences survive until abs.
    // The maximum is compared as vips prints it, "0.000000" for equal pictures.
    make_fixture("vips subtract " + q(a) + " " + q(b) + " %t/d.v && vips abs %t/d.v %t/a.v", dir_, home_.tmp());
    auto r = shell("vips max " + q(home_.tmp() / "a.v"), true);
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }

  TestHome home_;
  fs::path dir_;
  DriverRun last_;
};

TEST_F(UpscaleDriver, FourTimesIsNearestWithoutSeamsAndTwiceToo) {
  // The first band is noise and the other two are that noise turned by 180 degrees, so a mix-up of
  // the first band with another, or a flipped tile, would show. At 1000 x 800 the photo is cut
  // into several tiles, and a seam would show as a difference.
  use_model("x4.onnx");
  make("vips gaussnoise %t/n.v 1000 800 --sigma 60 --mean 128 && vips bandjoin '%t/n.v %t/n.v %t/n.v' %t/j.v && "
       "vips rot %t/j.v %t/r.v d180 && vips bandjoin '%t/n.v %t/r.v' %t/k.v && vips extract_band %t/k.v %t/e.v 0 "
       "--n 3 && vips cast %t/e.v %d/photo.png uchar");
  json r = upscale(dir_ / "photo.png", {{"scale", 4}});
  ASSERT_EQ(r.value("ok", false), true) << last_.out << last_.err;
  const fs::path out = dir_ / "photo upscaled.png";
  ASSERT_TRUE(fs::exists(out)) << last_.out;
  EXPECT_EQ(vips_field(out, "width"), "4000");
  EXPECT_EQ(vips_field(out, "height"), "3200");
  // The tiny model repeats every pixel 4 x 4 times, just as vips zoom does, so the two pictures
  // must be equal to the last bit.
  make("vips zoom %d/photo.png %t/ref4.v 4 4");
  EXPECT_EQ(max_difference(out, home_.tmp() / "ref4.v"), "0.000000");

  // The first result is still in the folder, so this one gets the name with "(2)". The model still
  // enlarges four times, and averaging 2 x 2 blocks of equal pixels gives back an exact twofold
  // zoom.
  json two = upscale(dir_ / "photo.png", json::object());  // no "scale": 2
  ASSERT_EQ(two.value("ok", false), true) << last_.out << last_.err;
  const fs::path out2 = dir_ / "photo upscaled (2).png";
  make("vips zoom %d/photo.png %t/ref2.v 2 2");
  EXPECT_EQ(max_difference(out2, home_.tmp() / "ref2.v"), "0.000000");
  EXPECT_FALSE(job_scratch_left(home_.tmp()));
}

TEST_F(UpscaleDriver, AlphaIsCatmullRomAndDepthIsKept) {
  use_model("x4.onnx");
  // RGBA, 8-bit: colour 90/150/30, alpha a ramp across and down.
  make("vips xyz %t/xy.v 7 5 && vips extract_band %t/xy.v %t/x.v 0 && vips extract_band %t/xy.v %t/y.v 1 && "
       "vips linear %t/x.v %t/ax.v 37 0 && vips linear %t/y.v %t/ay.v 11 0 && vips add %t/ax.v %t/ay.v %t/a.v && "
       "vips black %t/b.v 7 5 --bands 3 && vips linear %t/b.v %t/c.v 1 '90 150 30' && "
       "vips bandjoin '%t/c.v %t/a.v' %t/ca.v && vips cast %t/ca.v %d/see.png uchar");
  // The alpha is 37x + 11y on a 7 x 5 picture. It reaches 255 at (6, 3), and the last corner, 266,
  // is clipped to 255 by the cast, so the filter also has to cope with values at the top of the
  // range.
  json r = upscale(dir_ / "see.png", {{"scale", 4}});
  ASSERT_EQ(r.value("ok", false), true) << last_.out << last_.err;
  const fs::path out = dir_ / "see upscaled.png";
  EXPECT_EQ(vips_field(out, "bands"), "4");
  make("vips extract_band %d/see.png %t/sa.png 3 && vips extract_band " + q(out) + " %t/oa.png 3 && "
       "vips csvsave %t/sa.png %t/sa.csv && vips csvsave %t/oa.png %t/oa.csv");
  // Computes the expected alpha from the source on its own and prints the largest difference. For
  // 7 pixels to 28, output 0 sits at 0.5 / 4 - 0.5 = -0.375, so its four taps start at -2, and the
  // first three clamp to pixel 0 and add up. Results are rounded half up and clamped to 0..255.
  const char* oracle = R"PY(
import csv, math, sys
def rows(p): return [[int(v) for v in r if v.strip()] for r in csv.reader(open(p), delimiter='\t')]
src, out = rows(sys.argv[1]), rows(sys.argv[2])
def taps(n_out, n_in):
    lists = []
    for r in range(n_out):
        f = (r + 0.5) * (n_in / n_out) - 0.5; g = math.floor(f); t = f - g
        w = [((1 - 0.5*t)*t - 0.5)*t, (1.5*t - 2.5)*t*t + 1, ((2 - 1.5*t)*t + 0.5)*t, (0.5*t - 0.5)*t*t]
        d = {}
        for k in range(4):
            i = min(max(g - 1 + k, 0), n_in - 1); d[i] = d.get(i, 0) + w[k]
        lists.append(d)
    return lists
h, w = len(src), len(src[0]); H, W = len(out), len(out[0])
tx, ty = taps(W, w), taps(H, h)
worst = 0
for y in range(H):
    for x in range(W):
        v = sum(wy * sum(wx * src[j][i] / 255 for i, wx in tx[x].items()) for j, wy in ty[y].items())
        e = min(max(math.floor(v * 255 + 0.5), 0), 255)
        worst = max(worst, abs(e - out[y][x]))
print(worst)
)PY";
  write_text(home_.tmp() / "oracle.py", oracle);
  auto worst = shell("/usr/bin/python3 " + q(home_.tmp() / "oracle.py") + " " + q(home_.tmp() / "sa.csv") + " " +
                         q(home_.tmp() / "oa.csv"),
                     true);
  // One level of difference is allowed for rounding, as the oracle works in double precision. If
  // the script prints nothing, "99" makes the check fail where stoi would throw on an empty
  // string.
  EXPECT_LE(std::stoi(worst.out.empty() ? "99" : worst.out), 1) << worst.out;

  // A 16-bit grey-with-alpha PNG stays 16-bit with two bands.
  make("vips black %t/g.v 6 4 --bands 2 && vips linear %t/g.v %t/g16.v 1 '30000 50000' && "
       "vips cast %t/g16.v %t/gu.v ushort && vips pngsave %t/gu.v %d/deep.png --bitdepth 16");
  json deep = upscale(dir_ / "deep.png", {{"scale", 2}});
  ASSERT_EQ(deep.value("ok", false), true) << last_.out << last_.err;
  const fs::path deep_out = dir_ / "deep upscaled.png";
  EXPECT_NE(vips_field(deep_out, "format").find("USHORT"), std::string::npos);
  EXPECT_EQ(vips_field(deep_out, "bands"), "2");
  // Both bands are flat. The filter weights add up to 1, so the alpha must stay at 50000, and the
  // grey must come back from the model as exactly 30000. A detour through 8 bits would lose these
  // values.
  EXPECT_EQ(vips_point(deep_out, 5, 3), "30000 50000 ");
}

TEST_F(UpscaleDriver, NamesAndRefusals) {
  use_model("x4.onnx");
  make("vips black %t/p.v 40 30 --bands 3 && vips linear %t/p.v %d/photo.jpeg 1 100 --uchar");
  json r = upscale(dir_ / "photo.jpeg", {{"scale", 2}});
  ASSERT_EQ(r.value("ok", false), true) << last_.out << last_.err;
  // A photo named .jpeg gets a result named .jpg.
  EXPECT_EQ(vips_field(dir_ / "photo upscaled.jpg", "width"), "80");

  json bad = upscale(dir_ / "photo.jpeg", {{"scale", 3}});
  // The default is true, the opposite of what is expected, so an answer without the field fails
  // the check too.
  EXPECT_EQ(bad.value("ok", true), false);
  EXPECT_EQ(failure(bad), "The Upscale size is not readable. Choose 2x or 4x in Settings.\n") << last_.out;
}

TEST_F(UpscaleDriver, AWrongOrMissingModel) {
  make("vips black %t/p.v 40 30 --bands 3 && vips linear %t/p.v %d/photo.png 1 100 --uchar");
  // This model enlarges only twice. A 40 x 30 tile comes out as 80 x 60, listed height first in
  // the shape, where a factor of four needs 160 x 120. The tool has to notice this and refuse.
  use_model("x2.onnx");
  json twin = upscale(dir_ / "photo.png", {{"scale", 4}});
  EXPECT_EQ(twin.value("ok", true), false);
  EXPECT_EQ(failure(twin), "The photo could not be upscaled.\noutput shape [1, 3, 60, 80] for a 40x30 tile") << last_.out;

  fs::remove(home_.root() / "vendor" / "upscale" / "realesr-general-x4v3.onnx");
  const std::string missing = "Quorla's photo enlarger is missing. Reinstall Quorla.\nnot found: " +
                              (home_.root() / "vendor" / "upscale" / "realesr-general-x4v3.onnx").string();
  // The failure must read the same on a second run, with the full path of the absent file as its
  // detail.
  for (int run = 0; run < 2; ++run) {
    json gone = upscale(dir_ / "photo.png", {{"scale", 2}});
    EXPECT_EQ(gone.value("ok", true), false);
    EXPECT_EQ(failure(gone), missing) << last_.out;
  }
  // After three failed runs the folder may hold only the source, with no empty or partial result.
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "photo.png");
}

}  // namespace
}  // namespace quorla
