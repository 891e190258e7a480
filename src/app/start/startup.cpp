// Start-up in its fixed order, from the single-instance decision to the shell's loop.
#include "app/start/startup.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/menu/connect.h"
#include "app/pages/commands.h"
#include "app/pages/tray_menu.h"
#include "app/start/editor_cache.h"
#include "app/start/services.h"
#include "app/start/setup.h"
#include "app/start/single_instance.h"
#include "base/leak_check.h"
#include "base/version.h"
#include "app/tools/tool_windows.h"
#include "base/thread.h"
#include "core/file_kinds.h"
#include "core/env.h"
#include "core/log.h"
#include "core/output.h"
#include "desktop/app_icon.h"
#include "desktop/folder_picker.h"
#include "desktop/shell.h"
#include "desktop/single_instance.h"
#include "desktop/tray.h"
#include "jobs/outlets.h"
#include "jobs/save_picker.h"
#include "settings/stats.h"
#include "settings/store.h"

namespace quorla {
namespace {

void log(std::string_view kind, const json& fields = nullptr) { app_services()->log(kind, fields); }

// A second start: reach the running instance, say so, and end. The record is on disk before the
// end: the 100 ms alone lost it when a busy machine had not yet run the log's writer thread.
int run_second_instance() {
  bool signalled = signal_first_instance();
  log("second_instance", json{{"pid", ::getpid()}, {"signalled", signalled}});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  (void)drain_log(std::chrono::seconds(2));
  return 0;
}

void clean_up_and_load() {
  auto services = app_services();
  auto package = services->package_family_name();
  log("start", json{{"pid", ::getpid()},
                    {"log", log_file_path().string()},
                    {"version", kAppVersion},
                    {"log_rotated", log_rotated()},
                    {"package", package ? json(*package) : json(nullptr)}});

  log("sweep", json{{"removed", cleanup_leftovers()}});
  // Before the autostart entry and the tray name it.
  if (auto icon = install_app_icon(app_icon_svg()); !icon)
    log("error", json{{"where", "app icon"}, {"error", icon.error()}});
  std::size_t cache_removed = sweep_editor_cache();
  log("cache_sweep", json{{"removed", cache_removed}, {"root", editor_cache_dir().string()}});

  auto probe_start = std::chrono::steady_clock::now();
  std::uint8_t office = services->detect_installed_office_apps();
  set_installed_office_apps(office);
  log("office", json{{"flags", office}, {"ms", duration_ms(std::chrono::steady_clock::now() - probe_start)}});

  if (auto migration = migrate_old_settings())
    log("migrate_settings", json{{"from", migration->from}, {"copied", migration->copied}});
  load_settings();
  load_stats();
  // Written again at every start, so a moved program keeps starting at log-in.
  if (current_settings().start_with_windows) services->set_autostart(true);
}

// What the settings store and the job system tell the rest of the program.
void wire_outlets() {
  set_autostart_hook([](bool on) { app_services()->set_autostart(on); });
  JobOutlets outlets = default_job_outlets();
  outlets.set_tray_tooltip = [](const std::string& text) { set_tray_title(text); };
  install_tool_windows(outlets);
  set_job_outlets(std::move(outlets));
  set_folder_dialog(show_folder_dialog);
  connect_menu();
}

// Built on a thread of its own with a large stack; none when that thread panicked.
std::optional<AppContext> build_context_on_thread() {
  std::optional<AppContext> context;
  auto thread = spawn_thread("quorla-context", kStartupStack, [&context] { context = run_app_context_thread(); });
  if (!thread) throw Panic("unable to create thread with 8MiB stack");
  thread->join();
  return context;
}

std::atomic<bool> g_setup_started{false};

ShellConfig framework_config(const AppContext& context) {
  ShellConfig config;
  config.windows = context.windows;
  config.pages = context.pages;
  config.permissions = context.permissions;
  config.on_navigation = block_file_navigation;
  config.shared_web_process = env_override("WEB_PROCESS").value_or("") == "shared";
  config.on_file_request = app_services()->serve_editor_request;
  config.page_headers = tool_page_headers;
  config.on_command = app_command_handler();
  config.write_record = [](std::string_view kind, const json& fields) { app_services()->log(kind, fields); };
  // The session ending (log-out, a kill from a terminal) quits as the tray's Quit does.
  config.on_terminate = [] { on_tray_menu_event("quit"); };
  config.on_setup = [updater = context.updater]() -> Status {
    g_setup_started = true;
    Status done = run_app_setup(updater);
    // A failed set-up is a panic: recorded, and the program does not run on.
    if (!done) throw Panic(done.error());
    return done;
  };
  return config;
}

}  // namespace

std::string_view app_icon_svg() {
  const PageEntry* icon = find_page(embedded_pages(), "/icons/quorla.svg");
  return icon ? icon->bytes() : std::string_view();
}

AppContext run_app_context_thread() { return build_generated_context(embedded_pages()); }

bool block_file_navigation(const std::string& label, const std::string& url) {
  auto colon = url.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "file") return true;
  log("error", json{{"where", "navigation"}, {"blocked", url}});
  return false;
}

void run_app_and_exit() {
  int code;
  try {
    code = app_main();
  } catch (...) {
    report_current_panic();
    code = kPanicExitCode;
  }
  drain_log(std::chrono::milliseconds(300));
  std::fflush(nullptr);
  if (leaks_found()) code = kLeakExitCode;
  std::_Exit(code);
}

int app_main() {
  auto lock = instance_lock_path();
  bool first = !lock || claim_single_instance(*lock) == InstanceRole::First;
  start_log_writer(first);
  if (!first) return run_second_instance();

  clean_up_and_load();
  wire_outlets();

  std::optional<AppContext> context = build_context_on_thread();
  if (!context) {
    std::fputs("the generated application context panicked while it was being created\n", stderr);
    return kPanicExitCode;
  }
  auto ran = run_shell(framework_config(*context));
  if (!ran && g_setup_started) return kPanicExitCode;
  // A clean end leaves neither the lock file nor the socket behind.
  auto socket = instance_socket_path();
  release_single_instance(lock ? *lock : std::filesystem::path(), socket ? *socket : std::filesystem::path());
  if (ran) return *ran;
  log("error", json{{"where", "build"}, {"error", ran.error()}});
  return 0;
}

}  // namespace quorla
