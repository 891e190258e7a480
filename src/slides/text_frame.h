// The text body of a shape, placeholder or table cell prepared for layout: body properties resolved
// through the placeholder chain, paragraphs with their properties merged through every inherited
// list style, their runs and end-of-paragraph properties. A body without visible text gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "slides/text_properties.h"

namespace quorla {

struct TextRun {
  bool is_break = false;  // a line break; `text` is empty
  std::string text;
  RunProperties props;
};

struct TextParagraph {
  std::vector<TextRun> runs;
  ParagraphProperties props;
  RunProperties end_props;
  unsigned level = 0;  // 0..8
};

struct TextFrame {
  std::vector<TextParagraph> paragraphs;
  float left_inset = 7.2f, top_inset = 3.6f, right_inset = 7.2f, bottom_inset = 3.6f;  // points
  unsigned columns = 1;
  char anchor = 't';  // 't', 'c' or 'b'
  int rotation = 0;   // 0, 90 or 270
  float font_scale = 1;
  float line_spacing_reduction = 0;
  float column_spacing = 0;  // points
  bool wrap = true;
};

// `chain` starts with the shape (or cell) itself, then the placeholders it inherits from. `kind`:
// 0 title, 1 body, 2 other. `inherited` is laid over the run defaults after the master style,
// `second` after that.
std::optional<TextFrame> render_shape_text(SlideContext& context, XmlElement body, const std::vector<XmlElement>& chain,
                                           int kind, std::optional<RunProperties> inherited,
                                           const std::optional<RunProperties>& second);

// The bodyPr elements to consult, nearest first.
std::vector<XmlElement> collect_body_properties(XmlElement own_body_properties, const std::vector<XmlElement>& chain);

void collect_paragraph_runs(const SlideContext& context, XmlElement paragraph, const ParagraphProperties& props,
                            std::vector<TextRun>& runs);

}  // namespace quorla
