// The settings and guide windows, the tray menu and the feedback box in the real shell: one
// settings window however quickly it is asked for, the guide at the work area's corner with its
// events reaching its page, the wait for the mouse button, the tray's items in order, and the box
// that says where the log is when no mail program answers.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <sstream>

#include "app/pages/app_windows.h"
#include "app/pages/feedback.h"
#include "app/pages/guide.h"
#include "app/pages/permissions.h"
#include "app/pages/tray_menu.h"
#include "core/log.h"
#include "desktop/shell/harness.h"
#include "desktop/tray.h"
#include "desktop/ui_call.h"
#include "settings/store.h"
#include "support/log_records.h"
#include "support/test_env.h"

namespace quorla {
PageTable app_windows_test_pages();
}

namespace quorla::testing {
namespace {

namespace fs = std::filesystem;

// One private home and one log for the whole program: the log writer starts once per process.
// No mail program and no file manager: the system's shared data stays visible (themes, icons, the
// MIME database) except its applications, and there is no session bus.
class ProgramHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TestHome>();
    fs::path bin = home_->root() / "bin";
    write_file(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    home_->set("PATH", bin.string() + ":" + std::getenv("PATH"));
    home_->set("XDG_DATA_HOME", home_->root() / "share");
    fs::path share = home_->root() / "system-share";
    fs::create_directories(share);
    for (const auto& entry : fs::directory_iterator("/usr/share"))
      if (entry.path().filename() != "applications") fs::create_symlink(entry.path(), share / entry.path().filename());
    home_->set("XDG_DATA_DIRS", share);
    home_->unset("DBUS_SESSION_BUS_ADDRESS");
    start_log_writer(true);
    load_settings();
  }
  void TearDown() override { drain_log(std::chrono::seconds(5)); }

 private:
  std::unique_ptr<TestHome> home_;
};
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new ProgramHome);

std::vector<json> records(std::string_view kind) {
  drain_log(std::chrono::seconds(5));
  return of_kind(log_records(), kind);
}

// Waits until `kind` has more than `seen` records and gives the new ones.
std::vector<json> new_records(std::string_view kind, std::size_t seen, std::size_t wanted = 1) {
  std::vector<json> all;
  eventually([&] {
    all = records(kind);
    return all.size() >= seen + wanted;
  });
  return seen <= all.size() ? std::vector<json>(all.begin() + static_cast<long>(seen), all.end()) : std::vector<json>{};
}

// The payloads of the guide events that reached the guide page, in arrival order.
class GuidePageEvents {
 public:
  void add(json e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<json> wait_for(std::size_t n) {
    std::vector<json> got;
    eventually([&] {
      std::lock_guard lock(mu_);
      got = events_;
      return got.size() >= n;
    });
    return got;
  }

 private:
  std::mutex mu_;
  std::vector<json> events_;
};

ShellConfig program_config(PageTalk& talk, GuidePageEvents* guide_events = nullptr) {
  ShellConfig config;
  config.pages = app_windows_test_pages();
  config.permissions = page_permissions();
  talk.wire(config);
  config.on_page_event = [&talk, guide_events](const std::string& label, const std::string& name, const json& payload) {
    if (guide_events && label == "guide" && name == "test:guide") guide_events->add(payload);
    talk.add({label, name, payload});
  };
  return config;
}

std::size_t count_of(const std::string& label) {
  auto labels = window_labels();
  return static_cast<std::size_t>(std::count(labels.begin(), labels.end(), label));
}

std::string hex_id(std::string_view label) {
  auto id = native_window_id(label);
  return id ? fmt::format("{:#x}", *id) : "none";
}

TEST(SettingsWindow, TwoQuickRequestsMakeOneWindow) {
  PageTalk talk;
  std::size_t seen = records("settings_window").size();
  auto result = run_test_shell(program_config(talk), [&] {
    open_settings_async("tray_menu");
    open_settings_async("second_instance");
    auto opened = new_records("settings_window", seen, 2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0]["created"], true);
    EXPECT_EQ(opened[1]["created"], false);
    std::vector<std::string> by{opened[0]["by"], opened[1]["by"]};
    std::sort(by.begin(), by.end());
    EXPECT_EQ(by, (std::vector<std::string>{"second_instance", "tray_menu"}));
    EXPECT_EQ(count_of("settings"), 1u);
    for (const auto& r : opened) {
      EXPECT_EQ(r["hwnd"], hex_id("settings"));
      EXPECT_EQ(r["foreground"], true) << "nothing else competes for the focus here";
    }
    auto bounds = window_bounds("settings");
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->width, 560);
    EXPECT_EQ(bounds->height, 760);
    EXPECT_EQ(bounds->x, (1920 - 560) / 2) << "centred";
    EXPECT_EQ(bounds->y, (1080 - 760) / 2);
    EXPECT_TRUE(close_window("settings"));
  });
  ASSERT_TRUE(result) << result.error();
  for (const auto& e : records("error")) EXPECT_NE(e["where"], "settings window") << e;
}

