// Shape trees. Shapes, pictures, groups and graphic frames are drawn by their own routines; until
// those stand, a tree draws nothing.
#include "slides/shape_tree.h"

namespace quorla {

void render_shape_tree_children(SlideContext&, XmlElement, std::string_view, bool, const GroupTransform&,
                                const std::optional<SlideFill>&, std::string&) {}

}  // namespace quorla
