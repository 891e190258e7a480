// One slide drawn as one SVG document: its layout, master and theme found through the relationships,
// the slide's context built (theme fonts and colours, colour map and overrides), the background and
// the master, layout and slide shape trees drawn, the whole wrapped in the document frame. Also the
// look-ups that move between parts: a part's root, a part's relationship by type, a placeholder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/borrowed.h"
#include "slides/context.h"
#include "slides/presentation.h"

namespace quorla {

// One part of a slide's chain: its root element (none when missing or not parsed) and its path.
struct SlideLevel {
  XmlElement root;
  std::string path;
};
struct SlideChain {
  SlideLevel slide, layout, master;
  std::string theme_path;
};

// The layout, master and theme of a slide through their relationships, ending at the first missing link.
SlideChain find_slide_chain(const PresentationInfo& info, std::string_view slide_path);
// The slide's context: theme colours and fonts (the defaults without a theme), the colour map with
// the layout's and the slide's overrides.
SlideContext make_slide_context(PresentationInfo& info, const SlideChain& chain, std::uint64_t slide_number);

// The slide's SVG document text (one line, no XML declaration). Never fails: what is missing is left out.
std::string load_slide_parts(PresentationInfo& info, std::string_view slide_path, std::uint64_t slide_number);

XmlElement part_root_element(const PresentationInfo& info, std::string_view part_path);
const PackageRelationship* find_part_relationship(const PresentationInfo& info, std::string_view part_path,
                                                  std::string_view type);

// The placeholder shape of a layout (match by type, flag off) or master (match by class, flag on):
// by idx first, then by type.
XmlElement find_placeholder_shape(XmlElement part_root, const std::optional<std::string_view>& idx,
                                  std::string_view type, bool match_by_class);
// "dt", "ftr", "hdr", "sldNum" as they are; "title" for title and ctrTitle; "body" for the rest.
std::string_view placeholder_type_class(std::string_view type);
template <OwningTemporary T>
void placeholder_type_class(T&&) = delete;
// Every sp, pic, cxnSp and graphicFrame below an element, at any depth, in document order.
std::vector<XmlElement> collect_shape_elements(XmlElement element);
// (Latin, East Asian) typefaces of fontScheme/majorFont or minorFont.
std::pair<std::string, std::string> read_theme_font_pair(XmlElement font_scheme, std::string_view name);

}  // namespace quorla
