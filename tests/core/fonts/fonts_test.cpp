// The stand-ins for missing font families, as fontconfig resolves them with the process's configuration.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/fonts.h"

namespace quorla {
namespace {

// One row asks for a family and a weight, and names the family and style that must come back.
struct Expect {
  std::string_view family;
  bool bold;
  std::string_view resolved;
  std::string_view style;  // empty: any
};

TEST(Fonts, FamiliesResolveToTheirStandIns) {
  // "Arial" and "arial" differ in letter case and in the bold flag. Both must reach Liberation
  // Sans, with the flag showing only in the style.
  const Expect cases[] = {
      {"Arial", false, "Liberation Sans", "Regular"},
      {"arial", true, "Liberation Sans", "Bold"},
      {"Calibri", false, "Carlito", ""},
      {"Cambria", false, "Caladea", ""},
      {"Times New Roman", false, "Liberation Serif", ""},
      {"Courier New", false, "Liberation Mono", ""},
      {"Consolas", false, "Liberation Mono", ""},
      {"Segoe UI", false, "DejaVu Sans", "Book"},
      {"Comic Sans MS", false, "Comic Neue", ""},
      {"Impact", false, "DejaVu Sans", "Condensed Bold"},
      {"MS Gothic", false, "Noto Sans CJK JP", ""},
      {"SimSun", false, "Noto Serif CJK SC", ""},
      {"Malgun Gothic", false, "Noto Sans CJK KR", ""},
      // Generic families go through the families chosen for them.
      {"serif", false, "Liberation Serif", ""},
      {"sans-serif", false, "DejaVu Sans", "Book"},
      {"monospace", false, "Liberation Mono", ""},
      {"cursive", false, "Comic Neue", ""},
      {"fantasy", false, "DejaVu Sans", "Condensed Bold"},
      // An installed family is itself, and an unknown one still finds a font.
      {"DejaVu Serif", false, "DejaVu Serif", ""},
  };
  for (const Expect& c : cases) {
    auto font = resolve_font_family(c.family, c.bold);
    // Stops the test on a failed lookup, because the next line dereferences the result.
    ASSERT_TRUE(font) << font.error();
    EXPECT_EQ(font->family, c.resolved) << c.family;
    if (!c.style.empty()) {
      EXPECT_EQ(font->style, c.style) << c.family;
    }
  }
  // Which font answers an unknown name depends on the machine's configuration, so only a non-empty
  // family is required.
  auto unknown = resolve_font_family("No Such Family 42");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->family.empty());
}

// Fails when a stand-in's package is missing from the install lists.
TEST(Fonts, EveryStandInIsInstalled) {
  std::set<std::string_view> stand_ins;
  for (const FontEquivalent& e : font_equivalents()) stand_ins.insert(e.installed);
  for (std::string_view family : stand_ins) {
    auto font = resolve_font_family(family);
    ASSERT_TRUE(font) << font.error();
    // The condensed face resolves to family "DejaVu Sans" with its width in the style. The
    // expected family is swapped for this one name, and the style check below keeps an uncondensed
    // face from passing.
    const bool condensed = family == "DejaVu Sans Condensed";
    EXPECT_EQ(font->family, condensed ? "DejaVu Sans" : family) << family;
    if (condensed) {
      EXPECT_NE(font->style.find("Condensed"), std::string::npos) << font->style;
    }
  }
}

TEST(Fonts, LookupIgnoresAsciiCase) {
  // Must hold before the entry is dereferenced below.
  ASSERT_TRUE(font_equivalent("COURIER new"));
  EXPECT_EQ(font_equivalent("COURIER new")->installed, "Liberation Mono");
  EXPECT_TRUE(font_equivalent("Impact")->bold);
  EXPECT_FALSE(font_equivalent("Helvetica Neue"));
  for (const GenericFamily& g : generic_families()) EXPECT_TRUE(font_equivalent(g.family)) << g.family;
}

}  // namespace
}  // namespace quorla
