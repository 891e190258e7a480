// Decoding large pictures a row at a time and averaging them down. libpng and libjpeg report errors
// by longjmp: every call into them sits in a function that set its own jump target and holds no
// object with a destructor across it; the buffers live in the callers.
#include "slides/picture_reduce.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>

#include <fmt/format.h>

#include "core/budgets.h"
#include "formats/base64.h"
#include "slides/picture_encode.h"

namespace quorla {

namespace {

// Sums of the blocks of 2^shrink x 2^shrink source pixels, alpha-weighted, one output row at a time:
// source rows arrive in increasing order (some may be missing: an interlaced picture gives its odd
// rows only), and a block's row is written once the first row past it arrives.
class BoxShrinker {
 public:
  // The output size is rounded up, so 10 columns at shrink 2 give 3 blocks, the last one 2 columns
  // wide. Each block of the current row has four sums: the three colours times alpha, and alpha
  // itself.
  BoxShrinker(std::uint32_t width, std::uint32_t height, unsigned shrink)
      : source_width_(width), shift_(shrink), size_(shrunk_size({width, height}, shrink)) {
    sums_.assign(std::size_t(size_.width) * 4, 0);
    // The whole output is allocated at once; the decoders call `within_budget` before they build a
    // shrinker.
    pixels_.assign(std::size_t(size_.width) * size_.height * 4, 0);
  }

  RasterSize size() const { return size_; }

  // One row of source_width RGBA pixels at source row y.
  void add_row(std::uint32_t y, const std::uint8_t* rgba) {
    // At shrink 2, source rows 0 to 3 belong to block 0, and the arrival of row 4 writes that
    // block out. Rows must therefore not go backwards: a late one would be added to a later block.
    const std::uint32_t block = y >> shift_;
    while (row_ < block && row_ < size_.height) flush();
    if (row_ >= size_.height) return;
    for (std::uint32_t x = 0; x < source_width_; ++x, rgba += 4) {
      std::uint64_t* sum = sums_.data() + std::size_t(x >> shift_) * 4;
      // Weighting by alpha keeps the colour stored under a transparent pixel from tinting its
      // neighbours.
      const std::uint64_t a = rgba[3];
      sum[0] += rgba[0] * a;
      sum[1] += rgba[1] * a;
      sum[2] += rgba[2] * a;
      sum[3] += a;
    }
    // Counted instead of assumed, since a block at the bottom edge or of an interlaced picture
    // gets fewer than 2^shrink rows.
    ++rows_in_block_;
  }

  // The averaged pixels, RGBA rows; whether every one is opaque.
  std::vector<std::uint8_t>& finish() {
    while (row_ < size_.height) flush();
    // A reference to the member, which the decoders move from. `opaque()` is settled only after
    // this call, as the last flushes can still change it.
    return pixels_;
  }
  bool opaque() const { return opaque_; }

