// The "quorla-scroll" thread: it listens to the wheel only between its install and remove
// messages, and a notch heard then steps the section.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/menu/scroll.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;

// Runs the real scroll thread against real wheel clicks sent by xdotool, so it needs an X display.
// The thread reports through the log callback into a shared list, guarded by the mutex, and the
// test polls that list for what should happen or sleeps before checking that nothing did. The
// order matters: click, install, click, remove, click, then an install that comes too late.
std::mutex g_mu;
std::vector<json> g_records;
// Atomic because the scroll thread reads it through the stepping callback while the test changes
// it.
std::atomic<bool> g_stepping{true};

std::vector<json> records_of(const std::string& ev) {
  std::lock_guard lock(g_mu);
  std::vector<json> out;
  for (auto& r : g_records)
    if (r["ev"] == ev) out.push_back(r);
  return out;
}

// Polls for up to 300 * 10 ms, about 3 s, and returns as soon as enough records are there.
bool wait_count(const std::string& ev, std::size_t n) {
  for (int i = 0; i < 300; ++i) {
    if (records_of(ev).size() >= n) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ScrollThread, ListensBetweenItsMessages) {
  // The test does not stop the thread, so the callbacks capture nothing local and use only state
  // that outlives the test body.
  WheelWorld world;
  world.step_section = [](int delta, int, int) -> std::optional<std::string> {
    return delta < 0 ? "actions" : "tools";
  };
  world.current_section = [] { return std::string("convert"); };
  world.stepping = [] { return g_stepping.load(); };
  world.log = [](std::string_view kind, const json& f) {
    json r = f;
    r["ev"] = kind;
    std::lock_guard lock(g_mu);
    g_records.push_back(r);
  };
  start_scroll_thread(world);
  EXPECT_TRUE(records_of("error").empty());

  ASSERT_EQ(std::system("xdotool mousemove 500 400 click 4"), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(records_of("scroll").empty()) << "no listening before the install message";

  post_scroll_message(kInstallWheelHook);
  ASSERT_TRUE(wait_count("scroll_hook", 1));
  EXPECT_EQ(records_of("scroll_hook")[0]["state"], "installed");
  EXPECT_EQ(records_of("scroll_hook")[0]["ok"], true);
  EXPECT_TRUE(wheel_hook_installed());
  post_scroll_message(kInstallWheelHook);  // already listening: nothing new

  ASSERT_EQ(std::system("xdotool click 4"), 0);
  ASSERT_TRUE(wait_count("scroll", 1));
  auto scroll = records_of("scroll")[0];
  EXPECT_EQ(scroll["dir"], "up");
  EXPECT_EQ(scroll["section"], "actions");
  EXPECT_EQ(scroll["injected"], true);

  post_scroll_message(kRemoveWheelHook);
  ASSERT_TRUE(wait_count("scroll_hook", 2));
  // This also checks the repeated install: had it logged a second "installed", that would be the
  // record at index 1.
  EXPECT_EQ(records_of("scroll_hook")[1]["state"], "removed");
  EXPECT_FALSE(wheel_hook_installed());
  // Longer than the 120 ms throttle, so a notch wrongly heard would be counted and not swallowed.
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(std::system("xdotool click 5"), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(records_of("scroll").size(), 1u);

  // An install that arrives after the menu closed again listens to nothing.
  g_stepping = false;
  post_scroll_message(kInstallWheelHook);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(records_of("scroll_hook").size(), 2u);
  EXPECT_FALSE(wheel_hook_installed());
}

}  // namespace
}  // namespace quorla
