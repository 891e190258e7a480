// Drawing tables: measuring, then fills, lines and text in three layers.
#include "slides/tables.h"

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "slides/complexity.h"
#include "slides/number.h"
#include "slides/shapes.h"
#include "slides/table_styles.h"
#include "slides/text_frame.h"
#include "slides/text_layout.h"

namespace quorla {

namespace {

// A span above 1 cut to a whole number; anything else 1.
std::size_t span(XmlElement cell, std::string_view name) {
  auto value = read_trimmed_number_attribute(cell, name);
  if (!value || std::isnan(*value) || *value <= 1) return 1;
  // The cap keeps the cast in range. Callers cut the span to the grid size before adding it to a
  // position, so the sum stays small.
  if (*value >= 1e18) return static_cast<std::size_t>(1e18);
  return static_cast<std::size_t>(*value);
}

// Converts English Metric Units to points, 12700 to the point: 914400 gives 72. An absent or
// unreadable attribute gives 0.
float size_attribute(XmlElement element, std::string_view name) {
  auto value = read_number_attribute(element, name);
  return value ? static_cast<float>(*value / 12700) : 0.0f;
}

struct CellMargins {
  // In points, the same defaults cell_margins uses in EMU: 91440 / 12700 = 7.2 and 45720 / 12700 =
  // 3.6. They apply as they stand to a cell without properties.
  float left = 7.2f, top = 3.6f, right = 7.2f, bottom = 3.6f;
  char anchor = 't';
};

CellMargins cell_margins(XmlElement properties) {
  CellMargins m;
  if (!properties) return m;
  auto margin = [&](std::string_view name, double default_emu) {
    auto value = read_trimmed_number_attribute(properties, name);
    // Each margin falls back by itself, so a cell may set one side and keep the defaults on the
    // others.
    return static_cast<float>(value.value_or(default_emu) / 12700);
  };
  m.left = margin("marL", 91440);
  m.right = margin("marR", 91440);
  m.top = margin("marT", 45720);
  m.bottom = margin("marB", 45720);
  auto anchor = find_attribute(properties, "anchor");
  m.anchor = anchor == std::optional<std::string_view>("b") ? 'b' : anchor == std::optional<std::string_view>("ctr") ? 'c' : 't';
  return m;
}

}  // namespace

std::vector<float> collect_grid_column_widths(const std::vector<XmlElement>& grid_columns) {
  std::vector<float> widths;
  for (auto column : grid_columns) widths.push_back(size_attribute(column, "w"));
  return widths;
}

// These are minimum heights: render_table raises them where text needs more room.
std::vector<float> collect_row_heights(const std::vector<XmlElement>& rows) {
  std::vector<float> heights;
  for (auto row : rows) heights.push_back(size_attribute(row, "h"));
  return heights;
}

std::vector<std::vector<XmlElement>> collect_table_cells_by_row(const std::vector<XmlElement>& rows, std::size_t columns) {
  std::vector<std::vector<XmlElement>> grid;
  for (auto row : rows) {
    auto cells = collect_child_elements(row, "tc");
    // Makes grid[r][c] valid for every column: a short row is padded with empty elements, which
    // the loops skip, and surplus cells are dropped. A cell's position in its row is its column.
    cells.resize(columns);
    grid.push_back(std::move(cells));
  }
  return grid;
}

// Returns one entry more than it gets: {10, 20, 30} becomes {0, 10, 30, 60}. The last is the
// total, and the exclusive end of a span can index it.
std::vector<float> accumulate_offsets(const std::vector<float>& sizes) {
  std::vector<float> offsets{0};
  for (float s : sizes) offsets.push_back(offsets.back() + s);
  return offsets;
}

// Works in two passes over the grid. The first lays out text to settle the row heights and keeps
// the frames; the second needs the final offsets and writes fills, lines and text into separate
// strings, joined at the end.
void render_table(SlideContext& context, XmlElement table, float x, float y, std::string_view part_path,
                  std::string& out) {
  auto widths = collect_grid_column_widths(collect_child_elements(find_child_element(table, "tblGrid"), "gridCol"));
  auto rows = collect_child_elements(table, "tr");
  if (widths.empty() || rows.empty()) return;
  const std::size_t columns = widths.size(), row_count = rows.size();
  charge_table_cells(context, std::uint64_t{columns} * row_count);  // before the grid of slots is made
  const TableStyleFlags flags = read_table_style_flags(table);
  const XmlElement style = find_table_style(context, table);
  auto grid = collect_table_cells_by_row(rows, columns);
  auto heights = collect_row_heights(rows);

  // Measuring: each cell's text is prepared once, and rows grow to fit the cells that span one row.
  std::map<std::pair<std::size_t, std::size_t>, TextFrame> frames;
  for (std::size_t r = 0; r < row_count; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      XmlElement cell = grid[r][c];
      // Cells swallowed by a merge are skipped here and in the drawing pass; the cell that starts
      // the merge covers their area.
      if (!cell || read_flag_attribute(cell, "hMerge") || read_flag_attribute(cell, "vMerge")) continue;
      // Exclusive end column, cut at the grid: with 4 columns, c = 2 and a span of 5, the span
      // becomes 4, the sum 6 and the end 4.
      const std::size_t ce = std::min(columns, c + std::min(span(cell, "gridSpan"), columns));
      float width = 0;
      for (std::size_t k = c; k < ce; ++k) width += widths[k];
      RunProperties text_props;
      if (style) text_props = style_text_properties(context, style, table_style_parts(flags, row_count, columns, r, c));
      auto body = find_child_element(cell, "txBody");
      if (!body) continue;
      auto frame = render_shape_text(context, body, {cell}, 2, std::nullopt, text_props);
      if (!frame) continue;
      const CellMargins margins = cell_margins(find_child_element(cell, "tcPr"));
      // The cell's margins and anchor are stored in the frame because the drawing pass reuses it
      // without reading them again.
      frame->left_inset = margins.left;
      frame->top_inset = margins.top;
      frame->right_inset = margins.right;
      frame->bottom_inset = margins.bottom;
      frame->anchor = margins.anchor;
      std::string scratch;
      // Run for the returned height; the markup goes to scratch and is dropped. The final row
      // height is not known yet, so the height passed is 1.
      const float text_height = render_text_body(*frame, 0, 0, width, 1, scratch);
      // A cell spanning several rows does not stretch its first row. For a 20 point row, 30 points
      // of text with default margins give 3.6 + 30 + 3.6 = 37.2.
      if (span(cell, "rowSpan") < 2) heights[r] = std::max(heights[r], margins.top + text_height + margins.bottom);
      frames.emplace(std::make_pair(r, c), std::move(*frame));
    }
  }
  // Must follow the measuring loop, since a grown row pushes down every row below it.
  const auto xs = accumulate_offsets(widths), ys = accumulate_offsets(heights);

