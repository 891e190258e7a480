// The HTML reader: bytes to text by byte order mark, UTF-8 or a declared charset; a forgiving tag
// parser that never fails (void, raw-text and implied end tags, at most 200 open elements); and the
// walk of that tree into the document model. HTML files, EPUB chapters and the HTML blocks of
// Markdown all go through it; pictures come from data URIs or the caller's loader, never the web.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/borrowed.h"
#include "doc/model.h"
#include "doc/pictures.h"
#include "formats/xml_tree.h"

namespace quorla {

inline constexpr std::size_t kMaxHtmlOpenElements = 200;

std::string decode_html_bytes(std::string_view bytes);

struct HtmlTree {
  DocXmlElement root;  // "#doc"
  std::optional<std::string> title;
};
HtmlTree parse_html_tree(std::string_view text);

// The longest prefix of ASCII letters, digits, "-" and "_".
std::string_view take_alphanumeric_prefix(std::string_view text);
template <OwningTemporary T>
void take_alphanumeric_prefix(T&&) = delete;

// Blocks and title (the parser's, else the first top-level level-1 heading's text).
DocModel read_html_document(std::string_view text, const PictureLoader& load_picture);

}  // namespace quorla
