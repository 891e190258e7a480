// What the tool windows need of the desktop: building, showing, placing and destroying their
// windows, the pointer and its button, the monitors, events to pages, the file manager, the log and
// the clock's sleeps. The program's table goes through the desktop shell; tests install their own,
// so every rule of the tool windows runs without a display.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "core/log.h"
#include "desktop/window_placement.h"

namespace quorla {

// A window's rect in screen (physical) pixels.
struct ScreenRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// A tool window as it is asked for: frameless, resizable, hidden until shown, never smaller than
// the minimum, the web view's own file drop off.
struct ToolWindowSpec {
  std::string label;
  std::string page;   // relative to the page root: "tools/photo-crop.html"
  std::string title;
  int width = 800;    // logical pixels
  int height = 600;
  int min_width = 520;
  int min_height = 420;
  // Called on the UI thread once the window is gone, however it went.
  std::function<void(const std::string& label)> on_destroyed;
};

struct ToolWindowHost {
  std::function<void(std::string_view kind, const json& fields)> log;
  // The set-up has stored the application handle: windows and events may be used.
  std::function<bool()> app_ready;
  std::function<Status(const ToolWindowSpec& spec)> build;
  std::function<bool(const std::string& label)> has_window;
  // Restores, shows, raises and focuses the window on the UI thread, waiting at most 3 s; true when
  // it ended up as the focused window.
  std::function<bool(const std::string& label)> present;
  std::function<Status(const std::string& label)> destroy;
  std::function<Result<ScreenRect>(const std::string& label)> window_rect;
  // Size first, then position; failures are ignored.
  std::function<void(const std::string& label, const ScreenRect& rect)> place;
  std::function<std::optional<std::pair<int, int>>()> pointer;
  std::function<bool()> primary_button_down;
  // The work area and scale of the monitor nearest a screen point; zeros and scale 1 when unknown.
  std::function<WorkArea(std::int32_t x, std::int32_t y)> work_area_at;
  std::function<Status(const std::string& label, const std::string& event, const json& payload)> emit;
  std::function<Status(const std::filesystem::path& file)> show_in_file_manager;
  std::function<Status(const std::filesystem::path& folder)> open_folder;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The desktop's table.
ToolWindowHost desktop_tool_window_host();

// The table in force; members left empty by set_tool_window_host fall back to the desktop's.
std::shared_ptr<const ToolWindowHost> tool_window_host();
void set_tool_window_host(ToolWindowHost host);
void reset_tool_window_host();

// One record through the host's log.
void tool_log(std::string_view kind, const json& fields);

}  // namespace quorla
