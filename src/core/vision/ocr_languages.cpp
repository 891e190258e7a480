/*
 * Turns a language tag or the process's locale variables into Tesseract language codes, and tells
 * where recognition data lives and whether a code has any. Both routes reduce their input to a
 * Locale and end in code_for, so the script and region exceptions and the code table apply alike
 * to either. Tags must pass the syntax check first, while locale names that do not parse are
 * skipped. Neither route looks at the disk: the caller asks has_traineddata, which depends on
 * tessdata_dir. The folder override is the only state that changes, and a mutex guards it.
 */
#include "core/vision/ocr_languages.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace quorla {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";

std::mutex g_dir_mu;
// Guarded by g_dir_mu; an empty path means no override.
fs::path g_dir_override;

// Two-letter (ISO 639-1) and bibliographic three-letter codes to Tesseract's codes.
constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
    {"af", "afr"}, {"am", "amh"}, {"ar", "ara"}, {"as", "asm"}, {"az", "aze"}, {"be", "bel"}, {"bg", "bul"},
    {"bn", "ben"}, {"bo", "bod"}, {"br", "bre"}, {"bs", "bos"}, {"ca", "cat"}, {"cs", "ces"}, {"cy", "cym"},
    {"da", "dan"}, {"de", "deu"}, {"dz", "dzo"}, {"el", "ell"}, {"en", "eng"}, {"eo", "epo"}, {"es", "spa"},
    {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fo", "fao"}, {"fr", "fra"}, {"fy", "fry"},
    {"ga", "gle"}, {"gd", "gla"}, {"gl", "glg"}, {"gu", "guj"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"},
    {"ht", "hat"}, {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"}, {"is", "isl"}, {"it", "ita"}, {"iu", "iku"},
    {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"}, {"kk", "kaz"}, {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"},
    {"ku", "kmr"}, {"ky", "kir"}, {"la", "lat"}, {"lb", "ltz"}, {"lo", "lao"}, {"lt", "lit"}, {"lv", "lav"},
    {"mi", "mri"}, {"mk", "mkd"}, {"ml", "mal"}, {"mn", "mon"}, {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"},
    {"my", "mya"}, {"nb", "nor"}, {"ne", "nep"}, {"nl", "nld"}, {"nn", "nor"}, {"no", "nor"}, {"oc", "oci"},
    {"or", "ori"}, {"pa", "pan"}, {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"}, {"qu", "que"}, {"ro", "ron"},
    {"ru", "rus"}, {"sa", "san"}, {"sd", "snd"}, {"si", "sin"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"},
    {"sr", "srp"}, {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"}, {"te", "tel"}, {"tg", "tgk"},
    {"th", "tha"}, {"ti", "tir"}, {"tl", "tgl"}, {"to", "ton"}, {"tr", "tur"}, {"tt", "tat"}, {"ug", "uig"},
    {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"vi", "vie"}, {"yi", "yid"}, {"yo", "yor"}, {"zh", "chi_sim"},
    {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"chi", "chi_sim"}, {"cze", "ces"},
    {"dut", "nld"}, {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"}, {"gre", "ell"}, {"ice", "isl"},
    {"mac", "mkd"}, {"may", "msa"}, {"per", "fas"}, {"rum", "ron"}, {"slo", "slk"}, {"tib", "bod"},
    {"wel", "cym"}, {"zho", "chi_sim"},
};

// Plain ASCII tests, unlike the <cctype> functions, do not change with the C locale and are
// defined for negative char values.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True for an empty string, so callers check the length as well.
bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Empty parts are kept and there is always at least one part: "en--US" gives "en", "" and "US",
// which is how the tag check notices a doubled hyphen. The parts are views into the caller's text
// and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// A language with its script and region, the parts the code table looks at.
struct Locale {
  std::string language;  // lower case
  std::string script;    // lower case, may be empty
  std::string region;    // lower case, may be empty
};

// Languages whose Tesseract code depends on script or region are handled before the table, which
// would otherwise answer with the plain code: "sr" with script "latn" must give "srp_latn", not
// "srp".
std::optional<std::string> code_for(const Locale& l) {
  const std::string& lang = l.language;
  if (lang == "zh" || lang == "zho" || lang == "chi") {
    const bool traditional =
        l.script == "hant" || l.region == "tw" || l.region == "hk" || l.region == "mo";
    return std::string(traditional ? "chi_tra" : "chi_sim");
  }
  if ((lang == "sr" || lang == "srp") && l.script == "latn") return std::string("srp_latn");
  if ((lang == "uz" || lang == "uzb") && l.script == "cyrl") return std::string("uzb_cyrl");
  if ((lang == "az" || lang == "aze") && l.script == "cyrl") return std::string("aze_cyrl");
  for (const auto& [from, to] : kCodes)
    if (from == lang) return std::string(to);
  // This lets "deu" through as it stands, while "ger" needs its row in the table. An unknown
  // subtag of any other length has no code.
  if (lang.size() == 3) return lang;
  return std::nullopt;
}

// "de_DE.UTF-8@euro" -> de, de; "sr_RS@latin" -> sr, latn, rs; "C" and "POSIX" -> English.
std::optional<Locale> posix_locale(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string_view modifier;
  // The modifier is cut off before the encoding because it comes last: cutting "sr_RS.UTF-8@latin"
  // at the dot first would lose "latin" and with it the script.
  if (auto at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  // With the encoding already removed, "C.UTF-8" counts as "C" too.
  if (name == "C" || name == "POSIX") return Locale{"en", "", ""};
  std::string_view lang = name, region;
  if (auto us = name.find('_'); us != std::string_view::npos) {
    lang = name.substr(0, us);
    region = name.substr(us + 1);
  }
  // Names such as "english" are dropped here, as are empty language parts. The region is not
  // checked, since code_for only compares it with a few known values.
  if (lang.size() < 2 || lang.size() > 3 || !all_of(lang, is_alpha)) return std::nullopt;
  Locale l{lowered(lang), "", lowered(region)};
  if (modifier == "latin") l.script = "latn";
  else if (modifier == "cyrillic") l.script = "cyrl";
  return l;
}

}  // namespace

// Checks form only and looks up no subtag, so "qq-QQ" passes. The index i moves forward over the
// parts in their fixed order, each optional kind taking what fits, and the tag is good when
// nothing is left over: "zh-Hant-TW" uses all three parts, but "en-US-Hant" stops at "Hant",
// because a script cannot follow a region.
bool is_well_formed_language_tag(std::string_view tag) {
  if (tag.empty()) return false;
  auto parts = split(tag, '-');
  for (auto p : parts)
    if (p.empty() || p.size() > 8 || !all_of(p, is_alnum)) return false;
  std::size_t i = 0;
  auto singleton_is_x = [&](std::string_view p) { return p.size() == 1 && lower(p[0]) == 'x'; };
  if (singleton_is_x(parts[0])) return parts.size() > 1;  // a private-use tag
  // language: 2-3 letters with up to three extended subtags, or 4-8 letters
  std::string_view lang = parts[i++];
  if (!all_of(lang, is_alpha) || lang.size() < 2) return false;
  if (lang.size() <= 3) {
    for (int ext = 0; ext < 3 && i < parts.size() && parts[i].size() == 3 && all_of(parts[i], is_alpha); ++ext) ++i;
  }
  if (i < parts.size() && parts[i].size() == 4 && all_of(parts[i], is_alpha)) ++i;  // script
  if (i < parts.size() && ((parts[i].size() == 2 && all_of(parts[i], is_alpha)) ||
                           (parts[i].size() == 3 && all_of(parts[i], is_digit)))) {
    ++i;  // region
  }
  while (i < parts.size() &&
         (parts[i].size() >= 5 || (parts[i].size() == 4 && is_digit(parts[i][0])))) {
    ++i;  // variants
  }
  // Each extension needs at least one subtag of two or more characters after its single one:
  // "en-u-ca" passes and "en-u" does not. The inner loop stops at the next single character, so
  // several extensions can follow each other. "x" is left out because private use runs to the end
  // of the tag.
  while (i < parts.size() && parts[i].size() == 1 && !singleton_is_x(parts[i])) {  // extensions
    ++i;
    std::size_t start = i;
    while (i < parts.size() && parts[i].size() >= 2) ++i;
    if (i == start) return false;
  }
  if (i < parts.size() && singleton_is_x(parts[i])) return i + 1 < parts.size();
  return i == parts.size();
}

std::optional<std::string> tesseract_code_for_tag(std::string_view tag) {
  if (!is_well_formed_language_tag(tag)) return std::nullopt;
  auto parts = split(tag, '-');
  Locale l{lowered(parts[0]), "", ""};
  // "x-foo" is well formed but names no language.
  if (l.language == "x") return std::nullopt;
  // Subtags are told apart by shape alone, which works because the syntax was checked and the walk
  // stops at the first single character. Without that stop "sr-u-nu-latn", which asks for Latin
  // digits, would be taken for Serbian in Latin script.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    auto p = parts[i];
    if (p.size() == 1) break;  // extensions and private use say nothing about the script
    if (p.size() == 4 && all_of(p, is_alpha) && l.script.empty()) l.script = lowered(p);
    else if ((p.size() == 2 && all_of(p, is_alpha)) || (p.size() == 3 && all_of(p, is_digit))) l.region = lowered(p);
  }
  return code_for(l);
}

// All four variables contribute, rather than the first one set: LANGUAGE "de:en" with LANG
// "fr_FR.UTF-8" gives deu, eng, fra. Duplicates are removed by code, not by name, so "nb" and "nn"
// add "nor" once. The result is never empty, and ocr_image relies on that.
std::vector<std::string> profile_tesseract_codes() {
  std::vector<std::string> codes;
  auto add = [&](std::string_view name) {
    auto l = posix_locale(name);
    if (!l) return;
    auto code = code_for(*l);
    if (code && std::find(codes.begin(), codes.end(), *code) == codes.end()) codes.push_back(*code);
  };
  if (const char* list = std::getenv("LANGUAGE"))
    for (auto name : split(list, ':')) add(name);
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(var)) add(v);
  if (codes.empty()) codes.push_back("eng");  // no locale at all is the C locale
  return codes;
}

fs::path tessdata_dir() {
  {
    // The lock covers only the override, which is copied out before it is released.
    std::lock_guard lock(g_dir_mu);
    if (!g_dir_override.empty()) return g_dir_override;
  }
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  // A variable set to an empty string counts as unset.
  if (prefix && *prefix) return fs::path(prefix);
  return fs::path(kDebianTessdata);
}

// Takes effect from the next tessdata_dir call. Engines are kept by folder as well as language, so
// one loaded from the old folder is not reused for the new one.
void set_tessdata_dir(fs::path dir) {
  std::lock_guard lock(g_dir_mu);
  g_dir_override = std::move(dir);
}

bool has_traineddata(std::string_view code) {
  // A slash would lead out of the folder, and a plus would be read as a join of two languages.
  if (code.empty() || code.find('/') != std::string_view::npos || code.find('+') != std::string_view::npos) return false;
  // Passing an error code makes a missing or unreadable folder count as not installed instead of
  // throwing.
  std::error_code ec;
  return fs::is_regular_file(tessdata_dir() / (std::string(code) + ".traineddata"), ec);
}

std::string ocr_package_name(std::string_view code) {
  std::string name = "tesseract-ocr-";
  // Debian package names allow neither underscores nor capitals.
  for (char c : code) name += c == '_' ? '-' : lower(c);
  return name;
}

}  // namespace quorla
