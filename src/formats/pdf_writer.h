// PDF files written object by object: `PdfObjectWriter` puts numbered objects and streams after the
// header and ends with the cross-reference table; `write_image_pdf` uses it for documents whose
// every page shows one JPEG, embedded byte for byte and scaled to fill the page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/byte_io.h"

namespace quorla {

// Objects go out in the order they are given; the first write error is kept and returned by every
// later call. Numbers are the caller's: each at most once, generation 0.
class PdfObjectWriter {
 public:
  // Writes "%PDF-<version>" and a comment line of four bytes above 127.
  PdfObjectWriter(ByteWriter& out, std::string_view version);

  // `body` is the object's value ("<< /Type /Catalog /Pages 2 0 R >>").
  Status add_object(std::uint32_t number, std::string_view body);
  // `entries` is the stream dictionary without its brackets and without /Length, which is added.
  Status add_stream(std::uint32_t number, std::string_view entries, std::span<const std::uint8_t> data);
  // The cross-reference table over 0 .. the highest number (numbers never written are free
  // entries) and the trailer naming `root`. Does not flush the byte writer.
  Status finish(std::uint32_t root);

 private:
  // Each is a no-op once a write has failed; the public calls return that failure.
  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view text);
  void begin_object(std::uint32_t number);

  ByteWriter& out_;
  Status status_;
  std::uint64_t offset_ = 0;
  std::vector<std::optional<std::uint64_t>> offsets_;  // by object number
};

struct PdfImagePage {
  std::vector<std::uint8_t> jpeg;  // a complete baseline or progressive 8-bit JPEG file
  std::optional<std::vector<std::uint8_t>> icc_profile;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t components = 3;  // 1 grey, 3 colour
};

// Writes the whole PDF 1.4 file; gives the first write error unchanged. The caller flushes.
Status write_image_pdf(std::span<const PdfImagePage> pages, ByteWriter& out);

// Three decimals, then without trailing zeros or a trailing point: 612, 841.89, 0.5.
std::string format_pdf_number(double value);

}  // namespace quorla
