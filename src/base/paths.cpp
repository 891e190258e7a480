/*
 * Works out the program's folders from environment variables, read afresh at each call, and
 * creates the private ones. The plain lookups only build a path and touch no disk; temp_root and
 * runtime_dir also pass theirs through ensure_private_dir and return its error. Without a usable
 * XDG variable or HOME, names carrying the user id under the temporary folder stand in.
 */
#include "base/paths.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/os_error.h"

namespace quorla {
namespace {

// A variable set to nothing counts as unset; both give an empty path, which callers test for.
fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? fs::path(v) : fs::path();
}

// An XDG base folder: the variable when it holds an absolute path, else HOME/fallback.
fs::path xdg_home(const char* var, const char* fallback) {
  fs::path p = env_path(var);
  if (!p.empty() && p.is_absolute()) return p;
  fs::path home = env_path("HOME");
  if (home.empty()) return {};
  return home / fallback;
}

}  // namespace

fs::path system_temp_dir() {
  fs::path p = env_path("TMPDIR");
  return p.empty() ? fs::path("/tmp") : p;
}

fs::path state_dir() {
  fs::path base = xdg_home("XDG_STATE_HOME", ".local/state");
  if (base.empty()) return system_temp_dir() / fmt::format("Quorla-{}-state", getuid());
  return base / "Quorla";
}

fs::path config_home() {
  fs::path base = xdg_home("XDG_CONFIG_HOME", ".config");
  if (base.empty()) return system_temp_dir() / fmt::format("Quorla-{}-config", getuid());
  return base;
}

fs::path app_icon_file() {
  fs::path base = xdg_home("XDG_DATA_HOME", ".local/share");
  // state_dir() has a fallback of its own, so the base is not empty after this.
  if (base.empty()) base = state_dir();
  return base / "icons/hicolor/scalable/apps/quorla.svg";
}

fs::path config_dir() { return config_home() / "Quorla"; }

Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  // The error is ignored because a missing parent makes the mkdir below fail, and that failure is
  // reported.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // An existing entry passes here whatever it is; the checks below decide whether it will do.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("Could not create the folder {}.\n{}", dir.string(), last_os_error_text()));
  }
  struct stat st {};
  // lstat looks at the link itself, so a link to a folder fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(fmt::format("Could not create the folder {}.\n{}", dir.string(), last_os_error_text()));
  }
  if (!S_ISDIR(st.st_mode)) {
    return fail(fmt::format("The folder {} is not safe to use.\nnot a folder", dir.string()));
  }
  if (st.st_uid != getuid()) {
    return fail(fmt::format("The folder {} is not safe to use.\nowned by another user", dir.string()));
  }
  // Covers a folder that already existed with other permissions, such as 0755, and a umask that
  // took bits from the mkdir mode.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail(fmt::format("The folder {} is not safe to use.\n{}", dir.string(), last_os_error_text()));
  }
  return {};
}

Result<fs::path> temp_root() {
  fs::path root = system_temp_dir() / fmt::format("Quorla-{}", getuid());
  if (auto st = ensure_private_dir(root); !st) return st.take_error();
  return root;
}

Result<fs::path> runtime_dir() {
  fs::path base = env_path("XDG_RUNTIME_DIR");
  // Never the temp root: every start empties that, lock and socket of the running instance with it.
  fs::path dir = (base.empty() || !base.is_absolute()) ? state_dir() / "run" : base / "quorla";
  if (auto st = ensure_private_dir(dir); !st) return st.take_error();
  return dir;
}

}  // namespace quorla
