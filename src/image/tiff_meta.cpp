// Placeholder of the TIFF metadata rewrite until it is built: the TIFF stands as vips wrote it.
#include "image/tiff_meta.h"

namespace quorla {

bool rewrite_tiff_metadata(const std::filesystem::path&, ByteSource&) { return false; }

}  // namespace quorla
