// Shared by the image tests: running the real vips, vipsheader and exiftool to make fixtures and to
// check outputs, small byte helpers, and a drop through the developer driver.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/files.h"

namespace quorla::testing {

// Runs a fixture command line, failing the test when it fails; %d stands for `dir`, %t for `scratch`.
inline void make_fixture(std::string command, const std::filesystem::path& dir, const std::filesystem::path& scratch) {
  for (auto [key, value] : {std::pair{"%d", dir}, std::pair{"%t", scratch}}) {
    for (auto at = command.find(key); at != std::string::npos; at = command.find(key)) command.replace(at, 2, value.string());
  }
  auto r = shell(command);
  ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
}

// Whether an image job left a scratch file in the private temp folder under `tmpdir` ($TMPDIR).
inline bool job_scratch_left(const std::filesystem::path& tmpdir) {
  const std::filesystem::path temp = tmpdir / ("Quorla-" + std::to_string(::getuid()));
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(temp, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) return true;
  return false;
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

// The value of one pixel as vips prints it ("255 255 255 ").
inline std::string vips_point(const std::filesystem::path& file, int x, int y) {
  auto r = shell("vips getpoint " + q(file) + " " + std::to_string(x) + " " + std::to_string(y), true);
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// One file dropped on one convert item through the built driver.
struct Drop {
  int status = -1;
  nlohmann::json result;  // the driver's one line; discarded when it wrote none
  std::string log;        // standard error: the run's log records and any TRACE lines
};

// `scratch` takes the driver's standard error.
inline Drop drop_on(const std::string& label, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  const std::string driver = std::string(QUORLA_BINARY_DIR) + "/bin/quorla-convert";
  const std::filesystem::path err = scratch / "driver-stderr.txt";
  // Grouped, so that the driver's own redirection stands against the one shell() adds.
  auto r = shell("{ " + q(driver) + " " + label + " " + q(file) + " 2>" + q(err) + "; }", true);
  return {r.status, nlohmann::json::parse(r.out, nullptr, false), read_text(err)};
}

}  // namespace quorla::testing