  // With a single string, a cell's fill would cover half of the line already drawn on the edge it
  // shares with its neighbour.
  std::string backgrounds, lines, texts;
  if (style) {
    // Written before the cell fills, so they paint over it; it spans the table at its grown size.
    if (auto background = find_child_element(style, "tblBg")) {
      if (auto fill = find_shape_fill(context, background, std::nullopt, part_path, std::nullopt)) {
        backgrounds += fmt::format(R"(<rect width="{}" height="{}"{}/>)", n(xs.back()), n(ys.back()),
                                   write_svg_paint(context, *fill, xs.back(), ys.back(), "fill"));
      }
    }
  }
  for (std::size_t r = 0; r < row_count; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      XmlElement cell = grid[r][c];
      if (!cell || read_flag_attribute(cell, "hMerge") || read_flag_attribute(cell, "vMerge")) continue;
      const std::size_t ce = std::min(columns, c + std::min(span(cell, "gridSpan"), columns));
      const std::size_t re = std::min(row_count, r + std::min(span(cell, "rowSpan"), row_count));
      const float x0 = xs[c], x1 = xs[ce], y0 = ys[r], y1 = ys[re];
      const float w = x1 - x0, h = y1 - y0;
      auto properties = find_child_element(cell, "tcPr");
      // Built from the top left position of the cell, also when it spans more, and called only
      // where there is a style.
      auto parts = [&] { return table_style_parts(flags, row_count, columns, r, c); };

      std::optional<SlideFill> fill;
      if (properties) fill = find_shape_fill(context, properties, std::nullopt, part_path, std::nullopt);
      // A fill of kind none set on the cell itself still counts as present, so it keeps the
      // style's fill out and nothing is painted.
      if (!fill && style) fill = style_cell_fill(context, style, parts(), part_path);
      if (fill && fill->kind != SlideFill::Kind::none) {
        backgrounds += fmt::format(R"(<rect x="{}" y="{}" width="{}" height="{}"{}/>)", n(x0), n(y0), n(w), n(h),
                                   write_svg_paint(context, *fill, w, h, "fill"));
      }

      struct Edge {
        char name;
        float ax, ay, bx, by;
      };
      const Edge edges[] = {{'L', x0, y0, x0, y1}, {'R', x1, y0, x1, y1}, {'T', x0, y0, x1, y0}, {'B', x0, y1, x1, y1}};
      // Neighbours both draw their shared edge. The right or lower cell comes later, so its line
      // lies on top.
      for (const auto& edge : edges) {
        std::optional<LineStyle> line;
        // The ends are exclusive here but inclusive in the style functions, hence the - 1.
        if (style) line = style_cell_border(context, style, parts(), edge.name, r, re - 1, c, ce - 1);
        if (auto own = find_child_element(properties, std::string("ln") + edge.name)) {
          // Replaces the style's line even when the result is empty, so a cell can remove a
          // border.
          line = read_cell_border(context, own, std::nullopt);
        }
        if (!line) continue;
        // Square caps run half the line width past each end, which fills the corners where two
        // edges meet.
        lines += fmt::format(R"(<path d="M{} {}L{} {}" fill="none"{} stroke-linecap="square"/>)", n(edge.ax), n(edge.ay),
                             n(edge.bx), n(edge.by), write_stroke_attributes(context, *line, w, h));
      }

      if (auto frame = frames.find({r, c}); frame != frames.end()) render_text_body(frame->second, x0, y0, w, h, texts);
    }
  }
  // The layers use coordinates relative to the table, and the group moves them to (x, y). The raw
  // string needs its ~ delimiter because the text itself contains a parenthesis followed by a
  // quote.
  out += fmt::format(R"~(<g transform="translate({} {})">{}{}{}</g>)~", n(x), n(y), backgrounds, lines, texts);
}

}  // namespace quorla
