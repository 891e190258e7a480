// Fuzz target of the HTML and Markdown readers: the bytes decoded as an HTML file and read into
// the document model, and the same bytes as Markdown text (whose HTML blocks reach the HTML reader).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/html_reader.h"
#include "doc/markdown_reader.h"
#include "doc/picture_budget.h"
#include "formats/text_decode.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A loader that finds every reference: a tiny PNG, so picture blocks are made too.
  static const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x02\x08\x02\0\0\0";
  const PictureLoader loader = [](std::string_view) {
    return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(kPng, kPng + sizeof kPng - 1));
  };
  reset_picture_budget();
  (void)read_html_document(decode_html_bytes(bytes), loader);
  (void)read_markdown(decode_text_bytes(bytes), loader);
  reset_picture_budget();
  return 0;
}
