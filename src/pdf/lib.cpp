/*
 * Turns the JSON settings of the PDF tools into checked values and supplies small helpers for
 * tracing, file names and resampling. The password readers share one rule, read_password_value, so
 * a single password and a list element are accepted or refused alike. A missing key and a JSON
 * null both select the default, while a wrong type is an error. The functions share no mutable
 * state and can be called in any order.
 */
#include "pdf/lib.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "core/env.h"

namespace quorla {
namespace {

constexpr std::size_t kMaxPasswordChars = 1024;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes C3 A9 count
// as one character. The password limit is therefore in characters, not bytes.
std::size_t utf8_scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

Result<PdfPassword> read_password_value(const nlohmann::json* value) {
  if (!value || value->is_null()) return PdfPassword{};
  if (!value->is_string()) return fail(kBadPasswordText);
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return PdfPassword{};
  // The NUL check matters because read_pdf_details passes the password on as a C string, which
  // would end at the first NUL.
  if (text.find('\0') != std::string::npos || utf8_scalar_count(text) > kMaxPasswordChars) return fail(kBadPasswordText);
  return PdfPassword{text};
}

const nlohmann::json* member(const nlohmann::json& settings, const char* key) {
  if (!settings.is_object()) return nullptr;
  auto it = settings.find(key);
  return it == settings.end() ? nullptr : &*it;
}

}  // namespace

Result<PdfPassword> read_pdf_password_setting(const nlohmann::json& settings) {
  return read_password_value(member(settings, "password"));
}

Result<std::vector<PdfPassword>> read_pdf_password_list(const nlohmann::json& elements) {
  std::vector<PdfPassword> out;
  for (const auto& element : elements) {
    auto pw = read_password_value(&element);
    if (!pw) return pw.take_error();
    out.push_back(std::move(*pw));
  }
  return out;
}

Result<std::vector<PdfPassword>> read_merge_passwords(const nlohmann::json& settings, std::size_t inputs,
                                                      const PdfPassword& single) {
  const nlohmann::json* list = member(settings, "passwords");
  // Without a list, the single password is repeated so that the result still has one entry per
  // input, in input order.
  if (!list || list->is_null()) return std::vector<PdfPassword>(inputs, single);
  if (!list->is_array()) return fail(kBadPasswordText);
  if (list->size() != inputs) return fail("These settings could not be read.\npasswords does not match the files");
  return read_pdf_password_list(*list);
}

Result<CompressPreset> read_compress_preset(const nlohmann::json& settings) {
  const nlohmann::json* preset = member(settings, "preset");
  if (!preset || preset->is_null()) return CompressPreset{};
  if (!preset->is_string()) return fail("These settings could not be read.\npreset is not text");
  const auto& text = preset->get_ref<const std::string&>();
  if (text == "strong") return CompressPreset{65, 110};
  if (text == "balanced") return CompressPreset{80, 150};
  return fail(fmt::format("Unknown compress setting {}.", text));
}

void trace_pdf_stage(std::string_view stage, std::chrono::steady_clock::time_point start) {
  if (!env_override_os("PDF_TRACE")) return;
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A start later than now would give a negative time, so it is shown as 0.
  if (ms < 0) ms = 0;
  std::string line = fmt::format("[quorla-pdf] {}: {} ms\n", stage, ms);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::vector<std::string> input_file_stems(std::span<const std::filesystem::path> paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto name = p.filename();
    // The names "." and ".." get an empty stem too, and each path still adds an entry, so indexes
    // match those of the inputs.
    out.push_back(name.empty() || name == "." || name == ".." ? std::string() : lossy_utf8(name.stem().native()));
  }
  return out;
}

// Each target cell covers [i * scale, (i + 1) * scale) in source units, and a sample's weight is
// its overlap divided by the cell's width. With scale 2.5 over 5 samples, target 0 gets samples 0,
// 1, 2 with 0.4, 0.4, 0.2, and target 1 gets samples 2, 3, 4 with 0.2, 0.4, 0.4.
std::vector<std::vector<std::pair<std::uint64_t, float>>> area_average_weights(double scale,
                                                                               std::uint64_t source_length,
                                                                               std::uint64_t first,
                                                                               std::uint64_t last) {
  std::vector<std::vector<std::pair<std::uint64_t, float>>> out;
  const double n = static_cast<double>(source_length);
  for (std::uint64_t i = first; i < last; ++i) {
    const double lo = static_cast<double>(i) * scale;
    // The last cell is cut at the end of the source and its width shrinks with it, so its weights
    // still sum to about 1.
    const double hi = std::min(static_cast<double>(i + 1) * scale, n);
    const double width = hi - lo;
    std::uint64_t k = 0;
    const double start = std::floor(lo);
    // Converting a double outside the integer's range is undefined, so large starts are clamped; a
    // negative or NaN start leaves k at 0.
    if (start > 0) k = start >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(start);
    std::vector<std::pair<std::uint64_t, float>> pairs;
    while (static_cast<double>(k) < hi && k < source_length) {
      const double a = std::min(hi, static_cast<double>(k) + 1);
      // A NaN lo makes the comparison below false, so such a cell yields no pairs.
      const double b = std::isnan(lo) ? lo : std::max(lo, static_cast<double>(k));
      if (a > b) pairs.emplace_back(k, static_cast<float>((a - b) / width));
      ++k;
    }
    out.push_back(std::move(pairs));
  }
  return out;
}

std::filesystem::path absolute_input(const std::filesystem::path& path) {
  if (path.empty()) return path;
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs;
}

}  // namespace quorla
