// The Metadata tool's edit branch: fields set and removed in a copy of the photo, container by
// container, the pixels untouched (TIFF alone is saved again by vips), "<stem> clean.<ext>".
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "image/job.h"

namespace quorla {

// Null settings and "remove_all" true go to remove_image_metadata instead (the tool runner decides).
Result<std::filesystem::path> run_metadata_edit(const nlohmann::json& settings, ImageJob& job);

}  // namespace quorla