 private:
  void flush() {
    std::uint8_t* out = pixels_.data() + std::size_t(row_) * size_.width * 4;
    if (rows_in_block_ == 0) {
      // No source row fell in this block (the last block of an interlaced picture read by its odd rows).
      if (row_ > 0) std::memcpy(out, out - std::size_t(size_.width) * 4, std::size_t(size_.width) * 4);
      // The top row has none above it to repeat, so it keeps the zeros it was allocated with,
      // which are transparent.
      if (row_ == 0) opaque_ = false;
    } else {
      for (std::uint32_t ox = 0; ox < size_.width; ++ox) {
        const std::uint64_t first = std::uint64_t{ox} << shift_;
        // The block at the right edge may be narrower: with 10 columns at shrink 2, block 2 starts
        // at column 8 and has min(10, 12) - 8 = 2 columns.
        const std::uint64_t columns = std::min<std::uint64_t>(source_width_, first + (std::uint64_t{1} << shift_)) - first;
        const std::uint64_t count = columns * rows_in_block_;
        const std::uint64_t* sum = sums_.data() + std::size_t(ox) * 4;
        std::uint8_t* px = out + std::size_t(ox) * 4;
        // A block without any alpha has no colour to average, and dividing by its alpha sum would
        // divide by zero.
        if (sum[3] == 0) {
          std::memset(px, 0, 4);
        } else {
          // Colour is divided by the alpha sum, alpha by the pixel count, each rounded to nearest.
          // One opaque pixel with red 200 among three transparent ones gives red (51000 + 127) /
          // 255 = 200 and alpha (255 + 2) / 4 = 64.
          for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>((sum[c] + sum[3] / 2) / sum[3]);
          px[3] = static_cast<std::uint8_t>((sum[3] + count / 2) / count);
        }
        if (px[3] != 255) opaque_ = false;
      }
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    rows_in_block_ = 0;
    ++row_;
  }

  std::uint32_t source_width_;
  unsigned shift_;
  RasterSize size_;
  // A pixel adds up to 255 * 255 = 65,025, so 32 bits would overflow beyond 66,051 pixels in a
  // block, as in one of 512 x 512.
  std::vector<std::uint64_t> sums_;
  std::vector<std::uint8_t> pixels_;
  // The next output row to write; the rows above it are finished and are not touched again.
  std::uint32_t row_ = 0;
  std::uint32_t rows_in_block_ = 0;
  bool opaque_ = true;
};

// What a copy may take: a source of at most kSlidePictureMaxPixels, a result of at most
// kSlidePictureDirectPixels (the callers ask for no more; the sizes here are the decoders' own).
bool within_budget(RasterSize size, unsigned shrink) {
  const RasterSize out = shrunk_size(size, shrink);
  // The products are taken in 64 bits: 65,536 x 65,536 would wrap to 0 in 32 bits and pass. A side
  // of 0 is refused here, before any buffer is sized by it.
  return size.width > 0 && size.height > 0 && std::uint64_t{size.width} * size.height <= kSlidePictureMaxPixels &&
         std::uint64_t{out.width} * out.height <= kSlidePictureDirectPixels;
}

// --- PNG ---

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::span<const std::uint8_t> data;
  // Bytes already handed to libpng; never more than `data.size()`, which the subtraction in the
  // read callback relies on.
  std::size_t at = 0;
  // The text is copied here because the jump out of libpng abandons the frames in which it was
  // made.
  char message[200] = "";
};

void png_read_from_span(png_structp png, png_bytep out, png_size_t length) {
  auto* s = static_cast<PngRead*>(png_get_io_ptr(png));
  // `png_error` does not return, so the copy below runs only when all the bytes asked for are
  // there.
  if (length > s->data.size() - s->at) png_error(png, "the picture ends early");
  std::memcpy(out, s->data.data() + s->at, length);
  s->at += length;
}

// libpng requires that its error handler does not return. The jump lands in whichever of
// `png_start` and `png_rows` is running, and that function returns false.
void png_read_error(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}
// Replaces libpng's default, which prints warnings to stderr.
void png_read_warning(png_structp, png_const_charp) {}

// Reads the header and asks for 8-bit RGBA rows. The size and whether the picture is interlaced.
bool png_start(PngRead* s, RasterSize& size, bool& interlaced) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_read_fn(s->png, s, png_read_from_span);
  // A colour profile or a text chunk is inflated whole: a few crafted bytes could ask for gigabytes.
  png_set_chunk_malloc_max(s->png, kPictureChunkBytes);
  png_read_info(s->png, s->info);
  size = {png_get_image_width(s->png, s->info), png_get_image_height(s->png, s->info)};
  interlaced = png_get_interlace_type(s->png, s->info) == PNG_INTERLACE_ADAM7;
  // Together these four bring all PNG colour types to the same four bytes: palettes and low-depth
  // grey are widened and a transparency chunk becomes alpha, 16-bit samples are cut to 8, grey is
  // repeated in three channels, and missing alpha is filled with 255.
  png_set_expand(s->png);
  png_set_strip_16(s->png);
  png_set_gray_to_rgb(s->png);
  png_set_add_alpha(s->png, 0xFF, PNG_FILLER_AFTER);
  // Brings the info up to date with the conversions just asked for; the row size checked next
  // would otherwise describe the stored pixels.
  png_read_update_info(s->png, s->info);
  // The caller's row buffer holds exactly width * 4 bytes, so a longer row would be written past
  // its end.
  if (png_get_rowbytes(s->png, s->info) != std::size_t(size.width) * 4) png_error(s->png, "unexpected row layout");
  return true;
}

// Every row into the shrinker. Without interlace handling libpng hands out the seven passes as
// images of their own; the last holds every odd row whole, which is what the shrinker takes.
bool png_rows(PngRead* s, RasterSize size, bool interlaced, std::uint8_t* row, BoxShrinker* shrinker) {
  // The jump target has to be set again, because the frame of `png_start` is gone by now.
  if (setjmp(png_jmpbuf(s->png))) return false;
  if (!interlaced) {
    for (std::uint32_t y = 0; y < size.height; ++y) {
      png_read_row(s->png, row, nullptr);
      shrinker->add_row(y, row);
    }
  } else {
    // The passes follow one another in a single compressed stream, so the first six are read
    // although their rows are dropped.
    for (int pass = 0; pass < 7; ++pass) {
      const std::uint32_t rows = PNG_PASS_ROWS(size.height, pass), columns = PNG_PASS_COLS(size.width, pass);
      // libpng itself steps over passes without pixels, and a read for one would take a row of the
      // next. A picture one pixel wide, for instance, has no columns in pass 1.
      if (rows == 0 || columns == 0) continue;
      for (std::uint32_t r = 0; r < rows; ++r) {
        png_read_row(s->png, row, nullptr);
        // Pass 6 starts at row 1 and takes every second row: in a picture of 5 rows, r = 0 and 1
        // are rows 1 and 3.
        if (pass == 6) shrinker->add_row(PNG_PASS_START_ROW(6) + r * (1u << PNG_PASS_ROW_SHIFT(6)), row);
      }
    }
  }
  // Reads on to the end of the file, so an error after the last row fails the picture as well.
  png_read_end(s->png, nullptr);
  return true;
}

// --- JPEG ---

struct JpegRead {
  // Must stay the first member: the two callbacks get a pointer to it and cast that to the whole
  // struct.
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
  // Tells `jpeg_release` whether there is a decompressor to destroy, since an error may come
  // before one exists.
  bool created = false;
  // libjpeg only warns when the data stops early and makes up the rest of the picture; this flag
  // lets `decode_jpeg` turn that into a failure.
  bool ended_early = false;
};

// libjpeg expects this handler not to return. The text is formatted before the jump, while the
// error's parameters are at hand.
void jpeg_read_error(j_common_ptr cinfo) {
  auto* s = reinterpret_cast<JpegRead*>(cinfo);  // cinfo is the first member
  (*cinfo->err->format_message)(cinfo, s->message);
  std::longjmp(s->jump, 1);
}

// Warnings are passed over, except the end of the data before the end of the picture.
void jpeg_read_message(j_common_ptr cinfo, int level) {
  // Negative levels are warnings; the others are trace messages.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegRead*>(cinfo)->ended_early = true;
}

bool jpeg_header(JpegRead* s, std::span<const std::uint8_t> data, RasterSize& size) {
  // The error table must be complete before the decompressor is created, because creating it can
  // already report an error. `jpeg_std_error` fills in the defaults, so the two replacements come
  // after it.
  s->cinfo.err = jpeg_std_error(&s->err);
  s->err.error_exit = jpeg_read_error;
  s->err.emit_message = jpeg_read_message;
  if (setjmp(s->jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  s->cinfo.mem->max_memory_to_use = static_cast<long>(kSlidePictureDecodeMemory);
  // libjpeg reads from these bytes in place, so they must outlive the decompressor.
  jpeg_mem_src(&s->cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&s->cinfo, TRUE);
  size = {s->cinfo.image_width, s->cinfo.image_height};
  return true;
}

// The decoder's own scaling takes up to a factor 8; the output size and its components.
bool jpeg_start(JpegRead* s, unsigned denominator, RasterSize& size, int& components) {
  if (setjmp(s->jump)) return false;
  // libjpeg does not convert four-component pictures to RGB, so they are asked for as CMYK and
  // converted in `jpeg_rows`.
  const bool four = s->cinfo.num_components == 4;
  s->cinfo.out_color_space = four ? JCS_CMYK : JCS_RGB;
  s->cinfo.scale_num = 1;
  s->cinfo.scale_denom = denominator;
  jpeg_start_decompress(&s->cinfo);
  // The output size is known only after the start, and is rounded up: a width of 1001 at a
  // denominator of 8 gives 126.
  size = {s->cinfo.output_width, s->cinfo.output_height};
  components = s->cinfo.output_components;
  return true;
}

bool jpeg_rows(JpegRead* s, std::uint8_t* samples, std::uint8_t* rgba, BoxShrinker* shrinker) {
  if (setjmp(s->jump)) return false;
  const std::uint32_t width = s->cinfo.output_width;
  const bool cmyk = s->cinfo.output_components == 4;
  const bool inverted = s->cinfo.saw_Adobe_marker;
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    // Taken before the read, which moves `output_scanline` on to the next row.
    const std::uint32_t y = s->cinfo.output_scanline;
    JSAMPROW row = samples;
    // If no row comes the loop ends, and `jpeg_finish_decompress` then reports the missing rows as
    // an error.
    if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) break;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = rgba + std::size_t(x) * 4;
      if (cmyk) {
        const std::uint8_t* k = samples + std::size_t(x) * 4;
        auto channel = [&](std::uint8_t c) {
          // Both values are the light that is left, with 255 for no ink. Samples of a file with
          // the Adobe marker are taken as stored that way, others are turned round: without the
          // marker, c = 0 and k = 0 become 255 and 255, which gives 255, or white.
          const unsigned ink = inverted ? c : 255u - c, key = inverted ? k[3] : 255u - k[3];
          return static_cast<std::uint8_t>((ink * key + 127) / 255);
        };
        px[0] = channel(k[0]);
        px[1] = channel(k[1]);
        px[2] = channel(k[2]);
      } else {
        std::memcpy(px, samples + std::size_t(x) * 3, 3);
      }
      px[3] = 255;
    }
    shrinker->add_row(y, rgba);
  }
  jpeg_finish_decompress(&s->cinfo);
  return true;
}

