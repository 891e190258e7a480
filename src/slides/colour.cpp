// DrawingML colours: base colour elements, their transforms, scheme resolution and theme styles.
#include "slides/colour.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace quorla {

namespace {

// One row of a lookup table. The colour is packed as 0xRRGGBB, the layout colour_from_rgb unpacks,
// and the name is a view of a string literal, so rows own no memory.
struct NamedColour {
  std::string_view name;
  unsigned rgb;
};

// The preset colours we know; every other preset name is black.
constexpr NamedColour kPresetColours[] = {
    {"black", 0x000000},       {"white", 0xFFFFFF},       {"red", 0xFF0000},          {"lime", 0x00FF00},
    {"blue", 0x0000FF},        {"yellow", 0xFFFF00},      {"cyan", 0x00FFFF},         {"aqua", 0x00FFFF},
    {"magenta", 0xFF00FF},     {"fuchsia", 0xFF00FF},     {"gray", 0x808080},         {"grey", 0x808080},
    {"silver", 0xC0C0C0},      {"maroon", 0x800000},      {"olive", 0x808000},        {"green", 0x008000},
    {"purple", 0x800080},      {"teal", 0x008080},        {"navy", 0x000080},         {"orange", 0xFFA500},
    {"gold", 0xFFD700},        {"pink", 0xFFC0CB},        {"brown", 0xA52A2A},        {"coral", 0xFF7F50},
    {"beige", 0xF5F5DC},       {"ivory", 0xFFFFF0},       {"khaki", 0xF0E68C},        {"tan", 0xD2B48C},
    {"salmon", 0xFA8072},      {"tomato", 0xFF6347},      {"violet", 0xEE82EE},       {"indigo", 0x4B0082},
    {"crimson", 0xDC143C},     {"chocolate", 0xD2691E},   {"skyBlue", 0x87CEEB},      {"steelBlue", 0x4682B4},
    {"royalBlue", 0x4169E1},   {"slateGray", 0x708090},   {"dkSlateGray", 0x2F4F4F},  {"darkSlateGray", 0x2F4F4F},
    {"dkRed", 0x8B0000},       {"darkRed", 0x8B0000},     {"dkGreen", 0x006400},      {"darkGreen", 0x006400},
    {"dkBlue", 0x00008B},      {"darkBlue", 0x00008B},    {"dkGray", 0xA9A9A9},       {"darkGray", 0xA9A9A9},
    {"dkOrange", 0xFF8C00},    {"darkOrange", 0xFF8C00},  {"ltGray", 0xD3D3D3},       {"lightGray", 0xD3D3D3},
    {"ltBlue", 0xADD8E6},      {"lightBlue", 0xADD8E6},   {"ltYellow", 0xFFFFE0},     {"lightYellow", 0xFFFFE0},
};

// System colours, used when lastClr is absent or unusable; every other name is black.
constexpr NamedColour kSystemColours[] = {
    {"window", 0xFFFFFF}, {"highlightText", 0xFFFFFF}, {"menu", 0xF0F0F0},   {"btnFace", 0xF0F0F0},
    {"3dLight", 0xF0F0F0}, {"grayText", 0x6D6D6D},     {"highlight", 0x0078D7},
};

// Fallback theme palette, copied into scheme_colours by default_theme_colours. Its keys are the
// slot names that resolve_scheme_colour ends up looking for, so renaming one makes that slot
// unresolvable.
constexpr NamedColour kDefaultScheme[] = {
    {"dk1", 0x000000},     {"lt1", 0xFFFFFF},     {"dk2", 0x44546A},     {"lt2", 0xE7E6E6},
    {"accent1", 0x4472C4}, {"accent2", 0xED7D31}, {"accent3", 0xA5A5A5}, {"accent4", 0xFFC000},
    {"accent5", 0x5B9BD5}, {"accent6", 0x70AD47}, {"hlink", 0x0563C1},   {"folHlink", 0x954F72},
};

// Linear, case-sensitive search. A miss gives black rather than an error, so callers cannot tell
// an unknown name from a real black.
unsigned lookup_named(std::span<const NamedColour> table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return entry.rgb;
  }
  return 0x000000;
}

