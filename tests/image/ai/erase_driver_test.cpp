// The Erase tool through the developer driver, as the Erase window's save starts it: the tiny model
// stand-ins in a vendor folder of the test's own, pictures made by vips and read back by vips and
// vipsheader, the step files in the window's cache folder.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "image/image_test_util.h"
#include "image/onnx/test_models.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

json driver_dab_step(const char* kind, double x, double y, double r = 0.1) {
  return {{"kind", kind}, {"strokes", json::array({{{"r", r}, {"pts", {x, y}}}})}};
}

class EraseDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    cache_ = home_.root() / "cache/tool-1";
    fs::create_directories(dir_);
    fs::create_directories(cache_);
    const fs::path vendor = home_.root() / "vendor";
    make_ai_vendor(vendor, {{"inpaint/migan_pipeline_v2.onnx", "migan.onnx"}, {"bgremove/u2netp.onnx", "u2netp.onnx"}});
    home_.set("QUORLA_VENDOR", vendor);
  }
  json erase(const fs::path& file, const json& steps) {
    const fs::path params = cache_ / "p.json";
    write_text(params, json{{"steps", steps}}.dump());
    last_ = run_driver(home_, "--section tools --params " + q(params) + " Erase " + q(file));
    auto end = last_.out.find_last_of('\n', last_.out.size() >= 2 ? last_.out.size() - 2 : 0);
    return json::parse(last_.out.substr(end == std::string::npos ? 0 : end + 1), nullptr, false);
  }
  // The last band of one pixel.
  std::string alpha_at(const fs::path& file, int x, int y) {
    std::string point = vips_point(file, x, y);
    while (!point.empty() && point.back() == ' ') point.pop_back();
    return point.substr(point.rfind(' ') + 1);
  }
  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }
  std::vector<fs::path> listing(const fs::path& dir) {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TestHome home_;
  fs::path dir_, cache_;
  DriverRun last_;
};

TEST_F(EraseDriver, DabIsFilledAndTheStepIsKept) {
  make("vips black %t/b.v 64 64 --bands 3 && vips linear %t/b.v %d/photo.png 1 90 --uchar");
  json r = erase(dir_ / "photo.png", json::array({driver_dab_step("object", 0.5, 0.5)}));
  ASSERT_EQ(r.value("ok", false), true) << last_.out << last_.err;
  const fs::path out = dir_ / "photo erased.png";
  ASSERT_TRUE(fs::exists(out)) << last_.out;
  EXPECT_EQ(vips_point(out, 32, 32), "200 200 200 ");
  EXPECT_EQ(vips_point(out, 0, 0), "90 90 90 ");
  EXPECT_EQ(vips_field(out, "bands"), "3");
  int steps = 0;
  for (const auto& e : fs::directory_iterator(cache_)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("erase-0-", 0) != 0 || e.path().extension() != ".bin") continue;
    ++steps;
    std::ifstream in(e.path(), std::ios::binary);
    std::string magic(8, '\0');
    in.read(magic.data(), 8);
    EXPECT_EQ(magic, "QUERASE2");
  }
  EXPECT_EQ(steps, 1);
  EXPECT_FALSE(job_scratch_left(home_.tmp()));
}

