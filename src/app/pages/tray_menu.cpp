// The tray menu's items and what each one starts.
#include "app/pages/tray_menu.h"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/menu/state.h"
#include "app/pages/app_windows.h"
#include "app/pages/feedback.h"
#include "app/pages/guide.h"
#include "base/version.h"
#include "base/paths.h"
#include "base/thread.h"
#include "core/log.h"
#include "desktop/desktop_open.h"
#include "desktop/shell.h"
#include "desktop/tray.h"
#include "jobs/cancel.h"
#include "settings/autostart.h"
#include "update/updater.h"

namespace quorla {
namespace {

// The origin is ignored here; the parameter is there to fit the hook's signature. rfind from
// position 0 tests the start only, so "tool-3" matches and "my-tool-3" does not.
void close_tool_windows_by_label(std::string_view) {
  for (const auto& label : window_labels())
    if (label.rfind("tool-", 0) == 0) (void)close_window(label);
}

// Each table passes through here before it is stored, so callers can invoke a hook without testing
// it for empty.
TrayHooks with_defaults(TrayHooks hooks) {
  if (!hooks.close_all_tool_windows) hooks.close_all_tool_windows = close_tool_windows_by_label;
  if (!hooks.start_update_now) hooks.start_update_now = [] { start_update_now(); };
  return hooks;
}

// `hooks` is never null: it starts with the defaults and is then swapped as a whole under `mu`,
// never edited in place.
struct HookTable {
  std::mutex mu;
  std::shared_ptr<const TrayHooks> hooks = std::make_shared<const TrayHooks>(with_defaults({}));
};

HookTable& hook_table() {
  static auto* table = new HookTable;  // never destroyed: a Quit thread may outlive main
  return *table;
}

// Hands out a shared copy of the pointer and drops the lock before any hook runs. A hook may
// therefore call set_tray_hooks itself, and a replaced table lives on until its last user lets go.
std::shared_ptr<const TrayHooks> tray_hooks() {
  std::lock_guard lock(hook_table().mu);
  return hook_table().hooks;
}

void on_own_thread(const char* name, std::function<void()> body) {
  auto thread = spawn_thread(name, kDefaultStack, std::move(body));
  if (thread) thread->detach();
  else write_log_record("error", json{{"where", "tray item"}, {"thread", name}, {"error", thread.error()}});
}

}  // namespace

// The ids are the strings on_tray_menu_event compares against, so an id changed here must change
// there too, or its click does nothing.
std::vector<TrayMenuEntry> tray_menu_entries(bool packaged) {
  std::vector<TrayMenuEntry> entries{
      {"settings", "Settings"},          {"donate", "Support Quorla"},   {"guide", "Show the guide"},
      {"feedback", "Send feedback"},     {"bug", "Report a bug"},        {"update", "Check for updates"},
      {"cancel", "Cancel conversions"},  {"quit", "Quit"},
  };
  if (packaged) std::erase_if(entries, [](const TrayMenuEntry& e) { return e.id == "update"; });
  return entries;
}

Status build_tray_menu() {
  TrayDef def;
  def.id = "main";
  // The program's own icon, written out at start; the theme's generic picture only when that failed.
  std::error_code ec;
  // With the error code passed, a failed check does not throw; it counts as no icon and leads to
  // the generic picture.
  if (std::filesystem::is_regular_file(app_icon_file(), ec)) {
    // The icon is given as a bare name plus its folder: /a/b/pic.png would become "pic" in /a/b.
    def.icon = app_icon_file().stem().string();
    def.icon_folder = app_icon_file().parent_path().string();
  } else {
    def.icon = "image-x-generic";
  }
  def.title = "Quorla";
  for (auto& entry : tray_menu_entries(package_family_name().has_value())) {
    TrayItem item;
    item.id = entry.id;
    item.text = entry.label;
    // The id is copied into the closure because the entry is gone by the time of a click.
    item.on_activate = [id = entry.id] { on_tray_menu_event(id); };
    def.items.push_back(std::move(item));
  }
  if (Status built = build_tray(std::move(def)); !built) return built;
  write_log_record("tray", json{{"ok", true}, {"rect", nullptr}});
  return {};
}

// "donate" and "guide" call functions that start their own threads, while feedback, bug, cancel
// and quit get one here. The update hook is called on the clicking thread itself, so a replacement
// must return quickly.
void on_tray_menu_event(std::string_view id) {
  if (id == "settings") open_settings_async("tray_menu");
  else if (id == "donate") open_donate_page();
  else if (id == "guide") open_guide_async("tray_menu");
  else if (id == "feedback") on_own_thread("quorla-feedback-page", open_feedback_page);
  else if (id == "bug") on_own_thread("quorla-feedback", [version = std::string(kAppVersion)] { send_feedback(version); });
  else if (id == "update") tray_hooks()->start_update_now();
  else if (id == "cancel") on_own_thread("quorla-cancel", cancel_jobs_from_tray);
  else if (id == "quit") on_own_thread("quorla-quit", quit_from_menu);
}

std::string donate_page_url() { return maker_site() + "/donate/"; }

void open_donate_page() {
  on_own_thread("quorla-open-url", [] { open_url(donate_page_url()); });
}

void open_url(const std::string& url) {
  Status opened = open_uri_with_default_app(url);
  json record{{"url", url}, {"ok", opened.ok()}};
  if (!opened) record["error"] = opened.error();
  write_log_record("open_url", record);
}

void quit_from_menu() {
  // Taken once at the start, so hooks set while quitting do not affect this run.
  auto hooks = tray_hooks();
  write_log_record("quit");
  reset_menu_state();  // no late result may show a badge
  // Tool windows are closed before the jobs are shut down, and the exit comes last so that the
  // bounded wait for the jobs can take place.
  hooks->close_all_tool_windows("quit");
  shutdown_jobs(kShutdownWait);
  exit_app(0);
}

// Replaces the whole table: a member left empty returns to its default even if an earlier call had
// set it. The new table is built before the lock is taken, which keeps the locked part to a
// pointer swap.
void set_tray_hooks(TrayHooks hooks) {
  auto filled = std::make_shared<const TrayHooks>(with_defaults(std::move(hooks)));
  std::lock_guard lock(hook_table().mu);
  hook_table().hooks = std::move(filled);
}

}  // namespace quorla
