// The settings and guide pages inside the real program, started as a user starts it under a virtual
// display: the first start opens the guide, a second start opens the settings window, a click on the
// page's "Graffiti" choice is saved to settings.json, and both windows are shot (build/ui-shots/).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/log.h"
#include "desktop/shell/harness.h"
#include "support/log_records.h"
#include "support/program.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;
using testing::Program;
using testing::TestHome;

const std::filesystem::path kShots = std::filesystem::path(QUORLA_BINARY_DIR) / "ui-shots";

std::vector<json> records_of(const TestHome& home, const std::string& kind) {
  return testing::of_kind(testing::program_log(home), kind);
}

// The X11 id that the window's opener logged ("hwnd" in its record), 0 until it has.
unsigned long logged_window(const TestHome& home, const std::string& kind) {
  auto records = records_of(home, kind);
  if (records.empty()) return 0;
  return std::stoul(records.back().value("hwnd", "0x0"), nullptr, 16);
}

json stored_settings(const TestHome& home) {
  return json::parse(testing::read_file(home.config() / "settings.json"), nullptr, false);
}

// Writes the window's pixels as PNG through vips (a PPM when vips cannot convert it); the path written.
std::filesystem::path save_shot(unsigned long window, const std::string& name) {
  auto shot = testing::xwd_shot(window);
  if (!shot) return {};
  std::filesystem::create_directories(kShots);
  auto ppm = kShots / (name + ".ppm");
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << shot->width << " " << shot->height << "\n255\n";
    for (const auto& p : shot->pixels) out.put(char(p.r)).put(char(p.g)).put(char(p.b));
  }
  auto png = kShots / (name + ".png");
  if (testing::run_command(fmt::format("vips copy '{}' '{}' 2>&1 && echo ok", ppm.string(), png.string()))
          .find("ok") != std::string::npos) {
    std::filesystem::remove(ppm);
    return png;
  }
  return ppm;
}

// How many distinct colours a window shows: a blank or unloaded page has one or two.
size_t colour_count(unsigned long window) {
  auto shot = testing::xwd_shot(window);
  if (!shot) return 0;
  std::set<int> seen;
  for (const auto& p : shot->pixels) seen.insert(p.r << 16 | p.g << 8 | p.b);
  return seen.size();
}

TEST(SettingsPage, ASecondStartShowsThePageAndAChangeInItReachesTheSettingsFile) {
  TestHome home;
  Program first;
  // A first start opens the guide, since the guide was never finished.
  ASSERT_TRUE(testing::eventually([&] { return logged_window(home, "guide_window") != 0; }, 30s))
      << testing::read_file(home.state() / "quorla.log");
  ASSERT_EQ(stored_settings(home).value("theme", ""), "glossy");

  Program second;
  ASSERT_EQ(second.wait_exit(30s), 0);
  ASSERT_TRUE(testing::eventually([&] { return logged_window(home, "settings_window") != 0; }, 15s))
      << testing::read_file(home.state() / "quorla.log");
  unsigned long settings = logged_window(home, "settings_window");
  unsigned long guide = logged_window(home, "guide_window");
  EXPECT_EQ(records_of(home, "settings_window").back()["by"], "second_instance");

  // The pages have drawn: the preview's ring, the mascot and the step cards make many colours.
  EXPECT_TRUE(testing::eventually([&] { return colour_count(settings) > 200; }, 15s));
  EXPECT_TRUE(testing::eventually([&] { return colour_count(guide) > 200; }, 15s));
  std::this_thread::sleep_for(1s);
  save_shot(settings, "program-settings");
  save_shot(guide, "program-guide");

  // The "Graffiti" choice of the theme row, at its place in the 560 px page. A click before the page
  // has its settings may be undone by their arrival, so it is repeated until the file says so.
  bool saved = false;
  for (int attempt = 0; attempt < 8 && !saved; ++attempt) {
    testing::run_command(fmt::format("xdotool mousemove --window {} 252 396 click 1", settings));
    saved = testing::eventually([&] { return stored_settings(home).value("theme", "") == "graffiti"; }, 2s);
  }
  ASSERT_TRUE(saved) << testing::read_file(home.config() / "settings.json");
  // The log writer may write the change's record a moment after the file.
  testing::eventually([&] {
    auto changes = records_of(home, "settings");
    return !changes.empty() && changes.back()["from"] == "set_settings";
  }, 15s);
  json stored = stored_settings(home);
  EXPECT_EQ(stored["ink"], "black");
  EXPECT_EQ(stored["color"], "#f2eee8");
  EXPECT_EQ(stored["hidden"], json::array());
  auto changes = records_of(home, "settings");
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back()["from"], "set_settings");
  EXPECT_EQ(changes.back()["settings"]["theme"], "graffiti");
  EXPECT_TRUE(records_of(home, "error").empty()) << testing::read_file(home.state() / "quorla.log");

  std::this_thread::sleep_for(500ms);
  save_shot(settings, "program-settings-graffiti");
  EXPECT_FALSE(first.wait_exit(0ms)) << "the program keeps running";
}

}  // namespace
}  // namespace quorla
