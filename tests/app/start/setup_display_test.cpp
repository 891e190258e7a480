// The set-up callback in the real shell: its steps in order, the "window" record, a tray that fails,
// a configuration without the menu window, and the drop-target watchdog stopped by "ui_ready".
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/pages/commands.h"
#include "app/start/context.h"
#include "app/start/services.h"
#include "app/start/setup.h"
#include "base/thread.h"
#include "desktop/shell.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;

// Every neighbouring call of the set-up, written down in order.
struct Recorder {
  // Guards the three lists below: the fake services append to them while the shell runs, and the
  // driver thread of the first test reads registrations meanwhile.
  std::mutex mu;
  std::vector<std::string> steps;
  std::vector<json> records;
  // Kept apart from steps because the number of attempts depends on timing, while steps is
  // compared as a whole.
  std::vector<std::string> registrations;  // "reason ui|other"

  // Takes mu itself, so it must not be called with mu held; the log service below appends to steps
  // directly for that reason.
  void step(std::string s) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(s));
  }

  // The returned functions hold a pointer to this Recorder, so it has to outlive every call the
  // shell may make. views_found is what each drop-target registration reports back.
  AppServices services(bool tray_fails, std::size_t views_found) {
    AppServices s;
    // One lock covers both lists, so records keep the order in which their "log ..." entries stand
    // in steps.
    s.log = [this](std::string_view kind, const json& fields) {
      std::lock_guard lock(mu);
      steps.push_back("log " + std::string(kind));
      // Setting a key on a JSON text or list would throw, so fields that are no object are
      // replaced by an empty one.
      json r = fields.is_object() ? fields : json::object();
      r["ev"] = std::string(kind);
      records.push_back(r);
    };
    s.set_menu_window_styles = [this](unsigned long, bool click_through) {
      step(click_through ? "styles click-through" : "styles");
    };
    s.disable_webview_external_drop = [this](const std::string& label) { step("external drop off " + label); };
    s.start_menu_window_thread = [this] { step("window thread"); };
    // The fixed answer comes back as "scale" in the window record, which shows that the record
    // uses this service.
    s.scale_at = [this](int x, int y) {
      step(fmt::format("scale at {},{}", x, y));
      return 1.25;
    };
    s.build_tray_menu = [this, tray_fails]() -> Status {
      step("tray");
      if (tray_fails) return fail("no tray here");
      return {};
    };
    s.create_single_instance_event = [this] { step("listener"); };
    s.start_scroll_thread = [this] { step("scroll"); };
    s.start_trigger_poller = [this] { step("poller"); };
    s.start_guide_if_first_run = [this] { step("guide"); };
    s.start_auto_update_check = [this](const UpdaterSettings& u) { step("update " + u.endpoints.at(0)); };
    // The thread is looked up during the call itself, so an attempt made directly on the
    // watchdog's thread would show up as "other".
    s.register_drop_targets = [this, views_found](const std::string& reason) {
      std::lock_guard lock(mu);
      registrations.push_back(reason + (on_ui_thread() ? " ui" : " other"));
      return views_found;
    };
    return s;
  }
};

ShellConfig menu_only_config() {
  ShellConfig config;
  config.windows = {menu_window_def()};
  config.pages = embedded_pages();
  return config;
}

// The .invalid ending is reserved and never resolves; the fake update check only writes the
// address into its step.
UpdaterSettings test_updater() {
  UpdaterSettings u;
  u.endpoints = {"https://example.invalid/updates/latest.json"};
  return u;
}

// These steps follow the tray whether or not it could be built, so the tests of both outcomes
// share the list.
const std::vector<std::string> kStepsAfterTray = {"listener", "scroll", "poller", "guide",
                                                  "update https://example.invalid/updates/latest.json"};