// Exactly six hexadecimal digits.
std::optional<unsigned> read_hex_rgb(std::optional<std::string_view> text) {
  // The length check also guarantees that the result fits in 24 bits. A leading '#', a space or an
  // eight-digit value is rejected, not trimmed.
  if (!text || text->size() != 6) return std::nullopt;
  unsigned value = 0;
  for (char c : *text) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // Each digit shifts the earlier ones up four bits: "1A" gives 1, then 1 * 16 + 10 = 26.
    value = value * 16 + digit;
  }
  return value;
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// A number attribute for colour arithmetic: missing or unreadable counts 0.
float colour_number_or_zero(XmlElement element, std::string_view name) {
  return static_cast<float>(read_trimmed_number_attribute(element, name).value_or(0));
}

// All three parts are fractions. Hue is a share of a full turn, so 0.25 means 90 degrees.
struct Hsl {
  float hue, saturation, lightness;
};

// Inverse of hsl_to_rgb. For (1, 0.5, 0), max is 1 and min is 0, so lightness is 0.5, saturation 1
// and hue 0.5 / 6 = 0.083, which is 30 degrees.
Hsl rgb_to_hsl(const SlideColour& c) {
  float max = std::max({c.red, c.green, c.blue});
  float min = std::min({c.red, c.green, c.blue});
  float l = (max + min) / 2.0f;
  // Greys have no hue. Returning early also avoids dividing by a zero difference and, for black,
  // by a zero sum.
  if (max - min < 0.000001f) return {0, 0, l};
  float d = max - min;
  float s = l > 0.5f ? d / (2.0f - max - min) : d / (max + min);
  float h;
  // With red largest, hue straddles zero. Adding 6 when green is below blue keeps it positive: (1,
  // 0, 0.5) gives (-0.5 + 6) / 6 = 0.917, not -0.083.
  if (c.red == max) h = ((c.green - c.blue) / d + (c.green < c.blue ? 6.0f : 0.0f)) / 6.0f;
  else if (c.green == max) h = ((c.blue - c.red) / d + 2.0f) / 6.0f;
  else h = ((c.red - c.green) / d + 4.0f) / 6.0f;
  return {h, s, l};
}

// Brings a freely edited HSL value back into range before converting, so callers may add or
// multiply without checks. Alpha is left alone.
void set_from_hsl(SlideColour& c, Hsl hsl) {
  // fmod keeps the sign of its input, so a negative hue needs one more turn: -1.25 becomes -0.25,
  // then 0.75.
  float h = std::fmod(hsl.hue, 1.0f);
  if (h < 0) h += 1.0f;
  auto rgb = hsl_to_rgb(h, clamp01(hsl.saturation), clamp01(hsl.lightness));
  c.red = rgb.red;
  c.green = rgb.green;
  c.blue = rgb.blue;
}

