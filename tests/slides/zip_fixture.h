// Test support of the slides tests: packages made by Python's zipfile from a list of parts, and
// byte patches of their headers for the cases no writer makes.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/command.h"
#include "support/test_env.h"

namespace quorla::testing {

struct ZipPart {
  std::string name;
  std::string data;
  bool deflate = true;
};

inline std::vector<std::uint8_t> make_zip(const std::vector<ZipPart>& parts) {
  TestHome home;
  nlohmann::json spec = nlohmann::json::array();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto file = home.tmp() / ("part" + std::to_string(i));
    std::ofstream(file, std::ios::binary) << parts[i].data;
    spec.push_back({{"name", parts[i].name}, {"file", file.string()}, {"deflate", parts[i].deflate}});
  }
  auto spec_file = home.tmp() / "spec.json", out = home.tmp() / "out.zip";
  std::ofstream(spec_file) << spec.dump();
  auto run = run_command_line(std::string("/usr/bin/python3 '") + QUORLA_SOURCE_DIR + "/tests/slides/make_zip.py' '" +
                              spec_file.string() + "' '" + out.string() + "' 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Offsets of an entry's local header and central directory record, found by its name.
struct ZipRecordOffsets {
  std::size_t local = 0, central = 0;
};

inline ZipRecordOffsets find_zip_records(const std::vector<std::uint8_t>& zip, const std::string& name) {
  ZipRecordOffsets at{std::string::npos, std::string::npos};
  auto u16 = [&](std::size_t o) { return std::size_t(zip[o] | (zip[o + 1] << 8)); };
  for (std::size_t o = 0; o + 46 <= zip.size(); ++o) {
    if (zip[o] != 'P' || zip[o + 1] != 'K') continue;
    if (zip[o + 2] == 3 && zip[o + 3] == 4 && o + 30 + u16(o + 26) <= zip.size() &&
        std::memcmp(&zip[o + 30], name.data(), name.size()) == 0 && u16(o + 26) == name.size()) {
      at.local = o;
    } else if (zip[o + 2] == 1 && zip[o + 3] == 2 && o + 46 + u16(o + 28) <= zip.size() &&
               std::memcmp(&zip[o + 46], name.data(), name.size()) == 0 && u16(o + 28) == name.size()) {
      at.central = o;
    }
  }
  EXPECT_NE(at.local, std::string::npos) << name;
  EXPECT_NE(at.central, std::string::npos) << name;
  return at;
}

inline void put_u32(std::vector<std::uint8_t>& zip, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Declares another uncompressed size for an entry, in both of its headers.
inline void patch_declared_size(std::vector<std::uint8_t>& zip, const std::string& name, std::uint32_t size) {
  auto at = find_zip_records(zip, name);
  put_u32(zip, at.local + 22, size);
  put_u32(zip, at.central + 24, size);
}

// Replaces every occurrence of a byte string by another of the same length.
inline void patch_bytes(std::vector<std::uint8_t>& zip, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  for (std::size_t o = 0; o + from.size() <= zip.size(); ++o) {
    if (std::memcmp(&zip[o], from.data(), from.size()) == 0) std::memcpy(&zip[o], to.data(), to.size());
  }
}

}  // namespace quorla::testing
