// What every PDF tool shares: the password and preset settings, the timing trace, the stems of the
// inputs and the weights of area-average resampling. Pure functions, any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "pdf/pdfium.h"

namespace quorla {

inline constexpr const char* kBadPasswordText = "That password could not be used.";

// "password": absent, null or "" give none; a text of at most 1024 characters without NUL is the
// password; anything else "That password could not be used.".
Result<PdfPassword> read_pdf_password_setting(const nlohmann::json& settings);
// One password per element of "passwords", each read as "password" is; the first bad one fails.
Result<std::vector<PdfPassword>> read_pdf_password_list(const nlohmann::json& elements);
// The passwords of Merge: "passwords" when given (one per input), else `single` for every input.
Result<std::vector<PdfPassword>> read_merge_passwords(const nlohmann::json& settings, std::size_t inputs,
                                                      const PdfPassword& single);

// JPEG quality and the resolution limit (pixels per inch of shown size) of the Compress tool.
struct CompressPreset {
  std::uint8_t quality = 80;
  double pixels_per_inch = 150;
};
// "preset": "strong", "balanced", or absent/null ("balanced").
Result<CompressPreset> read_compress_preset(const nlohmann::json& settings);

// One line "[quorla-pdf] {stage}: {ms} ms" on standard error when PDF_TRACE is set.
void trace_pdf_stage(std::string_view stage, std::chrono::steady_clock::time_point start);

// Each path's file stem as text; empty for a path without a file name.
std::vector<std::string> input_file_stems(std::span<const std::filesystem::path> paths);

// For each target index in [first, last): the (source index, weight) pairs of area averaging along
// one axis with `scale` source units per target unit over `source_length` samples.
std::vector<std::vector<std::pair<std::uint64_t, float>>> area_average_weights(double scale,
                                                                               std::uint64_t source_length,
                                                                               std::uint64_t first,
                                                                               std::uint64_t last);

// The path made absolute without touching the disk; unchanged when that fails (an empty path).
std::filesystem::path absolute_input(const std::filesystem::path& path);

}  // namespace quorla
