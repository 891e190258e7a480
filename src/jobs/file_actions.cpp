/*
 * Runs the menu's file actions, each on a detached thread of its own, and reports how they ended.
 * start_file_action_thread first sets the menu's state, a hold for an action that opens a dialog
 * and the badge for the others, and then starts run_menu_action, which calls run_file_action to
 * pick the action by its label. An action answers with a result to show or with nothing when it
 * was cancelled. Those with a dialog release the hold as soon as it closes, and run_menu_action
 * releases it again on every path, so the release happens twice for one run.
 */
#include "jobs/file_actions.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/seam.h"
#include "base/text.h"
#include "base/thread.h"
#include "core/detached.h"
#include "core/job_context.h"
#include "core/log.h"
#include "core/process.h"
#include "data/zip_selection.h"
#include "jobs/cancel.h"
#include "jobs/copy_move.h"
#include "jobs/outlets.h"
#include "jobs/save_picker.h"
#include "settings/stats.h"
#include "settings/store.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

// Shown as the detail when the desktop hook an action needs has not been set.
constexpr const char* kNoWindowSystem = "the window system is not running";

// The clipboard and the app chooser, supplied from outside. Callers keep the pointer from get()
// for the whole call, so a replacement meanwhile does not pull the functions away.
constinit Seam<FileActionDesktop> g_desktop;
// Empty means that lp is looked up on the PATH at each print.
constinit Seam<fs::path> g_print_program;

