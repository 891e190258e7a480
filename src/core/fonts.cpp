// The stand-in table for font families this system lacks, and the fontconfig configuration built from it.
#include "core/fonts.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

namespace quorla {
namespace {

constexpr std::string_view kNotoSansSC = "Noto Sans CJK SC";
constexpr std::string_view kNotoSerifSC = "Noto Serif CJK SC";
constexpr std::string_view kNotoSansTC = "Noto Sans CJK TC";
constexpr std::string_view kNotoSerifTC = "Noto Serif CJK TC";
constexpr std::string_view kNotoSansJP = "Noto Sans CJK JP";
constexpr std::string_view kNotoSerifJP = "Noto Serif CJK JP";
constexpr std::string_view kNotoSansKR = "Noto Sans CJK KR";
constexpr std::string_view kNotoSerifKR = "Noto Serif CJK KR";

// Lookups take the first row that fits and the XML rules follow row order, so keep each family
// name to one row. Localised names need rows of their own: "ＭＳ ゴシック" with its full-width letters
// never compares equal to "MS Gothic".
constexpr std::array kEquivalents = {
    FontEquivalent{"Arial", "Liberation Sans"},
    FontEquivalent{"Calibri", "Carlito"},
    FontEquivalent{"Cambria", "Caladea"},
    FontEquivalent{"Times New Roman", "Liberation Serif"},
    FontEquivalent{"Courier New", "Liberation Mono"},
    FontEquivalent{"Consolas", "Liberation Mono"},
    FontEquivalent{"Segoe UI", "DejaVu Sans"},
    FontEquivalent{"Comic Sans MS", "Comic Neue"},
    FontEquivalent{"Impact", "DejaVu Sans Condensed", true},
    FontEquivalent{"Aptos", "Carlito"},
    FontEquivalent{"Century Gothic", "URW Gothic"},
    // Symbols, emoji, maths and Indic scripts (the families presentations fall back on for glyphs).
    FontEquivalent{"Segoe UI Symbol", "DejaVu Sans"},
    FontEquivalent{"Segoe UI Emoji", "Noto Color Emoji"},
    FontEquivalent{"Symbol", "Standard Symbols PS"},
    FontEquivalent{"Wingdings", "OpenSymbol"},
    FontEquivalent{"Cambria Math", "DejaVu Math TeX Gyre"},
    FontEquivalent{"Nirmala UI", "Noto Sans Devanagari"},
    // The CJK families, by script: gothic and hei faces are sans, mincho, song, ming and batang serif.
    FontEquivalent{"Microsoft YaHei", kNotoSansSC},
    FontEquivalent{"微软雅黑", kNotoSansSC},
    FontEquivalent{"SimHei", kNotoSansSC},
    FontEquivalent{"黑体", kNotoSansSC},
    FontEquivalent{"DengXian", kNotoSansSC},
    FontEquivalent{"等线", kNotoSansSC},
    FontEquivalent{"SimSun", kNotoSerifSC},
    FontEquivalent{"SimSun-ExtB", kNotoSerifSC},
    FontEquivalent{"宋体", kNotoSerifSC},
    FontEquivalent{"NSimSun", kNotoSerifSC},
    FontEquivalent{"新宋体", kNotoSerifSC},
    FontEquivalent{"FangSong", kNotoSerifSC},
    FontEquivalent{"仿宋", kNotoSerifSC},
    FontEquivalent{"KaiTi", kNotoSerifSC},
    FontEquivalent{"楷体", kNotoSerifSC},
    FontEquivalent{"Microsoft JhengHei", kNotoSansTC},
    FontEquivalent{"微軟正黑體", kNotoSansTC},
    FontEquivalent{"PMingLiU", kNotoSerifTC},
    FontEquivalent{"新細明體", kNotoSerifTC},
    FontEquivalent{"MingLiU", kNotoSerifTC},
    FontEquivalent{"細明體", kNotoSerifTC},
    FontEquivalent{"Meiryo", kNotoSansJP},
    FontEquivalent{"メイリオ", kNotoSansJP},
    FontEquivalent{"Meiryo UI", kNotoSansJP},
    FontEquivalent{"Yu Gothic", kNotoSansJP},
    FontEquivalent{"游ゴシック", kNotoSansJP},
    FontEquivalent{"MS Gothic", kNotoSansJP},
    FontEquivalent{"ＭＳ ゴシック", kNotoSansJP},
    FontEquivalent{"MS PGothic", kNotoSansJP},
    FontEquivalent{"ＭＳ Ｐゴシック", kNotoSansJP},
    FontEquivalent{"MS UI Gothic", kNotoSansJP},
    FontEquivalent{"Yu Mincho", kNotoSerifJP},
    FontEquivalent{"游明朝", kNotoSerifJP},
    FontEquivalent{"MS Mincho", kNotoSerifJP},
    FontEquivalent{"ＭＳ 明朝", kNotoSerifJP},
    FontEquivalent{"MS PMincho", kNotoSerifJP},
    FontEquivalent{"ＭＳ Ｐ明朝", kNotoSerifJP},
    FontEquivalent{"Malgun Gothic", kNotoSansKR},
    FontEquivalent{"맑은 고딕", kNotoSansKR},
    FontEquivalent{"Gulim", kNotoSansKR},
    FontEquivalent{"굴림", kNotoSansKR},
    FontEquivalent{"Dotum", kNotoSansKR},
    FontEquivalent{"돋움", kNotoSansKR},
    FontEquivalent{"Batang", kNotoSerifKR},
    FontEquivalent{"바탕", kNotoSerifKR},
    FontEquivalent{"Gungsuh", kNotoSerifKR},
    FontEquivalent{"궁서", kNotoSerifKR},
};

constexpr std::array kGenerics = {
    GenericFamily{"serif", "Times New Roman"},  GenericFamily{"sans-serif", "Segoe UI"},
    GenericFamily{"cursive", "Comic Sans MS"},  GenericFamily{"fantasy", "Impact"},
    GenericFamily{"monospace", "Consolas"},
};

// The size test comes first because std::equal is given no end for b and would read past a shorter
// one. Bytes outside A-Z must match exactly, so UTF-8 names are compared byte for byte.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Escapes for element text only. Quotes pass through unchanged, so the result does not belong
// inside an attribute value.
std::string xml_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Rules run in the order given, and ours run before the system's, so a generic family reaches the
// chosen family (and through the table its stand-in) ahead of the system's own preferences. A
// stand-in comes after the family asked for, so a real copy of that family still wins.
std::string config_text() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
  // The generics go first: "serif" has to bring "Times New Roman" into the pattern before the
  // alias that tests for that name runs.
  for (const GenericFamily& g : kGenerics) {
    xml += fmt::format("<alias><family>{}</family><prefer><family>{}</family></prefer></alias>\n", xml_text(g.generic),
                       xml_text(g.family));
  }
  for (const FontEquivalent& e : kEquivalents) {
    xml += fmt::format("<alias binding=\"same\"><family>{}</family><accept><family>{}</family></accept></alias>\n",
                       xml_text(e.family), xml_text(e.installed));
    // Testing only the first family keeps the bold weight away from requests that merely list this
    // family as a later fallback. For "fantasy", the preferred "Impact" has been put in front by
    // now, so the rule applies there too.
    if (e.bold) {
      xml += fmt::format(
          "<match target=\"pattern\"><test qual=\"first\" name=\"family\"><string>{}</string></test>"
          "<edit name=\"weight\" mode=\"assign\" binding=\"strong\"><const>bold</const></edit></match>\n",
          xml_text(e.family));
    }
  }
  xml += "</fontconfig>\n";
  return xml;
}

// The system's configuration files read into ours. fontconfig's parser loses a little of what it
// builds while it reads them, every time; the sanitized build's leak check knows this function by
// name for that (tests/sanitizers/lsan.supp), so it holds this one call and nothing else.
[[gnu::noinline]] FcBool load_system_font_configuration(FcConfig* config) {
  const FcBool loaded = FcConfigParseAndLoad(config, nullptr, FcTrue);
  asm volatile("" ::: "memory");  // no tail call: this frame stays under what the parser allocates
  return loaded;
}

// On success the caller owns the configuration; each failure after its creation destroys it before
// returning.
Result<FcConfig*> build_config() {
  FcInit();
  FcConfig* config = FcConfigCreate();
  if (!config) return fail("Fonts could not be set up.\nfontconfig: out of memory");
  const std::string ours = config_text();
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(ours.c_str()), FcTrue)) {
    FcConfigDestroy(config);
    return fail("Fonts could not be set up.\nfontconfig refused the family table");
  }
  // The font scan must come last, since the directories to scan are named by the system's files
  // and not by our XML.
  if (!load_system_font_configuration(config) || !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    return fail("Fonts could not be set up.\nthe system's fontconfig configuration could not be loaded");
  }
  return config;
}

}  // namespace

