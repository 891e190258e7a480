// The metafile player shared by the WMF and EMF playback: the device context with its save stack,
// the object table and stock objects, coordinate mapping (world transform, window, viewport and the
// eight mapping modes), the one number format of metafile SVG, and the writers of paths, text and
// bitmaps. Every reader of record bytes is tolerant: a value beyond the data reads as 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/budgets.h"
#include "slides/metafile.h"

namespace quorla {

// --- tolerant readers ---

using MetafilePoint = std::pair<double, double>;

// Little-endian values of a byte range; anything past its end reads as 0.
struct RecordBytes {
  std::span<const std::uint8_t> data;
  std::uint64_t size() const { return data.size(); }
  std::uint8_t u8(std::uint64_t at) const { return at < data.size() ? data[at] : 0; }
  std::uint16_t u16(std::uint64_t at) const;  // 0 unless both bytes lie inside
  std::int16_t i16(std::uint64_t at) const { return static_cast<std::int16_t>(u16(at)); }
  std::uint32_t u32(std::uint64_t at) const;  // 0 unless all four bytes lie inside
  std::int32_t i32(std::uint64_t at) const { return static_cast<std::int32_t>(u32(at)); }
  float f32(std::uint64_t at) const;
  // The bytes [at, at + count) when they lie wholly inside, else nothing.
  std::optional<std::span<const std::uint8_t>> slice(std::uint64_t at, std::uint64_t count) const;
};

std::vector<MetafilePoint> read_points16(std::span<const std::uint8_t> data, std::uint64_t base, std::uint64_t first,
                                         std::uint64_t last);
std::vector<MetafilePoint> read_points32(std::span<const std::uint8_t> data, std::uint64_t base, std::uint64_t first,
                                         std::uint64_t last);
struct Rgb8 {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb8&) const = default;
};
std::vector<Rgb8> collect_rgb_from_bgr(std::span<const std::uint8_t> data, std::uint64_t base, std::uint64_t stride,
                                       std::uint64_t first, std::uint64_t last);
std::vector<std::uint16_t> collect_utf16_units(std::span<const std::uint8_t> bytes, std::size_t unit_size);
// Little-endian UTF-16 as UTF-8, unpaired surrogates as U+FFFD, an odd last byte dropped.
std::string decode_utf16_bytes(std::span<const std::uint8_t> bytes);
// Each byte one character of the same code (Latin-1), as UTF-8.
std::string decode_latin1_bytes(std::span<const std::uint8_t> bytes);

// --- state ---

struct MetafileObject {
  enum class Kind { pen, brush, font, other };
  Kind kind = Kind::other;
  std::uint32_t style = 0;   // pen and brush
  float width = 0;           // pen, logical units
  std::uint32_t colour = 0;  // pen and brush: 0x00BBGGRR
  std::string face;          // font
  float height = 12;
  std::int32_t weight = 400;
  float escapement = 0;  // tenths of a degree, counter-clockwise
  bool italic = false;
  bool underline = false;

  static MetafileObject pen(std::uint32_t style, float width, std::uint32_t colour);
  static MetafileObject brush(std::uint32_t style, std::uint32_t colour);
  static MetafileObject default_font();
};

struct MetafileWorld {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};

struct MetafileDcState {
  MetafileObject pen = MetafileObject::pen(0, 0, 0);
  MetafileObject brush = MetafileObject::brush(0, 0xFFFFFF);
  MetafileObject font = MetafileObject::default_font();
  std::string fill_rule = "evenodd";
  MetafilePoint window_org{0, 0};
  MetafilePoint window_ext{1, 1};
  MetafilePoint viewport_org{0, 0};
  MetafilePoint viewport_ext{1, 1};
  MetafileWorld world;
  MetafilePoint position{0, 0};
  std::uint32_t map_mode = 1;
  std::uint32_t text_colour = 0;
  std::uint32_t text_align = 0;
};

struct MetafilePlayer {
  std::vector<MetafileDcState> saved_states;
  std::vector<std::optional<MetafileObject>> objects;
  std::string svg;
  std::uint64_t bitmap_pixels = 0;  // of the bitmaps drawn so far: at most kMaxMetafilePixels together
  std::optional<std::string> open_path;
  MetafileDcState dc;
  MetafilePoint px_per_mm{3.78, 3.78};
  bool emf_mode = false;
};

std::pair<float, float> map_metafile_point(const MetafilePlayer& player, double x, double y);
std::pair<double, double> metafile_mapping_scale(const MetafilePlayer& player);
void select_metafile_object(MetafilePlayer& player, std::uint32_t index);
void store_selected_object(MetafileDcState& dc, MetafileObject object);
void add_metafile_object(MetafilePlayer& player, MetafileObject object, bool at_index, std::uint32_t index);
void delete_metafile_object(MetafilePlayer& player, std::uint64_t index);
// Pops `count` saved states (fewer when the stack runs out) into the current state.
void restore_metafile_states(MetafilePlayer& player, std::uint64_t count);

// The number rule of metafile SVG: rounded to two decimals in 32 bits (halves away from zero); a
// whole value as a 64-bit integer, any other as the shortest decimal of the 32-bit float.
std::string format_metafile_number(float v);
// "#rrggbb" of a colour reference (red in the low byte).
std::string format_metafile_colour(std::uint32_t colour);

// --- paths, pens and brushes ---

std::string format_metafile_point(const MetafilePlayer& player, double x, double y);
std::string write_metafile_poly_path(const MetafilePlayer& player, const std::vector<MetafilePoint>& points, bool closed);
std::string draw_metafile_round_rect(const MetafilePlayer& player, double left, double top, double right, double bottom,
                                     double corner_width, double corner_height);
std::string draw_metafile_ellipse(const MetafilePlayer& player, double left, double top, double right, double bottom);
void write_metafile_path_style(MetafilePlayer& player, const std::string& path, bool fill, bool stroke);

// --- text and bitmaps ---

void draw_metafile_text(MetafilePlayer& player, double x, double y, std::string_view text);

struct DibSourceArea {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};
struct DecodedDib {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> png;  // the encoded picture
  std::uint64_t pixels = 0;       // what decoding the PNG takes (a wrapped PNG: the size its own header claims)
};
// A device-independent bitmap (or a PNG wrapped in one) as PNG bytes; nothing when it cannot be drawn.
std::optional<DecodedDib> decode_metafile_dib(std::span<const std::uint8_t> bitmap);
// Its pixels as 8-bit RGBA rows, top row first (for the tests and the encoder).
std::optional<std::vector<std::uint8_t>> decode_dib_pixels(std::span<const std::uint8_t> bitmap, std::uint32_t& width,
                                                            std::uint32_t& height);
void draw_metafile_bitmap(MetafilePlayer& player, std::span<const std::uint8_t> bitmap, double x, double y,
                          double width, double height, const std::optional<DibSourceArea>& source);

// --- players ---

std::optional<MetafileSvg> play_emf_records(std::span<const std::uint8_t> bytes);
std::optional<MetafileSvg> play_wmf_records(std::span<const std::uint8_t> bytes, bool placeable);

}  // namespace quorla
