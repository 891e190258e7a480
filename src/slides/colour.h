// The colour model of slides: one DrawingML colour element (srgbClr, schemeClr, prstClr, sysClr,
// scrgbClr, hslClr) with its transform children applied in document order, scheme colours through
// the slide's colour map, and the entries of the theme's format scheme. Pure functions of the parsed
// XML and the slide's ThemeColours; all arithmetic in 32-bit floats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "slides/xml.h"

namespace quorla {

// Encoded sRGB components and opacity, each 0..1.
struct SlideColour {
  float red = 0;
  float green = 0;
  float blue = 0;
  float alpha = 1;
  bool operator==(const SlideColour&) const = default;
};

inline constexpr SlideColour kOpaqueBlack{0, 0, 0, 1};
inline constexpr SlideColour kOpaqueWhite{1, 1, 1, 1};

// The colour scheme of the slide being drawn and its colour map (name -> name).
struct ThemeColours {
  std::unordered_map<std::string, SlideColour> scheme_colours;
  std::unordered_map<std::string, std::string> colour_map;
};

// The colour of the three bytes 0xRRGGBB, opaque.
SlideColour colour_from_rgb(unsigned rgb);

// "#rrggbb": each component clamped to 0..1, times 255, rounded half away from zero (NaN gives 0).
std::string format_svg_colour(const SlideColour& colour);
// One component as a byte by the same rule.
unsigned colour_channel_byte(float component);

// The sRGB transfer curve, both ways.
float decode_srgb(float c);
float encode_srgb(float x);

// Hue as a fraction of a turn, saturation and lightness 0..1 -> encoded red, green, blue.
struct Rgb {
  float red, green, blue;
};
Rgb hsl_to_rgb(float hue, float saturation, float lightness);

// One colour element with its transforms; nothing for an element that is not a colour element or
// whose defining attribute is missing or malformed. `placeholder_colour` is what phClr stands for.
std::optional<SlideColour> read_colour_element(XmlElement element, const ThemeColours& theme,
                                               const std::optional<SlideColour>& placeholder_colour);

// The first element child that reads as a colour.
std::optional<SlideColour> read_child_colour(XmlElement element, const ThemeColours& theme,
                                             const std::optional<SlideColour>& placeholder_colour);

// Every element child that reads as a colour, in document order.
std::vector<SlideColour> collect_colours(XmlElement element, const ThemeColours& theme,
                                         const std::optional<SlideColour>& placeholder_colour);

// A scheme colour name through the colour map (a mapped name is looked up as it is), else through
// the fixed aliases bg1/tx1/bg2/tx2, in the scheme.
std::optional<SlideColour> resolve_scheme_colour(const ThemeColours& theme, std::string_view name);

// The index-th element child (from 1) of themeElements/fmtScheme/LIST of a theme's root.
XmlElement find_theme_style_entry(XmlElement theme_root, std::string_view list_name, std::uint64_t index);

// The twelve scheme colours a slide without a theme uses.
ThemeColours default_theme_colours();

// The scheme colours of a theme's themeElements/clrScheme (each child's own colour, read with no
// scheme and no colour map); empty without one.
std::unordered_map<std::string, SlideColour> read_theme_colour_scheme(XmlElement theme_root);

}  // namespace quorla
