// What every drawing routine of one slide receives: the theme fonts and colours, the parts of the
// slide's chain, the definitions being collected and the counter of ids unique within the slide.
// One per slide, made and dropped by the slide's assembly; never shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "slides/colour.h"
#include "slides/xml.h"

namespace quorla {

struct PresentationInfo;

// What the drawing of one slide has used of its budgets so far (slides/complexity.h).
struct SlideSpending {
  std::uint64_t shapes = 0;
  std::uint64_t table_cells = 0;
  std::uint64_t path_points = 0;
  std::uint64_t text_runs = 0;
  std::uint64_t svg_bytes = 0;
  std::uint64_t picture_pixels = 0;              // of the distinct pictures written
  std::unordered_set<const void*> pictures_shown;  // each counted once
  std::uint32_t nesting = 0;
};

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
  SlideSpending spent;
};

}  // namespace quorla
