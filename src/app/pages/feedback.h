// The tray's feedback paths, which run on threads of their own and end by telling the user
// something: the bug-report mail with the log shown in the file manager, a message box when no
// mail program answers, and the maker's feedback page. (The file actions' thread, which ends the
// same way, is jobs/file_actions.h.)
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/file_actions.h"

namespace quorla {

// The maker's addresses, settings of the build.
std::string feedback_mail_address();
// The maker's web site without a trailing slash ("https://quorla.app").
std::string maker_site();
std::string feedback_page_url();  // site + "/feedback/"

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