TEST(GuideWindow, OpensAtTheCornerTalksToItsPageAndEndsTheRun) {
  PageTalk talk;
  GuidePageEvents guide_events;
  std::size_t seen_guide = records("guide_window").size();
  std::size_t seen_settings = records("settings_window").size();
  std::size_t seen_closed = records("guide_closed").size();
  auto result = run_test_shell(program_config(talk, &guide_events), [&] {
    open_guide_async("first_start");
    auto opened = new_records("guide_window", seen_guide);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["by"], "first_start");
    EXPECT_EQ(opened[0]["created"], true);
    EXPECT_EQ(opened[0]["waited_ms"], 0);
    EXPECT_EQ(opened[0]["hwnd"], hex_id("guide"));
    auto bounds = window_bounds("guide");
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->x, 1920 - 400 - 16);
    EXPECT_EQ(bounds->y, 1080 - 640 - 16);
    EXPECT_EQ(bounds->width, 400);
    EXPECT_EQ(bounds->height, 640);
    talk.wait_ready("guide");

    mark_guide_step("open");
    mark_guide_step("open");
    mark_guide_step("sections");
    std::vector<json> seen_by_page = guide_events.wait_for(2);
    // Each event comes from a thread of its own, so they may arrive in either order.
    std::sort(seen_by_page.begin(), seen_by_page.end(),
              [](const json& a, const json& b) { return a["payload"]["done"].size() < b["payload"]["done"].size(); });
    EXPECT_EQ(seen_by_page, (std::vector<json>{
                                {{"event", "guide:step"}, {"payload", {{"step", "open"}, {"done", {"open"}}}}},
                                {{"event", "guide:step"}, {"payload", {{"step", "sections"}, {"done", {"open", "sections"}}}}},
                            }));

    // Asked again while it is open: brought back, the ticked steps kept.
    open_guide_async("tray_menu");
    auto again = new_records("guide_window", seen_guide + 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["created"], false);
    EXPECT_EQ(guide_state_answer()["done"], json({"open", "sections"}));

    // The last two steps: the guide is finished and stored as done while its window is still open
    // (a quit from the tray then leaves it done), and the last step still reaches the page.
    EXPECT_FALSE(current_settings().guide_done);
    mark_guide_step("drop");
    mark_guide_step("result");
    seen_by_page = guide_events.wait_for(4);
    ASSERT_EQ(seen_by_page.size(), 4u);
    auto last = std::max_element(seen_by_page.begin(), seen_by_page.end(), [](const json& a, const json& b) {
      return a["payload"]["done"].size() < b["payload"]["done"].size();
    });
    EXPECT_EQ((*last)["payload"]["done"], json({"open", "drop", "result", "sections"}));
    EXPECT_TRUE(current_settings().guide_done);
    EXPECT_EQ(count_of("guide"), 1u);

    // The page's "Open Settings": the guide goes, the settings come, and the guide counts as done.
    (void)call_on_ui<Status>([]() -> Status {
      guide_close("settings");
      return {};
    });
    auto closed = new_records("guide_closed", seen_closed);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["done"], json({"open", "drop", "result", "sections"}));
    EXPECT_EQ(count_of("guide"), 0u);
    EXPECT_FALSE(guide_running());
    EXPECT_TRUE(current_settings().guide_done);
    auto settings = new_records("settings_window", seen_settings);
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0]["by"], "guide");
    mark_guide_step("open");  // no run: no trace
    EXPECT_TRUE(close_window("settings"));
  });
  ASSERT_TRUE(result) << result.error();
  // "open" marked twice in the run and once after it: one record.
  const auto steps = records("guide_step");
  EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const json& r) { return r["step"] == "open"; }), 1);
}

TEST(GuideWindow, WaitsUntilThePrimaryButtonIsUp) {
  PageTalk talk;
  std::size_t seen = records("guide_window").size();
  auto result = run_test_shell(program_config(talk), [&] {
    run_command("xdotool mousemove 200 200 mousedown 1");
    const auto asked = std::chrono::steady_clock::now();
    open_guide_async("tray_menu");
    // The button stays down until 700 ms after the opener's thread has started (a busy machine can
    // start it late), so the opener finds it held.
    bool started = eventually([] { return threads_named("quorla-guide") > 0; });
    EXPECT_TRUE(started) << "the opener's thread never ran";
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(count_of("guide"), 0u) << "the guide must not open during a drag";
    run_command("xdotool mouseup 1");
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    auto opened = new_records("guide_window", seen);
    ASSERT_EQ(opened.size(), 1u);
    int waited = opened[0]["waited_ms"];
    // Counted in polls of 100 ms: at least one found the button down, and the last that did came
    // before the release, at most one poll more than the button was held. (The count is of polls,
    // and a busy machine's 100 ms sleeps run long, so 700 ms held can count fewer than 7.)
    EXPECT_GE(waited, 100);
    EXPECT_LE(waited, held.count() + 100);
    EXPECT_EQ(waited % 100, 0);
    EXPECT_TRUE(close_window("guide"));
  });
  ASSERT_TRUE(result) << result.error();
}

