#include "doc/typeset_fonts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include "base/paths.h"
#include "core/fonts.h"
#include "doc/pdf_data.h"
#include "doc/typeset.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// Files at least this large (the CJK collections, 19 to 27 MB; the colour emoji font, 10 MB) cost
// the engine most of its scan and are left to the full set.
constexpr std::uintmax_t kLargeFontFile = 4u << 20;

struct Face {
  std::vector<std::string> families;  // every family name fontconfig knows for it, ASCII lower case
  std::string file;
  const FcCharSet* charset = nullptr;
  bool core = false;
};

struct FontIndex {
  std::vector<Face> faces;  // each holds a reference to its character set, for the life of the process
  std::string error;        // set when fontconfig could not list the fonts
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The families the template's lists can name: the fallbacks of every document list and their
// stand-ins, the monospace list, and every stand-in of the family table.
std::vector<std::string> core_family_names() {
  std::vector<std::string> names;
  auto add = [&](std::string_view family) {
    std::string lower = ascii_lower(family);
    if (std::find(names.begin(), names.end(), lower) == names.end()) names.push_back(std::move(lower));
  };
  for (const auto& family : with_installed_equivalents(build_font_list(std::nullopt))) add(family);
  for (const auto& family : with_installed_equivalents(build_font_list(std::string("Calibri Light")))) add(family);
  for (std::string_view family : document_mono_fonts()) add(family);
  for (const FontEquivalent& e : font_equivalents()) add(e.installed);
  return names;
}

// Every face fontconfig lists, with its names and coverage. The engine calls a face by one of its
// family names less a trailing style word ("Bold", "Condensed", ...), so a face belongs to the core
// set when one of its names starts with a core family's name: a superset of what the engine counts
// as that family.
FontIndex load_index() {
  FontIndex index;
  auto config = font_config();
  if (!config) {
    index.error = config.error();
    return index;
  }
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_CHARSET, nullptr);
  FcFontSet* set = pattern && objects ? FcFontList(*config, pattern, objects) : nullptr;
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  if (!set) {
    index.error = "fontconfig could not list the fonts";
    return index;
  }
  const auto core_names = core_family_names();
  for (int i = 0; i < set->nfont; ++i) {
    Face face;
    FcChar8* text = nullptr;
    for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &text) == FcResultMatch; ++n)
      face.families.push_back(ascii_lower(reinterpret_cast<const char*>(text)));
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &text) == FcResultMatch) face.file = reinterpret_cast<const char*>(text);
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch) face.charset = FcCharSetCopy(charset);
    std::error_code ec;
    const auto size = fs::file_size(face.file, ec);
    const bool large = ec || size >= kLargeFontFile;
    face.core = !large && std::any_of(face.families.begin(), face.families.end(), [&](const std::string& name) {
      return std::any_of(core_names.begin(), core_names.end(), [&](const std::string& core) { return starts_with(name, core); });
    });
    index.faces.push_back(std::move(face));
  }
  // The faces keep their names and character sets; the list goes. (Kept, its patterns would be
  // taken for lost by the leak check: fontconfig holds a pattern's elements at an offset from it,
  // not behind a pointer.)
  FcFontSetDestroy(set);
  return index;
}

const FontIndex& font_index() {
  static const FontIndex index = load_index();
  return index;
}

bool covers(const Face& face, char32_t c) { return face.charset && FcCharSetHasChar(face.charset, c); }

