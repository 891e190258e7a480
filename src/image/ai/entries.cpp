#include "image/ai/entries.h"

#include <nlohmann/json.hpp>

#include "image/cutout/original.h"

namespace quorla {

Result<nlohmann::json> eraser_session_query(const std::filesystem::path&, std::uint64_t, const nlohmann::json&,
                                            const std::filesystem::path&, const ProgressSink&) {
  return fail("Unknown query erase.");
}

Result<nlohmann::json> proxy_of_original(const std::filesystem::path& cutout, std::uint32_t longest_side,
                                         const std::filesystem::path& editor_folder, const ProgressSink& sink) {
  return answer_original_query(cutout, longest_side, editor_folder, sink);
}

}  // namespace quorla
