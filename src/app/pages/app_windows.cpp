// The settings and guide windows' openers.
#include "app/pages/app_windows.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/pages/guide.h"
#include "base/thread.h"
#include "core/log.h"
#include "desktop/ui_call.h"
#include "desktop/window_focus.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;

// Opens the settings and guide windows on request, or brings an open one back. An opener holds its
// window's lock from the existence check to the log record, so a second request sees the first
// one's result. A new window is built hidden from a WindowDef in a task on the UI thread, and the
// opener then presents it from its own thread. The guide's opener also waits for the primary
// button first and starts a guide run together with the window.
constexpr auto kButtonPoll = 100ms;
constexpr auto kButtonWaitLimit = 120'000ms;
constexpr auto kSettleTime = 300ms;

// A function-local static is initialised once even when threads race, so openers arriving together
// on the first call lock the same mutex.
std::mutex& settings_window_lock() {
  static auto* lock = new std::mutex;  // never destroyed: detached openers may outlive main
  return *lock;
}

bool window_exists(const std::string& label) {
  auto labels = window_labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The window's X11 id, 0 when it cannot be read.
unsigned long window_handle(std::string_view label) {
  auto id = native_window_id(label);
  return id ? *id : 0ul;
}

}  // namespace

WindowDef page_window_def(std::string label, std::string page, std::string title, int width, int height) {
  WindowDef def;
  def.label = std::move(label);
  def.page = std::move(page);
  def.title = std::move(title);
  def.width = width;
  def.height = height;
  def.focused = true;
  def.visible = false;
  def.file_drop = false;
  return def;
}

WindowDef settings_window_def() {
  // Shown once its title-bar buttons are set.
  WindowDef def = page_window_def("settings", "settings.html", "Quorla settings", 560, 760);
  def.resizable = false;
  return def;
}

WindowDef guide_window_def(int x, int y) {
  WindowDef def = page_window_def("guide", "guide.html", "Welcome to Quorla", kGuideWidth, kGuideHeight);
  def.x = x;
  def.y = y;
  def.resizable = false;
  // Ties the end of a guide run to the window: this is the counterpart of begin_guide_run in
  // open_guide_window.
  def.on_closed = [](const std::string&) { on_guide_window_destroyed(); };
  return def;
}

WindowPoint guide_window_position(const MonitorArea& work) {
  // A scale of zero would divide by zero and a negative one would flip the edges, so both count as
  // 1.
  double scale = work.scale > 0 ? work.scale : 1.0;
  // A right edge of 3840 at scale 2 gives 1920 - 400 - 16 = 1504. In an area only 300 wide
  // starting at 0 the sum is -116, and max puts the window at 0.
  double x = std::max(work.left / scale, work.right / scale - kGuideWidth - kGuideMargin);
  double y = std::max(work.top / scale, work.bottom / scale - kGuideHeight - kGuideMargin);
  return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

std::chrono::milliseconds wait_for_primary_button_up(const std::function<bool()>& button_down,
                                                     const std::function<void(std::chrono::milliseconds)>& sleep) {
  std::chrono::milliseconds waited{0};
  // The limit counts requested sleep, not clock time. A button found up at once gives 0 ms; one
  // released during the third sleep gives 300 ms. After the limit the caller goes on even with the
  // button still down.
  while (waited < kButtonWaitLimit && button_down()) {
    sleep(kButtonPoll);
    waited += kButtonPoll;
  }
  return waited;
}

void open_settings_async(std::string reason) {
  // The closure owns the reason, because the thread goes on after this function has returned.
  auto thread = spawn_thread("quorla-settings", kDefaultStack,
                             [reason = std::move(reason)] { open_settings_window(reason); });
  if (thread) thread->detach();
  else write_log_record("error", json{{"where", "settings spawn"}, {"error", thread.error()}});
}

void open_settings_window(const std::string& reason) {
  // Held through the settle time as well, so a request arriving meanwhile waits for this one's
  // record. That blocking is why the function belongs on a thread of its own.
  std::lock_guard lock(settings_window_lock());
  bool created = false;
  if (!window_exists("settings")) {
    Status made = call_on_ui<Status>([]() -> Status {
      Status s = create_window(settings_window_def());
      if (s) (void)set_window_buttons("settings", true, false);
      return s;
    });
    if (!made) {
      write_log_record("error", json{{"where", "settings window"}, {"error", made.error()}});
      return;
    }
    created = true;
  }
  (void)present_window("settings");
  std::this_thread::sleep_for(kSettleTime);
  unsigned long handle = window_handle("settings");
  // The zero test keeps a window whose id could not be read from counting as the foreground one.
  bool foreground = handle != 0 && focused_window_id() == handle;
  write_log_record("settings_window", json{{"by", reason},
                                           {"created", created},
                                           {"hwnd", fmt::format("{:#x}", handle)},
                                           {"foreground", foreground}});
}

void open_guide_window(const std::string& reason) {
  // Taken before the wait for the button, so further guide requests queue here instead of polling
  // side by side.
  std::lock_guard lock(guide_run_state().window_lock);
  auto waited = wait_for_primary_button_up([] { return primary_button_down(); });
  bool created = false;
  if (!window_exists("guide")) {
    MonitorArea work = primary_work_area().value_or(MonitorArea{});
    WindowPoint at = guide_window_position(work);
    // Made and started in one UI-thread task, so the window's end can never come before its run.
    Status made = call_on_ui<Status>([at]() -> Status {
      Status s = create_window(guide_window_def(at.x, at.y));
      // Leaves before begin_guide_run, so a failed creation starts no run.
      if (!s) return s;
      (void)set_window_buttons("guide", false, false);
      begin_guide_run();
      return {};
    });
    if (!made) {
      write_log_record("error", json{{"where", "guide window"}, {"error", made.error()}});
      return;
    }
    created = true;
  }
  (void)present_window("guide");
  write_log_record("guide_window", json{{"by", reason},
                                        {"created", created},
                                        {"hwnd", fmt::format("{:#x}", window_handle("guide"))},
                                        {"waited_ms", waited.count()}});
}

}  // namespace quorla
