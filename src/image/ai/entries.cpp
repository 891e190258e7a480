#include "image/ai/entries.h"

#include <nlohmann/json.hpp>

namespace quorla {

Result<nlohmann::json> eraser_session_query(const std::filesystem::path&, std::uint64_t, const nlohmann::json&,
                                            const std::filesystem::path&, const ProgressSink&) {
  return fail("Unknown query erase.");
}

Result<nlohmann::json> proxy_of_original(const std::filesystem::path&, std::uint32_t, const std::filesystem::path&,
                                         const ProgressSink&) {
  return fail("Unknown query original.");
}

}  // namespace quorla