// Each driver run is a new process, so every step after the first rebuilds its chain from the files.
TEST_F(EraseDriver, QueriesAcrossProcessesThenTheSave) {
  make("vips black %t/b.v 64 64 --bands 3 && vips linear %t/b.v %d/photo.png 1 90 --uchar");
  auto ask = [&](const json& args) {
    write_text(cache_ / "q.json", args.dump());
    last_ = run_driver(home_, "--query erase --params " + q(cache_ / "q.json") + " " + q(dir_ / "photo.png"));
    auto end = last_.out.find_last_of('\n', last_.out.size() >= 2 ? last_.out.size() - 2 : 0);
    json line = json::parse(last_.out.substr(end == std::string::npos ? 0 : end + 1), nullptr, false);
    EXPECT_EQ(line.value("ok", false), true) << last_.out << last_.err;
    return line.value("answer", json());
  };
  const json opened = ask({{"index", 0}, {"max", 64}});
  const std::string key = opened.value("key", "");
  EXPECT_EQ(opened["file"], "erase-0-" + key + "-64.png");
  EXPECT_EQ(vips_field(cache_ / opened["file"].get<std::string>(), "width"), "64");
  const json one = driver_dab_step("object", 0.5, 0.5), two = driver_dab_step("object", 0.2, 0.2);
  const json first = ask({{"index", 0}, {"max", 64}, {"step", one}});
  ASSERT_TRUE(first["file"].is_string()) << first;
  EXPECT_TRUE(fs::exists(cache_ / first["file"].get<std::string>()));
  const json second = ask({{"index", 0}, {"max", 64}, {"prev", first["key"]}, {"step", two}});
  ASSERT_TRUE(second["file"].is_string()) << second;
  EXPECT_EQ(vips_field(cache_ / second["file"].get<std::string>(), "width"), std::to_string(second["width"].get<int>()));

  // The save reads both steps from their files: no model timing line, and the pixels of both steps.
  home_.set("QUORLA_ERASE_TIMING", std::string());
  json saved = erase(dir_ / "photo.png", json::array({one, two}));
  home_.unset("QUORLA_ERASE_TIMING");
  ASSERT_EQ(saved.value("ok", false), true) << last_.out << last_.err;
  EXPECT_EQ(last_.err.find("erase timing: Migan model"), std::string::npos) << last_.err;
  EXPECT_EQ(vips_point(dir_ / "photo erased.png", 32, 32), "200 200 200 ");
  EXPECT_EQ(vips_point(dir_ / "photo erased.png", 13, 13), "200 200 200 ");
  EXPECT_EQ(vips_point(dir_ / "photo erased.png", 63, 63), "90 90 90 ");
}

TEST_F(EraseDriver, CutoutStepsAndCutoutFiles) {
  // A JPEG with [object, cutout, cut]: a PNG named as a Remove background result.
  make("vips black %t/b.v 64 64 --bands 3 && vips linear %t/b.v %d/photo.jpeg 1 90 --uchar");
  json r = erase(dir_ / "photo.jpeg", json::array({driver_dab_step("object", 0.5, 0.5), json{{"kind", "cutout"}}, driver_dab_step("cut", 0.2, 0.2)}));
  ASSERT_EQ(r.value("ok", false), true) << last_.out << last_.err;
  const fs::path cut = dir_ / "photo (no background).png";
  ASSERT_TRUE(fs::exists(cut)) << last_.out;
  EXPECT_EQ(vips_field(cut, "bands"), "4");
  EXPECT_EQ(alpha_at(cut, 12, 12), "0");  // cut to full transparency under the dab

  // Erase on the cut-out itself: the file becomes a complete new PNG, nothing else is placed.
  const auto before = listing(dir_);
  json again = erase(cut, json::array({driver_dab_step("cut", 0.8, 0.8)}));
  ASSERT_EQ(again.value("ok", false), true) << last_.out << last_.err;
  EXPECT_EQ(listing(dir_), before);
  EXPECT_EQ(vips_field(cut, "bands"), "4");
  EXPECT_EQ(shell("vips copy " + q(cut) + " " + q(home_.tmp() / "check.v")).status, 0);  // reads whole
  EXPECT_EQ(alpha_at(cut, 51, 51), "0");
  EXPECT_EQ(alpha_at(cut, 12, 12), "0");  // the earlier cut stays

  // Remove on an opaque photo is refused before anything runs.
  json refused = erase(dir_ / "photo.jpeg", json::array({driver_dab_step("cut", 0.5, 0.5)}));
  EXPECT_EQ(refused.value("ok", true), false);
  EXPECT_NE(last_.out.find("Press Remove BG before using Remove."), std::string::npos) << last_.out;
}

}  // namespace
}  // namespace quorla
