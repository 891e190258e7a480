// The byte layout of the one-picture-per-page PDF files: catalog, page tree, then per page the page,
// its image, its content and its profile, a cross-reference table and the trailer.
#include "formats/pdf_writer.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

namespace quorla {
namespace {

// Counts what it writes, so that each object's offset is known, and stops at the first error.
class CountingWriter {
 public:
  explicit CountingWriter(ByteWriter& out) : out_(out) {}

  Status write(std::span<const std::uint8_t> bytes) {
    if (auto written = out_.write(bytes); !written) return written;
    offset_ += bytes.size();
    return {};
  }
  Status write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  std::uint64_t offset() const { return offset_; }

 private:
  ByteWriter& out_;
  std::uint64_t offset_ = 0;
};

#define PDF_TRY(expr)                  \
  do {                                 \
    if (Status s_ = (expr); !s_) return s_; \
  } while (0)

}  // namespace

std::string format_pdf_number(double value) {
  std::string text = fmt::format("{:.3f}", value);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

Status write_image_pdf(std::span<const PdfImagePage> pages, ByteWriter& sink) {
  CountingWriter out(sink);
  std::vector<std::uint64_t> offsets;  // offsets[i] is object i + 1

  // Object numbers first: the page tree lists the page objects before they are written.
  std::vector<std::uint32_t> first_object;
  std::uint32_t n = 3;
  for (const PdfImagePage& page : pages) {
    first_object.push_back(n);
    n += page.icc_profile ? 4 : 3;
  }
  const std::uint32_t size = n;

  static constexpr std::uint8_t kHeader[] = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', '%', 0xE2, 0xE3, 0xCF, 0xD3, '\n'};
  PDF_TRY(out.write(std::span(kHeader)));

  offsets.push_back(out.offset());
  PDF_TRY(out.write("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"));

  std::string kids;
  for (std::uint32_t object : first_object) {
    if (!kids.empty()) kids += ' ';
    kids += fmt::format("{} 0 R", object);
  }
  offsets.push_back(out.offset());
  PDF_TRY(out.write(fmt::format("2 0 obj\n<< /Type /Pages /Kids [{}] /Count {} >>\nendobj\n", kids, pages.size())));

  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PdfImagePage& page = pages[i];
    const std::uint32_t page_object = first_object[i];
    const std::uint32_t image_object = page_object + 1;
    const std::uint32_t content_object = page_object + 2;
    const std::uint32_t profile_object = page_object + 3;

    // One unit per pixel, except that the longer side never exceeds 14400 units (200 inches).
    const double longer = std::max(page.width, page.height);
    const double scale = std::min(1.0, 14400.0 / longer);
    const std::string w = format_pdf_number(page.width * scale);
    const std::string h = format_pdf_number(page.height * scale);

    offsets.push_back(out.offset());
    PDF_TRY(out.write(fmt::format(
        "{} 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /XObject << /Im0 {} 0 R >> "
        "/ProcSet [/PDF /ImageC /ImageB] >> /Contents {} 0 R >>\nendobj\n",
        page_object, w, h, image_object, content_object)));

    const std::string colour_space = page.icc_profile ? fmt::format("[/ICCBased {} 0 R]", profile_object)
                                     : page.components == 1 ? std::string("/DeviceGray")
                                                            : std::string("/DeviceRGB");
    offsets.push_back(out.offset());
    PDF_TRY(out.write(fmt::format(
        "{} 0 obj\n<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} /BitsPerComponent 8 "
        "/Filter /DCTDecode /Length {} >>\nstream\n",
        image_object, page.width, page.height, colour_space, page.jpeg.size())));
    PDF_TRY(out.write(std::span(page.jpeg)));
    PDF_TRY(out.write("\nendstream\nendobj\n"));

    const std::string content = fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q\n", w, h);
    offsets.push_back(out.offset());
    PDF_TRY(out.write(fmt::format("{} 0 obj\n<< /Length {} >>\nstream\n", content_object, content.size())));
    PDF_TRY(out.write(content));
    PDF_TRY(out.write("endstream\nendobj\n"));

    if (page.icc_profile) {
      offsets.push_back(out.offset());
      PDF_TRY(out.write(fmt::format("{} 0 obj\n<< /N {} /Alternate {} /Length {} >>\nstream\n", profile_object,
                                    page.components, page.components == 1 ? "/DeviceGray" : "/DeviceRGB",
                                    page.icc_profile->size())));
      PDF_TRY(out.write(std::span(*page.icc_profile)));
      PDF_TRY(out.write("\nendstream\nendobj\n"));
    }
  }

  const std::uint64_t xref = out.offset();
  std::string table = fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
  for (std::uint64_t offset : offsets) table += fmt::format("{:010} 00000 n \n", offset);
  PDF_TRY(out.write(table));
  PDF_TRY(out.write(fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", size, xref)));
  return sink.flush();
}

}  // namespace quorla