// Called after success and failure alike. Clearing the flag makes a second call do nothing.
void jpeg_release(JpegRead* s) {
  if (s->created) jpeg_destroy_decompress(&s->cinfo);
  s->created = false;
}

// --- The three decoders ---

Result<std::vector<std::uint8_t>> decode_png(std::span<const std::uint8_t> bytes, unsigned shrink, RasterSize& out,
                                             bool& opaque) {
  PngRead s;
  s.data = bytes;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, png_read_error, png_read_warning);
  if (!s.png) return fail("the PNG decoder could not start");
  s.info = png_create_info_struct(s.png);
  if (!s.info) {
    png_destroy_read_struct(&s.png, nullptr, nullptr);
    return fail("the PNG decoder could not start");
  }
  RasterSize size;
  bool interlaced = false;
  std::optional<std::vector<std::uint8_t>> pixels;
  // The budget is checked between the header and the first allocation, so the size a header claims
  // cannot by itself ask for a huge buffer.
  if (png_start(&s, size, interlaced) && within_budget(size, shrink)) {
    std::vector<std::uint8_t> row(std::size_t(size.width) * 4);
    BoxShrinker shrinker(size.width, size.height, shrink);
    if (png_rows(&s, size, interlaced, row.data(), &shrinker)) {
      // `finish` has to come before `opaque`, because it writes the rows still outstanding.
      pixels = std::move(shrinker.finish());
      out = shrinker.size();
      opaque = shrinker.opaque();
    }
  }
  std::string message = s.message;
  png_destroy_read_struct(&s.png, &s.info, nullptr);
  // A picture refused by the budget leaves no message from libpng, and the general text covers it.
  if (!pixels) return fail(message.empty() ? std::string("the PNG picture could not be read") : message);
  return std::move(*pixels);
}

