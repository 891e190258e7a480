// DrawingML tables: the grid from tblGrid and the rows, rows grown until their cells' text fits,
// spans cut at the grid, and three layers (fills under lines under text) from each cell's own
// properties and the table style.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slides/context.h"
#include "slides/xml.h"

namespace quorla {

// Appends one group at (x, y), or nothing for a table without grid columns or rows.
void render_table(SlideContext& context, XmlElement table, float x, float y, std::string_view part_path,
                  std::string& out);

std::vector<float> collect_grid_column_widths(const std::vector<XmlElement>& grid_columns);
std::vector<float> collect_row_heights(const std::vector<XmlElement>& rows);
std::vector<std::vector<XmlElement>> collect_table_cells_by_row(const std::vector<XmlElement>& rows, std::size_t columns);
std::vector<float> accumulate_offsets(const std::vector<float>& sizes);

}  // namespace quorla
