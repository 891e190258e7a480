/*
 * Holds the current table of outlets and forwards the job system's calls to the functions stored
 * in it. Each wrapper fetches the table anew and tests its own function before calling it, so a
 * table may be partly filled and may be replaced while jobs run. Until one is installed, calls go
 * to the defaults, which cover the log, the counters and the settings.
 */
#include "jobs/outlets.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/seam.h"
#include "core/file_kinds.h"
#include "core/log.h"
#include "settings/stats.h"
#include "settings/store.h"

namespace quorla {
namespace {

// constinit demands a compile-time initializer, so the seam is ready whatever the order of static
// initialization. It is given the function that builds the defaults, not a finished table.
constinit Seam<JobOutlets> g_outlets(default_job_outlets);

}  // namespace

JobOutlets default_job_outlets() {
  JobOutlets o;
  o.log = [](std::string_view kind, const nlohmann::json& fields) { write_log_record(kind, fields); };
  o.count_conversion = [](MenuSection section, FileKind kind) { raise_conversion_counts(section, kind); };
  o.save_counters = [] { save_stats(); };
  // Reads the settings at each call, so a changed value reaches the next caller without a new
  // table.
  o.upscale_setting = [] { return std::uint64_t{current_settings().upscale}; };
  return o;
}

// Nothing is merged with the defaults: a table that fills in only log also stops the counting and
// saving. Start from default_job_outlets() to keep them.
void set_job_outlets(JobOutlets outlets) { g_outlets.set(std::move(outlets)); }

std::shared_ptr<const JobOutlets> job_outlets() { return g_outlets.get(); }

namespace outlet {

void log(std::string_view kind, const nlohmann::json& fields) {
  // The shared pointer lives until the if statement ends, so the function being called outlasts a
  // set_job_outlets from another thread or from inside the call itself. The other wrappers rely on
  // the same pattern.
  if (auto o = job_outlets(); o->log) o->log(kind, fields);
}
void publish_menu_progress(nlohmann::json progress) {
  if (auto o = job_outlets(); o->publish_menu_progress) o->publish_menu_progress(std::move(progress));
}
void clear_menu_progress() {
  if (auto o = job_outlets(); o->clear_menu_progress) o->clear_menu_progress();
}
void show_menu_result(bool ok, const std::string& message, const std::string& detail, std::uint64_t run_id) {
  if (auto o = job_outlets(); o->show_menu_result) o->show_menu_result(ok, message, detail, run_id);
}
void hide_menu_badge(const std::string& reason) {
  if (auto o = job_outlets(); o->hide_menu_badge) o->hide_menu_badge(reason);
}
void hold_menu_for_action(std::uint64_t run_id) {
  if (auto o = job_outlets(); o->hold_menu_for_action) o->hold_menu_for_action(run_id);
}
void release_menu_hold(std::uint64_t run_id) {
  if (auto o = job_outlets(); o->release_menu_hold) o->release_menu_hold(run_id);
}

void enter_menu_badge_state(std::uint64_t run_id) {
  if (auto o = job_outlets(); o->enter_menu_badge_state) o->enter_menu_badge_state(run_id);
}
void set_tray_tooltip(const std::string& text) {
  if (auto o = job_outlets(); o->set_tray_tooltip) o->set_tray_tooltip(text);
}
void report_tool_progress(const ToolWindowRequest& request, float fraction) {
  if (auto o = job_outlets(); o->report_tool_progress) o->report_tool_progress(request, fraction);
}
void finish_tool_apply(const ToolWindowRequest& request, const std::string& label, const ConverterResult& result,
                       double ms, bool already_small, const std::string& note) {
  if (auto o = job_outlets(); o->finish_tool_apply) o->finish_tool_apply(request, label, result, ms, already_small, note);
}
void count_conversion(MenuSection section, FileKind kind) {
  if (auto o = job_outlets(); o->count_conversion) o->count_conversion(section, kind);
}
void save_counters() {
  if (auto o = job_outlets(); o->save_counters) o->save_counters();
}
std::uint64_t upscale_setting() {
  auto o = job_outlets();
  // The caller needs a number even when the outlet is empty, so the factor falls back to 2.
  return o->upscale_setting ? o->upscale_setting() : 2;
}

}  // namespace outlet
}  // namespace quorla
