// Table styles: which style dresses a table, which of its parts apply to a cell and over which
// region, and what they give the cell: text properties, a fill and the line of each edge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slides/fills.h"
#include "slides/outline.h"
#include "slides/text_properties.h"

namespace quorla {

struct TableStyleFlags {
  bool first_row = false, last_row = false, first_col = false, last_col = false, band_row = false, band_col = false;
};

struct TableStylePart {
  std::string_view name;  // wholeTbl, band1V, band2V, band1H, band2H, lastCol, firstCol, lastRow, firstRow
  std::uint64_t first_row = 0, last_row = 0, first_col = 0, last_col = 0;  // inclusive region
};

TableStyleFlags read_table_style_flags(XmlElement table);
// The inline tableStyle, else the tableStyleId in the table styles part, else the built-in style for its id.
XmlElement find_table_style(const SlideContext& context, XmlElement table);
std::vector<TableStylePart> table_style_parts(const TableStyleFlags& flags, std::uint64_t rows, std::uint64_t columns,
                                              std::uint64_t row, std::uint64_t column);
RunProperties style_text_properties(const SlideContext& context, XmlElement style, const std::vector<TableStylePart>& parts);
std::optional<SlideFill> style_cell_fill(SlideContext& context, XmlElement style, const std::vector<TableStylePart>& parts,
                                         std::string_view part_path);
// `edge`: 'L', 'R', 'T' or 'B'; the cell covers rows r0..r1 and columns c0..c1.
std::optional<LineStyle> style_cell_border(SlideContext& context, XmlElement style,
                                           const std::vector<TableStylePart>& parts, char edge, std::uint64_t r0,
                                           std::uint64_t r1, std::uint64_t c0, std::uint64_t c1);

}  // namespace quorla
