// The Markdown reader: CommonMark with pipe tables, double-tilde strikethrough, task lists and
// footnotes (cmark-gfm), plus what that parser lacks, done here around it: a YAML metadata block at
// the start (its title only), ^superscript^ and ~subscript~, and alert markers at the head of a
// quote. The parser's node tree is walked with its iterator, never recursively.
#pragma once

#include <string_view>

#include "doc/model.h"
#include "doc/pictures.h"

namespace quorla {

DocModel read_markdown(std::string_view text, const PictureLoader& load_picture);

}  // namespace quorla
