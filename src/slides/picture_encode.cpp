// Row-by-row PNG (libpng) and JPEG (libjpeg-turbo) encoding into memory. Both libraries report
// errors by longjmp: every call into them sits in a function that set its own jump target and
// holds no object with a destructor across it.
#include "slides/picture_encode.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <fmt/format.h>

namespace quorla {

namespace {

// --- PNG ---

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> out;
  char message[200] = "";
  std::uint32_t width = 0;
  // 3 for RGB or 4 for RGBA. Both the colour type in png_begin and the row stride in png_rows
  // follow it, so it must be set before either runs.
  std::uint32_t channels = 3;
};

void png_write_to_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  state->out.insert(state->out.end(), data, data + length);
}
// An empty function instead of null: given null, libpng falls back on its stdio flush, which would
// take the PngState for a FILE.
void png_flush_nothing(png_structp) {}

// Keeps at most 199 characters of the message, then jumps to the setjmp last run on this png
// struct, whose function returns false. libpng does not allow an error handler to return.
void png_error_jump(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}
void png_warning_ignored(png_structp, png_const_charp) {}

bool png_begin(PngState* s, std::uint32_t width, std::uint32_t height, PngEffort effort) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_write_fn(s->png, s, png_write_to_bytes, png_flush_nothing);
  // Any other effort keeps libpng's default filters and compression. These settings must be in
  // place before the first row, when the deflate stream starts.
  if (effort == PngEffort::fast) {
    // zlib's level 6 spends most of a slide's time looking for matches a photo hardly has; runs of
    // one byte are what Paeth's residues of photos, flat colours and gradients mostly hold.
    png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_strategy(s->png, Z_RLE);
    png_set_compression_level(s->png, 1);
  }
  png_set_IHDR(s->png, s->info, width, height, 8, s->channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s->png, s->info);
  return true;
}

// Sets the jump target anew, because the one from png_begin belongs to a call that has returned.
// Rows are tightly packed and continue where the previous call stopped.
bool png_rows(PngState* s, const std::uint8_t* rgb, std::uint32_t rows) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  for (std::uint32_t y = 0; y < rows; ++y) {
    // Widened before multiplying: row 30,000 of an RGBA picture 40,000 pixels wide starts at byte
    // 4,800,000,000, past what 32 bits hold.
    png_write_row(s->png, const_cast<png_bytep>(rgb + std::size_t(y) * s->width * s->channels));
  }
  return true;
}

bool png_end(PngState* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_write_end(s->png, nullptr);
  return true;
}

class PngEncoder final : public RowEncoder {
 public:
  explicit PngEncoder(std::unique_ptr<PngState> s) : s_(std::move(s)) {}
  ~PngEncoder() override { png_destroy_write_struct(&s_->png, &s_->info); }
  Status write_rows(std::span<const std::uint8_t> rgb, std::uint32_t rows) override {
    if (!png_rows(s_.get(), rgb.data(), rows)) return fail(s_->message);
    return {};
  }
  Result<std::vector<std::uint8_t>> finish() override {
    if (!png_end(s_.get())) return fail(s_->message);
    // The bytes are moved out, not copied, so finish is called once, after the last row.
    return std::move(s_->out);
  }

 private:
  std::unique_ptr<PngState> s_;
};

// --- JPEG ---

struct JpegState {
  // Moving this from the first place would break the cast in jpeg_error_jump.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Stays false when jpeg_create_compress itself fails, so that cleanup does not destroy a struct
  // that was never set up.
  bool created = false;
};

void jpeg_error_jump(j_common_ptr cinfo) {
  auto* state = reinterpret_cast<JpegState*>(cinfo);  // cinfo is the first member
  (*cinfo->err->format_message)(cinfo, state->message);
  std::longjmp(state->jump, 1);
}

