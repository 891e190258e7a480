// Slide SVG documents parsed and drawn: into bands of opaque pixels for the picture outputs, and as
// pages of one PDF (text kept as text with its fonts) for the PDF output. The parser is librsvg,
// handles made from memory with no base file (nothing outside the document is ever loaded) and with
// the unlimited flag (large pictures load); text is drawn through the process's font configuration,
// the one the slides engine measured with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorla {

class SharedSlidePictures;

// A parsed slide document. Drawn by one thread at a time.
class SlideSvg {
 public:
  struct Impl;
  explicit SlideSvg(std::shared_ptr<Impl> impl);
  float width() const;  // the document's declared size in points
  float height() const;
  // The pictures painted from the picture outputs' store (0 for a slide drawn whole).
  std::size_t shared_pictures() const;
  const Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// Prepares the calling thread to draw text with the process's font configuration (once per thread).
void load_system_fonts();

// "Could not draw a slide.\n{}" with the parser's description on failure. With `pictures` (the
// picture outputs' run), the slide is cut into layers around the stand-ins it shows, which are then
// painted from the store; a slide that cannot be cut is parsed whole with its pictures put back.
Result<SlideSvg> parse_slide_svg(std::string_view text, const SharedSlidePictures* pictures = nullptr);

inline constexpr std::string_view kSlideTooBig = "The slide is too big to draw.";

// The pixel size of a slide drawn `width` pixels wide; kSlideTooBig past what we draw.
struct PixelSize {
  std::uint32_t width = 0, height = 0;
};
Result<PixelSize> slide_pixel_size(const SlideSvg& slide, std::uint32_t width);

// Draws the slide on white at `size`, handing 8-bit RGB rows to `sink` in order, a band at a time
// (rows, row count); a message from the sink stops the drawing with it.
using RowSink = std::function<Status(std::span<const std::uint8_t> rgb_rows, std::uint32_t rows)>;
Status draw_slide_rows(const SlideSvg& slide, PixelSize size, const RowSink& sink);

// How many times the page's own resolution a filter effect on a PDF page of w x h points is drawn
// at: 2, or less (never below 1) where the doubled page would pass kSlidePdfFilterPixels.
double slide_pdf_filter_scale(double w, double h);

// One PDF of slide pages, each the size of its slide.
class SlidePdfWriter {
 public:
  SlidePdfWriter();
  ~SlidePdfWriter();
  SlidePdfWriter(const SlidePdfWriter&) = delete;
  SlidePdfWriter& operator=(const SlidePdfWriter&) = delete;

  // "The slide size is not valid." for a size the writer refuses; "Could not make the PDF.\n{}" when
  // the writer fails.
  Status add_page(const SlideSvg& slide);
  // The bytes of the PDF written so far (the writer writes each page's pictures as it ends it).
  std::uint64_t written() const;
  Result<std::vector<std::uint8_t>> finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quorla
