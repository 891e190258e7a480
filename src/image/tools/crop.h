// The Crop tool: a crop box in fractions of the upright picture, then a quarter turn and flips,
// each a vips step on a scratch intermediate, saved in the photo's own format as "<stem> cropped".
#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/job_context.h"
#include "image/job.h"

namespace quorla {

struct CropBox {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const CropBox&) const = default;
};

// Fractions clamped to 0..1, rounded half away from zero; at least one column and one row.
CropBox crop_box_for(double x, double y, double w, double h, std::uint32_t width, std::uint32_t height);

Result<std::filesystem::path> run_crop_tool(const nlohmann::json& settings, const JobContext& context, ImageJob& job);

}  // namespace quorla