// Exists (links followed) and is a folder / is something else.
bool is_folder_path(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// Not the opposite of is_folder_path: both are false for a path that does not exist.
bool is_file_not_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Error texts carry the message in their first line and the detail after it; these two split them,
// and a text of one line has an empty detail.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
std::string after_first_line(const std::string& text) {
  auto nl = text.find('\n');
  return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// --- Zip --------------------------------------------------------------------------------------------

FileActionOutcome zip_action(const FileActionRequest& r) {
  std::optional<fs::path> folder;
  if (r.ask_first) {
    // The first path only suggests where the dialog starts.
    std::optional<fs::path> hint;
    if (!r.paths.empty()) hint = r.paths.front();
    FolderChoice choice = pick_save_folder(r.run_id, hint, std::nullopt);
    outlet::release_menu_hold(r.run_id);
    // Closing the dialog is answered with a message, while a cancel during the zipping below ends
    // silently.
    if (choice.outcome == FolderChoice::Outcome::cancelled) return FileActionResult{false, "Cancelled, nothing saved", ""};
    if (choice.outcome == FolderChoice::Outcome::failed)
      return FileActionResult{false, "Could not open the folder picker.", choice.error};
    folder = choice.folder;
  }
  // Registered after the dialog, so shutdown_jobs does not wait for a user who is still choosing.
  // If the program is already shutting down, the flag starts set.
  ActionCancelToken token = register_action_cancel_token();
  // Gives the token back on every way out, exceptions included; one left registered would make
  // quitting wait its full time.
  struct Release {
    std::uint64_t id;
    ~Release() { release_action_cancel_token(id); }
  } release{token.id};
  if (r.paths.empty()) return FileActionResult{false, "Nothing to zip.", ""};

  // An empty folder here means that the user was not asked.
  JobContext job = job_context_with_folder(ProgressSink{nullptr, token.flag}, folder);
  ConverterResult zipped = zip_selection(r.paths, job);
  // Success is looked at before the cancel flag, so a zip finished just ahead of a late cancel is
  // still reported.
  if (zipped) {
    std::string what = r.paths.size() == 1 ? file_display_name(r.paths.front()) : fmt::format("{} items", r.paths.size());
    return FileActionResult{true, fmt::format("Zipped {} into {}", what, file_display_name(*zipped)), path_text(*zipped)};
  }
  if (job.cancelled()) return std::nullopt;
  std::string message = first_line(zipped.error());
  return FileActionResult{false, message.empty() ? "Could not make the zip." : message, after_first_line(zipped.error())};
}

// --- Print ------------------------------------------------------------------------------------------

// CUPS's lp stands in for the print verb of a file type: every file with an extension is handed
// to it, and the failure it reports is the reason shown.
FileActionOutcome print_action(const FileActionRequest& r) {
  // Each path ends in exactly one of these four counts, and the final message is chosen from them.
  std::size_t printed = 0, folders = 0, no_verb = 0, not_sent = 0;
  std::vector<std::string> lines;
  fs::path last_printed;
  fs::path program = *g_print_program.get();
  if (program.empty()) program = find_program_on_path("lp").value_or(fs::path());

  for (const auto& path : r.paths) {
    if (is_folder_path(path)) {
      // Folders are counted but get no line in the detail.
      ++folders;
      continue;
    }
    auto name = last_component(path.native());
    auto ext = name ? split_extension(*name).second : std::nullopt;
    if (!ext || ext->empty()) {
      lines.push_back(fmt::format("{}: no print verb", path_text(path)));
      ++no_verb;
      continue;
    }
    std::optional<std::string> error;
    if (program.empty()) {
      error = fmt::format("lp: {}", os_error_text(ENOENT));
    } else {
      // "--" ends the options, so a file name that starts with a dash is not read as one.
      auto ran = run_converter_process(program, {"--", path.string()}, make_cancel_flag());
      if (!ran) {
        std::string detail = message_detail(ran.error());
        // The detail part of the error is preferred; without one the whole text is shown.
        error = detail.empty() ? ran.error() : detail;
      } else if (ran->exit_code.value_or(1) != 0) {
        // A missing exit code counts as a failure and is shown as -1. What lp wrote to its error
        // output takes precedence over the code.
        std::string said(trim_space(ran->stderr_text));
        error = said.empty() ? fmt::format("lp ended with code {}", ran->exit_code.value_or(-1)) : said;
      }
    }
    if (error) {
      lines.push_back(fmt::format("{}: {}", path_text(path), *error));
      ++not_sent;
    } else {
      ++printed;
      last_printed = path;
    }
    // Logged for each file handed on, whether or not it was printed; folders and files without an
    // extension do not get here.
    outlet::log("print", {{"in", path_text(path)}, {"ext", lossy_utf8(*ext)}});
  }

  // One file printed and one folder skipped gives "Sent a.pdf to the printer. 1 could not be
  // printed." with ok false: a partial success is not a success.
  std::size_t failed = folders + no_verb + not_sent;
  FileActionResult result{false, "", join_lines(lines)};
  if (printed > 0) {
    result.message = printed == 1 ? fmt::format("Sent {} to the printer.", file_display_name(last_printed))
                                  : fmt::format("Sent {} files to the printer.", printed);
    if (failed > 0) result.message = fmt::format("{} {} could not be printed.", result.message, failed);
    // The branches below are for nothing printed at all: only folders, then at least one file that
    // could not be sent, then only files without an extension, with or without folders.
    result.ok = failed == 0;
  } else if (no_verb == 0 && not_sent == 0) {
    result.message = "Print works on files.";
  } else if (not_sent > 0) {
    result.message = "Could not send this to the printer.";
  } else {
    result.message = "Quorla cannot print this kind of file.";
  }
  return result;
}

// --- Terminal ---------------------------------------------------------------------------------------

// The desktop's chosen terminal, else xterm, started in the folder of the first path.
FileActionOutcome terminal_action(const FileActionRequest& r) {
  if (r.paths.empty()) return FileActionResult{false, "Nothing to open.", ""};
  const fs::path& first = r.paths.front();
  // A folder is used itself, a file by its parent: "/home/u/a.txt" opens in "/home/u".
  fs::path folder = is_folder_path(first) ? first : (first.has_relative_path() && first.has_parent_path() ? first.parent_path() : first);
  std::optional<fs::path> program;
  std::string name;
  // In order of preference. The first one found is used, and if it fails to start that is reported
  // without trying the next.
  for (const char* candidate : {"x-terminal-emulator", "xterm"}) {
    if ((program = find_program_on_path(candidate))) {
      name = candidate;
      break;
    }
  }
  if (!program)
    return FileActionResult{false, "Could not open a terminal.",
                            fmt::format("x-terminal-emulator, xterm: {}", os_error_text(ENOENT))};
  auto started = start_detached({program->string()}, folder);
  if (!started) return FileActionResult{false, "Could not open a terminal.", started.error()};
  outlet::log("terminal", {{"with", name}, {"folder", path_text(folder)}, {"pid", *started}});
  return FileActionResult{true, "Opened a terminal here", path_text(folder)};
}

// --- Copy path --------------------------------------------------------------------------------------

FileActionOutcome copy_path_action(const FileActionRequest& r) {
  std::vector<std::string> texts;
  for (const auto& p : r.paths) texts.push_back(path_text(p));
  auto desktop = g_desktop.get();
  // One path per line, with no newline at the end.
  Status set = desktop->set_clipboard_text ? desktop->set_clipboard_text(join_lines(texts)) : Status(fail(kNoWindowSystem));
  if (!set) return FileActionResult{false, "Could not copy the path.", set.error()};
  return FileActionResult{true, r.paths.size() == 1 ? std::string("Copied the path") : fmt::format("Copied {} paths", r.paths.size()), ""};
}

// --- Open with --------------------------------------------------------------------------------------

FileActionOutcome open_with_action(const FileActionRequest& r) {
  // The chooser takes a single file, so the first path that exists and is not a folder stands for
  // the whole selection.
  auto file = std::find_if(r.paths.begin(), r.paths.end(), [](const fs::path& p) { return is_file_not_folder(p); });
  if (file == r.paths.end()) return FileActionResult{false, "Open with works on files.", ""};
  AppChooserRequest request;
  request.file = *file;
  request.anchor = menu_anchor_point();
  request.on_hidden_owner = [](bool foreground) {
    outlet::log("picker", {{"title", "Open with"}, {"owner_foreground", foreground}});
  };
  auto desktop = g_desktop.get();
  AppChoice choice = desktop->choose_app ? desktop->choose_app(request) : AppChoice{AppChoice::Outcome::failed, kNoWindowSystem};
  // Released before the outcome is looked at, so a closed or failed chooser frees the menu too.
  outlet::release_menu_hold(r.run_id);
  switch (choice.outcome) {
    case AppChoice::Outcome::closed:
      return std::nullopt;
    case AppChoice::Outcome::failed:
      return FileActionResult{false, "Could not open the Open with chooser.", choice.error};
    case AppChoice::Outcome::opened:
      break;
  }
  // With several paths the message says that only the first file was handed over.
  if (r.paths.size() == 1) return FileActionResult{true, fmt::format("Opened {}", file_display_name(*file)), path_text(*file)};
  return FileActionResult{true, "Opened the chooser for the first file.", path_text(*file)};
}

}  // namespace

// Falls back to the whole path where there is no last component. Bytes that are not valid UTF-8
// are replaced, so the name is for showing and not for opening the file.
std::string file_display_name(const fs::path& path) {
  auto last = last_component(path.native());
  return lossy_utf8(last ? *last : std::string_view(path.native()));
}

void set_file_action_desktop(FileActionDesktop desktop) { g_desktop.set(std::move(desktop)); }

void set_print_program(fs::path program) { g_print_program.set(std::move(program)); }

// Labels are compared byte for byte. Runs on the caller's thread and blocks until the action has
// ended, dialogs included.
FileActionOutcome run_file_action(const FileActionRequest& request) {
  const std::string& label = request.label;
  if (label == "Zip") return zip_action(request);
  if (label == "Print") return print_action(request);
  if (label == "Copy to") return copy_or_move_files(request.run_id, request.paths, false);
  if (label == "Move to") return copy_or_move_files(request.run_id, request.paths, true);
  if (label == "Terminal") return terminal_action(request);
  if (label == "Copy path") return copy_path_action(request);
  if (label == "Open with") return open_with_action(request);
  return FileActionResult{false, fmt::format("{} is not built yet.", label), ""};
}

// The runner is a parameter that hides the function of the same name, so a caller can pass another
// one.
void run_menu_action(const FileActionRequest& request, const FileActionRunner& run_file_action) {
  FileActionOutcome outcome;
  try {
    outcome = run_file_action(request);
  } catch (...) {
    // An exception leaving the thread's function would end the whole program, so it becomes an
    // ordinary failure here.
    outcome = FileActionResult{false, "Something went wrong.", "panic"};
  }
  // Covers the actions that never released the hold themselves, such as one that threw before its
  // dialog closed.
  outlet::release_menu_hold(request.run_id);
  // No outcome means cancelled: it is logged, but the user sees no message.
  if (!outcome) {
    outlet::log("action", json{{"id", request.run_id}, {"label", request.label}, {"ok", false}, {"detail", "cancelled"}});
    return;
  }
  outlet::log("action", json{{"id", request.run_id},
                             {"label", request.label},
                             {"ok", outcome->ok},
                             {"message", outcome->message},
                             {"detail", outcome->detail}});
  // Only successes count as a use; a partly failed print or move does not.
  if (outcome->ok) count_action_use();
  outlet::show_menu_result(outcome->ok, outcome->message, outcome->detail, request.run_id);
}

void start_file_action_thread(std::uint64_t run_id, std::string label, std::vector<fs::path> paths) {
  FileActionRequest request{std::move(paths), std::move(label), run_id, false};
  const std::string& l = request.label;
  bool hold = false;
  if (l == "Zip") {
    // The setting is read once and travels with the request, so the hold taken here and the dialog
    // shown later agree even if it changes in between.
    request.ask_first = current_settings().ask_save_location;
    hold = request.ask_first;
  } else if (l == "Copy to" || l == "Move to") {
    hold = true;
  } else if (l == "Open with") {
    // The same test as in open_with_action: with nothing but folders no chooser opens, so no hold
    // is needed.
    hold = std::any_of(request.paths.begin(), request.paths.end(), [](const fs::path& p) { return is_file_not_folder(p); });
  }
  // Done before the thread starts, so the action cannot release a hold that has yet to be taken.
  if (hold) outlet::hold_menu_for_action(run_id);
  else outlet::enter_menu_badge_state(run_id);

  // The request is copied into the thread, which outlives this call.
  auto started = spawn_thread("quorla-action", kDefaultStack,
                              [request] { run_menu_action(request, [](const FileActionRequest& r) { return run_file_action(r); }); });
  if (started) {
    started->detach();
    return;
  }
  // Without a thread nobody else would free the menu or answer the user, so both happen here.
  outlet::log("error", json{{"where", "action spawn"}, {"error", started.error()}});
  outlet::release_menu_hold(run_id);
  outlet::show_menu_result(false, "Something went wrong.", "", run_id);
}

}  // namespace quorla
