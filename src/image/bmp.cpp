// Placeholder of the BMP writer until it is built.
#include "image/bmp.h"

namespace quorla {

Status write_bmp_file(const std::filesystem::path&, const std::filesystem::path&) {
  return fail("Could not make the BMP file.\nthis build has no BMP writer yet");
}

}  // namespace quorla
