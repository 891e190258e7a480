// A tool window without a display: a fake desktop that records what the tool windows ask of it, a
// private state folder (the editor cache lives there), and a session opened the way a drop opens one.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "app/tools/tool_windows.h"
#include "jobs/dispatch.h"
#include "support/files.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace quorla::testing {

// Runs the tool window code against recorded callbacks instead of a real desktop. ToolWindowTest
// installs the fake's callbacks as the host, its open() passes files to open_tool_window, and what
// the code then asks for lands in lists guarded by one mutex. Tests read those lists as copies, so
// a background thread can append while a test compares. The session registry outlives a single
// test, so the fixture empties it both before and after.
struct Emitted {
  std::string label, event;
  json payload;
};

// Made shared: the host's calls hold it, since a detached thread of the tool windows (the showing
// step) may still log after its test has ended, as the program's own host outlives every thread.
class FakeDesktop : public std::enable_shared_from_this<FakeDesktop> {
 public:
  // Callbacks that touch the fake capture keep beside this, so a late call from a detached thread
  // still finds it alive. shared_from_this throws unless a shared_ptr already owns the object.
  ToolWindowHost host() {
    ToolWindowHost h;
    const auto keep = shared_from_this();
    h.log = [this, keep](std::string_view kind, const json& fields) {
      // Anything but an object is replaced by an empty one, since setting a string key on an array
      // or a string would throw.
      json line = fields.is_object() ? fields : json::object();
      line["ev"] = std::string(kind);
      push(logs_, line);
    };
    h.app_ready = [] { return true; };
    h.build = [this, keep](const ToolWindowSpec& spec) -> Status {
      // Checked before recording, so a failed build adds nothing to windows_ and open() returns an
      // empty label.
      if (fail_build) return fail("no display");
      std::lock_guard lock(mu_);
      windows_.push_back(spec);
      return {};
    };
    h.has_window = [this, keep](const std::string& label) {
      std::lock_guard lock(mu_);
      // A destroyed window stays in windows_ as a record; gone_ is what makes it count as missing,
      // even if the same label is built again.
      for (const auto& w : windows_)
        if (w.label == label && !gone_.count(label)) return true;
      return false;
    };
    h.present = [this, keep](const std::string& label) {
      push(presented_, label);
      return true;
    };
    h.destroy = [this, keep](const std::string& label) -> Status {
      std::function<void(const std::string&)> on_destroyed;
      {
        std::lock_guard lock(mu_);
        gone_.insert(label);
        for (const auto& w : windows_)
          if (w.label == label) on_destroyed = w.on_destroyed;
      }
      // Called after the lock is released: the callback may log, which comes back to push, and
      // locking mu_ twice on one thread would deadlock.
      if (on_destroyed) on_destroyed(label);
      return {};
    };
    h.window_rect = [this, keep](const std::string&) -> Result<ScreenRect> { return rect; };
    h.place = [this, keep](const std::string& label, const ScreenRect& r) {
      std::lock_guard lock(mu_);
      placed_.emplace_back(label, r);
    };
    h.pointer = [] { return std::make_optional(std::make_pair(100, 100)); };
    h.primary_button_down = [this, keep] { return button_down; };
    h.work_area_at = [this, keep](std::int32_t, std::int32_t) { return area; };
    h.emit = [this, keep](const std::string& label, const std::string& event, const json& payload) -> Status {
      push(emitted_, Emitted{label, event, payload});
      return {};
    };
    h.show_in_file_manager = [this, keep](const std::filesystem::path& p) -> Status {
      push(revealed_, "select " + p.string());
      return {};
    };
    h.open_folder = [this, keep](const std::filesystem::path& p) -> Status {
      push(revealed_, "open " + p.string());
      return {};
    };
    // Returns at once, so the fallback that shows a window may run before the test's next
    // statement.
    h.sleep = [](std::chrono::milliseconds) {};
    return h;
  }

  std::vector<json> logs(const std::string& ev) const {
    std::lock_guard lock(mu_);
    std::vector<json> out;
    for (const auto& l : logs_)
      if (l["ev"] == ev) out.push_back(l);
    return out;
  }
  std::vector<Emitted> emitted() const { return copy(emitted_); }
  std::vector<std::string> presented() const { return copy(presented_); }
  std::vector<std::string> revealed() const { return copy(revealed_); }
  std::vector<ToolWindowSpec> windows() const { return copy(windows_); }
  std::vector<std::pair<std::string, ScreenRect>> placed() const { return copy(placed_); }

  // The callbacks read these four settings without the mutex, so set them before the call that
  // should see them.
  bool fail_build = false;
  bool button_down = false;
  ScreenRect rect{0, 0, 1000, 720};
  WorkArea area{0, 0, 1920, 1040, 1.0};

 private:
  template <class T, class V>
  void push(std::vector<T>& list, V&& v) {
    std::lock_guard lock(mu_);
    list.push_back(std::forward<V>(v));
  }
  template <class T>
  std::vector<T> copy(const std::vector<T>& list) const {
    std::lock_guard lock(mu_);
    return list;
  }
  mutable std::mutex mu_;
  std::vector<json> logs_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> presented_, revealed_;
  std::vector<ToolWindowSpec> windows_;
  std::set<std::string> gone_;
  std::vector<std::pair<std::string, ScreenRect>> placed_;
};

struct ToolWindowTest : ::testing::Test {
  ToolWindowTest() {
    set_tool_window_host(desktop.host());
    {
      auto registry = lock_editor_registry();
      registry.sessions().clear();
    }
    files = home.root() / "files";
    std::filesystem::create_directories(files);
  }
  ~ToolWindowTest() override {
    {
      auto registry = lock_editor_registry();
      registry.sessions().clear();
    }
    reset_tool_window_host();
    set_query_handler_choice(nullptr);
  }

  // A file of `bytes` bytes in the test's folder.
  std::filesystem::path make_file(const std::string& name, std::size_t bytes = 10, char fill = 'x') {
    auto p = files / name;
    write_text(p, std::string(bytes, fill));
    return p;
  }

  // Opens a window as a drop would and gives its label.
  std::string open(const std::string& label, const std::string& page, FileKind kind,
                   std::vector<std::filesystem::path> paths) {
    // A refusal, a failed build or a reused window adds no entry, which is how an empty label
    // comes back.
    auto before = desktop.windows().size();
    open_tool_window(7, kind, label, page, std::move(paths), std::chrono::steady_clock::now());
    auto windows = desktop.windows();
    return windows.size() > before ? windows.back().label : std::string();
  }

  // Gives a snapshot, or a default session for an unknown label. To change a session, a test must
  // go through the registry.
  EditorSession session(const std::string& label) {
    auto registry = lock_editor_registry();
    auto it = registry.sessions().find(label);
    return it == registry.sessions().end() ? EditorSession{} : it->second;
  }

  TestHome home;
  // Declared before the reference below, which binds to it during construction.
  std::shared_ptr<FakeDesktop> shared_desktop = std::make_shared<FakeDesktop>();
  FakeDesktop& desktop = *shared_desktop;
  std::filesystem::path files;
};

}  // namespace quorla::testing
