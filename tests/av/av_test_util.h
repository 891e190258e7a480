// Shared by the audio and video tests: fixtures made by the real ffmpeg at test time, and ffprobe
// and exiftool reading what came out.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

// The RMS level (dB) of one named channel of a file's first sound stream; -inf for silence.
inline double channel_level(const fs::path& file, const std::string& channel) {
  auto log = run_command("ffmpeg -nostdin -hide_banner -i " + q(file) + " -af 'pan=mono|c0=" + channel +
                         ",astats=measure_overall=RMS_level:measure_perchannel=none' -f null - 2>&1");
  const auto at = log.rfind("RMS level dB: ");
  if (at == std::string::npos) return NAN;
  const std::string value = log.substr(at + 14, log.find('\n', at) - at - 14);
  return value.starts_with("-inf") ? -INFINITY : std::stod(value);
}

// A 16-bit WAV of `channels` channels without names at 48 kHz, a 440 Hz tone in the last channel
// alone: written raw into `scratch` and wrapped by ffmpeg, whose filters take no more than 64.
inline void make_last_channel_tone(const fs::path& wav, int channels, double seconds, const fs::path& scratch) {
  const auto frames = static_cast<int>(std::lround(48000 * seconds));
  std::string raw(static_cast<std::size_t>(frames) * channels * 2, '\0');
  for (int f = 0; f < frames; ++f) {
    const auto v = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440 * f / 48000.0));
    const std::size_t at = (static_cast<std::size_t>(f) * channels + channels - 1) * 2;
    raw[at] = static_cast<char>(v & 0xff);
    raw[at + 1] = static_cast<char>((v >> 8) & 0xff);
  }
  {
    std::FILE* out = std::fopen(scratch.c_str(), "wb");
    ASSERT_NE(out, nullptr) << scratch;
    ASSERT_EQ(std::fwrite(raw.data(), 1, raw.size(), out), raw.size());
    std::fclose(out);
  }
  make_media("-f s16le -channels " + std::to_string(channels) + " -sample_rate 48000 -i " + q(scratch) +
                 " -c:a pcm_s16le",
             wav);
}

}  // namespace quorla::testing
