// Reading the pictures a slide PDF holds as they are: a JPEG by its header, a PNG by its chunks and
// rows, a JPEG far larger than its frame made smaller once, and the JPEGs the slides showed, to
// know their pixels again in what the renderer drew. These read a deck's picture bytes, whatever
// they hold; nothing here uses the PDF library, so they are fuzzed on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorla::slide_pdf {

// A picture as the PDF will hold it: its stream, compressed, and what the image dictionary says.
struct StoredPicture {
  std::string stand_in;              // the data URI the renderer draws in its place
  std::string data;                  // the stream: JPEG bytes, PNG rows or deflated samples
  bool jpeg = false;
  std::uint32_t width = 0, height = 0;
  int bits = 8;
  int components = 0;                // 1 grey, 3 RGB, 4 CMYK
  std::string palette;               // RGB triples of an indexed PNG
  bool png_rows = false;             // `data` holds PNG rows, each led by its filter byte
  bool inverted = false;             // an Adobe CMYK JPEG stores its inks inverted
  std::string alpha;                 // deflated 8-bit alpha; empty for an opaque picture
};

// A JPEG as its own bytes (only its header is read); nothing for one a PDF reader may not decode.
std::optional<StoredPicture> store_jpeg(std::vector<std::uint8_t> bytes);
// A JPEG made smaller for a frame that needs `needed_width` x `needed_height` pixels (at most a
// quarter more on a side), encoded again; nothing when it cannot be made or needs no shrinking.
std::optional<StoredPicture> store_smaller_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t needed_width,
                                                std::uint32_t needed_height);
// A PNG, losslessly; nothing for a damaged one or one past the pixels the slides hand over whole.
std::optional<StoredPicture> store_png(std::vector<std::uint8_t> bytes);

// A JPEG the slides showed, by its header.
struct JpegPicture {
  std::vector<std::uint8_t> bytes;
  int width = 0;
  int height = 0;
  int components = 0;  // 1 grey, 3 colour (others are never matched)
};
// The size and components from the header alone; false for a JPEG libjpeg cannot read.
bool read_jpeg_header(JpegPicture& picture);
// Whether the JPEG decodes to exactly `samples` (rows of `components` bytes a pixel), decoded with
// or without libjpeg's smooth upsampling of the colour (the SVG renderer's picture loader takes one).
bool jpeg_gives(const JpegPicture& picture, const std::string& samples, int components, bool fancy);

// zlib's stream of the bytes; empty when zlib fails.
std::string deflate_bytes(const unsigned char* data, std::size_t size);
std::uint32_t read_be32(std::span<const std::uint8_t> b, std::size_t at);

}  // namespace quorla::slide_pdf
