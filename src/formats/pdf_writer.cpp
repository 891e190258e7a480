// The byte layout of PDF objects and of the one-picture-per-page files: catalog, page tree, then per
// page the page, its image, its content and its profile, a cross-reference table and the trailer.
#include "formats/pdf_writer.h"

#include <algorithm>

#include <fmt/format.h>

namespace quorla {

// Builds a PDF front to back without seeking: each byte passes through write, which counts it in
// offset_, and begin_object stores that count as the object's position. finish turns the stored
// positions into the cross-reference table, so it has to come last. The counts start at zero with
// the header written here, so the positions are right only if the byte writer is at the start of
// its output. write_image_pdf drives the class for picture documents, fixing the object numbers in
// advance so that objects can refer to ones not yet written.
PdfObjectWriter::PdfObjectWriter(ByteWriter& out, std::string_view version) : out_(out) {
  write(fmt::format("%PDF-{}\n", version));
  static constexpr std::uint8_t kBinaryMarks[] = {'%', 0xE2, 0xE3, 0xCF, 0xD3, '\n'};
  write(std::span(kBinaryMarks));
}

// The offset moves only after a successful write. Once status_ holds a failure nothing more is
// sent, so the add calls need no checks between their pieces.
void PdfObjectWriter::write(std::span<const std::uint8_t> bytes) {
  if (!status_) return;
  status_ = out_.write(bytes);
  if (status_) offset_ += bytes.size();
}

void PdfObjectWriter::write(std::string_view text) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The position is taken before the "N 0 obj" line goes out, because a cross-reference entry must
// point at the object's number. Numbers may arrive in any order: writing object 5 first grows the
// vector to 6 slots and leaves 0 to 4 empty.
void PdfObjectWriter::begin_object(std::uint32_t number) {
  if (!status_) return;
  if (offsets_.size() <= number) offsets_.resize(std::size_t{number} + 1);
  offsets_[number] = offset_;
  write(fmt::format("{} 0 obj\n", number));
}

Status PdfObjectWriter::add_object(std::uint32_t number, std::string_view body) {
  begin_object(number);
  write(body);
  write("\nendobj\n");
  return status_;
}

Status PdfObjectWriter::add_stream(std::uint32_t number, std::string_view entries, std::span<const std::uint8_t> data) {
  begin_object(number);
  // /Length counts the data alone; the newline written before endstream is not part of it. With
  // empty entries and 5 bytes the dictionary is "<< /Length 5 >>".
  write(fmt::format("<< {}{}/Length {} >>\nstream\n", entries, entries.empty() ? "" : " ", data.size()));
  write(data);
  write("\nendstream\nendobj\n");
  return status_;
}

Status PdfObjectWriter::finish(std::uint32_t root) {
  // Taken before the table is written, since startxref must give the position of the word xref.
  const std::uint64_t xref = offset_;
  const std::size_t size = std::max<std::size_t>(offsets_.size(), 1);
  std::string table = fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
  for (std::size_t number = 1; number < size; ++number) {
    // Every entry has to be exactly 20 bytes, including the space before the newline, because PDF
    // readers find entry N by multiplication. Slot 0 is the fixed free entry written above.
    table += offsets_[number] ? fmt::format("{:010} 00000 n \n", *offsets_[number]) : "0000000000 65535 f \n";
  }
  write(table);
  write(fmt::format("trailer\n<< /Size {} /Root {} 0 R >>\nstartxref\n{}\n%%EOF\n", size, root, xref));
  return status_;
}

std::string format_pdf_number(double value) {
  std::string text = fmt::format("{:.3f}", value);
  // The test for a point keeps text without one, such as "inf", from being trimmed. In the loop
  // the point stops the trimming, so 600.000 becomes "600." and then "600", not "6".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // A small negative value rounds to zero but keeps its sign: -0.0004 gives "-0.000", trimmed to
  // "-0".
  if (text == "-0") text = "0";
  return text;
}

Status write_image_pdf(std::span<const PdfImagePage> pages, ByteWriter& sink) {
  PdfObjectWriter out(sink, "1.4");

  // Object numbers first: the page tree lists the page objects before they are written.
  std::vector<std::uint32_t> first_object;
  // Objects 1 and 2 are the catalog and the page tree. A first page with a profile takes 3 to 6,
  // so the second starts at 7; this count must match what the page loop writes.
  std::uint32_t n = 3;
  for (const PdfImagePage& page : pages) {
    first_object.push_back(n);
    n += page.icc_profile ? 4 : 3;
  }

  if (auto written = out.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>"); !written) return written;
  std::string kids;
  for (std::uint32_t object : first_object) {
    if (!kids.empty()) kids += ' ';
    kids += fmt::format("{} 0 R", object);
  }
  const std::string page_tree = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size());
  if (auto written = out.add_object(2, page_tree); !written) return written;

  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PdfImagePage& page = pages[i];
    const std::uint32_t page_object = first_object[i];
    const std::uint32_t image_object = page_object + 1;
    const std::uint32_t content_object = page_object + 2;
    // Without a profile this number belongs to the next page, so it is used only under the
    // icc_profile checks.
    const std::uint32_t profile_object = page_object + 3;

    // One unit per pixel, except that the longer side never exceeds 14400 units (200 inches).
    const double longer = std::max(page.width, page.height);
    // A picture of 28800 by 14400 pixels gets scale 0.5 and a page of 14400 by 7200 units; smaller
    // pictures are never enlarged.
    const double scale = std::min(1.0, 14400.0 / longer);
    const std::string w = format_pdf_number(page.width * scale);
    const std::string h = format_pdf_number(page.height * scale);

    if (auto written = out.add_object(page_object,
                   fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /XObject << /Im0 {} 0 R >> "
                               "/ProcSet [/PDF /ImageC /ImageB] >> /Contents {} 0 R >>",
                               w, h, image_object, content_object)); !written) return written;

    const std::string colour_space = page.icc_profile ? fmt::format("[/ICCBased {} 0 R]", profile_object)
                                     : page.components == 1 ? std::string("/DeviceGray")
                                                            : std::string("/DeviceRGB");
    if (auto written = out.add_stream(image_object,
                   fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} /BitsPerComponent 8 "
                               "/Filter /DCTDecode",
                               page.width, page.height, colour_space),
                   page.jpeg); !written) return written;

    // An image is drawn into the unit square, so the cm matrix stretches it to the same w and h as
    // the MediaBox.
    const std::string content = fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q", w, h);
    const auto content_bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    if (auto written = out.add_stream(content_object, "", content_bytes); !written) return written;

    if (page.icc_profile) {
      if (auto written = out.add_stream(profile_object,
                     fmt::format("/N {} /Alternate {}", page.components, page.components == 1 ? "/DeviceGray" : "/DeviceRGB"),
                     *page.icc_profile); !written) return written;
    }
  }
  return out.finish(1);
}

}  // namespace quorla
