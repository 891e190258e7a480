// The metafile player. Until it is built, metafile pictures are left out of the drawing.
#include "slides/metafile.h"

namespace quorla {

std::optional<MetafileSvg> convert_metafile_to_svg(std::span<const std::uint8_t>) { return std::nullopt; }

}  // namespace quorla
