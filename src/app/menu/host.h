// What the menu model reaches outside itself: the menu window (events, placement), the wheel hook,
// the settings, the usage counters, the first-start guide, the main loop's timers and the clock.
// Start-up installs the program's host; tests install their own, so the model runs without a
// window and with a clock they move.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/menu/state.h"
#include "core/log.h"

namespace quorla {

// The part of the settings the menu reads.
struct MenuSettingsView {
  bool show_tabs = true;
  bool show_terminal = false;
  std::vector<std::string> hidden;  // "section:group:label"
  json look = json::object();       // {"color", "style", "theme", "ink", "quor"}
};

struct MenuHost {
  // One log record (default: the log writer).
  std::function<void(std::string_view kind, const json& fields)> log;
  // One event to the "menu" window.
  std::function<void(std::string_view event, const json& payload)> emit;
  // Makes the menu window match the record (placement, click-through, parking).
  std::function<void()> sync_window;
  // Wheel stepping was switched: install (true) or remove (false) the wheel hook.
  std::function<void(bool on)> wheel_hook;
  std::function<MenuSettingsView()> settings;
  std::function<std::uint64_t()> converted_total;
  std::function<json()> stats;
  // The first-start guide: mark a step ("open", "drop", "result", "sections"); whether it runs;
  // an event to its window.
  std::function<void(std::string_view step)> mark_guide_step;
  std::function<bool()> guide_running;
  std::function<void(std::string_view event, const json& payload)> emit_to_guide;
  // Runs `fire` once after `ms` on the main loop; false when it cannot be scheduled.
  std::function<bool(std::uint32_t ms, std::function<void()> fire)> start_timer;
  std::function<MenuInstant()> now;
};

// The program's host: the shell's "menu" window, the placement of this model, the main loop's
// timers, the live settings and counters. Parts not in place yet do nothing.
MenuHost default_menu_host();

// Replaces the host for every thread (unset members fall back to doing nothing).
void set_menu_host(MenuHost host);
std::shared_ptr<const MenuHost> menu_host();

// Calls of the model; an unset member does nothing (or gives its neutral value).
namespace menu_out {
void log(std::string_view kind, const json& fields = nullptr);
void emit(std::string_view event, const json& payload);
void sync_window();
void wheel_hook(bool on);
MenuSettingsView settings();
std::uint64_t converted_total();
json stats();
void mark_guide_step(std::string_view step);
bool guide_running();
void emit_to_guide(std::string_view event, const json& payload);
bool start_timer(std::uint32_t ms, std::function<void()> fire);
MenuInstant now();
}  // namespace menu_out

}  // namespace quorla
