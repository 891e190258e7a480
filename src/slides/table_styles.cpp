// Table styles: parts, regions, text properties, fills and borders.
#include "slides/table_styles.h"

#include <cmath>

#include "slides/presentation.h"
#include "slides/text_util.h"

namespace quorla {

namespace {

// Resolves what a table style gives one cell. The caller reads the table's flags, finds the style
// element, then asks which parts cover a cell; that list is ordered from weakest to strongest. The
// text, fill and border functions walk it front to back and let a later part overwrite what an
// earlier one set, so the order of the list decides who wins. They keep no state of their own:
// theme colours, fonts and style lists come from the slide context.
constexpr std::string_view kBuiltinStyleId = "{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}";

// idx cut to a whole number; absent, unreadable or negative 0.
std::uint64_t reference_index(XmlElement reference) {
  auto value = read_trimmed_number_attribute(reference, "idx");
  if (!value || std::isnan(*value) || *value <= 0) return 0;
  // Casting a double outside the range of the integer is undefined, so huge values are pinned
  // first. The literal rounds to 2^64 as a double, hence the test with >= and not >.
  if (*value >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(*value);
}

}  // namespace

TableStyleFlags read_table_style_flags(XmlElement table) {
  auto properties = find_child_element(table, "tblPr");
  // The braces fill TableStyleFlags by position, so these reads must stay in the order the fields
  // are declared; a swap would still compile, since all six are bool.
  return {read_flag_attribute(properties, "firstRow"), read_flag_attribute(properties, "lastRow"),
          read_flag_attribute(properties, "firstCol"), read_flag_attribute(properties, "lastCol"),
          read_flag_attribute(properties, "bandRow"),  read_flag_attribute(properties, "bandCol")};
}

XmlElement find_table_style(const SlideContext& context, XmlElement table) {
  auto properties = find_child_element(table, "tblPr");
  // A style written inside the table wins before any id is looked at. A table with neither a style
  // nor an id gets an empty element, which render_table takes as unstyled.
  if (auto inline_style = find_child_element(properties, "tableStyle")) return inline_style;
  auto id_element = find_child_element(properties, "tableStyleId");
  std::string id;
  append_descendant_text(id_element, id);
  if (id.empty()) return {};
  XmlElement styles = context.presentation ? context.presentation->table_styles_root : XmlElement();
  for (auto style : collect_child_elements(styles, "tblStyle")) {
    if (find_attribute(style, "styleId") == std::optional<std::string_view>(id)) return style;
  }
  // Reached when no listed style has the id, so a listed match takes precedence. The comparison
  // here ignores letter case, while the one in the loop is exact.
  if (equal_ignoring_ascii_case(id, kBuiltinStyleId) && context.presentation) {
    return context.presentation->builtin_table_style_root;
  }
  return {};
}

std::vector<TableStylePart> table_style_parts(const TableStyleFlags& f, std::uint64_t rows, std::uint64_t columns,
                                              std::uint64_t r, std::uint64_t c) {
  // Rows and columns must be at least 1, or these subtractions wrap around; render_table returns
  // early for an empty grid.
  const std::uint64_t last_row = rows - 1, last_col = columns - 1;
  std::vector<TableStylePart> parts;
  parts.push_back({"wholeTbl", 0, last_row, 0, last_col});
  // Header and total columns take no column band. The flag shifts the count so the first body
  // column is band1V: with first_col set, c = 1 gives 1 + 1 = 2, even; without it, c = 0 does.
  if (f.band_col && !(f.first_col && c == 0) && !(f.last_col && c == last_col)) {
    parts.push_back({(f.first_col + c) % 2 == 0 ? "band1V" : "band2V", 0, last_row, c, c});
  }
  if (f.band_row && !(f.first_row && r == 0) && !(f.last_row && r == last_row)) {
    parts.push_back({(f.first_row + r) % 2 == 0 ? "band1H" : "band2H", r, r, 0, last_col});
  }
  // Pushed after the bands and before the rows, so in a corner cell the row part wins: at (0, 0)
  // with both flags set, firstRow overrides firstCol.
  if (f.last_col && c == last_col) parts.push_back({"lastCol", 0, last_row, c, c});
  if (f.first_col && c == 0) parts.push_back({"firstCol", 0, last_row, 0, 0});
  if (f.last_row && r == last_row) parts.push_back({"lastRow", r, r, 0, last_col});
  if (f.first_row && r == 0) parts.push_back({"firstRow", 0, 0, 0, last_col});
  return parts;
}

RunProperties style_text_properties(const SlideContext& context, XmlElement style,
                                    const std::vector<TableStylePart>& parts) {
  RunProperties run;
  for (const auto& part : parts) {
    auto text_style = find_child_element(find_child_element(style, part.name), "tcTxStyle");
    if (!text_style) continue;
    // A missing attribute keeps what a weaker part set, while a value other than "on" switches
    // bold off.
    if (auto b = find_attribute(text_style, "b")) run.bold = *b == "on" ? TriState::on : TriState::off;
    if (auto i = find_attribute(text_style, "i")) run.italic = *i == "on" ? TriState::on : TriState::off;
    if (auto font = find_child_element(text_style, "fontRef")) {
      if (auto colour = read_child_colour(font, context.theme_colours, std::nullopt)) run.colour = colour;
      auto idx = find_attribute(font, "idx");
      if (idx == std::optional<std::string_view>("major")) run.latin_font = context.major_font;
      else if (idx == std::optional<std::string_view>("minor")) run.latin_font = context.minor_font;
    }
    // Read after fontRef, so a colour placed directly in tcTxStyle beats the one inside the font
    // reference of the same part.
    if (auto colour = read_child_colour(text_style, context.theme_colours, std::nullopt)) run.colour = colour;
  }
  return run;
}

std::optional<SlideFill> style_cell_fill(SlideContext& context, XmlElement style, const std::vector<TableStylePart>& parts,
                                         std::string_view part_path) {
  std::optional<SlideFill> current;
  for (const auto& part : parts) {
    auto cell_style = find_child_element(find_child_element(style, part.name), "tcStyle");
    if (!cell_style) continue;
    if (auto fill_holder = find_child_element(cell_style, "fill")) {
      if (auto fill = find_shape_fill(context, fill_holder, std::nullopt, part_path, std::nullopt)) current = fill;
    }
    // Looked at after the part's own fill element, so a reference that yields a fill or a colour
    // replaces it.
    if (auto reference = find_child_element(cell_style, "fillRef")) {
      auto colour = read_child_colour(reference, context.theme_colours, std::nullopt);
      auto entry = find_theme_style_entry(context.theme_root, "fillStyleLst", reference_index(reference));
      std::optional<SlideFill> fill;
      if (entry) {
        // The entry belongs to the theme, so it is read with the theme's path and not the slide
        // part's. The local copy keeps that argument independent of the context passed along with
        // it.
        const std::string theme_path = context.theme_path;
        fill = read_fill(context, entry, colour, theme_path);
      }
      if (fill) current = fill;
      else if (colour) current = SlideFill::solid(*colour);
    }
  }
  return current;
}

std::optional<LineStyle> style_cell_border(SlideContext& context, XmlElement style,
                                           const std::vector<TableStylePart>& parts, char edge, std::uint64_t r0,
                                           std::uint64_t r1, std::uint64_t c0, std::uint64_t c1) {
  std::optional<LineStyle> current;
  for (const auto& part : parts) {
    auto borders = find_child_element(find_child_element(find_child_element(style, part.name), "tcStyle"), "tcBdr");
    if (!borders) continue;
    std::string_view name;
    switch (edge) {
      // An edge of the cell that lies on the edge of the part's region takes the outer line,
      // otherwise the inside one. For wholeTbl over columns 0 to 2, a cell in column 1 gets
      // insideV on both sides, and a cell in column 0 gets left and insideV.
      case 'L': name = part.first_col == c0 ? "left" : "insideV"; break;
      case 'R': name = part.last_col == c1 ? "right" : "insideV"; break;
      case 'T': name = part.first_row == r0 ? "top" : "insideH"; break;
      default: name = part.last_row == r1 ? "bottom" : "insideH"; break;
    }
    auto border = find_child_element(borders, name);
    if (!border) continue;
    if (auto ln = find_child_element(border, "ln")) {
      current = read_cell_border(context, ln, std::nullopt);
    } else if (auto reference = find_child_element(border, "lnRef")) {
      auto colour = read_child_colour(reference, context.theme_colours, std::nullopt);
      auto entry = find_theme_style_entry(context.theme_root, "lnStyleLst", reference_index(reference));
      // A reference that finds no entry clears the line a weaker part gave; a part that lacks the
      // border element leaves it alone.
      current = entry ? read_cell_border(context, entry, colour) : std::nullopt;
    }
  }
  return current;
}

}  // namespace quorla
