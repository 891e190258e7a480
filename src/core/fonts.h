// Font families that documents, slides and drawings name but this system lacks (the usual families of
// another desktop) and the installed families that stand in for them, and the fontconfig configuration
// that applies this table, so every renderer resolves a family name the same way.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

typedef struct _FcConfig FcConfig;

namespace quorla {

struct FontEquivalent {
  std::string_view family;     // as documents name it ("Arial", "Calibri", "MS Gothic")
  std::string_view installed;  // the installed family drawn in its place
  bool bold = false;           // the stand-in is the bold face (a heavy display family)
};

// What a generic family ("serif", "monospace", ...) is drawn with: a family of the table above.
struct GenericFamily {
  std::string_view generic;
  std::string_view family;
};

std::span<const FontEquivalent> font_equivalents();
std::span<const GenericFamily> generic_families();

// The stand-in for a family name, compared without regard to ASCII case; nothing when the family
// is not one of the table's.
std::optional<FontEquivalent> font_equivalent(std::string_view family);

// The fontconfig configuration of the process: the generic choices and the table first, then the
// system's own configuration. Built once, by the first caller (others wait); never released.
Result<FcConfig*> font_config();

// The installed font that fontconfig, with the configuration above, draws for a family name.
struct ResolvedFont {
  std::string family;  // the font's first family name
  std::string style;   // its first style name ("Bold", "Condensed Bold")
  std::string file;
};
Result<ResolvedFont> resolve_font_family(std::string_view family, bool bold = false);

}  // namespace quorla
