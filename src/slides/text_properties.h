// The look of slide text, spread in DrawingML over master text styles, list styles, pPr and rPr:
// run and paragraph records whose every field may be unset, their readers, and the merges that lay
// a more specific record over a more general one (an unset field never overrides).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "slides/colour.h"
#include "slides/context.h"
#include "slides/xml.h"

namespace quorla {

enum class TriState : std::uint8_t { off = 0, on = 1, unset = 2 };

struct TextSpacing {
  enum class Kind : std::uint8_t { percent, points };
  Kind kind = Kind::percent;
  float value = 0;  // a factor for percent, points for points
  static TextSpacing percent(float factor) { return {Kind::percent, factor}; }
  static TextSpacing points(float pt) { return {Kind::points, pt}; }
  bool operator==(const TextSpacing&) const = default;
};

enum class TextAlign : std::uint8_t { left = 0, centre = 1, right = 2, justify = 3, distributed = 4 };

struct Bullet {
  enum class Kind : std::uint8_t { none, character, auto_number };
  Kind kind = Kind::none;
  std::string text;            // the character, or the numbering scheme
  std::uint32_t start_at = 1;  // auto numbers only
  bool operator==(const Bullet&) const = default;
};

// unset, follow the text, or a value of its own.
struct BulletFont {
  enum class Kind : std::uint8_t { unset, follow_text, typeface };
  Kind kind = Kind::unset;
  std::string typeface;
  bool operator==(const BulletFont&) const = default;
};

struct BulletColour {
  enum class Kind : std::uint8_t { unset, follow_text, colour };
  Kind kind = Kind::unset;
  SlideColour colour;
  bool operator==(const BulletColour&) const = default;
};

struct RunProperties {
  std::optional<std::string> latin_font;
  std::optional<std::string> east_asian_font;
  std::optional<std::string> symbol_font;
  std::optional<float> size;            // points
  std::optional<float> baseline;        // fraction of the size, positive raises
  std::optional<float> letter_spacing;  // points
  std::optional<SlideColour> colour;
  std::optional<SlideColour> highlight;
  TriState bold = TriState::unset;
  TriState italic = TriState::unset;
  TriState underline = TriState::unset;
  TriState strike = TriState::unset;
  TriState caps = TriState::unset;
  TriState no_fill = TriState::unset;
  bool operator==(const RunProperties&) const = default;
};

struct ParagraphProperties {
  RunProperties run_defaults;
  BulletFont bullet_font;
  std::optional<Bullet> bullet;
  std::optional<float> margin_left;       // points
  std::optional<float> indent;            // points, negative for a hanging first line
  std::optional<float> default_tab_size;  // points
  std::optional<TextSpacing> line_spacing;
  std::optional<TextSpacing> space_before;
  std::optional<TextSpacing> space_after;
  std::optional<TextSpacing> bullet_size;
  BulletColour bullet_colour;
  TriState rtl = TriState::unset;
  std::optional<TextAlign> align;
  bool operator==(const ParagraphProperties&) const = default;
};

// An rPr, defRPr or endParaRPr element.
RunProperties read_run_properties(const SlideContext& context, XmlElement element);
// "+mj-lt" and friends to the theme's fonts; any other value unchanged.
std::string read_typeface(const SlideContext& context, std::string_view value);
// A pPr, defPPr or lvlNpPr element.
ParagraphProperties read_paragraph_properties(const SlideContext& context, XmlElement element);
// An lnSpc, spcBef or spcAft element: spcPct (wins) or spcPts, else unset.
std::optional<TextSpacing> read_line_spacing(XmlElement element);
// One level (0..8) of a list style or master text style merged into `target`: its defPPr, then its
// lvl{level+1}pPr. Nothing happens without a list style element.
void read_list_style_level(const SlideContext& context, ParagraphProperties& target, XmlElement list_style,
                           unsigned level);

void merge_run_properties(RunProperties& target, const RunProperties& overlay);
void merge_paragraph_properties(ParagraphProperties& target, const ParagraphProperties& overlay);
inline RunProperties clone_run_properties(const RunProperties& properties) { return properties; }

}  // namespace quorla
