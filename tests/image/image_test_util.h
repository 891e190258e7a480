// Shared by the image tests: running the real vips, vipsheader and exiftool to make fixtures and to
// check outputs, and small byte helpers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace quorla::testing {

struct Shell {
  int status = -1;
  std::string out;
};

// Runs a shell command line made by the test itself (fixed text and test folders only); `out`
// holds standard output and, unless `stdout_only`, standard error.
inline Shell shell(const std::string& command, bool stdout_only = false) {
  Shell result;
  FILE* p = ::popen((command + (stdout_only ? " 2>/dev/null" : " 2>&1")).c_str(), "r");
  if (!p) return result;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) result.out.append(buf.data(), n);
  int st = ::pclose(p);
  result.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return result;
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

// One vipsheader field of a file, trimmed.
inline std::string vips_field(const std::filesystem::path& file, const std::string& field) {
  auto r = shell("vipsheader -f " + field + " " + q(file), true);
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
  return r.out;
}

// One exiftool tag as a number ("-n"), trimmed; empty when absent.
inline std::string exif_tag(const std::filesystem::path& file, const std::string& tag) {
  auto r = shell("exiftool -s3 -n -" + tag + " " + q(file), true);
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
  return r.out;
}

}  // namespace quorla::testing

namespace quorla::testing {
// The value of one pixel as vips prints it ("255 255 255 ").
inline std::string vips_point(const std::filesystem::path& file, int x, int y) {
  auto r = shell("vips getpoint " + q(file) + " " + std::to_string(x) + " " + std::to_string(y), true);
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}
}  // namespace quorla::testing
