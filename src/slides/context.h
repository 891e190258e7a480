// What every drawing routine of one slide receives: the theme fonts and colours, the parts of the
// slide's chain, the definitions being collected and the counter of ids unique within the slide.
// One per slide, made and dropped by the slide's assembly; never shared between threads.
#pragma once

#include <cstdint>
#include <string>

#include "slides/colour.h"
#include "slides/xml.h"

namespace quorla {

struct PresentationInfo;

struct SlideContext {
  std::string major_font;  // theme fontScheme/majorFont Latin typeface
  std::string major_font_east_asian;
  std::string minor_font;
  std::string minor_font_east_asian;
  std::string theme_path;  // part path of the slide's theme, empty when none
  std::string defs;        // SVG definitions collected while the body is written
  PresentationInfo* presentation = nullptr;
  ThemeColours theme_colours;
  XmlElement theme_root;
  XmlElement master_root;
  XmlElement layout_root;
  std::uint64_t slide_number = 0;
  std::uint64_t next_id = 0;  // incremented before each use: the first id of a slide is 1
};

}  // namespace quorla