// The engine's scan reads these; other files (Type 1 and the like) it passes over.
bool engine_reads(const fs::path& file) {
  const std::string ext = ascii_lower(file.extension().string());
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

std::string xml_text(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

Result<std::string> make_core_config() {
  const FontIndex& index = font_index();
  if (!index.error.empty()) return fail(index.error);
  // The core set's files, once each, in fontconfig's order, with what names this set.
  std::vector<fs::path> files;
  std::uint64_t key = 1469598103934665603ull;  // FNV-1a
  auto mix = [&](std::string_view bytes) {
    for (unsigned char b : bytes) key = (key ^ b) * 1099511628211ull;
    key = (key ^ 0xff) * 1099511628211ull;
  };
  for (const Face& face : index.faces) {
    if (!face.core || !engine_reads(face.file)) continue;
    if (std::find(files.begin(), files.end(), fs::path(face.file)) != files.end()) continue;
    std::error_code ec;
    const auto size = fs::file_size(face.file, ec);
    const auto time = fs::last_write_time(face.file, ec);
    if (ec) continue;
    files.emplace_back(face.file);
    mix(face.file);
    mix(std::to_string(size));
    mix(std::to_string(time.time_since_epoch().count()));
  }
  const fs::path base = state_dir() / "typeset-fonts";
  if (auto made = ensure_private_dir(base); !made) return made.take_error();
  const fs::path folder = base / fmt::format("{:016x}", key);
  const fs::path config = folder / "fonts.conf";
  std::error_code ec;
  if (fs::is_regular_file(config, ec)) return config.string();

  // Made beside under a name of this process's own, then renamed into place whole: a run that finds
  // the folder finds it complete.
  const fs::path scratch = base / fmt::format("{:016x}.{}.part", key, ::getpid());
  fs::remove_all(scratch, ec);
  if (!fs::create_directories(scratch / "faces", ec) || ec)
    return fail(fmt::format("The font folder could not be made.\n{}", ec.message()));
  auto give_up = [&](const std::string& why) -> Error {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return fail(fmt::format("The font folder could not be made.\n{}", why));
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    fs::create_symlink(files[i], scratch / "faces" / fmt::format("{:03}-{}", i, files[i].filename().string()), ec);
    if (ec) return give_up(ec.message());
  }
  {
    std::ofstream out(scratch / "fonts.conf");
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n<dir>"
        << xml_text((folder / "faces").string()) << "</dir>\n</fontconfig>\n";
    if (!out.flush()) return give_up("the configuration could not be written");
  }
  fs::rename(scratch, folder, ec);
  if (ec) {
    // Another run made it first.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    if (!fs::is_regular_file(config, ignored)) return fail(fmt::format("The font folder could not be made.\n{}", ec.message()));
  }
  return config.string();
}

// What one family of a list does with one character, in either set.
enum class Draws { yes, no, unknown };

struct FamilyFaces {
  std::vector<const Face*> named;    // a name equal to the family's
  std::vector<const Face*> related;  // a name starting with it (the engine's family is among these)
};

FamilyFaces faces_of(const FontIndex& index, const std::string& family) {
  FamilyFaces out;
  const std::string lower = ascii_lower(family);
  if (lower.empty()) return out;
  for (const Face& face : index.faces) {
    bool named = false, related = false;
    for (const auto& name : face.families) {
      named = named || name == lower;
      related = related || starts_with(name, lower);
    }
    if (named) out.named.push_back(&face);
    if (related) out.related.push_back(&face);
  }
  return out;
}

Draws draws(const FamilyFaces& family, char32_t c) {
  if (family.related.empty()) return Draws::no;  // not installed: skipped in either set
  if (std::any_of(family.related.begin(), family.related.end(), [](const Face* f) { return !f->core; }))
    return Draws::unknown;
  if (!family.named.empty() &&
      std::all_of(family.named.begin(), family.named.end(), [&](const Face* f) { return covers(*f, c); }))
    return Draws::yes;
  if (std::none_of(family.related.begin(), family.related.end(), [&](const Face* f) { return covers(*f, c); }))
    return Draws::no;
  return Draws::unknown;
}

}  // namespace

Result<std::string> core_font_config_file() {
  static std::mutex lock;
  static std::optional<Result<std::string>> made;
  std::lock_guard guard(lock);
  // Made again when the folder went (the state folder was cleared, or HOME changed).
  std::error_code ec;
  if (!made || (*made && !fs::is_regular_file(**made, ec))) made = make_core_config();
  return *made;
}

TypesetFonts fonts_needed(std::span<const FontListUse> uses) {
  const FontIndex& index = font_index();
  if (!index.error.empty()) return TypesetFonts::all;
  for (const FontListUse& use : uses) {
    std::vector<FamilyFaces> families;
    families.reserve(use.families.size());
    for (const auto& family : use.families) families.push_back(faces_of(index, family));
    for (char32_t c : use.chars) {
      // Tabs and line feeds are never shaped.
      if (c == U'\t' || c == U'\n') continue;
      bool drawn = false;
      for (const auto& family : families) {
        const Draws d = draws(family, c);
        if (d == Draws::unknown) return TypesetFonts::all;
        if (d == Draws::yes) {
          drawn = true;
          break;
        }
      }
      // No family of the list has it: the engine would search every installed font.
      if (!drawn) return TypesetFonts::all;
    }
  }
  return TypesetFonts::core;
}

void CharacterSet::add(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t c = next_code_point(utf8, at);
    if (c < seen_.size()) {
      if (seen_[c]) continue;
      seen_[c] = true;
    } else if (std::find(chars_.begin(), chars_.end(), c) != chars_.end()) {
      continue;
    }
    chars_.push_back(c);
  }
}

}  // namespace quorla
