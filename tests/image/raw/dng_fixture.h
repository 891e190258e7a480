// Small uncompressed DNG files for the camera RAW tests: a 16-bit RGGB mosaic, or one-sample linear
// raw data, little-endian, with the tags LibRaw needs to develop them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorla::testing {

struct DngSpec {
  std::uint32_t width = 32;
  std::uint32_t height = 24;
  bool mono = false;
  double neutral[3] = {0.5, 1.0, 0.8};  // AsShotNeutral: the camera's white balance
};

// A horizontal ramp of a neutral grey as the camera saw it: each photosite is the grey times the
// neutral value of its colour, so a developer that uses the camera's white balance gives grey.
inline std::vector<std::uint16_t> neutral_ramp(const DngSpec& s) {
  std::vector<std::uint16_t> samples(std::size_t(s.width) * s.height);
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.width; ++x) {
      const int site = int(y % 2) * 2 + int(x % 2);  // 0 R, 1 and 2 G, 3 B
      const double f = s.mono ? 1.0 : site == 0 ? s.neutral[0] : site == 3 ? s.neutral[2] : s.neutral[1];
      samples[std::size_t(y) * s.width + x] = std::uint16_t((1000 + x * 1500) * f);
    }
  return samples;
}

inline std::vector<std::uint8_t> make_dng(const DngSpec& s, const std::vector<std::uint16_t>& samples) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> value;
  };
  auto u16 = [](std::initializer_list<std::uint32_t> xs) {
    std::vector<std::uint8_t> b;
    for (auto x : xs) b.insert(b.end(), {std::uint8_t(x), std::uint8_t(x >> 8)});
    return b;
  };
  auto u32 = [](std::initializer_list<std::uint32_t> xs) {
    std::vector<std::uint8_t> b;
    for (auto x : xs)
      for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(x >> (8 * i)));
    return b;
  };
  auto ascii = [](std::uint16_t tag, const std::string& t) {
    std::vector<std::uint8_t> b(t.begin(), t.end());
    b.push_back(0);
    return Entry{tag, 2, std::uint32_t(b.size()), b};
  };
  auto rationals = [&](std::uint16_t tag, std::uint16_t type, std::vector<double> xs) {
    std::vector<std::uint8_t> b;
    for (double x : xs) {
      auto p = u32({std::uint32_t(std::int32_t(std::lround(x * 10000))), 10000});
      b.insert(b.end(), p.begin(), p.end());
    }
    return Entry{tag, type, std::uint32_t(xs.size()), b};
  };
  std::vector<Entry> entries = {
      {254, 4, 1, u32({0})},
      {256, 4, 1, u32({s.width})},
      {257, 4, 1, u32({s.height})},
      {258, 3, 1, u16({16})},
      {259, 3, 1, u16({1})},
      {262, 3, 1, u16({s.mono ? 34892u : 32803u})},  // linear raw, or colour filter array
      ascii(271, "Quorla"),
      ascii(272, "Test Camera"),
      {273, 4, 1, u32({0})},  // the strip offset, filled in below
      {274, 3, 1, u16({1})},
      {277, 3, 1, u16({1})},
      {278, 4, 1, u32({s.height})},
      {279, 4, 1, u32({s.width * s.height * 2})},
      {284, 3, 1, u16({1})},
      {50706, 1, 4, {1, 4, 0, 0}},
      {50707, 1, 4, {1, 1, 0, 0}},
      ascii(50708, "Quorla Test Camera"),
      {50717, 4, 1, u32({65535})},
  };
  if (!s.mono) {
    entries.push_back({33421, 3, 2, u16({2, 2})});
    entries.push_back({33422, 1, 4, {0, 1, 1, 2}});
    // XYZ to camera: the camera sees linear sRGB.
    entries.push_back(rationals(50721, 10, {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570}));
    entries.push_back(rationals(50728, 5, {s.neutral[0], s.neutral[1], s.neutral[2]}));
    entries.push_back({50778, 3, 1, u16({21})});  // D65
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

  std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::size_t dir_size = 2 + 12 * entries.size() + 4;
  std::vector<std::uint8_t> dir = u16({std::uint32_t(entries.size())}), values;
  std::size_t strip_field = 0;
  for (const auto& e : entries) {
    auto head = u16({e.tag, e.type});
    auto count = u32({e.count});
    dir.insert(dir.end(), head.begin(), head.end());
    dir.insert(dir.end(), count.begin(), count.end());
    if (e.tag == 273) strip_field = 8 + dir.size();
    if (e.value.size() <= 4) {
      auto v = e.value;
      v.resize(4, 0);
      dir.insert(dir.end(), v.begin(), v.end());
    } else {
      if (values.size() % 2) values.push_back(0);
      auto offset = u32({std::uint32_t(8 + dir_size + values.size())});
      dir.insert(dir.end(), offset.begin(), offset.end());
      values.insert(values.end(), e.value.begin(), e.value.end());
    }
  }
  dir.insert(dir.end(), 4, 0);
  out.insert(out.end(), dir.begin(), dir.end());
  out.insert(out.end(), values.begin(), values.end());
  if (out.size() % 2) out.push_back(0);
  const auto strip = std::uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[strip_field + i] = std::uint8_t(strip >> (8 * i));
  for (std::uint16_t v : samples) out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  return out;
}

inline void write_dng(const std::filesystem::path& path, const DngSpec& spec) {
  const auto bytes = make_dng(spec, neutral_ramp(spec));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace quorla::testing