// Applies one transform child to the colour in place. An element name with no branch, including
// the gamma marker itself, changes nothing beyond the final clamp.
void apply_transform(SlideColour& c, XmlElement child, bool gamma_mode) {
  auto name = xml_local_name(child);
  // A missing val counts as 0, not as "no change", so a lumMod without one turns the colour black.
  float val = colour_number_or_zero(child, "val");
  // Percentages are stored in thousandths, so 75000 becomes 0.75.
  float v = val / 100000.0f;
  auto each = [&](auto fn) {
    c.red = fn(c.red);
    c.green = fn(c.green);
    c.blue = fn(c.blue);
  };
  auto hsl_change = [&](auto fn) {
    Hsl hsl = rgb_to_hsl(c);
    fn(hsl);
    set_from_hsl(c, hsl);
  };
  // Angles are stored in 60000ths of a degree: 5400000 is 90 degrees, or 0.25 of a turn.
  float turn = val / 60000.0f / 360.0f;
  if (name == "tint") {
    // Moves each channel towards white; v = 1 keeps the colour and v = 0 gives white. In gamma
    // mode the sum runs on the encoded values, otherwise on linear light. Black with v = 0.4
    // becomes 0.6 in gamma mode but about 0.80 through linear light.
    if (gamma_mode) each([&](float x) { return 1.0f - (1.0f - x) * v; });
    else each([&](float x) { return encode_srgb(clamp01(1.0f - (1.0f - decode_srgb(x)) * v)); });
  } else if (name == "shade") {
    // Scales towards black, with the same choice of space as tint. White with v = 0.5 becomes 0.5
    // in gamma mode and about 0.74 otherwise.
    if (gamma_mode) each([&](float x) { return x * v; });
    else each([&](float x) { return encode_srgb(clamp01(decode_srgb(x) * v)); });
  } else if (name == "alpha") {
    c.alpha = clamp01(v);
  } else if (name == "alphaMod") {
    c.alpha = clamp01(c.alpha * v);
  } else if (name == "alphaOff") {
    c.alpha = clamp01(c.alpha + v);
  } else if (name == "red" || name == "green" || name == "blue") {
    // A reference, so the assignment below writes straight into the chosen channel of the colour.
    float& comp = name == "red" ? c.red : name == "green" ? c.green : c.blue;
    comp = encode_srgb(clamp01(v));
  } else if (name == "redMod" || name == "greenMod" || name == "blueMod") {
    float& comp = name == "redMod" ? c.red : name == "greenMod" ? c.green : c.blue;
    comp = encode_srgb(clamp01(v * decode_srgb(comp)));
  } else if (name == "redOff" || name == "greenOff" || name == "blueOff") {
    float& comp = name == "redOff" ? c.red : name == "greenOff" ? c.green : c.blue;
    comp = encode_srgb(clamp01(v + decode_srgb(comp)));
  } else if (name == "inv") {
    each([](float x) { return 1.0f - x; });
  } else if (name == "gray") {
    // The weights add up to 1, so white stays white and an existing grey keeps its level.
    float grey = 0.299f * c.red + 0.587f * c.green + 0.114f * c.blue;
    c.red = c.green = c.blue = grey;
  } else if (name == "comp") {
    // Half a turn gives the opposite hue. The sum may pass 1, and set_from_hsl wraps it: 0.75
    // becomes 1.25, then 0.25.
    hsl_change([](Hsl& h) { h.hue += 0.5f; });
  } else if (name == "hue") {
    hsl_change([&](Hsl& h) { h.hue = turn; });
  } else if (name == "hueMod") {
    hsl_change([&](Hsl& h) { h.hue *= v; });
  } else if (name == "hueOff") {
    hsl_change([&](Hsl& h) { h.hue += turn; });
  } else if (name == "sat") {
    hsl_change([&](Hsl& h) { h.saturation = v; });
  } else if (name == "satMod") {
    hsl_change([&](Hsl& h) { h.saturation *= v; });
  } else if (name == "satOff") {
    hsl_change([&](Hsl& h) { h.saturation += v; });
  } else if (name == "lum") {
    hsl_change([&](Hsl& h) { h.lightness = v; });
  } else if (name == "lumMod") {
    hsl_change([&](Hsl& h) { h.lightness *= v; });
  } else if (name == "lumOff") {
    hsl_change([&](Hsl& h) { h.lightness += v; });
  }
  // Clamping after every transform means the next one starts from channels within 0 to 1. A
  // gamma-mode tint with v = 1.5 on black would otherwise hand on -0.5.
  each(clamp01);
}

