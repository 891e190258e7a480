// Two pieces of work that run on threads of their own and end by telling the user something: the
// file action dropped on the menu's actions section, and the tray's feedback paths (the bug-report
// mail with the log shown in the file manager, a message box when no mail program answers, and
// the maker's feedback page).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorla {

// The maker's addresses, settings of the build.
std::string feedback_mail_address();
// The maker's web site without a trailing slash ("https://quorla.app").
std::string maker_site();
std::string feedback_page_url();  // site + "/feedback/"

// --- the file action after a drop on the actions section -------------------------------------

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
// Nothing: cancelled (the folder picker was closed without a choice, or the work was cancelled).
using FileActionOutcome = std::optional<FileActionResult>;
using FileActionRunner = std::function<FileActionOutcome(const FileActionRequest&)>;

// The body of the "quorla-action" thread: runs the action (a panic becomes "Something went
// wrong." with the detail "panic"), releases the menu's hold of the run, logs "action", counts a
// success and shows the result in the menu. A cancelled action only logs.
void run_menu_action(const FileActionRequest& request, const FileActionRunner& run_file_action);

// --- feedback ----------------------------------------------------------------------------------

// The running system in a few words: PRETTY_NAME of os-release and the kernel release
// ("Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)"); "Linux" when neither can be read.
std::string system_version_text();
std::string system_phrase(const std::optional<std::string>& pretty_name, const std::optional<std::string>& kernel);
// PRETTY_NAME of an os-release file's text, unquoted; nothing when absent or empty.
std::optional<std::string> os_release_pretty_name(std::string_view text);

std::string feedback_mail_subject(std::string_view version);
std::string feedback_mail_body(std::string_view version, std::string_view system);
// "mailto:" address "?subject=" ... "&body=" ..., both percent-encoded byte by byte.
std::string feedback_mail_link(std::string_view version, std::string_view system);
inline constexpr const char* kFeedbackBoxCaption = "Quorla feedback";
std::string feedback_box_text(std::string_view log_folder);

// Shows the log in the file manager: selected when it exists (FileManager1.ShowItems), else its
// folder opened with xdg-open. True when something was started.
bool reveal_log_file(const std::filesystem::path& log_file);

// The body of the "quorla-feedback" thread of the tray's "Report a bug": shows the log, opens the
// mail link with the default mail program, logs "feedback" {"log_folder", "mail", "windows"} and,
// when no mail program answered, shows the fallback box and waits until the user closes it.
void send_feedback(const std::string& version);

// The body of the "quorla-feedback-page" thread: opens the feedback page; logs "feedback_page".
void open_feedback_page();

}  // namespace quorla
