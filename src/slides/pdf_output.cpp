// The PDF output of our own renderer.
#include "slides/pdf_output.h"

#include <atomic>

#include <fmt/format.h>

#include "core/budgets.h"
#include "core/output.h"
#include "slides/file_bytes.h"
#include "slides/pdf_pictures.h"
#include "slides/pictures.h"
#include "slides/presentation.h"
#include "slides/svg_render.h"

namespace quorla {

namespace {
// Turns a deck into one PDF in memory, then saves it through a scratch path. Each slide's SVG goes
// to the picture sharing before it is parsed and added as a page, and the sharing then works on
// the finished bytes. The limit here is shared by all jobs and read anew for each slide.
std::atomic<std::uint64_t> g_pdf_bytes{kSlidePdfBytes};
}  // namespace

void set_slide_pdf_bytes_for_tests(std::uint64_t bytes) { g_pdf_bytes = bytes ? bytes : kSlidePdfBytes; }

// The size limit is checked after a page is added, so the total may pass it by one slide before
// the job fails; a total equal to the limit is accepted.
Result<std::vector<std::uint8_t>> build_slides_pdf(std::vector<std::uint8_t> file, const JobContext& sink) {
  load_system_fonts();
  SlidePdfWriter writer;
  PdfPictureSharing pictures;
  auto drawn = render_presentation_slides(
      std::move(file), [&] { return is_cancelled(sink); },
      [&](std::string svg, std::uint64_t index, std::uint64_t count) -> Status {
        pictures.note_slide(svg);
        auto slide = parse_slide_svg(svg);
        if (!slide) return slide.take_error();
        if (auto page = writer.add_page(*slide); !page) return page;
        // The pictures are stored apart from the pages until the end: a deck of many photos grows there.
        if (writer.written() + pictures.stored_bytes() > g_pdf_bytes) return fail("This file is too big to convert.");
        // The last tenth is left for finishing and sharing: index 5 of 10 reports 0.45.
        sink.report(static_cast<float>(index) / static_cast<float>(count) * 0.9f);
        return {};
      },
      0, &pictures, nullptr, {}, sink.cancel_flag);
  if (!drawn) return drawn.take_error();
  auto pdf = writer.finish();
  if (!pdf) return pdf.take_error();
  auto shared = pictures.share(std::move(*pdf));
  // The note is added only on success; a failed job returns just its error.
  if (shared) sink.add_note(pictures_not_shown_text(drawn->pictures_not_shown));
  return shared;
}

Status write_slides_pdf_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (auto written = write_file_bytes(path, bytes); !written) {
    return fail(fmt::format("Could not save the PDF.\n{}", written.error()));
  }
  return {};
}

ConverterResult convert_slides_to_pdf(std::vector<std::uint8_t> file, const std::filesystem::path& source,
                                      const JobContext& job) {
  // Taken before drawing, so a failure here costs no rendering; each later failure in this
  // function removes the scratch file.
  auto scratch = make_temp_output_path(source, "pdf", job);
  if (!scratch) return scratch.take_error();
  auto pdf = build_slides_pdf(std::move(file), job);
  if (!pdf) {
    remove_file_quietly(*scratch);
    return pdf.take_error();
  }
  if (auto written = write_slides_pdf_file(*scratch, *pdf); !written) {
    remove_file_quietly(*scratch);
    return written.take_error();
  }
  return place_output_file(*scratch, source, "", "pdf", job);
}

}  // namespace quorla
