// From a cut-out back to its photo: the cut-out is named "<photo stem> (no background)...png"
// beside the photo, so the photo is the newest ordinary image in that folder whose stem equals the
// text before the last marker (ASCII case ignored). The "original" query previews that photo, and
// the eraser writes an edited cut-out back over its own file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "core/progress.h"

namespace quorla {

// The photo behind a cut-out, or nothing; every problem (no marker, an unreadable folder) means none.
std::optional<std::filesystem::path> find_cutout_source(const std::filesystem::path& cutout);

// {"url": null} (no photo), {"url": null, "why": "size"} (its shown size differs from the
// cut-out's), or {"url": null, "file", "width", "height"} for a preview made in the editor folder.
Result<nlohmann::json> answer_original_query(const std::filesystem::path& cutout, std::uint32_t longest_side,
                                             const std::filesystem::path& editor_folder, const ProgressSink& sink);

// Moves the finished file onto the cut-out's path (through a copy beside it when a rename cannot,
// as across file systems); the finished file itself stays where it is when it was copied.
Status replace_cutout_file(const std::filesystem::path& finished, const std::filesystem::path& cutout);

}  // namespace quorla