// The set-up runs inside the shell's callback, then a driver thread watches the attempts while the
// shell's loop runs, reports the page ready and ends the program. The lists of steps and records
// are compared only after the shell has returned and the driver has been joined.
TEST(SetUp, RunsItsStepsInOrderAndItsWatchdogStopsOnceTheMenuPageRegistered) {
  testing::TestHome home;
  Recorder rec;
  set_app_services(rec.services(false, 1));
  ShellConfig config = menu_only_config();
  Status setup_result;
  std::chrono::steady_clock::time_point setup_at;
  // Lives outside the callback, which returns while the driver still runs; it is joined after the
  // shell has ended.
  Thread driver;
  config.on_setup = [&]() -> Status {
    // Taken before the set-up starts the watchdog, so times counted from here are never later than
    // the watchdog's own.
    setup_at = std::chrono::steady_clock::now();
    setup_result = run_app_setup(test_updater());
    driver = std::move(spawn_thread("test-driver", kDefaultStack, [&] {
      auto wait_until = [&](std::chrono::milliseconds since_setup) {
        std::this_thread::sleep_until(setup_at + since_setup);
      };
      // The attempts at 0.8 and 1.5 s; then the menu page reports it is ready and its registration
      // finds the view. On a quiet machine that is well before the look at 2.5 s; a busy one may run
      // the UI thread so late that the watchdog looked once more first, which is its right.
      auto registrations = [&] {
        std::lock_guard lock(rec.mu);
        return rec.registrations;
      };
      EXPECT_TRUE(testing::eventually([&] { return registrations().size() >= 2; }, 30s));
      auto first = registrations();
      // On a slow machine a third attempt may already be in the list, and only the first two are
      // certain here.
      first.resize(std::min<std::size_t>(first.size(), 2));
      EXPECT_EQ(first, (std::vector<std::string>{"timer_800ms ui", "timer_1500ms ui"}));
      run_on_ui([] { on_ui_ready("menu"); });
      EXPECT_TRUE(testing::eventually([&] { return drop_target_ready.load(); }, 30s));
      // Every attempt before the ready one is the watchdog's, in its order; after it, none comes,
      // checked until well past the watchdog's next look.
      std::vector<std::string> expected;
      // Rebuilds the schedule by adding up the waits. With two timer attempts seen, the loop
      // expects 800 and 1500 ms and breaks with look at 2500 ms, the time of the next look that
      // must stay without an attempt.
      std::chrono::milliseconds look{0};
      std::size_t timers = 0;
      for (const auto& r : registrations())
        if (r.rfind("timer_", 0) == 0) ++timers;
      for (std::size_t i = 0; i < kDropTargetWaits.size(); ++i) {
        look += kDropTargetWaits[i];
        if (i == timers) break;
        expected.push_back(fmt::format("timer_{}ms ui", look.count()));
      }
      expected.push_back("ui_ready ui");
      // Waits 800 ms past that next look: 3300 ms after two attempts, 4800 ms after three, when
      // look is 4000 ms.
      wait_until(std::max<std::chrono::milliseconds>(look + 800ms, 3300ms));
      {
        std::lock_guard lock(rec.mu);
        EXPECT_EQ(rec.registrations, expected)
            << "after the ui_ready registration the watchdog makes no further attempt";
      }
      // Ends the shell's loop, without which run_shell below would not return.
      exit_app(0);
    }).value());
    return setup_result;
  };
  auto ran = run_shell(std::move(config));
  driver.join();
  ASSERT_TRUE(ran.ok()) << ran.error();
  ASSERT_TRUE(setup_result.ok()) << setup_result.error();
  EXPECT_TRUE(drop_target_ready.load());
  EXPECT_TRUE(app_handle_ready());

  // The scale is asked for before the window is logged because the record carries it.
  std::vector<std::string> expected = {"styles", "external drop off menu", "window thread",
                                       "scale at -32000,-32000", "log window", "tray"};
  expected.insert(expected.end(), kStepsAfterTray.begin(), kStepsAfterTray.end());
  expected.push_back("log ui_ready");
  EXPECT_EQ(rec.steps, expected);

  const json& window = rec.records.at(0);
  EXPECT_EQ(window["hwnd"], fmt::format("0x{:x}", menu_window_handle()));
  EXPECT_NE(menu_window_handle(), 0u);
  EXPECT_EQ(window["rect"], json::array({-32000, -32000, 480, 480}));
  EXPECT_EQ(window["ex_style"], "0x8000088");
  EXPECT_EQ(window["scale"], 1.25);
}

// A failed tray must not become the result of the set-up: the shell still ends without an error,
// and the only trace is the log record.
TEST(SetUp, AFailedTrayIsLoggedAndEveryThreadStillStarts) {
  testing::TestHome home;
  Recorder rec;
  set_app_services(rec.services(true, 1));
  ShellConfig config = menu_only_config();
  config.on_setup = [] {
    Status s = run_app_setup(test_updater());
    exit_app(0);
    return s;
  };
  auto ran = run_shell(std::move(config));
  ASSERT_TRUE(ran.ok()) << ran.error();
  auto tray = std::find(rec.steps.begin(), rec.steps.end(), "tray");
  ASSERT_NE(tray, rec.steps.end());
  // Cut off after the tray step, so the comparison shows both that the error is logged at once and
  // that nothing after it is skipped.
  std::vector<std::string> after(tray + 1, rec.steps.end());
  std::vector<std::string> expected = {"log error"};
  expected.insert(expected.end(), kStepsAfterTray.begin(), kStepsAfterTray.end());
  EXPECT_EQ(after, expected);
  // The later fake steps write no records, so the tray's error is still the last one.
  EXPECT_EQ(rec.records.back(), (json{{"ev", "error"}, {"where", "tray"}, {"error", "no tray here"}}));
}

// The window is there under another label, so the set-up cannot find it. The failed status from
// the callback ends the shell, which is why this test needs no exit_app, and the error names the
// missing window.
TEST(SetUp, WithoutAMenuWindowItFailsBeforeStartingAnything) {
  testing::TestHome home;
  Recorder rec;
  set_app_services(rec.services(false, 1));
  ShellConfig config = menu_only_config();
  config.windows[0].label = "not-the-menu";
  config.on_setup = [] { return run_app_setup(test_updater()); };
  auto ran = run_shell(std::move(config));
  ASSERT_FALSE(ran.ok());
  EXPECT_NE(ran.error().find("menu"), std::string::npos) << ran.error();
  EXPECT_TRUE(rec.steps.empty());
}

}  // namespace
}  // namespace quorla
