// The "Remove background" tool: one photo in, "<stem> (no background).png" with its matte beside
// it, and the cut-out's doubt score kept in the recent cut-out list until the job end takes it.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "image/job.h"

namespace quorla {

// Decodes the job's input, runs the cut-out pipeline, saves and places the PNG, records the doubt.
Result<std::filesystem::path> remove_background(ImageJob& job);

// The score recorded for that output, whose record goes; nothing when there is none.
std::optional<float> take_cutout_doubt(const std::filesystem::path& output);
// Adds or replaces the record of an output (the newest 64 are kept).
void record_cutout_doubt(const std::filesystem::path& output, float doubt);

}  // namespace quorla
