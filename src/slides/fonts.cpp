// Family resolution, glyph fallback and measuring over fontconfig and FreeType.
#include "slides/fonts.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include "core/fonts.h"
#include "slides/text_util.h"

namespace quorla {

namespace {

// Finds an installed face for a font family name, then answers which face has a glyph for a
// character and how wide that glyph is. resolve_font_family builds an ordered list of candidate
// names and weights, and query_face puts them to fontconfig until one is accepted. The accepted
// file gets a number in the font database, and FreeType opens it only when a metric or an advance
// is first needed. Two locks guard the shared state. The cache lock may be held while the database
// lock is taken, as happens when a face is loaded, so code holding the database lock must not ask
// for the cache lock.
struct StyleSuffix {
  std::string_view suffix;
  std::uint16_t weight;
};

// The leading space keeps " bold" from matching the end of "Semibold" and " light" the end of
// "Extralight", so the order of the rows does not matter.
constexpr StyleSuffix kStyleSuffixes[] = {
    {" thin", 100},   {" extralight", 200}, {" ultralight", 200}, {" light", 300},     {" semilight", 350},
    {" medium", 500}, {" semibold", 600},   {" demibold", 600},   {" demi", 600},      {" bold", 700},
    {" extrabold", 800}, {" heavy", 900},   {" black", 900},
};

struct AliasRow {
  std::vector<std::string_view> keys;
  std::vector<std::string_view> families;
};

// Keys are compared whole with the lower-cased name, so they have to be written in lower case.
// Families are tried from left to right, and only the first row holding the key is used.
const std::vector<AliasRow>& alias_rows() {
  static const std::vector<AliasRow> rows = {
      {{"aptos", "aptos narrow", "aptos display"}, {"Aptos", "Segoe UI", "Calibri", "Arial"}},
      {{"calibri"}, {"Calibri", "Carlito", "Segoe UI", "Arial"}},
      {{"calibri light"}, {"Calibri Light", "Calibri", "Carlito", "Segoe UI Light", "Arial"}},
      {{"cambria", "cambria math"}, {"Cambria", "Caladea", "Georgia", "Times New Roman"}},
      {{"arial", "helvetica", "helvetica neue", "liberation sans"}, {"Arial", "Liberation Sans", "Segoe UI"}},
      {{"times", "times new roman", "liberation serif"}, {"Times New Roman", "Liberation Serif", "Georgia"}},
      {{"courier", "courier new", "liberation mono"}, {"Courier New", "Consolas"}},
      {{"avenir", "avenir next", "futura", "gill sans", "gill sans mt", "century gothic"},
       {"Century Gothic", "Segoe UI", "Arial"}},
      {{"symbol"}, {"Symbol", "Segoe UI Symbol"}},
      {{"wingdings", "wingdings 2", "wingdings 3"}, {"Wingdings", "Segoe UI Symbol"}},
      {{"meiryo", "ms gothic", "ms pgothic", "ms mincho", "ms pmincho", "yu gothic"},
       {"Yu Gothic", "Meiryo", "MS Gothic", "Microsoft YaHei"}},
      {{"dengxian", "simsun", "simhei", "microsoft yahei", "\xE7\xAD\x89\xE7\xBA\xBF", "\xE5\xAE\x8B\xE4\xBD\x93",
        "\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91"},
       {"Microsoft YaHei", "SimSun", "DengXian"}},
      {{"gulim", "batang", "malgun gothic", "\xEB\xA7\x91\xEC\x9D\x80 \xEA\xB3\xA0\xEB\x94\x95"},
       {"Malgun Gothic", "Gulim"}},
  };
  return rows;
}

// Matched anywhere inside the lower-cased name, so "Bookman Old Style" counts as serif through
// "book".
constexpr std::string_view kSerifKeywords[] = {"serif", "times", "garamond", "georgia", "cambria",
                                               "book",  "roman", "palatino", "baskerville", "minion",
                                               "caslon", "bodoni", "didot", "mincho", "song"};

// The order is the preference: the first family that is installed and has the glyph wins.
constexpr std::array<std::string_view, 21> kFallbackFamilies = {
    "Segoe UI",        "Arial",          "Segoe UI Symbol",    "Segoe UI Emoji",     "Microsoft YaHei",
    "Yu Gothic",       "Malgun Gothic",  "Nirmala UI",         "Ebrima",             "Gadugi",
    "Leelawadee UI",   "Microsoft Himalaya", "Mongolian Baiti", "Microsoft Yi Baiti", "Javanese Text",
    "Myanmar Text",    "Sylfaen",        "Segoe UI Historic",  "Cambria Math",       "MS Gothic",
    "SimSun-ExtB",
};

// One loaded face, kept for the life of the process.
struct FaceEntry {
  FT_Face face = nullptr;  // null when the file could not be read or parsed
  float units_per_em = 0;
  FaceMetrics metrics;
  // Keyed by character; an empty value records that the face has no glyph, so the lookup is not
  // repeated.
  std::unordered_map<char32_t, std::optional<float>> advances;
};

struct FaceIdHash {
  std::size_t operator()(const FaceId& id) const { return (std::size_t(id.source) << 32) ^ id.index; }
};

// The process-wide cache: faces by id and resolutions by (name, bold, italic), behind one lock.
// FreeType is only ever called under it.
struct FontCache {
  std::mutex lock;
  FT_Library library = nullptr;
  std::unordered_map<FaceId, FaceEntry, FaceIdHash> faces;
  // An empty value is a remembered failure, which spares another round of queries for a name that
  // resolves to nothing.
  std::map<std::tuple<std::string, bool, bool>, std::optional<ResolvedFace>> resolutions;
};

FontCache& font_cache() {
  static FontCache* cache = [] {
    auto* c = new FontCache;  // never released: faces live as long as the process
    // With a null library each face loads as an entry without a face, so callers get the default
    // metrics and no advances.
    if (FT_Init_FreeType(&c->library) != 0) c->library = nullptr;
    return c;
  }();
  return *cache;
}

// The database snapshot: fontconfig's configuration and the font files that matches named, each
// file numbered once. Queries run under their own lock, apart from the cache's.
struct FontDatabase {
  std::mutex lock;
  // Stays null when font_config() yields nothing; query_face then finds no face for any name.
  FcConfig* config = nullptr;
  std::vector<std::string> files;
  std::unordered_map<std::string, std::uint32_t> file_ids;
};

FontDatabase& font_database() {
  static FontDatabase* db = [] {
    auto* d = new FontDatabase;
    if (auto config = font_config()) d->config = *config;
    return d;
  }();
  return *db;
}

// Returns a copy because the list can grow, and move its strings, once the lock is released. It
// takes the database lock itself, so it must not be called with that lock held.
std::string database_file(std::uint32_t source) {
  auto& db = font_database();
  std::lock_guard guard(db.lock);
  return source < db.files.size() ? db.files[source] : std::string();
}

// The best face of a family at a weight, normal width, italic or upright; accepted only when one of
// its family names is the family asked for or that family's installed stand-in.
std::optional<FaceId> query_face(std::string_view family, std::uint16_t weight, bool italic) {
  if (family.empty()) return std::nullopt;
  auto& db = font_database();
  std::lock_guard guard(db.lock);
  if (!db.config) return std::nullopt;
  const std::string name(family);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(weight));
  FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Substitution applies the configuration's rules and then fills in defaults; fontconfig expects
  // both before a match is asked for.
  FcConfigSubstitute(db.config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // The matcher returns the closest font it has, even for a family that is not installed. That is
  // why the names of the match are checked below before it is accepted.
  FcPattern* match = FcFontMatch(db.config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;

  auto stand_in = font_equivalent(family);
  bool accepted = false;
  FcChar8* value = nullptr;
  // A font can carry several family names, for instance one per language, so each is compared
  // until one fits.
  for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
    std::string_view face_family(reinterpret_cast<const char*>(value));
    if (equal_ignoring_ascii_case(face_family, family) || (stand_in && equal_ignoring_ascii_case(face_family, stand_in->installed))) {
      accepted = true;
      break;
    }
  }
  std::optional<FaceId> id;
  FcChar8* file = nullptr;
  int index = 0;
  if (accepted && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // The string belongs to the match pattern, so the path is copied before that pattern is
    // destroyed.
    std::string path(reinterpret_cast<const char*>(file));
    // A new path gets the current list length as its number and is then appended at that index. A
    // path seen before keeps its number, so FaceId values stay valid for the life of the process.
    auto [it, added] = db.file_ids.try_emplace(path, static_cast<std::uint32_t>(db.files.size()));
    if (added) db.files.push_back(path);
    id = FaceId{it->second, static_cast<std::uint32_t>(index)};
  }
  FcPatternDestroy(match);
  return id;
}

std::int16_t read_i16_be(const std::vector<FT_Byte>& table, std::size_t at) {
  return static_cast<std::int16_t>((table[at] << 8) | table[at + 1]);
}

// Needs the cache lock held by the caller. A failure gives an entry whose face is null, and
// face_entry stores it like any other, so a broken file is tried once.
FaceEntry load_face_entry(FontCache& cache, FaceId id) {
  FaceEntry entry;
  const std::string path = database_file(id.source);
  if (!cache.library || path.empty()) return entry;
  FT_Face face = nullptr;
  if (FT_New_Face(cache.library, path.c_str(), static_cast<FT_Long>(id.index), &face) != 0) return entry;
  // Metrics and advances are divided by this value, so a face without an em size is closed and
  // treated as unreadable.
  if (face->units_per_EM == 0) {
    FT_Done_Face(face);
    return entry;
  }
  entry.face = face;
  entry.units_per_em = static_cast<float>(face->units_per_EM);
  // The Windows metrics of OS/2 when they are usable, else the parser's own choice.
  FT_ULong length = 0;
  std::vector<FT_Byte> os2;
  // The first call passes no buffer and only asks for the table's length. At least 76 bytes are
  // needed to read the two-byte ascent at offset 74.
  if (FT_Load_Sfnt_Table(face, TTAG_OS2, 0, nullptr, &length) == 0 && length >= 76) {
    os2.resize(length);
    if (FT_Load_Sfnt_Table(face, TTAG_OS2, 0, os2.data(), &length) != 0) os2.clear();
  }
  if (os2.size() >= 76 && read_i16_be(os2, 74) > 0) {
    entry.metrics.ascent = read_i16_be(os2, 74) / entry.units_per_em;
    // A table that ends before offset 78 has no descent to read, so 0 is used. The sign is dropped
    // because FaceMetrics holds the descent as a positive distance.
    entry.metrics.descent = os2.size() >= 78 ? std::abs(read_i16_be(os2, 76)) / entry.units_per_em : 0.0f;
    entry.metrics.line_gap = 0;
  } else {
    entry.metrics.ascent = static_cast<float>(face->ascender) / entry.units_per_em;
    entry.metrics.descent = std::abs(static_cast<float>(face->descender)) / entry.units_per_em;
    // What the line height leaves after ascent and descent. With 2048 units per em, height 2450,
    // ascender 1900 and descender -500, the gap is 50 / 2048, about 0.024.
    entry.metrics.line_gap =
        static_cast<float>(face->height - (face->ascender - face->descender)) / entry.units_per_em;
  }
  return entry;
}

// The caller must hold the cache lock. The reference stays good when other faces are added, since
// an unordered_map does not move its elements.
FaceEntry& face_entry(FontCache& cache, FaceId id) {
  auto it = cache.faces.find(id);
  if (it == cache.faces.end()) it = cache.faces.emplace(id, load_face_entry(cache, id)).first;
  return it->second;
}

bool is_space_or_control(char32_t ch) {
  if (ch <= 0x20 || (ch >= 0x7F && ch <= 0x9F)) return true;
  return ch == 0x85 || ch == 0xA0 || ch == 0x1680 || (ch >= 0x2000 && ch <= 0x200A) || ch == 0x2028 ||
         ch == 0x2029 || ch == 0x202F || ch == 0x205F || ch == 0x3000;
}

}  // namespace

std::string face_file(FaceId face) { return database_file(face.source); }

bool is_east_asian_char(char32_t ch) {
  return (ch >= 0x1100 && ch <= 0x11FF) || (ch >= 0x2E80 && ch <= 0x9FFF) || (ch >= 0xA960 && ch <= 0xA97F) ||
         (ch >= 0xAC00 && ch <= 0xD7FF) || (ch >= 0xF900 && ch <= 0xFAFF) || (ch >= 0xFF00 && ch <= 0xFFEF) ||
         (ch >= 0x20000 && ch <= 0x3FFFF);
}

std::optional<ResolvedFace> resolve_font_family(std::string_view name, bool bold, bool italic) {
  auto& cache = font_cache();
  // The name is used exactly as spelled, so "arial" and "Arial" have separate entries.
  auto key = std::make_tuple(std::string(name), bold, italic);
  {
    // The lock is released before the font queries. Two threads may then resolve the same name at
    // once; both ask the same configuration, and the later one stores its result over the earlier.
    std::lock_guard guard(cache.lock);
    if (auto it = cache.resolutions.find(key); it != cache.resolutions.end()) return it->second;
  }

  const std::uint16_t w = bold ? 700 : 400;
  std::vector<std::pair<std::string, std::uint16_t>> candidates;
  if (!name.empty()) {
    candidates.emplace_back(std::string(name), w);
    const std::string lower = ascii_lower(name);
    // The shortest suffixes are five bytes long, so a shorter name cannot end in one.
    if (name.size() >= 5) {
      for (const auto& s : kStyleSuffixes) {
        if (lower.size() >= s.suffix.size() && lower.compare(lower.size() - s.suffix.size(), s.suffix.size(), s.suffix) == 0) {
          // Bold adds 300 to the weight the suffix names, up to 900. "Segoe UI Semibold" becomes
          // "Segoe UI" at 600, or at 900 when bold is asked for; a thin face in bold becomes 400.
          std::uint16_t weight = bold ? static_cast<std::uint16_t>(std::min(s.weight + 300, 900)) : s.weight;
          candidates.emplace_back(std::string(name.substr(0, name.size() - s.suffix.size())), weight);
          break;
        }
      }
    }
    // The whole name is looked up, suffix included, which is how "calibri light" reaches its own
    // row.
    for (const auto& row : alias_rows()) {
      if (std::find(row.keys.begin(), row.keys.end(), lower) == row.keys.end()) continue;
      for (auto family : row.families) candidates.emplace_back(std::string(family), w);
      break;
    }
    // A name containing "sans" is kept out, or "Sans Serif" would count as a serif family through
    // "serif".
    if (lower.find("sans") == std::string::npos &&
        std::any_of(std::begin(kSerifKeywords), std::end(kSerifKeywords),
                    [&](std::string_view k) { return lower.find(k) != std::string::npos; })) {
      candidates.emplace_back("Times New Roman", w);
    }
  }
  candidates.emplace_back("Arial", w);
  candidates.emplace_back("Segoe UI", w);

  std::optional<ResolvedFace> result;
  for (const auto& [family, weight] : candidates) {
    if (auto face = query_face(family, weight, italic)) {
      // The weight stored is the one asked for, not one read back from the matched face;
      // find_fallback_face relies on it to choose bold.
      result = ResolvedFace{family, *face, weight, italic};
      break;
    }
  }
  std::lock_guard guard(cache.lock);
  cache.resolutions[key] = result;
  return result;
}

std::optional<float> char_advance_ratio(FaceId id, char32_t ch) {
  auto& cache = font_cache();
  std::lock_guard guard(cache.lock);
  FaceEntry& entry = face_entry(cache, id);
  if (!entry.face) return std::nullopt;
  if (auto it = entry.advances.find(ch); it != entry.advances.end()) return it->second;
  std::optional<float> ratio;
  // Glyph 0 is the font's "missing" glyph, so it counts as having none and leaves the ratio empty.
  if (FT_UInt glyph = FT_Get_Char_Index(entry.face, ch); glyph != 0) {
    FT_Fixed advance = 0;
    // Unscaled advances are in font units: 1024 in a 2048-unit face gives 0.5. If reading the
    // advance fails, the glyph still counts as present, with width 0.
    if (FT_Get_Advance(entry.face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
    ratio = static_cast<float>(advance) / entry.units_per_em;
  }
  entry.advances.emplace(ch, ratio);
  return ratio;
}

FaceMetrics load_cached_face(FaceId id) {
  auto& cache = font_cache();
  std::lock_guard guard(cache.lock);
  const FaceEntry& entry = face_entry(cache, id);
  return entry.face ? entry.metrics : FaceMetrics{};
}

ResolvedFace find_fallback_face(const ResolvedFace& face, char32_t ch) {
  if (char_advance_ratio(face.face, ch)) return face;
  // Blank characters leave no mark, so a missing glyph is no reason to change the face.
  if (is_space_or_control(ch)) return face;
  for (auto family : kFallbackFamilies) {
    auto candidate = resolve_font_family(family, face.weight >= 600, face.italic);
    // Resolution can end at another family, such as "Arial", when this one is not installed.
    // Comparing the names rejects that, so the search goes on in the order of the list.
    if (candidate && equal_ignoring_ascii_case(candidate->family, family) && char_advance_ratio(candidate->face, ch)) {
      return *candidate;
    }
  }
  return face;
}

Result<ResolvedFace> select_run_face(const RunProperties& run, char32_t ch) {
  const bool bold = run.bold == TriState::on, italic = run.italic == TriState::on;
  std::string name = run.latin_font.value_or("");
  // Without an East Asian family in the run, these characters start from the Latin name and rely
  // on the glyph fallback.
  if (is_east_asian_char(ch) && run.east_asian_font && !run.east_asian_font->empty()) name = *run.east_asian_font;
  auto face = resolve_font_family(name, bold, italic);
  if (!face) face = resolve_font_family("Arial", bold, italic);
  if (!face) return fail(std::string(kNoFonts));
  return find_fallback_face(*face, ch);
}

float measure_char_advance(const ResolvedFace& face, char32_t ch, float size) {
  if (ch == 0x200B || ch == 0xFEFF) return 0;
  if (auto ratio = char_advance_ratio(face.face, ch)) return size * *ratio;
  auto fallback = find_fallback_face(face, ch);
  if (auto ratio = char_advance_ratio(fallback.face, ch)) return size * *ratio;
  // Reached when neither the face nor its fallback has the glyph, including a blank the face
  // lacks; at size 20 the advance is 10.
  return size * 0.5f;
}

}  // namespace quorla