Result<std::vector<std::uint8_t>> decode_jpeg(std::span<const std::uint8_t> bytes, unsigned shrink, RasterSize& out) {
  auto s = std::make_unique<JpegRead>();
  RasterSize header, scaled;
  int components = 0;
  // The decoder takes up to three halvings and the shrinker the rest: shrink 5 means a denominator
  // of 8 and a further shrink of 2, together 32. A width of 1001 goes to 126 and then 32, the same
  // as dividing by 32 at once.
  const unsigned denominator = 1u << std::min(shrink, 3u);
  std::optional<std::vector<std::uint8_t>> pixels;
  if (jpeg_header(s.get(), bytes, header) && within_budget(header, shrink) &&
      jpeg_start(s.get(), denominator, scaled, components)) {
    std::vector<std::uint8_t> samples(std::size_t(scaled.width) * std::max(components, 1));
    std::vector<std::uint8_t> rgba(std::size_t(scaled.width) * 4);
    BoxShrinker shrinker(scaled.width, scaled.height, shrink - std::min(shrink, 3u));
    // Rows were delivered even if the data ended early, so success of the loop alone is not
    // enough.
    if (jpeg_rows(s.get(), samples.data(), rgba.data(), &shrinker) && !s->ended_early) {
      pixels = std::move(shrinker.finish());
      out = shrinker.size();
    }
  }
  std::string message = s->ended_early ? "the picture ends early" : s->message;
  jpeg_release(s.get());
  if (!pixels) return fail(message.empty() ? std::string("the JPEG picture could not be read") : message);
  return std::move(*pixels);
}

