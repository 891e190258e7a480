/*
 * Builds the table of desktop calls that the tool windows run on and keeps the one in force behind
 * g_host. desktop_tool_window_host wraps the shell's functions in lambdas, and a table handed to
 * set_tool_window_host has its gaps filled from that one first. Callers get a shared_ptr to a
 * const table, so a table they hold stays alive even when another is installed.
 */
#include "app/tools/host.h"

#include <thread>

#include "app/pages/app_windows.h"
#include "app/start/setup.h"
#include "base/hooks.h"
#include "base/seam.h"
#include "desktop/desktop_open.h"
#include "desktop/screen_state.h"
#include "desktop/shell.h"
#include "desktop/window_focus.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;

// The presenting task may wait this long for the UI thread.
constexpr auto kPresentWait = 3s;

WindowDef window_def(const ToolWindowSpec& spec) {
  WindowDef def = page_window_def(spec.label, spec.page, spec.title, spec.width, spec.height);
  def.min_width = spec.min_width;
  def.min_height = spec.min_height;
  def.decorations = false;  // the page draws its own title bar
  def.on_closed = spec.on_destroyed;
  return def;
}

// Gives 1 for a window without bounds and for a scale below 1, so callers can divide by the
// result.
int window_scale(const std::string& label) {
  auto bounds = window_bounds(label);
  return bounds ? std::max(1, bounds->scale) : 1;
}

// Each member of ToolWindowHost needs its line here. One left out would stay an empty
// std::function in a partly filled table, and calling it throws std::bad_function_call.
ToolWindowHost with_defaults(ToolWindowHost h) {
  const ToolWindowHost d = desktop_tool_window_host();
  fill_missing(h.log, d.log);
  fill_missing(h.app_ready, d.app_ready);
  fill_missing(h.build, d.build);
  fill_missing(h.has_window, d.has_window);
  fill_missing(h.present, d.present);
  fill_missing(h.destroy, d.destroy);
  fill_missing(h.window_rect, d.window_rect);
  fill_missing(h.place, d.place);
  fill_missing(h.pointer, d.pointer);
  fill_missing(h.primary_button_down, d.primary_button_down);
  fill_missing(h.work_area_at, d.work_area_at);
  fill_missing(h.emit, d.emit);
  fill_missing(h.show_in_file_manager, d.show_in_file_manager);
  fill_missing(h.open_folder, d.open_folder);
  fill_missing(h.sleep, d.sleep);
  return h;
}

Seam<ToolWindowHost> g_host([] { return desktop_tool_window_host(); });

}  // namespace

ToolWindowHost desktop_tool_window_host() {
  ToolWindowHost h;
  h.log = [](std::string_view kind, const json& fields) { write_log_record(kind, fields); };
  h.app_ready = [] { return app_handle_ready(); };
  h.build = [](const ToolWindowSpec& spec) { return create_window(window_def(spec)); };
  h.has_window = [](const std::string& label) { return window_bounds(label).ok(); };
  h.present = [](const std::string& label) { return bring_window_to_front(label, kPresentWait); };
  h.destroy = [](const std::string& label) { return close_window(label); };
  h.window_rect = [](const std::string& label) -> Result<ScreenRect> {
    auto b = window_bounds(label);
    if (!b) return b.take_error();
    // Bounds come in the window's own units and are multiplied into screen pixels: at scale 2, 500
    // x 360 at (10, 20) becomes 1000 x 720 at (20, 40).
    int s = std::max(1, b->scale);
    return ScreenRect{b->x * s, b->y * s, b->width * s, b->height * s};
  };
  // The division drops remainders, so a rect need not read back as given: at scale 2 a width of
  // 1001 is asked for as 500, which window_rect turns into 1000.
  h.place = [](const std::string& label, const ScreenRect& rect) {
    // The shell places windows in GTK's units: screen pixels over the window's scale.
    int s = window_scale(label);
    (void)resize_window(label, std::max(1, rect.width / s), std::max(1, rect.height / s));
    (void)move_window(label, rect.x / s, rect.y / s);
  };
  h.pointer = [] { return pointer_position(); };
  h.primary_button_down = [] { return primary_button_down(); };
  h.work_area_at = [](std::int32_t x, std::int32_t y) {
    auto area = work_area_and_scale_at(x, y);
    return area ? *area : WorkArea{};
  };
  h.emit = [](const std::string& label, const std::string& event, const json& payload) {
    return emit_to(label, event, payload);
  };
  h.show_in_file_manager = [](const std::filesystem::path& file) { return show_item_in_file_manager(file); };
  h.open_folder = [](const std::filesystem::path& folder) { return open_path_with_default_app(folder); };
  h.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return h;
}

std::shared_ptr<const ToolWindowHost> tool_window_host() { return g_host.get(); }

// The gaps are filled before the table is installed, so no reader sees a half-filled one.
void set_tool_window_host(ToolWindowHost host) { g_host.set(with_defaults(std::move(host))); }

void reset_tool_window_host() { g_host.reset(); }

// Fetches the table on each call, so a record goes to the log in force at that moment.
void tool_log(std::string_view kind, const json& fields) { tool_window_host()->log(kind, fields); }

}  // namespace quorla
