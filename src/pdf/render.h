// Page rendering: PDF pages drawn by pdfium into packed grey or RGB pixels, and the PNG and JPEG
// writers for them. One page becomes one picture beside the source, several a folder of numbered
// pictures. Runs on the calling thread; pdfium_lock is held only while a page is drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/job_context.h"
#include "pdf/pdfium.h"

namespace quorla {

// One drawn page: rows top to bottom, packed; channels 1 (grey) or 3 (red, green, blue).
struct PagePixels {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 3;
};

// The page at `dpi`, under the pixel cap. Takes pdfium_lock when not held and lets it go.
Result<PagePixels> render_page_pixels(PdfiumDocument& doc, int index, std::uint32_t dpi);
// The page drawn at exactly width x height on white, annotations and form fields included. Takes
// pdfium_lock when not held and leaves it held. What only drawing spends (its shadings at this size,
// the decoding of its pictures) is measured first: a page past its budget answers "A page could not
// be read.\npage {n}: {why}". pdfium draws it here a stretch at a time, and a page with a shading
// or a picture in the page-drawing helper (pdf/draw_helper/client.h; pdfium_lock is let go
// meanwhile), and stops when the document's work stops or the drawing's memory passes the helpers'
// ceiling (that message is the answer). A side past 1,000,000 pixels (a damaged page box) answers
// "A page could not be read.\npage {n}: ...".
Result<PagePixels> draw_page_pixels(PdfiumDocument& doc, int index, std::uint32_t width, std::uint32_t height);

// Tests: called each time the drawing is asked whether to stop (by pdfium, or while the page-drawing
// helper is waited for); none puts nothing back.
void set_pdf_pause_probe_for_tests(std::function<void()> probe);

// round(w * scale) in single precision, halves away from zero; NaN or negative 0, saturating at
// the 32-bit range; 0 becomes 1.
std::uint32_t pixel_side(float value);

// "{stem} {n}.{ext}" with n zero-padded to the digits of the page count.
std::string page_file_name(std::string_view stem, std::uint32_t page, std::uint32_t page_count, std::string_view ext);

// PNG, 8 bits; a pHYs chunk when dpi is not 0. Thumbnails use the faster compression level.
Status write_png_picture(const PagePixels& pixels, const std::filesystem::path& path, std::uint32_t dpi,
                         bool thumbnail = false);
Status write_jpeg_picture(const PagePixels& pixels, const std::filesystem::path& path, std::uint32_t dpi,
                          int quality);
// JPEG bytes: 4:2:0 at every quality, optimised Huffman tables, JFIF density in dpi when dpi is not 0.
// `channels` 1 gives a grey JPEG, anything else RGB.
Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> samples, std::uint32_t width,
                                              std::uint32_t height, int channels, int quality, std::uint32_t dpi);

// The pages of `input` as pictures named and placed after `base`: format "png", "jpg" or "jpeg"
// (any case); dpi clamped to 10..1200.
ConverterResult render_pdf_to_images(const std::filesystem::path& input, const std::filesystem::path& base,
                                     std::string_view format, std::uint32_t dpi, const PdfPassword& password,
                                     const JobContext& job);

}  // namespace quorla
