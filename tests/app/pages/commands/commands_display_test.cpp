// The command handler behind the real page bridge: pages of the program's windows call commands and
// get JSON values, argument refusals and the closed-editor text, and never a command of another window.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/pages/commands.h"
#include "app/pages/permissions.h"
#include "app/start/context.h"
#include "app/start/services.h"
#include "base/thread.h"
#include "desktop/shell.h"
#include "settings/stats.h"
#include "settings/store.h"
#include "support/test_env.h"
#include "update/updater.h"

namespace quorla {
// Runs the real shell with four windows and lets a second thread play the user. That thread waits
// until each page has sent "test:ready", then sends one command at a time as a "test:do" event.
// The page's "test:report" comes back through on_page_event into Pages, where it is matched to the
// question by id. Pages is thus shared by the driver and the thread that delivers page events, and
// a mutex guards it. When the cases are through, exit_app ends run_shell, and the driver is joined
// before the test looks at the shell's result.
PageTable commands_test_pages();

namespace {

using namespace std::chrono_literals;

class Pages {
 public:
  void on_event(const std::string& label, const std::string& name, const json& payload) {
    std::lock_guard lock(mu_);
    if (name == "test:ready") ready_.insert(label);
    if (name == "test:report") reports_[payload.value("id", "")] = payload;
    cv_.notify_all();
  }
  // Labels that reported before this call count too, because the predicate looks at the set before
  // it sleeps; false means one was still missing after 30 seconds.
  bool wait_ready(const std::vector<std::string>& labels) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] {
      for (auto& l : labels)
        if (!ready_.count(l)) return false;
      return true;
    });
  }
  json ask(const std::string& label, const std::string& cmd, const json& args) {
    // A fresh id for each question keeps a report that arrives after its wait ran out from being
    // taken for the answer to the next one.
    std::string id = std::to_string(++next_);
    // Sent before the mutex is taken, so on_event can store the report at once; a report that
    // beats the wait below is found by its predicate.
    EXPECT_TRUE(emit_to(label, "test:do", {{"id", id}, {"cmd", cmd}, {"args", args}}).ok());
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 15s, [&] { return reports_.count(id) > 0; });
    return reports_.count(id) ? reports_[id] : json{{"ok", false}, {"error", "no report"}};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> ready_;
  std::map<std::string, json> reports_;
  int next_ = 0;
};

WindowDef page_window(const std::string& label, int x) {
  WindowDef def;
  def.label = label;
  def.page = "page.html";
  def.title = label;
  def.x = x;
  def.y = 0;
  def.width = 200;
  def.height = 150;
  return def;
}

TEST(CommandsThroughTheBridge, EachWindowGetsItsAnswers) {
  testing::TestHome home;
  set_app_services({});
  load_settings();
  load_stats();

  Pages pages;
  ShellConfig config;
  config.windows = {menu_window_def(), page_window("settings", 0), page_window("guide", 220),
                    page_window("tool-4", 440)};
  config.pages = commands_test_pages();
  config.permissions = page_permissions();
  config.on_command = app_command_handler();
  config.on_page_event = [&](const std::string& l, const std::string& n, const json& p) { pages.on_event(l, n, p); };
  // Declared outside on_setup so that it outlives the callback and can be joined once the shell
  // has returned.
  Thread driver;
  config.on_setup = [&]() -> Status {
    // The waiting happens on a thread of its own, so setup can return and the windows can come up.
    driver = std::move(spawn_thread("test-driver", kDefaultStack, [&] {
      ASSERT_TRUE(pages.wait_ready({"menu", "settings", "guide", "tool-4"}));
      struct Case {
        std::string label, cmd;
        json args;
        bool ok;
        json expected;  // the value, or the error text; null with ok: checked below
      };
      const std::vector<Case> cases = {
          {"menu", "app_version", json::object(), true, json{{"version", "1.0.0"}, {"updates", build_checks_for_updates()}}},
          {"settings", "get_settings", json::object(), true, settings_to_json(current_settings())},
          {"settings", "quor_stats", json::object(), true, current_stats()},
          {"settings", "bubble_groups", json::object(), true, bubble_groups_json()},
          {"menu", "bubble_groups", json::object(), false, "command bubble_groups not allowed for window menu"},
          {"guide", "get_settings", json::object(), false, "command get_settings not allowed for window guide"},
          {"tool-4", "app_version", json::object(), false, "command app_version not allowed for window tool-4"},
          {"menu", "tool_close", json::object(), false, "command tool_close not allowed for window menu"},
          {"tool-4", "tool_close", json::object(), false, "This editor is closed."},
          {"tool-4", "tool_query", {{"op", "probe"}, {"args", {{"n", 1}}}}, false, "This editor is closed."},
          {"tool-4", "tool_resize", {{"w", "wide"}, {"h", 300}}, false,
           "The request was not understood.\nargument w of tool_resize: a number is needed"},
          {"guide", "guide_report", {{"ticked", {"open"}}, {"current", "drop"}, {"finished", false}}, true, nullptr},
      };
      for (const auto& c : cases) {
        json report = pages.ask(c.label, c.cmd, c.args);
        EXPECT_EQ(report["ok"], c.ok) << c.label << " " << c.cmd << " -> " << report.dump();
        // A missing key reads as null here, which is also what guide_report expects, so the check
        // of "ok" above is what tells that success from a failure.
        EXPECT_EQ(c.ok ? report["value"] : report["error"], c.expected) << c.label << " " << c.cmd;
      }
      exit_app(0);
    }).value());
    return {};
  };
  auto ran = run_shell(std::move(config));
  driver.join();
  ASSERT_TRUE(ran.ok()) << ran.error();
}

}  // namespace
}  // namespace quorla
