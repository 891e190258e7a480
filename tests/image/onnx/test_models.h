// The tiny stand-in models of the AI tests, made by make_models.py with /usr/bin/python3 and
// python3-onnx once per build and per version of the script (written aside, then renamed), and a
// vendor folder of a test's own that links the build's runtime and the models it is given.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "image/onnx/engine.h"
#include "support/files.h"

namespace quorla::testing {

inline std::filesystem::path tiny_models() {
  namespace fs = std::filesystem;
  const fs::path script = fs::path(QUORLA_SOURCE_DIR) / "tests/image/onnx/make_models.py";
  const std::string text = read_text(script);
  const fs::path dir = fs::path(QUORLA_BINARY_DIR) / "test-models" / fmt::format("onnx-{:016x}", std::hash<std::string>{}(text));
  if (fs::exists(dir)) return dir;
  const fs::path part = dir.string() + fmt::format(".part{}", ::getpid());
  fs::create_directories(part);
  auto r = shell("/usr/bin/python3 " + q(script) + " " + q(part));
  EXPECT_EQ(r.status, 0) << r.out;
  std::error_code ec;
  fs::rename(part, dir, ec);
  if (ec) fs::remove_all(part);
  return dir;
}

inline std::filesystem::path built_ai_runtime() {
  return ai_runtime_path(std::filesystem::path(QUORLA_BINARY_DIR) / "vendor");
}

// `vendor` gets the build's helper programs and runtime and, for each pair, the tiny model `second`
// copied to the place `first` ("bgremove/u2netp.onnx").
inline void make_ai_vendor(const std::filesystem::path& vendor,
                           const std::vector<std::pair<std::string, std::string>>& models) {
  namespace fs = std::filesystem;
  const fs::path built = fs::path(QUORLA_BINARY_DIR) / "vendor";
  fs::create_directories(vendor / "onnxruntime");
  for (const char* helper : {"vips", "ffmpeg"})
    if (fs::exists(built / helper)) fs::create_directory_symlink(built / helper, vendor / helper);
  fs::create_symlink(built_ai_runtime(), ai_runtime_path(vendor));
  for (const auto& [place, model] : models) {
    fs::create_directories((vendor / place).parent_path());
    fs::copy_file(tiny_models() / model, vendor / place);
  }
}

}  // namespace quorla::testing
