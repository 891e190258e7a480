// The fonts the typesetting helper loads. The engine reads every face it is shown as it starts, and
// reading all installed fonts is most of a helper's start. So the helper first loads only the core
// set: the families the document template's font lists can name, less the large collections (CJK,
// colour emoji). A document whose every character is drawn the same from the core set as from all
// installed fonts is set with it; any other document with all installed fonts, loaded by the helper
// once, when such a document first comes.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

enum class TypesetFonts { core, all };

// The fontconfig file that hands the engine the core set: it names one folder holding links to the
// core set's font files. Made by the first call in the state folder and kept between runs, under a
// name made from the files' paths, sizes and modification times, so a later run (with the same
// fonts installed) finds it made. An error when fontconfig or the folder fails.
Result<std::string> core_font_config_file();

// Text set with one font list: the families in the engine's order, and the distinct characters.
struct FontListUse {
  std::vector<std::string> families;
  std::vector<char32_t> chars;
};

// `core` when, for every list, each character is drawn from a family of the list whose faces are all
// in the core set, every family before it in the list either lacking the character in all its faces
// or not installed at all: then the engine picks the same face from either set. `all` otherwise
// (the engine would look further, through every installed font), and when fontconfig failed.
TypesetFonts fonts_needed(std::span<const FontListUse> uses);

// The distinct characters of UTF-8 texts, in first-seen order.
class CharacterSet {
 public:
  void add(std::string_view utf8);
  const std::vector<char32_t>& chars() const { return chars_; }

 private:
  std::vector<bool> seen_ = std::vector<bool>(0x10000);
  std::vector<char32_t> chars_;
};

}  // namespace quorla
