// Reading and writing whole pixel images as vips native files.
#include "image/pix.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/os_error.h"
#include "image/vfile.h"

namespace quorla {

namespace {

}  // namespace

// The buffer is sized in bytes, not samples: 10 x 4 RGB at 16 bits takes 10 * 4 * 3 * 2 = 240
// bytes.
PixelImage new_pixel_image(std::uint64_t width, std::uint64_t height, std::uint64_t bands, bool sixteen_bit) {
  PixelImage image;
  image.width = width;
  image.height = height;
  image.bands = bands;
  image.sixteen_bit = sixteen_bit;
  image.pixels.assign(width * height * bands * (sixteen_bit ? 2 : 1), 0);
  return image;
}

// The file's info decides how much memory is asked for, so format, bands and size are all checked
// before the allocation.
Result<PixelImage> read_vfile_pixels(const std::filesystem::path& path) {
  auto info = read_vfile_info(path);
  if (!info) return info.take_error();
  // Format 0 holds one byte a sample and format 2 holds two; PixelImage has no layout for the
  // others.
  if (info->band_format != 0 && info->band_format != 2)
    return fail(fmt::format("Could not read an intermediate file.\nformat {}", info->band_format));
  if (info->bands < 1 || info->bands > 4)
    return fail(fmt::format("Could not read an intermediate file.\n{} bands", info->bands));
  const bool sixteen = info->band_format == 2;
  std::uint64_t bytes = 0;
  // Bands times sample size is at most 4 * 2 = 8, so only the two checked products can overflow.
  // The factors are widened first: 70000 x 70000 is already past 32 bits.
  if (__builtin_mul_overflow(std::uint64_t(info->width), std::uint64_t(info->height), &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t(info->bands) * (sixteen ? 2 : 1), &bytes) ||
      bytes > SIZE_MAX)
    return fail("This image is too large.");

  auto io_error = [](const std::string& detail) {
    return fail(fmt::format("Could not read an intermediate file.\n{}", detail));
  };
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return io_error(fd.error());
  std::uint8_t header[kVFileHeaderSize];
  if (auto st = read_exact_at(fd->get(), 0, header, sizeof header); !st) return io_error(st.error());

  PixelImage image;
  // A size that passed the checks can still be more than the vector allows or the machine has;
  // both exceptions become an ordinary failure here.
  try {
    image.pixels.resize(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return fail("This image is too large for the memory available.");
  } catch (const std::length_error&) {
    return fail("This image is too large for the memory available.");
  }
  if (auto st = read_exact_at(fd->get(), kVFileHeaderSize, image.pixels.data(), image.pixels.size()); !st)
    return io_error(st.error());
  // Only the block is moved out, so the size fields of `info` are still good below.
  image.meta_block = std::move(info->xml);
  image.width = info->width;
  image.height = info->height;
  image.bands = info->bands;
  image.sixteen_bit = sixteen;
  return image;
}

Status write_vfile(const std::filesystem::path& path, const PixelImage& image) {
  auto write_error = [](const std::string& detail) {
    return fail(fmt::format("Could not write an intermediate file.\n{}", detail));
  };
  // An existing file is emptied at once, so after a later error the path no longer holds its
  // earlier content.
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!fd) return write_error(fd.error());

  // The header takes 32-bit numbers, so width and height must fit in them or it would not match
  // the pixels.
  const auto header = make_vfile_header(static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
                                        static_cast<std::uint32_t>(image.bands), image.sixteen_bit);

  BufferedWriter out(fd->get());
  const std::string_view block = image.meta_block ? std::string_view(*image.meta_block) : kEmptyVFileBlock;
  // The order is the file's layout: header, pixels, block. The first failure skips the remaining
  // steps and is the one reported.
  Status st = out.write(header.data(), header.size());
  if (st) st = out.write(image.pixels.data(), image.pixels.size());
  if (st) st = out.write(block.data(), block.size());
  // Bytes may still sit in the buffer until this call, so its status counts as much as those of
  // the writes.
  if (st) st = out.flush();
  if (!st) return write_error(st.error());
  return {};
}

}  // namespace quorla