Result<std::vector<std::uint8_t>> decode_webp(std::span<const std::uint8_t> bytes, unsigned shrink, RasterSize& out,
                                              bool& opaque) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail("the WebP decoder could not start");
  if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK) {
    return fail("the WebP picture could not be read");
  }
  if (config.input.has_animation) return fail("an animated WebP picture");
  const RasterSize whole{std::uint32_t(config.input.width), std::uint32_t(config.input.height)};
  if (!within_budget(whole, shrink)) return fail("the WebP picture is too large");
  const RasterSize size = shrunk_size(whole, shrink);
  // libwebp scales to the reduced size while decoding, so no BoxShrinker is needed here.
  config.options.use_scaling = 1;
  config.options.scaled_width = static_cast<int>(size.width);
  config.options.scaled_height = static_cast<int>(size.height);
  config.output.colorspace = MODE_RGBA;
  // The pixels land in a buffer that libwebp allocates, which has to be freed on the failing path
  // as well as after the copy.
  if (WebPDecode(bytes.data(), bytes.size(), &config) != VP8_STATUS_OK) {
    WebPFreeDecBuffer(&config.output);
    return fail("the WebP picture could not be read");
  }
  std::vector<std::uint8_t> pixels(std::size_t(size.width) * size.height * 4);
  const auto& rgba = config.output.u.RGBA;
  opaque = true;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    // libwebp's rows may be further apart than their pixels need, so they are copied one by one
    // into the packed result.
    const std::uint8_t* from = rgba.rgba + std::size_t(y) * static_cast<std::size_t>(rgba.stride);
    std::uint8_t* to = pixels.data() + std::size_t(y) * size.width * 4;
    std::memcpy(to, from, std::size_t(size.width) * 4);
    for (std::uint32_t x = 0; x < size.width && opaque; ++x) opaque = to[std::size_t(x) * 4 + 3] == 255;
  }
  WebPFreeDecBuffer(&config.output);
  out = size;
  return pixels;
}

