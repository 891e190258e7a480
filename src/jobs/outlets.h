// Everything the job system tells the rest of the program goes through this one table: the log, the
// menu (progress, result, badge), the tray tooltip, the tool windows and the settings and usage
// counters. Start-up installs the real outlets; tests and the developer driver install their own, so
// the job system runs without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/progress.h"
#include "jobs/records.h"

namespace quorla {

struct JobOutlets {
  // One log record (default: the log writer).
  std::function<void(std::string_view kind, const nlohmann::json& fields)> log;

  // Menu: the batch progress to show in the badge, the end of a batch, a run's result, and the badge
  // hidden after a cancel.
  std::function<void(nlohmann::json progress)> publish_menu_progress;
  std::function<void()> clear_menu_progress;
  std::function<void(bool ok, const std::string& message, const std::string& detail, std::uint64_t run_id)>
      show_menu_result;
  std::function<void(const std::string& reason)> hide_menu_badge;
  // While a "Save to" picker of a run is open the menu is hidden and the run's result waits.
  std::function<void(std::uint64_t run_id)> hold_menu_for_action;
  std::function<void(std::uint64_t run_id)> release_menu_hold;
  // A file action of this run starts without a dialog: the menu becomes the badge.
  std::function<void(std::uint64_t run_id)> enter_menu_badge_state;

  // Tray: the tooltip of the one tray icon.
  std::function<void(const std::string& text)> set_tray_tooltip;

  // Tool windows: progress of a window's job and the end of its apply (with the note a saved result
  // came with, as a menu's line carries it).
  std::function<void(const ToolWindowRequest& request, float fraction)> report_tool_progress;
  std::function<void(const ToolWindowRequest& request, const std::string& label, const ConverterResult& result,
                     double ms, bool already_small, const std::string& note)>
      finish_tool_apply;

  // Settings and usage counters: count a successful job (in memory, before its result is shown), save
  // the counters (after it); the "upscale" setting (2 or 4).
  std::function<void(MenuSection section, FileKind kind)> count_conversion;
  std::function<void()> save_counters;
  std::function<std::uint64_t()> upscale_setting;
};

// The log writer, the usage counters and the live settings; the menu, tray and tool-window outlets do
// nothing until start-up installs them.
JobOutlets default_job_outlets();

// Replaces the whole table for every thread. Jobs that are running pick up the new table at their
// next call.
void set_job_outlets(JobOutlets outlets);
std::shared_ptr<const JobOutlets> job_outlets();

// The calls the job system makes; an outlet left empty does nothing.
namespace outlet {
void log(std::string_view kind, const nlohmann::json& fields);
void publish_menu_progress(nlohmann::json progress);
void clear_menu_progress();
void show_menu_result(bool ok, const std::string& message, const std::string& detail, std::uint64_t run_id);
void hide_menu_badge(const std::string& reason);
void hold_menu_for_action(std::uint64_t run_id);
void release_menu_hold(std::uint64_t run_id);
void enter_menu_badge_state(std::uint64_t run_id);
void set_tray_tooltip(const std::string& text);
void report_tool_progress(const ToolWindowRequest& request, float fraction);
void finish_tool_apply(const ToolWindowRequest& request, const std::string& label, const ConverterResult& result,
                       double ms, bool already_small, const std::string& note = {});
void count_conversion(MenuSection section, FileKind kind);
void save_counters();
std::uint64_t upscale_setting();
}  // namespace outlet

}  // namespace quorla
