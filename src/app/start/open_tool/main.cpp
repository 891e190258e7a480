// Developer driver: starts the program as usual and, once its set-up has run, hands the files to
// the tool window's open thread as a drop on that tool of the menu would. Exits 0 once that
// window's session has ended, 1 when no window opened within 10 s, 2 for a bad command line.
//
//   quorla-open-tool [--page PAGE] LABEL FILE...
//
// --page opens the page tools/PAGE.html in place of the tool's own (for pages in the making).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/start/setup.h"
#include "app/start/startup.h"
#include "app/tools/tool_windows.h"
#include "base/thread.h"
#include "core/file_kinds.h"
#include "core/log.h"
#include "core/menu_order.h"
#include "desktop/shell.h"

#if defined(__SANITIZE_ADDRESS__)
// The leak check at the program's end (run_app_and_exit) tells the libraries' own leaks
// (tests/sanitizers/lsan.supp) from ours by the functions on the allocation's stack. GTK, GLib and
// the libraries under them are built without frame pointers, where the fast unwinder stops at
// g_malloc and every leak through them looks alike: the sanitized program unwinds in full.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace {

using namespace quorla;
using namespace std::chrono_literals;

constexpr auto kOpenLimit = 10s;

// The label of the window of this tool, once the open thread has made its session.
std::optional<std::string> window_of(const std::string& label) {
  auto registry = lock_editor_registry();
  for (const auto& [key, s] : registry.sessions())
    if (s.tool_label == label) return key;
  return std::nullopt;
}

void watch(std::string label, std::string page, FileKind kind, std::vector<std::filesystem::path> files) {
  auto began = std::chrono::steady_clock::now();
  while (!app_handle_ready()) {
    if (std::chrono::steady_clock::now() - began > kOpenLimit) return exit_app(1);
    std::this_thread::sleep_for(20ms);
  }
  start_tool_window_open(0, kind, label, page, std::move(files));
  std::optional<std::string> window;
  while (!(window = window_of(label))) {
    if (std::chrono::steady_clock::now() - began > kOpenLimit) {
      std::fprintf(stderr, "quorla-open-tool: no window opened within 10 s\n");
      return exit_app(1);
    }
    std::this_thread::sleep_for(20ms);
  }
  std::printf("%s\n", window->c_str());
  std::fflush(stdout);
  for (;;) {
    {
      auto registry = lock_editor_registry();
      if (!registry.sessions().count(*window) && registry.ending() == 0) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  exit_app(0);
}

}  // namespace

int main(int argc, char** argv) {
  prepare_media_environment();
  name_main_thread();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> page;
  if (args.size() >= 2 && args[0] == "--page") {
    page = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2) {
    std::fputs("usage: quorla-open-tool [--page PAGE] LABEL FILE...\n", stderr);
    return 2;
  }
  std::string label = args[0];
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 1; i < args.size(); ++i) files.push_back(std::filesystem::absolute(args[i]));
  FileKind kind = kind_of_path(files.front());
  if (!page) {
    auto id = tool_id(kind, label);
    if (!id) {
      std::fprintf(stderr, "quorla-open-tool: \"%s\" has no window for %s files\n", label.c_str(),
                   std::string(kind_key(kind)).c_str());
      return 2;
    }
    page = std::string(*id);
  }
  auto watcher = spawn_thread("quorla-open-tool", kDefaultStack,
                              [=] { watch(label, *page, kind, files); });
  if (!watcher) return 2;
  watcher->detach();
  run_app_and_exit();
}
