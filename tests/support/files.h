// Test support: shell command lines a test builds from fixed text and its own folders, quoting a
// path for them, whole files read and written as bytes or text, and a folder nobody can write into.
#pragma once

#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/command.h"

namespace quorla::testing {

using Shell = CommandRun;

// Runs a shell command line made by the test itself (fixed text and test folders only); `out`
// holds standard output and, unless `stdout_only`, standard error.
inline Shell shell(const std::string& command, bool stdout_only = false) {
  return run_command_line(command + (stdout_only ? " 2>/dev/null" : " 2>&1"));
}

inline std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path& p) {
  auto b = read_bytes(p);
  return {b.begin(), b.end()};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The names in a folder (hidden ones included), sorted.
inline std::vector<std::string> listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder that even root cannot create files in: immutable when we are root, else read-only.
class LockedFolder {
 public:
  explicit LockedFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    if (::geteuid() == 0) locked_ = shell("chattr +i " + q(dir_)).status == 0;
    else locked_ = ::chmod(dir_.c_str(), 0555) == 0;
  }
  ~LockedFolder() {
    if (::geteuid() == 0) shell("chattr -i " + q(dir_));
    else ::chmod(dir_.c_str(), 0755);
  }
  bool locked() const { return locked_; }

 private:
  std::filesystem::path dir_;
  bool locked_ = false;
};

}  // namespace quorla::testing
