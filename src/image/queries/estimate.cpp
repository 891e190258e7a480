// Size estimates: the cached sample ("sample-<index>-<key>.v" and its factor in ".txt"), then one
// encode per quality the settings call for.
#include "image/queries/estimate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "core/file_kinds.h"
#include "core/output.h"
#include "formats/unicode.h"
#include "image/decode.h"
#include "image/file_moves.h"
#include "image/helper_runs.h"
#include "image/job.h"
#include "image/queries/probe.h"
#include "image/queries/proxy.h"
#include "image/tools/compress.h"
#include "image/vfile.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEstimateFailed = "Could not estimate the size.";
constexpr const char* kCannotCompress = "This file cannot be compressed.";

struct Sample {
  fs::path path;
  // Turns the encoded bytes of the sample into an estimate for the whole picture: 50000 bytes at a
  // factor of 12.5 give 625000.
  double factor = 1.0;
};

// Parses the factor file back. The number has to fill the trimmed text, so an empty file or "1.5x"
// gives nothing and cached_sample makes the sample anew.
std::optional<double> read_factor(const fs::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  const std::string_view view =
      trim_white_space(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  if (view.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return value;
}

// The cached sample of this source, index and scale, made when missing or unreadable.
Result<Sample> cached_sample(const fs::path& source, std::uint64_t index, double scale, const fs::path& folder,
                             const ProgressSink& sink) {
  // The scale goes into the key with five decimals: 0.25000 and 0.50000 have samples of their own,
  // while scales that agree to five decimals share one.
  const std::string stem = fmt::format("sample-{}-{}", index, cache_key(source, fmt::format("{:.5f}", scale)));
  Sample sample{folder / (stem + ".v"), 1.0};
  const fs::path factor_file = folder / (stem + ".txt");
  std::error_code ec;
  if (fs::is_regular_file(sample.path, ec)) {
    // Both files are needed: a sample without a readable factor falls through and is made again.
    if (auto factor = read_factor(factor_file)) {
      sample.factor = *factor;
      return sample;
    }
  }

  fs::create_directories(folder, ec);
  if (ec) return fail(message_with_error(kEstimateFailed, ec.message()));
  auto job = new_image_job(source, JobContext{sink, std::nullopt});
  if (!job) return job.take_error();
  job->failure = kEstimateFailed;
  auto decoded = load_image_to_vfile(*job, DecodeOptions{false, false});
  if (!decoded) return decoded.take_error();
  fs::path working = decoded->path;
  if (scale < 1) {
    auto resized = new_job_temp_path(*job, "v");
    if (!resized) return resized.take_error();
    if (auto ran = run_vips({"resize", working.string(), resized->string(), fmt::format("{:.8f}", scale), "--kernel",
                             "lanczos3"},
                            sink, kEstimateFailed);
        !ran) {
      return ran.take_error();
    }
    if (auto info = read_vfile_info(*resized); !info) return info.take_error();
    working = *resized;
  }
  auto made = make_compress_sample(working, sink, *job, kEstimateFailed);
  if (!made) return made.take_error();
  // The sample goes into place before its factor. If the run stops between the two, the missing
  // factor makes the next call start over instead of using half a pair.
  if (auto moved = copy_after_failed_rename(made->path, sample.path); !moved) {
    return fail(message_with_error(kEstimateFailed, moved.error()));
  }
  const std::string factor = fmt::format("{}", made->factor);  // the shortest text that reads back the same
  if (auto written = write_file_or_error(factor_file, std::span(reinterpret_cast<const std::uint8_t*>(factor.data()),
                                                                factor.size()));
      !written) {
    return written.take_error();
  }
  sample.factor = made->factor;
  return sample;
}

}  // namespace

std::uint64_t estimate_answer_bytes(double estimate) {
  // The range checks come before the cast, because converting a double outside the integer's range
  // is undefined.
  if (std::isnan(estimate) || estimate <= 0) return 0;
  const double rounded = std::round(estimate);
  // As a double the literal is 2^64, so a value that gets past this line is at most 2^64 - 2048
  // and fits the cast.
  if (rounded >= 18446744073709551615.0) return 18446744073709551615ULL;
  return static_cast<std::uint64_t>(rounded);
}

// Settings that need no encoding are answered first. Otherwise a sample is fetched or made at the
// wanted scale, and one or two encodes of it, times its factor, give the estimate.
Result<nlohmann::json> estimate_compressed_size(const fs::path& source, std::uint64_t index, const nlohmann::json& params,
                                                const fs::path& editor_folder, const ProgressSink& sink) {
  std::error_code ec;
  const std::uintmax_t file_size = fs::file_size(source, ec);
  const std::uint64_t size = ec ? 0 : file_size;
  const std::string extension = lowercase_extension(source);
  if (extension == "bmp" || extension == "svg") return fail(kCannotCompress);
  auto settings = read_compress_settings(params, size);
  if (!settings) return settings.take_error();
  // A TIFF with no target, no maximum side and no strong setting is answered with its present
  // size, and no sample is made.
  if (!settings->has_target && !settings->has_max_side && !settings->strong && (extension == "tif" || extension == "tiff")) {
    return nlohmann::json{{"bytes", size}};
  }
  auto header = read_image_header(source, sink);
  if (!header) return header.take_error();
  double scale = 1.0;
  if (settings->has_max_side) {
    // For a 4000 x 3000 picture a maximum side of 1000 gives 0.25. The cap of 1.0 means a picture
    // is never enlarged, and the 1.0 among the sides keeps a 0 x 0 header from dividing by zero.
    scale = std::min(double(settings->max_side) / std::max<double>({double(header->width), double(header->height), 1.0}), 1.0);
  }
  auto sample = cached_sample(source, index, scale, editor_folder, sink);
  if (!sample) return sample.take_error();

  const auto qualities = compress_qualities(extension);
  if (!qualities) return fail(kCannotCompress);
  auto job = new_image_job(source, JobContext{sink, std::nullopt});
  if (!job) return job.take_error();
  job->failure = kEstimateFailed;
  const std::string output_extension = extension == "jpeg" ? "jpg" : extension;
  auto sample_bytes = [&](std::uint8_t quality) -> Result<double> {
    auto out = new_job_temp_path(*job, output_extension);
    if (!out) return out.take_error();
    auto bytes = encode_compressed_image(sample->path, extension, quality, *out, sink, *job);
    // Done before the result is looked at, so the output of a failed encode is removed too.
    remove_file_quietly(*out);
    if (!bytes) return bytes.take_error();
    return static_cast<double>(*bytes) * sample->factor;
  };

  double estimate = 0;
  const double target = static_cast<double>(settings->target);
  if (!settings->has_target) {
    auto e = sample_bytes(settings->strong ? qualities->strong : qualities->balanced);
    if (!e) return e.take_error();
    estimate = *e;
  } else if (extension != "png") {
    // The encode at quality 5 sets a floor: with a target of 200000, a result of 260000 answers
    // 260000, but one of 50000 answers 200000.
    auto e = sample_bytes(5);
    if (!e) return e.take_error();
    estimate = std::isnan(*e) ? target : std::max(target, *e);
  } else {
    // Quality 40 is tried only when the sample has at most 256 colours. The first result within
    // the target is taken. With a target of 100000, results of 180000 and 120000 both miss it, and
    // the smaller, 120000, is the answer.
    std::vector<std::uint8_t> tried{100};
    if (has_at_most_256_colours(sample->path)) tried.push_back(40);
    std::optional<double> smallest;
    bool found = false;
    for (std::uint8_t quality : tried) {
      auto e = sample_bytes(quality);
      if (!e) return e.take_error();
      if (*e <= target) {
        estimate = *e;
        found = true;
        break;
      }
      if (!smallest || *e < *smallest) smallest = *e;
    }
    // The list is never empty and its first miss sets smallest, so there is a value to read here.
    if (!found) estimate = *smallest;
  }
  return nlohmann::json{{"bytes", estimate_answer_bytes(estimate)}};
}

}  // namespace quorla
