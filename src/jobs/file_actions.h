// The file actions of the menu's "actions" section: Zip, Print, Terminal, Copy path, Open with,
// Copy to and Move to, carried out on the dragged files themselves. A drop on one of them prepares
// the menu (the badge, or hidden while a dialog of the action is open) and runs the action on a
// one-shot thread "quorla-action", whose outcome is logged, counted and shown in the menu. An
// action is no job: no queue, no watchdog, no progress fraction; only "Zip" can be cancelled.
//
// What needs the desktop (the clipboard, the application chooser, the folder dialog) is a seam the
// program fills at start-up; the developer driver and the tests run without it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quorla {

// What the drop hands to the action's thread; the thread owns it.
struct FileActionRequest {
  std::vector<std::filesystem::path> paths;  // in drop order
  std::string label;                         // "Zip", "Print", "Copy to", "Move to", "Terminal", ...
  std::uint64_t run_id = 0;                  // the menu's show id of the drop
  bool ask_first = false;                    // "Zip" with "ask_save_location" on
};
struct FileActionResult {
  bool ok = false;
  std::string message;
  std::string detail;
};
// Nothing: there is nothing to show (a chooser or dialog closed without a choice, a zip cancelled).
using FileActionOutcome = std::optional<FileActionResult>;
using FileActionRunner = std::function<FileActionOutcome(const FileActionRequest&)>;

// The drop on an action item (UI thread): prepares the menu by label and starts "quorla-action";
// when the thread cannot start, the menu shows "Something went wrong." at once.
void start_file_action_thread(std::uint64_t run_id, std::string label, std::vector<std::filesystem::path> paths);

// Carries the action out and blocks until it is over (dialogs and file work included).
FileActionOutcome run_file_action(const FileActionRequest& request);

// The body of the "quorla-action" thread: runs the action (a panic becomes "Something went
// wrong." with the detail "panic"), releases the menu's hold of the run, logs "action", counts a
// success and shows the result in the menu. A cancelled action only logs.
void run_menu_action(const FileActionRequest& request, const FileActionRunner& run_file_action);

// The last component of a path as text (invalid bytes as U+FFFD); the whole path for a root.
std::string file_display_name(const std::filesystem::path& path);

// --- what the desktop provides ---------------------------------------------------------------------

// How the application chooser ended.
struct AppChoice {
  enum class Outcome { opened, closed, failed };
  Outcome outcome = Outcome::closed;
  std::string error;  // failed
};
struct AppChooserRequest {
  std::filesystem::path file;
  std::optional<std::pair<int, int>> anchor;  // the menu's anchor point in screen pixels
  // Called once the hidden owner is up, with whether it came to the front.
  std::function<void(bool owner_foreground)> on_hidden_owner;
};

struct FileActionDesktop {
  // Puts the text on the clipboard (on the UI thread); the error text when it cannot.
  std::function<Status(const std::string& text)> set_clipboard_text;
  // Shows the chooser of programs for the file and launches the chosen one; blocks until it closes.
  std::function<AppChoice(const AppChooserRequest& request)> choose_app;
};
// Without these (the developer driver) Copy path and Open with fail: "the window system is not running".
void set_file_action_desktop(FileActionDesktop desktop);

// Tests: the program Print hands files to (default: "lp" found on PATH); empty restores it.
void set_print_program(std::filesystem::path program);

}  // namespace quorla
