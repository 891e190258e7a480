/*
 * Forwards two requests of the image tools, one for an eraser session and one for the picture
 * behind a cut-out, to the functions that answer them; arguments go through unchanged, results and
 * errors come back as they are.
 */
#include "image/ai/entries.h"

#include <nlohmann/json.hpp>

#include "image/ai/erase_session.h"
#include "image/cutout/original.h"

namespace quorla {

Result<nlohmann::json> eraser_session_query(const std::filesystem::path& input, std::uint64_t index,
                                            const nlohmann::json& arguments, const std::filesystem::path& editor_folder,
                                            const ProgressSink& sink) {
  return run_eraser_query(input, index, arguments, editor_folder, sink);
}

Result<nlohmann::json> proxy_of_original(const std::filesystem::path& cutout, std::uint32_t longest_side,
                                         const std::filesystem::path& editor_folder, const ProgressSink& sink) {
  return answer_original_query(cutout, longest_side, editor_folder, sink);
}

}  // namespace quorla