Result<std::string> encode_data_uri(const std::vector<std::uint8_t>& rgba, RasterSize size, bool as_jpeg, bool alpha) {
  const std::uint32_t channels = alpha ? 4 : 3;
  auto encoder = as_jpeg ? start_jpeg_encoder(size.width, size.height, 90) : start_png_encoder(size.width, size.height, alpha);
  if (!encoder) return encoder.take_error();
  std::vector<std::uint8_t> row(std::size_t(size.width) * channels);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const std::uint8_t* from = rgba.data() + std::size_t(y) * size.width * 4;
    if (alpha) {
      std::memcpy(row.data(), from, row.size());
    } else {
      // The input always has four bytes a pixel; without alpha the first three of each are packed
      // together, as the encoders expect.
      for (std::uint32_t x = 0; x < size.width; ++x) std::memcpy(row.data() + std::size_t(x) * 3, from + std::size_t(x) * 4, 3);
    }
    if (auto written = (*encoder)->write_rows(row, 1); !written) return written.take_error();
  }
  auto bytes = (*encoder)->finish();
  if (!bytes) return bytes.take_error();
  return std::string(as_jpeg ? "data:image/jpeg;base64," : "data:image/png;base64,") + encode_base64_padded(*bytes);
}

}  // namespace

std::optional<RasterSize> read_raster_size(std::span<const std::uint8_t> bytes, RasterFormat format) {
  switch (format) {
    case RasterFormat::png:
      // The signature, the chunk length and the chunk type take 16 bytes; width and height follow
      // as four big-endian bytes each. The bytes 0, 0, 7, 128 read as 7 * 256 + 128 = 1920.
      if (bytes.size() < 24) return std::nullopt;
      return RasterSize{std::uint32_t(bytes[16]) << 24 | std::uint32_t(bytes[17]) << 16 | std::uint32_t(bytes[18]) << 8 | bytes[19],
                        std::uint32_t(bytes[20]) << 24 | std::uint32_t(bytes[21]) << 16 | std::uint32_t(bytes[22]) << 8 | bytes[23]};
    case RasterFormat::jpeg: {
      auto s = std::make_unique<JpegRead>();
      RasterSize size;
      // Reads the markers up to the picture data without decoding pixels. The release must follow
      // even when this fails.
      const bool read = jpeg_header(s.get(), bytes, size);
      jpeg_release(s.get());
      if (!read) return std::nullopt;
      return size;
    }
    case RasterFormat::webp: {
      int width = 0, height = 0;
      if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) return std::nullopt;
      return RasterSize{std::uint32_t(width), std::uint32_t(height)};
    }
  }
  return std::nullopt;
}

RasterSize shrunk_size(RasterSize size, unsigned shrink) {
  // Any 32-bit side shrunk this far is 1, and the early return keeps the shift below within 64
  // bits.
  if (shrink >= 32) return {1, 1};
  const std::uint64_t step = std::uint64_t{1} << shrink;
  // Rounds up, so a partial block at the edge gets a pixel: 1001 at shrink 3 gives (1001 + 7) / 8
  // = 126.
  return {static_cast<std::uint32_t>((size.width + step - 1) / step), static_cast<std::uint32_t>((size.height + step - 1) / step)};
}

unsigned shrink_to_fit(RasterSize size, std::uint64_t pixels) {
  unsigned shrink = 0;
  for (;;) {
    const RasterSize s = shrunk_size(size, shrink);
    // The first shrink that fits is the smallest: 4000 x 3000 for 1,000,000 pixels gives 2000 x
    // 1500, too many, then 1000 x 750, so 2. The 1 x 1 test ends the loop when `pixels` is 0.
    if (std::uint64_t{s.width} * s.height <= pixels || (s.width <= 1 && s.height <= 1)) return shrink;
    ++shrink;
  }
}

