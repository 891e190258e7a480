// Fonts of the slides engine: which installed face draws a family name as presentations spell it
// (style words, Office-only families, aliases), the per-character fallback through a fixed list of
// families, advance widths and line metrics. One database snapshot (the process's fontconfig
// configuration, with the stand-in table of core/fonts) and one cache of resolutions and faces,
// shared by every thread under one lock. A family counts as installed when its stand-in is, so the
// SVG names the family asked for and the renderer, through the same configuration, draws the face
// that was measured.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "slides/text_properties.h"

namespace quorla {

// One face of the database: a font file of the snapshot and the face's index inside it.
struct FaceId {
  std::uint32_t source = 0;
  std::uint32_t index = 0;
  bool operator==(const FaceId&) const = default;
};

struct ResolvedFace {
  std::string family;  // the candidate name that matched (not necessarily the one asked for)
  FaceId face;
  std::uint16_t weight = 400;
  bool italic = false;
  bool operator==(const ResolvedFace&) const = default;
};

// Fractions of the em; ascent 0.9, descent 0.25, gap 0 for a face that cannot be loaded.
struct FaceMetrics {
  float ascent = 0.9f;
  float descent = 0.25f;
  float line_gap = 0;
};

inline constexpr std::string_view kNoFonts = "no fonts on this PC";

// The face for a family name (byte for byte, with the bold and italic asked for), through the style
// suffixes, the alias rows, the serif keywords and "Arial", "Segoe UI"; cached, failures included.
std::optional<ResolvedFace> resolve_font_family(std::string_view name, bool bold, bool italic);

// The face that draws `ch` in a run: its East Asian family for East Asian characters, else its
// Latin one, else "Arial"; then the glyph fallback. Fails with kNoFonts when nothing resolves.
Result<ResolvedFace> select_run_face(const RunProperties& run, char32_t ch);

// `face` when it has a glyph for `ch` (or `ch` is a space or control character), else the first
// fallback family that has one, else `face`.
ResolvedFace find_fallback_face(const ResolvedFace& face, char32_t ch);

// The advance of `ch` at `size`, in the unit of `size`: 0 for U+200B and U+FEFF, half an em when
// no face can draw it.
float measure_char_advance(const ResolvedFace& face, char32_t ch, float size);

FaceMetrics load_cached_face(FaceId face);

// The advance of `ch` in that face as a fraction of the em; none without a glyph.
std::optional<float> char_advance_ratio(FaceId face, char32_t ch);

// The font file behind a face (for diagnostics and tests).
std::string face_file(FaceId face);

// True for the code points whose face comes from a run's East Asian family.
bool is_east_asian_char(char32_t ch);

}  // namespace quorla
