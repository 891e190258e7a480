// The "estimate" query of the Compress window: the result's size for the chosen settings, from a
// sample of the picture encoded with the Compress encoder and scaled by the picture's pixels. The
// sample and its factor stay in the editor folder, so another preset or target only encodes again.
#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "core/progress.h"

namespace quorla {

// {"bytes": n}. `params` is the Compress settings (null: the defaults).
Result<nlohmann::json> estimate_compressed_size(const std::filesystem::path& source, std::uint64_t index,
                                                const nlohmann::json& params, const std::filesystem::path& editor_folder,
                                                const ProgressSink& sink);

// An estimate in bytes as the answer gives it: rounded half away from zero, 0 for a negative or
// not-a-number value, saturated at the largest unsigned 64-bit number.
std::uint64_t estimate_answer_bytes(double estimate);

}  // namespace quorla
