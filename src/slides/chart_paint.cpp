// Chart colours, fills, outlines and text: series colours, legend entries, the one colour of an
// spPr, chart lines, picture-filled boxes, text styles, measuring and writing chart text.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "slides/chart_model.h"
#include "slides/fills.h"
#include "slides/fonts.h"
#include "slides/number.h"
#include "slides/text_properties.h"
#include "slides/text_util.h"

namespace quorla {
namespace {

}  // namespace

// Supplies the colours, line styles and text that the chart drawing code shares, and writes them
// as SVG fragments. The readers turn XML properties into optional values, where an empty result
// lets the caller fall back, often to the palette of pick_series_colour. Legend entries are built
// by the series and slice collectors and drawn by render_chart_legend. Text is measured and
// written with the same font lookup, so anchoring matches the layout. Results are returned or
// appended to the string passed in.
std::vector<PointColourOverride> collect_point_colour_overrides(SlideContext& context, std::string_view part_path,
                                                                XmlElement series, std::string_view child_name) {
  std::vector<PointColourOverride> overrides;
  for (auto point : collect_child_elements(series, child_name)) {
    PointColourOverride entry;
    // An index that does not parse counts as point 0.
    if (auto val = find_attribute(find_chart_child(point, "idx"), "val")) entry.index = parse_chart_count(*val).value_or(0);
    // A point without its own fill still gets an entry. The lookups stop at the first entry with a
    // matching index, so it also hides later duplicates.
    if (auto sp_pr = find_chart_child(point, "spPr")) entry.colour = read_fill_colour(context, part_path, sp_pr);
    overrides.push_back(entry);
  }
  return overrides;
}

// --- colours and fills ---

SlideColour pick_series_colour(const ThemeColours& theme, std::uint64_t index) {
  // The index cycles through the six accents: index 7 takes accent2. An accent that cannot be
  // resolved becomes black.
  SlideColour base = resolve_scheme_colour(theme, fmt::format("accent{}", index % 6 + 1)).value_or(kOpaqueBlack);
  // Each further round of six changes the shade: 0 to 5 plain, 6 to 11 darker, 12 to 17 lighter,
  // and 18 starts over.
  const auto variant = (index / 6) % 3;
  if (variant == 0) return base;
  const float r = base.red, g = base.green, b = base.blue;
  const float hi = std::max({r, g, b}), lo = std::min({r, g, b}), d = hi - lo;
  float lightness = (hi + lo) / 2, hue = 0, saturation = 0;
  // A grey has no hue, and skipping it avoids dividing by a spread near zero.
  if (std::fabs(d) >= 0.000001f) {
    saturation = lightness > 0.5f ? d / (2 - hi - lo) : d / (hi + lo);
    // Hue is counted in sixths of a turn, starting from the strongest channel. The added 6 keeps
    // it from going negative when green is below blue.
    if (r == hi) hue = ((g - b) / d + (g < b ? 6.0f : 0.0f)) / 6;
    else if (g == hi) hue = ((b - r) / d + 2) / 6;
    else hue = ((r - g) / d + 4) / 6;
  }
  // The darker shade cuts lightness to 60%; the lighter one moves it a fifth of the way to white.
  // From 0.5 they give 0.3 and 0.6.
  lightness = variant == 1 ? lightness * 0.6f : lightness * 0.8f + 0.2f;
  const Rgb rgb = hsl_to_rgb(hue, saturation, lightness);
  return SlideColour{rgb.red, rgb.green, rgb.blue, 1};
}

std::vector<LegendEntry> assign_series_colours(const std::vector<ChartSeries>& series, std::size_t first,
                                               const ThemeColours& theme) {
  std::vector<LegendEntry> entries;
  for (std::size_t k = 0; k < series.size(); ++k) {
    const ChartSeries& s = series[k];
    // Numbering continues from `first`, so names and palette colours run on across calls: with
    // first = 2, an unnamed first series becomes "Series3" and takes accent3.
    const std::size_t position = first + k;
    LegendEntry entry;
    entry.label = s.name.empty() ? fmt::format("Series{}", position + 1) : s.name;
    // The series' own fill wins over its solid line, and the palette comes last.
    if (s.fill) entry.colour = *s.fill;
    else if (s.line.kind == ChartLine::Kind::solid) entry.colour = s.line.colour;
    else entry.colour = pick_series_colour(theme, position);
    const auto group = xml_local_name(s.group);
    // These kinds get a short line as their legend key instead of a box.
    entry.line_key = group == "lineChart" || group == "radarChart" || group == "line3DChart" || group == "scatterChart";
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<LegendEntry> collect_slice_labels_and_colours(const std::vector<std::string>& categories,
                                                          std::size_t first, std::size_t last,
                                                          const std::vector<PointColourOverride>& overrides,
                                                          const ThemeColours& theme) {
  std::vector<LegendEntry> entries;
  // Covers the half-open range from first to last. Indices stay those of the whole chart, so a
  // partial list keeps its colours and its numbers for unnamed categories.
  for (std::size_t i = first; i < last; ++i) {
    LegendEntry entry;
    entry.label = i < categories.size() ? categories[i] : std::to_string(i + 1);
    entry.colour = pick_series_colour(theme, i);
    for (const auto& o : overrides) {
      // The first override for the point decides, even when it holds no colour. render_pie_chart
      // follows the same rule, which keeps key and slice alike.
      if (o.index == i) {
        if (o.colour) entry.colour = *o.colour;
        break;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<SlideColour> read_fill_colour(SlideContext& context, std::string_view part_path, XmlElement sp_pr) {
  if (!sp_pr) return std::nullopt;
  auto fill = find_shape_fill(context, sp_pr, std::nullopt, part_path, std::nullopt);
  if (!fill) return std::nullopt;
  switch (fill->kind) {
    // An explicit "no fill" is returned as a transparent colour, not as an empty result, so that
    // callers do not replace it with a default.
    case SlideFill::Kind::none: return SlideColour{0, 0, 0, 0};
    case SlideFill::Kind::solid: return fill->colour;
    case SlideFill::Kind::gradient:
      if (fill->gradient.stops.empty()) return std::nullopt;
      // A gradient is reduced to its first stop, since callers need a single colour.
      return fill->gradient.stops.front().colour;
    case SlideFill::Kind::picture: return std::nullopt;
  }
  return std::nullopt;
}

ChartLine read_chart_line_style(const SlideContext& context, XmlElement sp_pr) {
  ChartLine line;
  auto ln = find_child_element(sp_pr, "ln");
  if (!ln) return line;
  float width = 0.75f;
  // Widths are stored in EMU, 12700 to the point: 28575 gives 2.25 pt.
  if (auto w = read_trimmed_number_attribute(ln, "w")) width = static_cast<float>(*w / 12700.0);
  for (auto child = ln.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    auto name = xml_local_name(child);
    if (name == "noFill") {
      // The first noFill or solidFill child settles the style, and later children are not looked
      // at.
      line.kind = ChartLine::Kind::none;
      return line;
    }
    if (name == "solidFill") {
      if (auto colour = read_child_colour(child, context.theme_colours, std::nullopt)) {
        line.kind = ChartLine::Kind::solid;
        line.colour = *colour;
        line.width = width;
      } else {
        // A solid fill with an unreadable colour counts as no line. Leaving it unset would make
        // callers draw their default line.
        line.kind = ChartLine::Kind::none;
      }
      return line;
    }
  }
  return line;  // neither: left unset
}

std::optional<std::string> draw_picture_fill_rect(SlideContext& context, std::string_view part_path,
                                                  XmlElement sp_pr, float x, float y, float w, float h,
                                                  std::string_view id) {
  // An empty result means that nothing was drawn, whether the fill is no picture or the picture
  // cannot be shown here.
  if (!sp_pr) return std::nullopt;
  auto fill = find_shape_fill(context, sp_pr, std::nullopt, part_path, std::nullopt);
  if (!fill || fill->kind != SlideFill::Kind::picture || !fill->picture.picture) return std::nullopt;
  const SlidePicture& picture = *fill->picture.picture;
  if (picture.metafile_svg) return std::nullopt;  // a metafile fill is not drawn here
  const std::string opacity = fill->picture.alpha < 0.999f ? fmt::format(R"( opacity="{}")", n(fill->picture.alpha)) : "";
  if (fill->picture.tile && picture.pixel_width && picture.pixel_height) {
    // Tiles take the picture's natural size at 96 pixels per inch, 0.75 pt per pixel: 200 pixels
    // make 150 pt. Without both pixel sizes the picture is stretched over the box instead.
    const float tile_w = static_cast<float>(picture.pixel_width) * 0.75f;
    const float tile_h = static_cast<float>(picture.pixel_height) * 0.75f;
    const std::string* href = shown_picture_href(context, picture, tile_w, tile_h);
    if (!href) return std::nullopt;
    const std::string tw = n(tile_w), th = n(tile_h);
    // The id becomes part of the pattern's name, so it must be unique within the SVG document. The
    // pattern starts at the box's corner, which places the first tile there.
    return fmt::format(
        R"svg(<defs><pattern id="cht{0}" patternUnits="userSpaceOnUse" x="{1}" y="{2}" width="{3}" height="{4}"><image width="{3}" height="{4}" preserveAspectRatio="none" xlink:href="{5}"/></pattern></defs><rect x="{1}" y="{2}" width="{6}" height="{7}" fill="url(#cht{0})"{8}/>)svg",
        id, n(x), n(y), tw, th, *href, n(w), n(h), opacity);
  }
  const std::string* href = shown_picture_href(context, picture, w, h, true);
  if (!href) return std::nullopt;
  return fmt::format(R"(<image x="{}" y="{}" width="{}" height="{}" preserveAspectRatio="none" xlink:href="{}"{}/>)",
                     n(x), n(y), n(w), n(h), *href, opacity);
}

// --- text ---

ChartTextStyle read_chart_text_properties(const SlideContext& slide, XmlElement properties,
                                          const ChartTextStyle& base) {
  // Starts from the inherited style and overwrites just the properties that are present.
  ChartTextStyle style = base;
  if (!properties) return style;
  XmlElement run;
  // Default run properties come first, then those of an actual run. The element passed in may
  // itself be either one or a container of them.
  if (xml_local_name(properties) == "defRPr") run = properties;
  else run = find_chart_descendant(properties, "defRPr");
  if (!run) run = xml_local_name(properties) == "rPr" ? properties : find_chart_descendant(properties, "rPr");
  if (!run) return style;
  const RunProperties p = read_run_properties(slide, run);
  if (p.size) style.size = *p.size;
  if (p.bold != TriState::unset) style.bold = p.bold == TriState::on;
  if (p.colour) style.colour = *p.colour;
  if (p.latin_font) style.family = *p.latin_font;
  return style;
}

float measure_chart_text(const ChartTextStyle& style, std::string_view text) {
  const auto chars = decode_utf8(text);
  auto face = resolve_font_family(style.family, style.bold, false);
  // Without a font face, each character counts as half the font size, so four characters at size
  // 10 measure 20. write_chart_text draws nothing in that case, but layout still gets a width.
  if (!face) return static_cast<float>(chars.size()) * style.size * 0.5f;
  float width = 0;
  for (char32_t c : chars) width += measure_char_advance(*face, c, style.size);
  return width;
}

// Draws one line of text centred vertically on y. The anchor 'e' ends it at x, 'm' centres it on
// x, and other letters start it there.
void write_chart_text(std::string& out, std::string_view text, const ChartTextStyle& style, float x, float y,
                      char anchor) {
  if (text.empty()) return;
  auto face = resolve_font_family(style.family, style.bold, false);
  if (!face) return;
  const float w = measure_chart_text(style, text);
  // The shift uses the measured width, so the SVG needs no anchor attribute.
  if (anchor == 'e') x -= w;
  else if (anchor == 'm') x -= w / 2;
  const FaceMetrics metrics = load_cached_face(face->face);
  // Moves the baseline down so that the middle of the ascent and descent lies on y. With 0.9 and
  // 0.2 at size 10, it is 3.5 below y.
  const float baseline = y + (metrics.ascent - metrics.descent) * style.size * 0.5f;
  const std::string weight = face->weight != 400 ? fmt::format(R"( font-weight="{}")", face->weight) : "";
  fmt::format_to(std::back_inserter(out),
                 R"(<text x="{}" y="{}" font-family="{}" font-size="{}"{} fill="{}" xml:space="preserve">{}</text>)",
                 n(x), n(baseline), escape_svg_text(face->family), n(style.size), weight,
                 format_svg_colour(style.colour), escape_svg_text(text));
}

// The result begins with a space, so it can follow another attribute directly. From 0.999 alpha
// upward the colour counts as opaque and the opacity is left out.
std::string write_paint_attribute(const SlideColour& colour, std::string_view name) {
  if (colour.alpha < 0.999f) {
    return fmt::format(R"( {0}="{1}" {0}-opacity="{2}")", name, format_svg_colour(colour), n(colour.alpha));
  }
  return fmt::format(R"( {}="{}")", name, format_svg_colour(colour));
}

void render_chart_legend(float key, const ChartTextStyle& style, std::string& out, const LegendEntry& entry, float x,
                         float y) {
  // Both key shapes are centred on y, as is the text. The label starts 4 after the key: with a key
  // size of 10 that is x + 18 for a line and x + 14 for a box.
  float label_x;
  if (entry.line_key) {
    fmt::format_to(std::back_inserter(out), R"(<path d="M{} {}h{}"{} stroke-width="2"/>)", n(x), n(y), n(1.4f * key),
                   write_paint_attribute(entry.colour, "stroke"));
    label_x = x + 1.4f * key + 4;
  } else {
    fmt::format_to(std::back_inserter(out), R"(<rect x="{}" y="{}" width="{}" height="{}"{}/>)", n(x), n(y - key / 2),
                   n(key), n(key), write_paint_attribute(entry.colour, "fill"));
    label_x = x + key + 4;
  }
  write_chart_text(out, entry.label, style, label_x, y, 's');
}

}  // namespace quorla