unsigned shrink_to_cover(RasterSize size, RasterSize needed) {
  unsigned shrink = 0;
  for (;;) {
    const RasterSize next = shrunk_size(size, shrink + 1);
    // Stops before either side would fall below what is needed: for 900 x 600, a picture of 4000 x
    // 3000 may become 1000 x 750 but not 500 x 375, so the answer is 2. A picture already too
    // small gets 0.
    if (next.width < needed.width || next.height < needed.height || (next.width <= 1 && next.height <= 1)) return shrink;
    ++shrink;
  }
}

void apply_pixel_tone(std::span<std::uint8_t> rgba, const PixelTone& tone) {
  // sRGB values to linear light and back, for the grey of linear light.
  static const auto linear = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const float c = float(i) / 255.0f;
      t[std::size_t(i)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    return t;
  }();
  auto to_srgb = [](float l) {
    l = std::clamp(l, 0.0f, 1.0f);
    const float c = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1 / 2.4f) - 0.055f;
    return std::uint8_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
  };
  std::array<std::uint8_t, 256> toned[3];
  if (!tone.grey) {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) {
        // Maps grey level i onto the line from `dark` to `light` in each channel: with 0.2 and
        // 0.8, level 0 becomes 51 and level 255 becomes 204.
        const float v = tone.dark[std::size_t(c)] + (tone.light[std::size_t(c)] - tone.dark[std::size_t(c)]) * float(i) / 255.0f;
        toned[c][std::size_t(i)] = std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
      }
  }
  // Alpha, the fourth byte, is left as it is, so what the decoder found out about opacity still
  // holds.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    std::uint8_t* px = rgba.data() + i;
    if (tone.grey) {
      // The saturate filter's rows at 0: 0.213 0.715 0.072.
      const std::uint8_t v = to_srgb(0.213f * linear[px[0]] + 0.715f * linear[px[1]] + 0.072f * linear[px[2]]);
      px[0] = px[1] = px[2] = v;
    } else {
      // Here the weights are applied to the stored sRGB values, not to linear light as in the grey
      // branch: pure red gives level 54, where the grey branch would give 127.
      const float l = (0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2]);
      const std::size_t k = std::size_t(std::clamp(std::lround(l), 0L, 255L));
      px[0] = toned[0][k], px[1] = toned[1][k], px[2] = toned[2][k];
    }
  }
}

Result<ReducedPicture> reduce_picture_to_pixels(std::span<const std::uint8_t> bytes, RasterFormat format,
                                                unsigned shrink, const PixelTone* tone) {
  ReducedPicture out;
  // Starts out as a failure, so a format that matches no case is returned as one.
  Result<std::vector<std::uint8_t>> pixels = fail("");
  switch (format) {
    case RasterFormat::png: pixels = decode_png(bytes, shrink, out.size, out.opaque); break;
    case RasterFormat::jpeg: pixels = decode_jpeg(bytes, shrink, out.size); break;
    case RasterFormat::webp: pixels = decode_webp(bytes, shrink, out.size, out.opaque); break;
  }
  if (!pixels) return pixels.take_error();
  out.rgba = std::move(*pixels);
  // Toned after the reduction, so the work grows with the pixels kept and not with those of the
  // source.
  if (tone) apply_pixel_tone(out.rgba, *tone);
  return out;
}

Result<std::string> reduce_picture_to_data_uri(std::span<const std::uint8_t> bytes, RasterFormat format,
                                               unsigned shrink, const PixelTone* tone) {
  auto reduced = reduce_picture_to_pixels(bytes, format, shrink, tone);
  if (!reduced) return reduced.take_error();
  // A JPEG source is encoded as JPEG again, PNG and WebP sources as PNG, with an alpha channel
  // only if some pixel needs it.
  return encode_data_uri(reduced->rgba, reduced->size, format == RasterFormat::jpeg, !reduced->opaque);
}

}  // namespace quorla
