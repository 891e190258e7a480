// Reading and merging text run and paragraph properties.
#include "slides/text_properties.h"

#include <algorithm>
#include <cmath>

#include "slides/gradient.h"
#include "slides/number.h"

namespace quorla {

namespace {

std::optional<double> number_attribute(XmlElement element, std::string_view name) {
  return read_trimmed_number_attribute(element, name);
}

// An absent attribute stays empty instead of turning into 0, so the caller can leave its field
// unset. The division runs in double and only the result is narrowed: marL="457200" over 12700
// gives 36.
std::optional<float> scaled_attribute(XmlElement element, std::string_view name, double divisor) {
  auto value = number_attribute(element, name);
  if (!value) return std::nullopt;
  return static_cast<float>(*value / divisor);
}

// A present attribute with some other value, "0", "false" or empty text included, is off and not
// unset. It therefore still overrides an inherited on when the records are merged.
TriState flag_attribute(XmlElement element, std::string_view name) {
  auto value = find_attribute(element, name);
  if (!value) return TriState::unset;
  return *value == "true" || *value == "on" || *value == "1" ? TriState::on : TriState::off;
}

// on unless the value is exactly `off_value`; unset without the attribute.
TriState on_unless(XmlElement element, std::string_view name, std::string_view off_value) {
  auto value = find_attribute(element, name);
  if (!value) return TriState::unset;
  // Only on or off survives here: u="sng" and u="dbl" both come out as on, and the kind of line is
  // lost.
  return *value == off_value ? TriState::off : TriState::on;
}

// Since an empty overlay is ignored, a merge can replace a value but can never bring a field back
// to unset.
template <class T>
void take_if_set(std::optional<T>& target, const std::optional<T>& overlay) {
  if (overlay) target = overlay;
}

// off counts as a value, so b="0" on a run cancels bold inherited from a list style.
void take_if_set(TriState& target, TriState overlay) {
  if (overlay != TriState::unset) target = overlay;
}

}  // namespace

// The cs names share the lt font. Matching is exact, so an unlisted name passes through as a
// typeface even when it starts with '+'.
std::string read_typeface(const SlideContext& context, std::string_view value) {
  if (value == "+mj-lt" || value == "+mj-cs") return context.major_font;
  if (value == "+mj-ea") return context.major_font_east_asian;
  if (value == "+mn-lt" || value == "+mn-cs") return context.minor_font;
  if (value == "+mn-ea") return context.minor_font_east_asian;
  return std::string(value);
}

// Attributes come first, then the children in document order. That order matters: a later fill
// replaces an earlier one, and hlinkClick looks at the colour found so far. Whatever the element
// does not mention stays unset, so the merge can let the more general record show through.
RunProperties read_run_properties(const SlideContext& context, XmlElement element) {
  RunProperties p;
  if (auto size = scaled_attribute(element, "sz", 100)) p.size = size;
  p.bold = flag_attribute(element, "b");
  p.italic = flag_attribute(element, "i");
  p.underline = on_unless(element, "u", "none");
  p.strike = on_unless(element, "strike", "noStrike");
  p.caps = on_unless(element, "cap", "none");
  // A baseline of 30000 becomes 0.3, a raise by three tenths of the size; -25000 becomes -0.25 and
  // lowers the text.
  if (auto baseline = scaled_attribute(element, "baseline", 100000)) p.baseline = baseline;
  if (auto spacing = scaled_attribute(element, "spc", 100)) p.letter_spacing = spacing;

  const auto& theme = context.theme_colours;
  for (auto child = element.first_child(); child; child = child.next_sibling()) {
    // The parser keeps white-space text nodes, so siblings here are not all elements.
    if (child.type() != pugi::node_element) continue;
    auto name = xml_local_name(child);
    if (name == "latin" || name == "ea") {
      auto& field = name == "latin" ? p.latin_font : p.east_asian_font;
      auto typeface = find_attribute(child, "typeface");
      // An empty typeface counts as none given, and the reset below also drops what an earlier
      // sibling of the same name had set.
      if (typeface && !typeface->empty()) field = read_typeface(context, *typeface);
      else field.reset();
    } else if (name == "sym") {
      auto typeface = find_attribute(child, "typeface");
      // Unlike latin and ea, an empty typeface is stored here as a set, empty name, which
      // overrides an inherited symbol font.
      if (typeface) p.symbol_font = read_typeface(context, *typeface);
      else p.symbol_font.reset();
    } else if (name == "noFill") {
      // The colour is left alone; no_fill is a separate field, so both can be set in one record.
      p.no_fill = TriState::on;
    } else if (name == "solidFill") {
      p.colour = read_child_colour(child, theme, std::nullopt);
      // Set to off, not left unset, so that a fill given here cancels a noFill inherited from a
      // more general record.
      p.no_fill = TriState::off;
    } else if (name == "gradFill") {
      // The colour of the gradient's first stop; a gradient without a stop that reads unsets it.
      p.colour.reset();
      if (auto list = find_child_element(child, "gsLst")) {
        auto stops = collect_gradient_stops(list, theme, std::nullopt);
        order_gradient_stops(stops);
        // front() needs a non-empty list; otherwise the colour stays unset and a merge keeps the
        // inherited one.
        if (!stops.empty()) p.colour = stops.front().colour;
      }
      p.no_fill = TriState::off;
    } else if (name == "highlight") {
      p.highlight = read_child_colour(child, theme, std::nullopt);
    } else if (name == "hlinkClick") {
      // The relationship id must carry a prefix (r:id); a plain id attribute does not make the run
      // a link.
      auto id = find_namespaced_attribute(child, "id");
      if (id && !id->empty()) {
        // The link colour only steps in when no fill before it gave a colour. Being set in this
        // record, it still overrides inherited colours.
        if (!p.colour) p.colour = resolve_scheme_colour(theme, "hlink");
        // This replaces what the u attribute gave, so a link is underlined even with u="none".
        p.underline = TriState::on;
      }
    }
  }
  return p;
}

// A missing val has a neutral default: factor 1 for spcPct, 0 points for spcPts. For example,
// spcPct 90000 gives the factor 0.9 and spcPts 1200 gives 12 points.
std::optional<TextSpacing> read_line_spacing(XmlElement element) {
  if (auto pct = find_child_element(element, "spcPct")) {
    auto val = number_attribute(pct, "val");
    return TextSpacing::percent(val ? static_cast<float>(*val / 100000) : 1.0f);
  }
  if (auto pts = find_child_element(element, "spcPts")) {
    auto val = number_attribute(pts, "val");
    return TextSpacing::points(val ? static_cast<float>(*val / 100) : 0.0f);
  }
  return std::nullopt;
}

ParagraphProperties read_paragraph_properties(const SlideContext& context, XmlElement element) {
  ParagraphProperties p;
  if (auto algn = find_attribute(element, "algn")) {
    if (*algn == "l") p.align = TextAlign::left;
    else if (*algn == "ctr") p.align = TextAlign::centre;
    else if (*algn == "r") p.align = TextAlign::right;
    else if (*algn == "just" || *algn == "justLow") p.align = TextAlign::justify;
    else if (*algn == "dist" || *algn == "thaiDist") p.align = TextAlign::distributed;
    else p.align = TextAlign::left;
  }
  if (auto margin = scaled_attribute(element, "marL", 12700)) p.margin_left = margin;
  // 12700 EMU make a point, so an indent of -342900 becomes -27, a hanging first line.
  if (auto indent = scaled_attribute(element, "indent", 12700)) p.indent = indent;
  // A size of zero or less is treated as not given, which keeps tab stops from ending up with no
  // width; the inherited size then applies.
  if (auto tab = scaled_attribute(element, "defTabSz", 12700); tab && *tab > 0) p.default_tab_size = tab;
  p.rtl = flag_attribute(element, "rtl");

  const auto& theme = context.theme_colours;
  for (auto child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    auto name = xml_local_name(child);
    if (name == "lnSpc") {
      p.line_spacing = read_line_spacing(child);
    } else if (name == "spcBef") {
      p.space_before = read_line_spacing(child);
    } else if (name == "spcAft") {
      p.space_after = read_line_spacing(child);
    } else if (name == "buClrTx") {
      // follow_text is a choice of its own, distinct from unset, and so it overrides an inherited
      // bullet colour.
      p.bullet_colour = {BulletColour::Kind::follow_text, {}};
    } else if (name == "buClr") {
      if (auto colour = read_child_colour(child, theme, std::nullopt)) p.bullet_colour = {BulletColour::Kind::colour, *colour};
      else p.bullet_colour = {BulletColour::Kind::follow_text, {}};
    } else if (name == "buSzTx") {
      p.bullet_size = TextSpacing::percent(1.0f);
    } else if (name == "buSzPct") {
      p.bullet_size = TextSpacing::percent(static_cast<float>(number_attribute(child, "val").value_or(100000) / 100000));
    } else if (name == "buSzPts") {
      // The default is in hundredths like the attribute itself: 1800 gives 18 points.
      p.bullet_size = TextSpacing::points(static_cast<float>(number_attribute(child, "val").value_or(1800) / 100));
    } else if (name == "buFontTx") {
      p.bullet_font = {BulletFont::Kind::follow_text, {}};
    } else if (name == "buFont") {
      if (auto typeface = find_attribute(child, "typeface")) {
        p.bullet_font = {BulletFont::Kind::typeface, read_typeface(context, *typeface)};
      } else {
        p.bullet_font = {BulletFont::Kind::follow_text, {}};
      }
    } else if (name == "buNone") {
      // An explicit none is a set bullet, which is how a paragraph turns off the bullet of its
      // list style.
      p.bullet = Bullet{Bullet::Kind::none, {}, 1};
    } else if (name == "buChar") {
      auto character = find_attribute(child, "char");
      p.bullet = Bullet{Bullet::Kind::character, character ? std::string(*character) : std::string("\u2022"), 1};
    } else if (name == "buBlip") {
      // A picture bullet is shown as a plain round bullet; its image is not read.
      p.bullet = Bullet{Bullet::Kind::character, "\u2022", 1};
    } else if (name == "buAutoNum") {
      auto type = find_attribute(child, "type");
      std::uint32_t start_at = 1;
      // NaN has to be ruled out first, because clamp would pass it through and converting it to an
      // integer is undefined.
      if (auto start = number_attribute(child, "startAt"); start && !std::isnan(*start)) {
        // Clamping before the cast keeps the value within 32 bits: -5 becomes 1, 2.7 is cut to 2,
        // and 1e12 becomes 4294967295.
        start_at = static_cast<std::uint32_t>(std::clamp(*start, 1.0, 4294967295.0));
      }
      p.bullet = Bullet{Bullet::Kind::auto_number, type ? std::string(*type) : std::string("arabicPeriod"), start_at};
    } else if (name == "defRPr") {
      p.run_defaults = read_run_properties(context, child);
    }
  }
  return p;
}

void read_list_style_level(const SlideContext& context, ParagraphProperties& target, XmlElement list_style,
                           unsigned level) {
  if (!list_style) return;
  if (auto defaults = find_child_element(list_style, "defPPr")) {
    merge_paragraph_properties(target, read_paragraph_properties(context, defaults));
  }
  std::string level_name = "lvl" + std::to_string(level + 1) + "pPr";
  // Merged after defPPr so that the level's own values win; fields it leaves unset keep those of
  // defPPr.
  if (auto level_element = find_child_element(list_style, level_name)) {
    merge_paragraph_properties(target, read_paragraph_properties(context, level_element));
  }
}

// Works field by field, so a field added to RunProperties needs a line here or merges will drop
// it. colour and no_fill merge independently: an overlay with only noFill keeps the target's
// colour beneath it.
void merge_run_properties(RunProperties& target, const RunProperties& overlay) {
  take_if_set(target.latin_font, overlay.latin_font);
  take_if_set(target.east_asian_font, overlay.east_asian_font);
  take_if_set(target.symbol_font, overlay.symbol_font);
  take_if_set(target.size, overlay.size);
  take_if_set(target.baseline, overlay.baseline);
  take_if_set(target.letter_spacing, overlay.letter_spacing);
  take_if_set(target.colour, overlay.colour);
  take_if_set(target.highlight, overlay.highlight);
  take_if_set(target.bold, overlay.bold);
  take_if_set(target.italic, overlay.italic);
  take_if_set(target.underline, overlay.underline);
  take_if_set(target.strike, overlay.strike);
  take_if_set(target.caps, overlay.caps);
  take_if_set(target.no_fill, overlay.no_fill);
}

void merge_paragraph_properties(ParagraphProperties& target, const ParagraphProperties& overlay) {
  // The bullet font and colour mark unset by their kind instead of an optional, so they need their
  // own test.
  if (overlay.bullet_font.kind != BulletFont::Kind::unset) target.bullet_font = overlay.bullet_font;
  // A bullet is replaced whole: its text and start number come from the same record and are never
  // mixed.
  take_if_set(target.bullet, overlay.bullet);
  if (overlay.bullet_colour.kind != BulletColour::Kind::unset) target.bullet_colour = overlay.bullet_colour;
  take_if_set(target.align, overlay.align);
  take_if_set(target.rtl, overlay.rtl);
  take_if_set(target.line_spacing, overlay.line_spacing);
  take_if_set(target.space_before, overlay.space_before);
  take_if_set(target.space_after, overlay.space_after);
  take_if_set(target.bullet_size, overlay.bullet_size);
  take_if_set(target.margin_left, overlay.margin_left);
  take_if_set(target.indent, overlay.indent);
  take_if_set(target.default_tab_size, overlay.default_tab_size);
  // Merged in depth, not assigned, so an overlay that sets only a size keeps the inherited fonts
  // and colours.
  merge_run_properties(target.run_defaults, overlay.run_defaults);
}

}  // namespace quorla
