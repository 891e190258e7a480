// The bug-report mail with its fallbacks.
#include "app/pages/feedback.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "desktop/desktop_open.h"
#include "desktop/message_box.h"
#include "jobs/outlets.h"
#include "jobs/run_summary.h"
#include "settings/autostart.h"
#include "settings/stats.h"

#ifndef QUORLA_FEEDBACK_EMAIL
// Carries a bug report from the tray to the user's mail program, with fallbacks on the way.
// send_feedback shows the log, describes the system from os-release and uname, and opens a mailto
// link holding both the version and that description. If the link cannot be opened, a message box
// gives the address and the log's folder instead. The text builders work from their arguments and
// the build's addresses, apart from the reading and opening of files. A build may define its own
// address ahead of this default.
#define QUORLA_FEEDBACK_EMAIL "support@quorla.app"
#endif
#ifndef QUORLA_WEBSITE
// May be defined with or without a trailing slash, since maker_site strips it before a path is
// added.
#define QUORLA_WEBSITE "https://quorla.app"
#endif

namespace quorla {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened and an empty one both give an empty text; system_version_text takes
// either as the sign to try the next path.
std::string read_text_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An os-release value: quoted with " (where \ escapes " \ $ `) or ', or bare.
std::string unquote_os_release_value(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
  // The length test keeps a lone quote from serving as both the opening and the closing one, where
  // size() - 2 would wrap around. Nothing is unescaped between single quotes.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return std::string(value.substr(1, value.size() - 2));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Only a backslash before one of the four characters is dropped: \$ becomes $, while \n
      // stays as two characters. A backslash at the very end is kept.
      if (value[i] == '\\' && i + 1 < value.size() && std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos)
        ++i;
      out.push_back(value[i]);
    }
    return out;
  }
  // A value whose quotes do not match comes back as it is, quote included.
  return std::string(value);
}

}  // namespace

std::string feedback_mail_address() { return QUORLA_FEEDBACK_EMAIL; }

std::string maker_site() {
  std::string site = QUORLA_WEBSITE;
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

std::string feedback_page_url() { return maker_site() + "/feedback/"; }

std::optional<std::string> os_release_pretty_name(std::string_view text) {
  std::optional<std::string> found;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // Moves on before any continue, or a line that does not match would be read forever. After a
    // last line without a newline this passes the end and stops the loop.
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    constexpr std::string_view kKey = "PRETTY_NAME=";
    if (line.substr(0, kKey.size()) != kKey) continue;
    found = unquote_os_release_value(line.substr(kKey.size()));  // the last assignment holds
  }
  // Judged after the loop, so an empty last assignment gives nothing even if an earlier one held a
  // name.
  if (found && found->empty()) return std::nullopt;
  return found;
}

// Empty parts count as missing. "Debian 12" and "6.1" give "Debian 12 (kernel 6.1)"; without a
// name the phrase starts with "Linux".
std::string system_phrase(const std::optional<std::string>& pretty_name, const std::optional<std::string>& kernel) {
  bool has_kernel = kernel && !kernel->empty();
  if (pretty_name && !pretty_name->empty())
    return has_kernel ? fmt::format("{} (kernel {})", *pretty_name, *kernel) : *pretty_name;
  return has_kernel ? fmt::format("Linux (kernel {})", *kernel) : std::string("Linux");
}

std::string system_version_text() {
  std::string os_release = read_text_file("/etc/os-release");
  if (os_release.empty()) os_release = read_text_file("/usr/lib/os-release");
  std::optional<std::string> kernel;
  struct utsname names {};
  if (::uname(&names) == 0) kernel = names.release;
  return system_phrase(os_release_pretty_name(os_release), kernel);
}

std::string feedback_mail_subject(std::string_view version) { return fmt::format("Quorla feedback ({})", version); }

// Line breaks are CR LF, the form a mailto body needs; encoded, they become %0D%0A.
std::string feedback_mail_body(std::string_view version, std::string_view system) {
  return fmt::format(
      "What happened:\r\n\r\n\r\nWhat you expected:\r\n\r\n\r\n----\r\nQuorla {}\r\n{}\r\n"
      "Please attach quorla.log from the folder that just opened.\r\n",
      version, system);
}

// Without the encoding, an & or # in the system's name would cut the body short.
std::string feedback_mail_link(std::string_view version, std::string_view system) {
  return fmt::format("mailto:{}?subject={}&body={}", feedback_mail_address(),
                     percent_encode(feedback_mail_subject(version)), percent_encode(feedback_mail_body(version, system)));
}

std::string feedback_box_text(std::string_view log_folder) {
  return fmt::format("Please email {} and attach quorla.log.\n\nThe log is in:\n{}", feedback_mail_address(), log_folder);
}

bool reveal_log_file(const fs::path& log_file) {
  std::error_code ec;
  // The error_code form keeps a failed lookup from throwing. If the file manager cannot select the
  // log, the folder is tried next.
  if (fs::exists(log_file, ec) && show_item_in_file_manager(log_file)) return true;
  fs::path folder = log_file.parent_path();
  // A bare file name has no parent folder to open.
  if (folder.empty()) return false;
  return spawn_detached({"xdg-open", folder.string()}).ok();
}

void send_feedback(const std::string& version) {
  fs::path log_file = map_packaged_path(log_file_path());
  // Comes before the mail because the mail's text speaks of "the folder that just opened".
  bool shown = reveal_log_file(log_file);
  std::string system = system_version_text();
  Status mail = open_uri_with_default_app(feedback_mail_link(version, system));
  json record{{"log_folder", shown}, {"mail", mail.ok()}, {"windows", system}};
  if (!mail) record["error"] = mail.error();
  // Written before the box, which waits for the user, so the record does not hang on its being
  // closed.
  write_log_record("feedback", record);
  if (mail) return;
  Status box = show_message_box(kFeedbackBoxCaption, feedback_box_text(log_file.parent_path().string()));
  if (!box) write_log_record("error", json{{"where", "feedback box"}, {"error", box.error()}});
}

// There is no fallback box here: a page that fails to open shows up only in the log record.
void open_feedback_page() {
  Status opened = open_uri_with_default_app(feedback_page_url());
  json record{{"ok", opened.ok()}};
  if (!opened) record["error"] = opened.error();
  write_log_record("feedback_page", record);
}

}  // namespace quorla
