// Fuzz target of the EPUB reader: the bytes as a whole book, as the package document of a small
// stored book, and as its one chapter (so the bytes reach the package and chapter walks past the
// zip's CRC checks).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "doc/epub_reader.h"
#include "doc/picture_budget.h"
#include "stored_zip.h"
#include "tiny_png.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto never = [] { return false; };
  reset_picture_budget();
  (void)read_epub(bytes, never);
  const std::string container =
      "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>";
  const std::string opf =
      "<package><metadata><dc:title>T</dc:title></metadata><manifest>"
      "<item id=\"c\" href=\"text/c.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
      "<spine><itemref idref=\"c\"/><itemref idref=\"c\"/></spine></package>";
  const std::string chapter = "<html><body><p>x<img src=\"../images/a%20b.png\"/></p></body></html>";
  static const std::string png = quorla_fuzz::tiny_png(1);
  (void)read_epub(quorla_fuzz::stored_zip({{"META-INF/container.xml", container},
                                           {"OEBPS/content.opf", bytes},
                                           {"OEBPS/text/c.xhtml", chapter},
                                           {"OEBPS/images/a b.png", png}}),
                  never);
  reset_picture_budget();
  (void)read_epub(quorla_fuzz::stored_zip({{"META-INF/container.xml", container},
                                           {"OEBPS/content.opf", opf},
                                           {"OEBPS/text/c.xhtml", bytes},
                                           {"OEBPS/images/a b.png", png}}),
                  never);
  reset_picture_budget();
  return 0;
}
