// Placeholder of the HEIC encoder until it is built.
#include "image/heic_enc.h"

namespace quorla {

Status encode_heic(const std::filesystem::path&, const std::optional<std::vector<std::uint8_t>>&,
                   const std::optional<std::vector<std::uint8_t>>&, std::uint8_t, const std::filesystem::path&,
                   const ProgressSink&) {
  return fail("Could not make the HEIC file.\nthis build has no HEIC encoder yet");
}

}  // namespace quorla
