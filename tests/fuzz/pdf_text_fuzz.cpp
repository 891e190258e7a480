// Fuzz target of the readers of text taken from PDF files: string objects (PDFDocEncoding, UTF-16,
// UTF-8), dates, the PDF/A values of an XMP packet and a packet rebuilt from them; and qpdf's
// encryption report. Text we encode must decode to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/path_text.h"
#include "pdf/strings.h"
#include "pdf/xmp.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = decode_pdf_text(bytes);
  if (!is_valid_utf8(text)) std::abort();
  // Plain ASCII is stored as is and read as PDFDocEncoding, which gives 0x18..0x1F other characters.
  if (text.find_first_of("\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f") == std::string::npos &&
      decode_pdf_text(encode_pdf_text(text)) != text)
    std::abort();
  pdf_date_to_xmp(bytes);
  format_pdf_date(bytes);
  read_pdfaid_value(bytes, "part");
  const std::string packet =
      write_xmp_packet([&](std::string_view) { return std::optional<std::string>(text); }, bytes);
  if (!is_valid_utf8(packet)) std::abort();
  return 0;
}