// Reads the colour before its transforms. An empty result means the element is not a colour or
// lacks a usable value, which lets read_child_colour try the next sibling. A name that is present
// but unknown gives black instead.
std::optional<SlideColour> read_base_colour(XmlElement element, const ThemeColours& theme,
                                            const std::optional<SlideColour>& placeholder_colour) {
  auto name = xml_local_name(element);
  if (name == "srgbClr") {
    auto rgb = read_hex_rgb(find_attribute(element, "val"));
    if (!rgb) return std::nullopt;
    return colour_from_rgb(*rgb);
  }
  if (name == "prstClr") {
    auto val = find_attribute(element, "val");
    if (!val) return std::nullopt;
    return colour_from_rgb(lookup_named(kPresetColours, *val));
  }
  if (name == "schemeClr") {
    auto val = find_attribute(element, "val");
    if (!val) return std::nullopt;
    // Tested before the scheme lookup, so a colour map entry cannot redirect the placeholder.
    if (*val == "phClr") return placeholder_colour.value_or(kOpaqueBlack);
    return resolve_scheme_colour(theme, *val).value_or(kOpaqueBlack);
  }
  if (name == "sysClr") {
    if (auto rgb = read_hex_rgb(find_attribute(element, "lastClr"))) return colour_from_rgb(*rgb);
    auto val = find_attribute(element, "val");
    if (!val) return std::nullopt;
    return colour_from_rgb(lookup_named(kSystemColours, *val));
  }
  if (name == "scrgbClr") {
    // These components are linear light with 100000 as full, so they must be encoded to match the
    // other colours: 50000 becomes about 0.74, not 0.5.
    auto linear = [&](std::string_view attr) { return encode_srgb(clamp01(colour_number_or_zero(element, attr) / 100000.0f)); };
    return SlideColour{linear("r"), linear("g"), linear("b"), 1};
  }
  if (name == "hslClr") {
    float hue = colour_number_or_zero(element, "hue") / 60000.0f / 360.0f;
    float sat = colour_number_or_zero(element, "sat") / 100000.0f;
    float lum = colour_number_or_zero(element, "lum") / 100000.0f;
    auto rgb = hsl_to_rgb(hue, sat, lum);
    return SlideColour{rgb.red, rgb.green, rgb.blue, 1};
  }
  return std::nullopt;
}

}  // namespace

// Unpacks 0xRRGGBB into fractions with full alpha. For 0x4472C4, red is 0x44 = 68, and 68 / 255 is
// about 0.267.
SlideColour colour_from_rgb(unsigned rgb) {
  return SlideColour{static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                     static_cast<float>(rgb & 0xFF) / 255.0f, 1};
}

unsigned colour_channel_byte(float component) {
  // NaN passes through a clamp unchanged, and converting it to an integer is undefined, so it is
  // caught first.
  if (std::isnan(component)) return 0;
  float scaled = std::round(clamp01(component) * 255.0f);
  return static_cast<unsigned>(std::clamp(scaled, 0.0f, 255.0f));
}

