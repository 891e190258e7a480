/*
 * Locates the folder of helper programs and hands out paths inside it. The named getters go
 * through vendor_tool_path, which asks vendor_dir for the folder and then tests the wanted file.
 * The folder is looked up on first use and remembered, while the file is tested again at each
 * call, so a helper that disappears later gives an error with its path.
 */
#include "core/vendor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/env.h"

namespace quorla {
namespace {

constexpr const char* kMissing = "Quorla's converters are missing. Reinstall Quorla.";

bool trusted_owner(uid_t uid) { return uid == 0 || uid == ::getuid(); }

// A planted "vendor" in a shared ancestor (/tmp, a group folder) must never supply a program: the
// folder, and a link standing for it, belong to root or the user and only they may change it.
bool is_trusted_folder(const fs::path& dir) {
  struct stat link {}, st {};
  // lstat examines the link itself and stat, below, what it points to, so both owners are tested.
  // The write bits are taken from the target, since a link's own mode says nothing on Linux.
  if (::lstat(dir.c_str(), &link) != 0 || !trusted_owner(link.st_uid)) return false;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return trusted_owner(st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<fs::path> find_vendor_dir() {
  if (auto given = env_override("VENDOR")) return fs::path(*given);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return search_vendor_dir(exe.parent_path());
}

}  // namespace

std::optional<fs::path> search_vendor_dir(const fs::path& program_folder) {
  for (fs::path dir = program_folder; !dir.empty(); dir = dir.parent_path()) {
    fs::path candidate = dir / "vendor";
    // From /opt/q/bin the candidates are /opt/q/bin/vendor, /opt/q/vendor, /opt/vendor and
    // /vendor. One that fails either test is passed over and the walk goes on upwards.
    if (path_exists(candidate / "ffmpeg" / "ffmpeg") && is_trusted_folder(candidate)) return candidate;
    // The root is its own parent, so without this the loop would never end there; a relative path
    // runs out to empty instead.
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

std::optional<fs::path> vendor_dir() {
  // A local static is set once even when several threads arrive together. A failed lookup is kept
  // too, so a folder added later is not seen by this process.
  static const std::optional<fs::path> dir = find_vendor_dir();
  return dir;
}

Result<fs::path> vendor_tool_path(std::string_view subfolder, std::string_view file) {
  auto dir = vendor_dir();
  if (!dir) return fail(kMissing);
  fs::path path = *dir / subfolder / file;
  if (!path_exists(path)) return fail(fmt::format("{}\nnot found: {}", kMissing, path.string()));
  return path;
}

Result<fs::path> ffmpeg_path() { return vendor_tool_path("ffmpeg", "ffmpeg"); }
Result<fs::path> ffprobe_path() { return vendor_tool_path("ffmpeg", "ffprobe"); }
Result<fs::path> vips_path() { return vendor_tool_path("vips", "vips"); }
Result<fs::path> vipsheader_path() { return vendor_tool_path("vips", "vipsheader"); }
Result<fs::path> qpdf_path() { return vendor_tool_path("qpdf", "qpdf"); }
Result<fs::path> pdfium_path() { return vendor_tool_path("pdfium", "libpdfium.so"); }
Result<fs::path> libraw_path() { return vendor_tool_path("vips", "libraw_r.so.20"); }

}  // namespace quorla
