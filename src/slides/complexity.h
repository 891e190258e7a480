// How much one slide may ask of the renderer. The budgets live in core/budgets.h; this module
// counts against them: once over every parsed part before any slide is drawn (shapes, table cells,
// custom geometry points), and while a slide is drawn for what only the drawing shows (SmartArt
// drawings shown many times or within each other, pictures written many times). A deck over a
// budget is refused as too complex; no real deck comes near them.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "slides/context.h"
#include "slides/xml.h"

namespace quorla {

inline constexpr std::string_view kTooComplexText = "This presentation is too complex to draw.";

// Thrown by the drawing of a slide when a budget is met on the way; the slide driver answers it
// with kTooComplexText. It never leaves the slides family.
struct SlideTooComplex {};

// The elements an XML text would parse into, counted without parsing it (every "<" that opens an
// element; an over-estimate by nothing but stray "<" in comments and character data).
std::uint64_t count_xml_elements(std::string_view text);

// What one parsed part holds that costs drawing time.
struct PartCost {
  std::uint64_t shapes = 0;       // sp, pic, cxnSp, graphicFrame and grpSp elements
  std::uint64_t table_cells = 0;  // grid columns x rows of every table
  std::uint64_t path_points = 0;  // pt elements of custom geometry paths
  std::uint64_t text_runs = 0;    // p, r, br and fld elements
};
PartCost measure_part_cost(XmlElement root);
// kTooComplexText when the part is over a budget.
Status check_part_cost(const PartCost& cost);

// Charges of one slide's drawing, each throwing SlideTooComplex past its budget.
void charge_drawn_shape(SlideContext& context);
void charge_table_cells(SlideContext& context, std::uint64_t cells);
void charge_path_points(SlideContext& context, std::uint64_t points);
void charge_text_runs(SlideContext& context, std::uint64_t runs);
void charge_svg_bytes(SlideContext& context, std::uint64_t bytes);

// One level of drawing within another (a group, alternate content, a SmartArt drawing) for the
// guard's lifetime; past kSlideMaxNesting it throws SlideTooComplex.
class NestingGuard {
 public:
  explicit NestingGuard(SlideContext& context);
  ~NestingGuard();
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  SlideContext& context_;
};

}  // namespace quorla