bool jpeg_begin(JpegState* s, std::uint32_t width, std::uint32_t height, int quality) {
  // The error manager goes in before jpeg_create_compress, which can already fail. jpeg_std_error
  // fills in every handler, so error_exit is replaced after it.
  s->cinfo.err = jpeg_std_error(&s->err);
  s->err.error_exit = jpeg_error_jump;
  if (setjmp(s->jump)) return false;
  jpeg_create_compress(&s->cinfo);
  s->created = true;
  jpeg_mem_dest(&s->cinfo, &s->buffer, &s->size);
  s->cinfo.image_width = width;
  s->cinfo.image_height = height;
  // The input format comes before jpeg_set_defaults, which picks the file's colour space from it;
  // the quality comes after, or the defaults would overwrite it.
  s->cinfo.input_components = 3;
  s->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&s->cinfo);
  jpeg_set_quality(&s->cinfo, quality, TRUE);
  jpeg_start_compress(&s->cinfo, TRUE);
  return true;
}

bool jpeg_rows(JpegState* s, const std::uint8_t* rgb, std::uint32_t rows, std::uint32_t width) {
  if (setjmp(s->jump)) return false;
  for (std::uint32_t y = 0; y < rows; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(y) * width * 3);
    jpeg_write_scanlines(&s->cinfo, &row, 1);
  }
  return true;
}

// libjpeg reports an error here if fewer rows than the image height were written, so missing rows
// surface as a failed finish.
bool jpeg_end(JpegState* s) {
  if (setjmp(s->jump)) return false;
  jpeg_finish_compress(&s->cinfo);
  return true;
}

class JpegEncoder final : public RowEncoder {
 public:
  JpegEncoder(std::unique_ptr<JpegState> s, std::uint32_t width) : s_(std::move(s)), width_(width) {}
  ~JpegEncoder() override {
    if (s_->created) jpeg_destroy_compress(&s_->cinfo);
    std::free(s_->buffer);
  }
  Status write_rows(std::span<const std::uint8_t> rgb, std::uint32_t rows) override {
    if (!jpeg_rows(s_.get(), rgb.data(), rows, width_)) return fail(s_->message);
    return {};
  }
  Result<std::vector<std::uint8_t>> finish() override {
    if (!jpeg_end(s_.get())) return fail(s_->message);
    // The size is set only when jpeg_finish_compress ends the output, hence jpeg_end first. The
    // bytes are copied because a vector cannot adopt the library's buffer.
    return std::vector<std::uint8_t>(s_->buffer, s_->buffer + s_->size);
  }

 private:
  std::unique_ptr<JpegState> s_;
  std::uint32_t width_;
};

}  // namespace

// libpng keeps the raw address of the PngState for its callbacks. The state lives on the heap, so
// that address still holds after the unique_ptr moves into the encoder. Until then no destructor
// frees the png structs, so each failure path does it by hand.
Result<std::unique_ptr<RowEncoder>> start_png_encoder(std::uint32_t width, std::uint32_t height, bool alpha,
                                                      PngEffort effort) {
  auto s = std::make_unique<PngState>();
  s->width = width;
  s->channels = alpha ? 4 : 3;
  s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s.get(), png_error_jump, png_warning_ignored);
  if (!s->png) return fail("the PNG encoder could not start");
  s->info = png_create_info_struct(s->png);
  if (!s->info) {
    png_destroy_write_struct(&s->png, nullptr);
    return fail("the PNG encoder could not start");
  }
  if (!png_begin(s.get(), width, height, effort)) {
    std::string message = s->message;
    png_destroy_write_struct(&s->png, &s->info);
    return fail(message);
  }
  return std::unique_ptr<RowEncoder>(new PngEncoder(std::move(s)));
}

Result<std::unique_ptr<RowEncoder>> start_jpeg_encoder(std::uint32_t width, std::uint32_t height, int quality) {
  // JPEG's frame header stores each side in 16 bits, so 65,536 is turned away here. A size the
  // library itself refuses, such as 0, comes back as a failure of jpeg_begin with its message.
  if (width > 65535 || height > 65535) {
    return fail(fmt::format("a JPEG picture is at most 65,535 pixels on a side, this one is {} x {}", width, height));
  }
  auto s = std::make_unique<JpegState>();
  if (!jpeg_begin(s.get(), width, height, quality)) {
    std::string message = s->message;
    if (s->created) jpeg_destroy_compress(&s->cinfo);
    std::free(s->buffer);
    return fail(message);
  }
  return std::unique_ptr<RowEncoder>(new JpegEncoder(std::move(s), width));
}

}  // namespace quorla
