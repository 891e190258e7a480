// Shared by the audio and video tests: fixtures made by the real ffmpeg at test time, and ffprobe
// and exiftool reading what came out.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/command.h"

namespace quorla::testing {

namespace fs = std::filesystem;

inline std::string q(const fs::path& p) {
  std::string s = "'";
  for (char c : p.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

// Runs ffmpeg with the fixture's arguments (lavfi sources and so on) writing `out`.
inline void make_media(const std::string& args, const fs::path& out) {
  auto r = run_command_line("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + q(out) + " 2>&1");
  ASSERT_EQ(r.status, 0) << args << "\n" << r.out;
}

// ffprobe's report of a file: format, streams (and whatever `more` asks for).
inline nlohmann::json probe(const fs::path& file, const std::string& more = "") {
  auto r = run_command_line("ffprobe -v error -of json -show_format -show_streams " + more + " " + q(file) + " 2>/dev/null");
  if (r.status != 0) return nlohmann::json();
  return nlohmann::json::parse(r.out, nullptr, false);
}

inline std::vector<nlohmann::json> streams_of(const nlohmann::json& report, const std::string& type) {
  std::vector<nlohmann::json> out;
  if (report.contains("streams"))
    for (const auto& s : report["streams"])
      if (s.value("codec_type", "") == type) out.push_back(s);
  return out;
}

inline double duration_of(const nlohmann::json& report) {
  return std::stod(report["format"].value("duration", std::string("0")));
}

// The sizes of one stream's packets, in order ("v:0", "a:0").
inline std::vector<int> packet_sizes(const fs::path& file, const std::string& stream) {
  auto r = run_command_line("ffprobe -v error -select_streams " + stream + " -show_entries packet=size -of csv=p=0 " +
                            q(file) + " 2>/dev/null");
  std::vector<int> sizes;
  std::size_t at = 0;
  while (at < r.out.size()) {
    auto nl = r.out.find('\n', at);
    std::string line = r.out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty()) sizes.push_back(std::stoi(line));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return sizes;
}

// One tag as exiftool reads it ("-ID3v2_3:Title").
inline std::string exif_tag(const fs::path& file, const std::string& tag) {
  auto out = run_command_line("exiftool -s3 " + tag + " " + q(file) + " 2>/dev/null").out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorla::testing
