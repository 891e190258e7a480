// Remove background and the "original" query through the developer driver, with a tiny model in a
// vendor folder of the test's own; the outputs read back by vipsheader and vips.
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

// Each test works in a temporary home whose photos folder it fills with vips, runs the driver
// there, and judges the run by its JSON answer, the names left in the folder and the pixels read
// back. SetUp has to install the model and point QUORLA_VENDOR at it before the first run.
// remove() and original() both overwrite last_, which last_line() parses, so output checks and
// failure messages speak of the latest run only.
class RemoveBackgroundDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
    make_ai_vendor(home_.root() / "vendor", {{"bgremove/u2netp.onnx", "u2netp.onnx"}});
    home_.set("QUORLA_VENDOR", home_.root() / "vendor");
  }
  // The driver's last line.
  json last_line() const {
    // The search starts two from the end to step over the final newline. With "a\n{}\n", five
    // characters, it starts at index 3, finds the newline at 1 and parses from 2. Output of a
    // single line is parsed whole, and text that is not JSON gives a discarded value instead of an
    // exception.
    auto end = last_.out.find_last_of('\n', last_.out.size() >= 2 ? last_.out.size() - 2 : 0);
    return json::parse(last_.out.substr(end == std::string::npos ? 0 : end + 1), nullptr, false);
  }
  json remove(const fs::path& file) {
    last_ = run_driver(home_, "--section tools 'Remove background' " + q(file));
    return last_line();
  }
  json original(const fs::path& cutout) {
    const fs::path params = home_.root() / "editor" / "p.json";
    fs::create_directories(params.parent_path());
    write_text(params, R"({"max": 2048})");
    last_ = run_driver(home_, "--query original --params " + q(params) + " " + q(cutout));
    return last_line();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

  TestHome home_;
  fs::path dir_;
  DriverRun last_;
};

TEST_F(RemoveBackgroundDriver, CutOutAndThePhotoBehindIt) {
  make_fixture("vips black %t/b.v 64 64 && vips draw_rect %t/b.v 255 16 16 32 32 --fill && "
               "vips colourspace %t/b.v %d/photo.png srgb",
               dir_, home_.tmp());
  // Taken before the run, to prove later that the photo was not rewritten.
  const auto source = read_bytes(dir_ / "photo.png");
  const json done = remove(dir_ / "photo.png");
  ASSERT_EQ(done.value("ok", false), true) << last_.out << last_.err;
  const fs::path out = dir_ / "photo (no background).png";
  ASSERT_TRUE(fs::exists(out)) << last_.out;
  EXPECT_EQ(vips_field(out, "bands"), "4");
  EXPECT_EQ(vips_field(out, "width"), "64");
  make_fixture("vips extract_band " + q(out) + " %t/alpha.v 3", dir_, home_.tmp());
  // The white square covers 16 to 47 on both axes, so 17 and 46 lie one pixel inside its edges.
  for (auto [x, y] : {std::pair{32, 32}, std::pair{17, 17}, std::pair{46, 46}})
    EXPECT_GE(std::stoi(vips_point(home_.tmp() / "alpha.v", x, y)), 250) << x << "," << y;
  EXPECT_EQ(vips_point(home_.tmp() / "alpha.v", 0, 0), "0 ");
  EXPECT_EQ(vips_point(out, 32, 32), "255 255 255 255 ");
  EXPECT_EQ(read_bytes(dir_ / "photo.png"), source);
  // The job end took the doubt score.
  EXPECT_NE(last_.err.find("\"cutout\""), std::string::npos) << last_.err;

  ASSERT_EQ(remove(dir_ / "photo.png").value("ok", false), true) << last_.out;
  // A space sorts before a full stop, which puts the "(2)" name first and the photo last.
  EXPECT_EQ(names(), (std::vector<std::string>{"photo (no background) (2).png", "photo (no background).png", "photo.png"}));

  // The photo behind the cut-out, previewed.
  json answer = original(out);
  ASSERT_EQ(answer.value("ok", false), true) << last_.out << last_.err;
  answer = answer["answer"];
  EXPECT_TRUE(answer["url"].is_null());
  EXPECT_EQ(answer.value("width", 0), 64);
  EXPECT_EQ(answer.value("height", 0), 64);
  ASSERT_TRUE(answer["file"].is_string()) << answer.dump();
  EXPECT_EQ(vips_field(answer["file"].get<std::string>(), "width"), "64");
  // Resized after the cut-out: no preview; gone: no photo.
  make_fixture("vips resize %d/photo.png %t/small.png 0.5 && cp %t/small.png %d/photo.png", dir_, home_.tmp());
  // Halving makes the photo 32 x 32 against a 64 x 64 cut-out. The whole answer is compared, so an
  // extra key would fail too.
  EXPECT_EQ(original(out)["answer"], (json{{"url", nullptr}, {"why", "size"}})) << last_.out;
  fs::remove(dir_ / "photo.png");
  EXPECT_EQ(original(out)["answer"], (json{{"url", nullptr}})) << last_.out;
}

TEST_F(RemoveBackgroundDriver, DamagedPhotoAndMissingModel) {
  make_fixture("vips black %t/b.v 40 30 --bands 3 && vips jpegsave %t/b.v %d/photo.jpg", dir_, home_.tmp());
  auto bytes = read_bytes(dir_ / "photo.jpg");
  // Only the first third of the JPEG is kept, so its picture data ends early; photo.jpg stays
  // whole for the second half of the test.
  bytes.resize(bytes.size() / 3);
  write_bytes(dir_ / "cut.jpg", bytes);
  const json damaged = remove(dir_ / "cut.jpg");
  // The default is the opposite of the expected value, so an answer without "ok" fails as well.
  EXPECT_EQ(damaged.value("ok", true), false) << last_.out;
  EXPECT_EQ(names(), (std::vector<std::string>{"cut.jpg", "photo.jpg"}));

  fs::remove(home_.root() / "vendor" / "bgremove" / "u2netp.onnx");
  const json missing = remove(dir_ / "photo.jpg");
  EXPECT_EQ(missing.value("ok", true), false);
  EXPECT_NE(last_.out.find("Quorla's background remover is missing. Reinstall Quorla."), std::string::npos) << last_.out;
  EXPECT_EQ(names(), (std::vector<std::string>{"cut.jpg", "photo.jpg"}));
}

}  // namespace
}  // namespace quorla