TEST(Tray, ListsItsItemsInOrderAndOpensTheWindows) {
  PageTalk talk;
  std::size_t seen_tray = records("tray").size();
  std::size_t seen_settings = records("settings_window").size();
  std::size_t seen_guide = records("guide_window").size();
  std::vector<std::string> texts;
  auto result = run_test_shell(
      program_config(talk),
      [&] {
        auto tray = new_records("tray", seen_tray);
        ASSERT_EQ(tray.size(), 1u);
        EXPECT_EQ(tray[0]["ok"], true);
        EXPECT_TRUE(tray[0]["rect"].is_null());
        (void)call_on_ui<Status>([]() -> Status {
          activate_tray_item("settings");
          activate_tray_item("guide");
          return {};
        });
        auto settings = new_records("settings_window", seen_settings);
        ASSERT_EQ(settings.size(), 1u);
        EXPECT_EQ(settings[0]["by"], "tray_menu");
        auto guide = new_records("guide_window", seen_guide);
        ASSERT_EQ(guide.size(), 1u);
        EXPECT_EQ(guide[0]["by"], "tray_menu");
        EXPECT_TRUE(close_window("settings"));
        EXPECT_TRUE(close_window("guide"));
      },
      [&]() -> Status {
        Status built = build_tray_menu();
        texts = tray_item_texts();
        return built;
      });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(texts, (std::vector<std::string>{"Settings", "Support Quorla", "Show the guide", "Send feedback",
                                             "Report a bug", "Check for updates", "Cancel conversions", "Quit"}));
}

// The open message dialog's title and text, or nothing.
std::optional<std::pair<std::string, std::string>> open_message_box() {
  auto found = call_on_ui<Result<std::optional<std::pair<std::string, std::string>>>>(
      []() -> Result<std::optional<std::pair<std::string, std::string>>> {
        std::optional<std::pair<std::string, std::string>> box;
        GList* windows = gtk_window_list_toplevels();
        for (GList* at = windows; at; at = at->next) {
          if (!GTK_IS_MESSAGE_DIALOG(at->data) || !gtk_widget_get_visible(GTK_WIDGET(at->data))) continue;
          gchar* text = nullptr;
          g_object_get(at->data, "text", &text, nullptr);
          box = std::make_pair(std::string(gtk_window_get_title(GTK_WINDOW(at->data))), std::string(text ? text : ""));
          g_free(text);
        }
        g_list_free(windows);
        return box;
      });
  return found ? *found : std::nullopt;
}

TEST(FeedbackBox, SaysWhereTheLogIsWhenNoMailProgramAnswers) {
  PageTalk talk;
  std::size_t seen = records("feedback").size();
  auto result = run_test_shell(
      program_config(talk),
      [&] {
        (void)call_on_ui<Status>([]() -> Status {
          activate_tray_item("bug");
          return {};
        });
        std::optional<std::pair<std::string, std::string>> box;
        ASSERT_TRUE(eventually([&] { return (box = open_message_box()).has_value(); }));
        EXPECT_EQ(box->first, "Quorla feedback");
        EXPECT_EQ(box->second, feedback_box_text(log_file_path().parent_path().string()));
        auto feedback = new_records("feedback", seen);
        ASSERT_EQ(feedback.size(), 1u);
        EXPECT_EQ(feedback[0]["mail"], false);
        // The user's OK closes it, and the thread that waited for it ends.
        (void)call_on_ui<Status>([]() -> Status {
          GList* windows = gtk_window_list_toplevels();
          for (GList* at = windows; at; at = at->next)
            if (GTK_IS_MESSAGE_DIALOG(at->data)) gtk_dialog_response(GTK_DIALOG(at->data), GTK_RESPONSE_OK);
          g_list_free(windows);
          return {};
        });
        EXPECT_TRUE(eventually([] { return !open_message_box().has_value(); }));
      },
      [] { return build_tray_menu(); });
  ASSERT_TRUE(result) << result.error();
  for (const auto& e : records("error")) EXPECT_NE(e["where"], "feedback box") << e;
}

}  // namespace
}  // namespace quorla::testing