// Writes "#rrggbb" without alpha; a caller that needs transparency must take it from the colour
// separately.
std::string format_svg_colour(const SlideColour& colour) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (float c : {colour.red, colour.green, colour.blue}) {
    unsigned byte = colour_channel_byte(c);
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// Turns an encoded channel into linear light; encode_srgb reverses it. Small and negative inputs
// take the straight-line branch, so pow never gets a negative base.
float decode_srgb(float c) {
  if (c <= 0.04045f) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float encode_srgb(float x) {
  if (x <= 0.0031308f) return 12.92f * x;
  // The exponent is 1 / 2.4, undoing the power in decode_srgb.
  return 1.055f * std::pow(x, 0.41666666f) - 0.055f;
}

// Expects hue in turns. For hue 1/12, saturation 1 and lightness 0.5, q is 1 and p is 0, which
// gives (1, 0.5, 0).
Rgb hsl_to_rgb(float h, float s, float l) {
  if (s <= 0) return {l, l, l};
  float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
  float p = 2.0f * l - q;
  constexpr float kThird = 1.0f / 3.0f, kSixth = 1.0f / 6.0f, kTwoThirds = 2.0f / 3.0f;
  auto channel = [&](float t) {
    // One correction is enough for a hue from 0 to 1, because the channels are offset by only a
    // third of a turn.
    if (t < 0) t += 1.0f;
    else if (t > 1) t -= 1.0f;
    if (t < kSixth) return p + (q - p) * 6.0f * t;
    if (t < 0.5f) return q;
    if (t < kTwoThirds) return p + (q - p) * (kTwoThirds - t) * 6.0f;
    return p;
  };
  return {channel(h + kThird), channel(h), channel(h - kThird)};
}

// Transforms run in document order, and the order matters. At lightness 0.6, lumMod 50000 then
// lumOff 50000 gives 0.3, then 0.8; the other way round it is capped at 1, then halved to 0.5.
std::optional<SlideColour> read_colour_element(XmlElement element, const ThemeColours& theme,
                                               const std::optional<SlideColour>& placeholder_colour) {
  if (element.type() != pugi::node_element) return std::nullopt;
  auto colour = read_base_colour(element, theme, placeholder_colour);
  if (!colour) return std::nullopt;
  // Looked up before the loop, so the marker affects every tint and shade wherever it stands among
  // the children.
  bool gamma_mode = static_cast<bool>(find_child_element(element, "gamma"));
  for (auto child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) apply_transform(*colour, child, gamma_mode);
  }
  return colour;
}

// Takes the first child that yields a colour, skipping others, so the parent may hold unrelated
// elements too.
std::optional<SlideColour> read_child_colour(XmlElement element, const ThemeColours& theme,
                                             const std::optional<SlideColour>& placeholder_colour) {
  for (auto child = element.first_child(); child; child = child.next_sibling()) {
    if (auto colour = read_colour_element(child, theme, placeholder_colour)) return colour;
  }
  return std::nullopt;
}

// Keeps document order and drops unreadable children, so positions in the result need not match
// child positions.
std::vector<SlideColour> collect_colours(XmlElement element, const ThemeColours& theme,
                                         const std::optional<SlideColour>& placeholder_colour) {
  std::vector<SlideColour> out;
  for (auto child = element.first_child(); child; child = child.next_sibling()) {
    if (auto colour = read_colour_element(child, theme, placeholder_colour)) out.push_back(*colour);
  }
  return out;
}

std::optional<SlideColour> resolve_scheme_colour(const ThemeColours& theme, std::string_view name) {
  std::string key(name);
  // An explicit map entry wins over the built-in aliases below. Mapping happens once: the mapped
  // name is not looked up in the map again.
  if (auto mapped = theme.colour_map.find(key); mapped != theme.colour_map.end()) {
    key = mapped->second;
  } else if (name == "bg1") {
    key = "lt1";
  } else if (name == "tx1") {
    key = "dk1";
  } else if (name == "bg2") {
    key = "lt2";
  } else if (name == "tx2") {
    key = "dk2";
  }
  auto it = theme.scheme_colours.find(key);
  if (it == theme.scheme_colours.end()) return std::nullopt;
  return it->second;
}

// The index counts from 1 and counts elements only. Zero, or an index past the end, gives an empty
// element that callers must test for.
XmlElement find_theme_style_entry(XmlElement theme_root, std::string_view list_name, std::uint64_t index) {
  if (index == 0) return {};
  auto list = find_child_element(find_child_element(find_child_element(theme_root, "themeElements"), "fmtScheme"),
                                 list_name);
  std::uint64_t n = 0;
  for (auto child = list.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && ++n == index) return child;
  }
  return {};
}

ThemeColours default_theme_colours() {
  ThemeColours theme;
  for (const auto& entry : kDefaultScheme) theme.scheme_colours[std::string(entry.name)] = colour_from_rgb(entry.rgb);
  return theme;
}

std::unordered_map<std::string, SlideColour> read_theme_colour_scheme(XmlElement theme_root) {
  std::unordered_map<std::string, SlideColour> out;
  auto scheme = find_child_element(find_child_element(theme_root, "themeElements"), "clrScheme");
  // A scheme cannot refer to itself: a schemeClr inside it is looked up in this separate theme,
  // not in the entries gathered so far.
  const ThemeColours empty;
  for (auto child = scheme.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (auto colour = read_child_colour(child, empty, std::nullopt)) {
      // The key is the slot's element name, and a repeated slot overwrites the earlier one. Slots
      // without a readable colour get no entry.
      out[std::string(xml_local_name(child))] = *colour;
    }
  }
  return out;
}

}  // namespace quorla
