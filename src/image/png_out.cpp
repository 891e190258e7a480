/*
 * Encodes a pixel buffer to a PNG file through libpng's C interface and turns a failure into one
 * error text. Control passes from the argument check to the open file, then to the libpng calls,
 * which run in a function of their own because an error there leaves by longjmp, not by return.
 * The message buffer lives in the outer function and links the two: the error callback fills it
 * before the jump, and it is read once the structs are gone and the file is closed.
 */
#include "image/png_out.h"

#include <csetjmp>
#include <cstdio>

#include <fmt/format.h>
#include <png.h>

#include "base/os_error.h"
#include "base/path_text.h"

namespace quorla {

namespace {

struct PngFailure {
  char message[200] = {};
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message ? message : "PNG error");
  // libpng forbids an error handler to return, so this jumps to the setjmp in write_rows, which
  // then returns false.
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng jumps out of this function on an error; nothing here owns anything that needs a destructor.
bool write_rows(png_structp png, png_infop info, std::FILE* file, const PixelImage& image) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Indexed by bands - 1: 1 band gives grey, 4 bands give RGB with alpha. The caller has already
  // turned away other counts.
  static constexpr int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                         PNG_COLOR_TYPE_RGB_ALPHA};
  png_init_io(png, file);
  png_set_compression_level(png, 6);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               kColourTypes[image.bands - 1], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 1000, 1000, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width * image.bands);
  for (std::uint64_t y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * stride));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Status write_png_file(const PixelImage& image, const std::filesystem::path& path) {
  const auto failed = [&](const std::string& why) {
    return fail(fmt::format("Could not save the file.\n{}: {}", path_text(path), why));
  };
  if (image.sixteen_bit || image.bands < 1 || image.bands > 4 || image.width == 0 || image.height == 0 ||
      image.width > 0x7FFFFFFF || image.height > 0x7FFFFFFF ||
      image.pixels.size() != image.width * image.height * image.bands)
    return failed("the picture is not 8-bit grey or colour");
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (!file) return failed(last_os_error_text());
  PngFailure failure;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool written = info && write_rows(png, info, file, image);
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  const bool flushed = std::fflush(file) == 0;
  // Taken before fclose, which may overwrite errno.
  const std::string flush_error = flushed ? std::string() : last_os_error_text();
  const bool closed = std::fclose(file) == 0;
  // write_rows returns false only after the error callback ran, so an empty message means a libpng
  // struct could not be made.
  if (!written) return failed(failure.message[0] ? failure.message : "out of memory");
  if (!flushed) return failed(flush_error);
  if (!closed) return failed(last_os_error_text());
  return {};
}

}  // namespace quorla
