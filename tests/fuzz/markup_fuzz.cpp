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
#include "tiny_png.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const PictureLoader loader = quorla_fuzz::tiny_png_loader(2);
  reset_picture_budget();
  (void)read_html_document(decode_html_bytes(bytes), loader);
  (void)read_markdown(decode_text_bytes(bytes), loader);
  reset_picture_budget();
  return 0;
}