// Both spans view constants with static storage, so they stay valid for the whole run.
std::span<const FontEquivalent> font_equivalents() { return kEquivalents; }
std::span<const GenericFamily> generic_families() { return kGenerics; }

// Returns a copy of the row, whose views point at string literals and so outlive the call. "ARIAL"
// gives "Liberation Sans".
std::optional<FontEquivalent> font_equivalent(std::string_view family) {
  for (const FontEquivalent& e : kEquivalents) {
    if (same_ignoring_ascii_case(e.family, family)) return e;
  }
  return std::nullopt;
}

// The static's initialiser runs once even with concurrent callers. A failure is kept as well:
// later calls get the same error with no second attempt. Callers share one pointer and must not
// destroy it.
Result<FcConfig*> font_config() {
  static const Result<FcConfig*> config = build_config();
  return config;
}

// Builds a pattern from the request, lets the rules extend it, and copies the details of the best
// match. fontconfig settles for the closest font it has, so success does not mean the named family
// is installed; compare the returned family to find out.
Result<ResolvedFont> resolve_font_family(std::string_view family, bool bold) {
  auto config = font_config();
  if (!config) return config.take_error();
  FcPattern* pattern = FcPatternCreate();
  // A string_view need not end in a null byte, which the C call relies on.
  const std::string name(family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  // Without bold the weight stays unset here, leaving it to the rules, such as the one for
  // "Impact", or to the defaults.
  if (bold) FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
  // FcFontMatch expects both substitutions done, in this order: the defaults fill only what the
  // request and the rules left open.
  FcConfigSubstitute(*config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(*config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return fail(fmt::format("No font could be found.\n{}", family));
  ResolvedFont resolved;
  // The string fontconfig hands out belongs to the match, so it is copied before the match is
  // destroyed below. Index 0 takes the first value; a missing property gives an empty string.
  auto text_of = [&](const char* object) {
    FcChar8* value = nullptr;
    return FcPatternGetString(match, object, 0, &value) == FcResultMatch ? std::string(reinterpret_cast<const char*>(value))
                                                                         : std::string();
  };
  resolved.family = text_of(FC_FAMILY);
  resolved.style = text_of(FC_STYLE);
  resolved.file = text_of(FC_FILE);
  FcPatternDestroy(match);
  return resolved;
}

}  // namespace quorla
