// The autostart entry: a Desktop Entry file in the user's autostart folder, replaced atomically.
#include "settings/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/paths.h"
#include "core/log.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

// Characters that make an Exec argument need quotes; inside them, these four take a backslash.
constexpr std::string_view kInQuotesEscaped = "\"`$\\";

}  // namespace

fs::path autostart_file_path() { return config_home() / "autostart" / "quorla.desktop"; }

fs::path former_autostart_file_path() { return config_home() / "autostart" / "vesko.desktop"; }

std::string desktop_string_value(std::string_view text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value.push_back(c);
    }
  }
  return value;
}

std::string desktop_exec_argument(std::string_view argument) {
  // Quoting of the command line.
  std::string quoted = "\"";
  for (char c : argument) {
    if (kInQuotesEscaped.find(c) != std::string_view::npos) quoted.push_back('\\');
    quoted.push_back(c);
    if (c == '%') quoted.push_back('%');  // a literal percent, not a field code
  }
  quoted.push_back('"');
  // Escapes of a string value: the reader undoes these before it reads the command line.
  return desktop_string_value(quoted);
}

Result<std::string> autostart_entry_text(const fs::path& program) {
  if (!is_valid_utf8(program.native())) return fail("the program's path is not UTF-8");
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quorla\n"
      "Comment=Convert files from a menu that opens while you drag them\n"
      "Exec={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      desktop_exec_argument(program.native()), desktop_string_value(app_icon_file().native()));
}

Result<fs::path> running_program_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  // A program file replaced while it runs reads as "<path> (deleted)"; the new file is the one to start.
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string& text = exe.native();
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
    fs::path current = text.substr(0, text.size() - kDeleted.size());
    if (fs::exists(current, ec)) return current;
  }
  return exe;
}

Result<std::string> apply_autostart(bool on, const fs::path& program) {
  ::unlink(former_autostart_file_path().c_str());
  fs::path file = autostart_file_path();
  if (!on) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return fail(fmt::format("remove the autostart file: {}", last_os_error_text()));
    return std::string("removed");
  }
  auto text = autostart_entry_text(program);
  if (!text) return text.take_error();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("create the autostart folder: {}", os_error_text(ec.value())));
  if (Status written = replace_file_atomically(file, *text); !written)
    return fail(fmt::format("write the autostart file: {}", written.error()));
  return std::string("set");
}

void set_autostart(bool on) {
  Result<std::string> result = std::string();
  if (on) {
    ::unlink(former_autostart_file_path().c_str());  // also when our own path cannot be found
    auto program = running_program_path();
    result = program ? apply_autostart(true, *program) : Result<std::string>(program.take_error());
  } else {
    result = apply_autostart(false, {});
  }
  if (result) write_log_record("autostart", json{{"on", on}, {"result", *result}});
  else write_log_record("error", json{{"where", "autostart"}, {"error", result.error()}});
}

std::optional<std::string> package_family_name() { return std::nullopt; }

fs::path map_packaged_path(const fs::path& path) { return path; }

}  // namespace quorla
