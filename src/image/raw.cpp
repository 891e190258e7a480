// Placeholder of the camera RAW reader until it is built.
#include "image/raw.h"

namespace quorla {

Result<PixelImage> decode_raw_file(const std::filesystem::path&) {
  return fail("this build has no camera RAW reader yet");
}

}  // namespace quorla
