// PNG, JPEG, WebP, TIFF and BMP decode in-process with OpenCV through the vision module (orientation
// ignored, no colour management); JPEGs are decoded at 1/2, 1/4 or 1/8 by the codec itself when the
// target allows it. The HEIF family and GIF go through the vips helper into a scratch PNG of the
// target size, which the module then reads.
#include "core/vision/decode_image.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/os_error.h"
#include "core/output.h"
#include "core/process.h"
#include "core/vendor.h"
#include "core/vision/picture_header.h"
#include "core/vision/vision_loader.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

// Decoded pixels held at once before the reduction: 1 GiB of BGRA.
constexpr std::uint64_t kMaxDecodePixels = 1ull << 28;

// Owns an open descriptor and closes it at the end of the scope, so the many early returns of
// decode_image need no cleanup. A negative number stands for a failed open and is left alone.
// Copying is ruled out because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The scratch picture of a helper decode goes whatever happens.
struct ScratchFile {
  fs::path path;
  ~ScratchFile() {
    if (!path.empty()) remove_file_quietly(path);
  }
};

// Makes a reader that fills a buffer from a given offset, looping because pread may deliver less
// than asked. A short count means end of file or a read error; the two are not told apart. The
// reader holds only the number, so the descriptor must stay open for as long as it is used.
ReadAt read_from(int fd) {
  return [fd](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
    std::size_t done = 0;
    while (done < into.size()) {
      ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
      // A signal came before any data did: ask again for the same bytes.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  };
}

// The largest JPEG reduction (8, 4, 2) that still gives at least the target size.
int jpeg_reduction(std::uint32_t w, std::uint32_t h, std::uint32_t tw, std::uint32_t th) {
  for (int r : {8, 4, 2}) {
    // Sizes round up. For 4000 x 3000 and a target of 1000 x 750, 8 gives 500 x 375, too small,
    // and 4 gives exactly 1000 x 750, so 4 is returned. Trying the largest first decodes the
    // fewest pixels, and the final resize never has to enlarge.
    const std::uint64_t rw = (w + r - 1) / r, rh = (h + r - 1) / r;
    if (rw >= tw && rh >= th) return r;
  }
  return 1;
}

// The helper's reading of the stored size: vipsheader's width and height fields.
Result<std::pair<std::uint32_t, std::uint32_t>> helper_stored_size(const fs::path& file, const fs::path& shown) {
  auto program = vipsheader_path();
  if (!program) return program.take_error();
  std::uint32_t wh[2];
  const char* fields[2] = {"width", "height"};
  for (int i = 0; i < 2; ++i) {
    auto run = run_converter_process(*program, {"-f", fields[i], file.string()}, make_cancel_flag());
    if (!run) return run.take_error();
    if (run->exit_code != 0) {
      std::string tail = stderr_tail(*run);
      return fail(image_read_error(shown, tail.empty() ? "the helper could not read the picture" : tail));
    }
    std::string_view text = run->stdout_text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::uint64_t v = 0;
    // The largest 32-bit value, 4294967295, has ten digits. Stopping there keeps the 64-bit sum
    // below from overflowing, and the test after the loop turns away ten-digit values that are
    // still too big, such as 9999999999.
    if (text.empty() || text.size() > 10) return fail(image_read_error(shown, "the helper gave no size"));
    for (char c : text) {
      if (c < '0' || c > '9') return fail(image_read_error(shown, "the helper gave no size"));
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > std::numeric_limits<std::uint32_t>::max()) return fail(image_read_error(shown, "the helper gave no size"));
    wh[i] = static_cast<std::uint32_t>(v);
  }
  return std::pair{wh[0], wh[1]};
}

// What the module's decoder answered, as this file's message.
Result<DecodedBitmap> decoded_answer(vision::DecodeStatus status, const std::string& why, const fs::path& shown,
                                     const char* undecodable) {
  // Success carries an empty bitmap: the caller supplies the pixels, and decode_image sets the
  // size, format and scale. The module's own text is used for `failed` alone; the other failures
  // have fixed wording.
  switch (status) {
    case vision::DecodeStatus::ok: return DecodedBitmap{};
    case vision::DecodeStatus::undecodable: return fail(image_read_error(shown, undecodable));
    case vision::DecodeStatus::out_of_memory:
      return fail(image_read_error(shown, "there is not enough memory to decode the picture"));
    case vision::DecodeStatus::failed: break;
  }
  return fail(image_read_error(shown, why));
}

// vips thumbnail into a scratch PNG (no compression: it is read back at once), the stored grid kept;
// the module reads it back into `out`.
Result<DecodedBitmap> decode_with_helper(const vision::Module& module, const fs::path& file, const fs::path& shown,
                                         std::uint32_t tw, std::uint32_t th, PixelFormat format) {
  auto program = vips_path();
  if (!program) return program.take_error();
  auto scratch_path = make_temp_path("png");
  if (!scratch_path) return scratch_path.take_error();
  // Takes charge of the path before the helper starts, so every return below, failed runs
  // included, removes the file.
  ScratchFile scratch{*scratch_path};
  // "--size down" keeps vips from enlarging, and "--no-rotate" keeps the stored orientation, on
  // which the scale factors of decode_image rest.
  auto run = run_converter_process(*program,
                                   {"thumbnail", file.string(), scratch.path.string() + "[compression=0]",
                                    std::to_string(tw), "--height", std::to_string(th), "--size", "down", "--no-rotate"},
                                   make_cancel_flag());
  if (!run) return run.take_error();
  if (run->exit_code != 0) {
    std::string tail = stderr_tail(*run);
    return fail(image_read_error(shown, tail.empty() ? "the helper could not decode the picture" : tail));
  }
  DecodedBitmap out;
  std::string why;
  const std::string scratch_text = scratch.path.string();
  // The target size is passed again, so if the helper's rounding ends a pixel away from
  // fit_within's, the module resizes and the buffer still matches the width and height reported.
  // No reduction is asked for, as the scratch file is a PNG already made small.
  vision::DecodeRequest request{scratch_text.c_str(), 1, format == PixelFormat::Gray8, tw, th};
  const auto status = module.decode(request, out.pixels, why);
  if (status != vision::DecodeStatus::ok) return decoded_answer(status, why, shown, "the helper's picture could not be read back");
  return out;
}

}  // namespace

std::string image_read_error(const fs::path& path, const std::string& why) {
  return fmt::format("Quorla could not read this image.\n{}: {}", path.string(), why);
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  const std::uint32_t longest = std::max(width, height);
  if (side == 0 || longest <= side) return {width, height};
  // 4000 x 3000 with side 1600 gives a factor of 0.4 and so 1600 x 1200.
  const double factor = static_cast<double>(side) / static_cast<double>(longest);
  auto scaled = [&](std::uint32_t v) {
    double r = std::round(static_cast<double>(v) * factor);  // halves away from zero
    r = std::clamp(r, 0.0, 4294967295.0);
    auto n = static_cast<std::uint32_t>(r);
    n = std::min(n, side);
    // A very thin picture would lose a side: 10000 x 2 with side 1000 gives 0.2, which rounds to 0
    // and is raised to 1.
    return n == 0 ? 1u : n;
  };
  return {scaled(width), scaled(height)};
}

Result<DecodedBitmap> decode_image(const fs::path& path, std::uint32_t side, PixelFormat format) {
  if (path.empty()) return fail("Quorla could not find this image.\n: cannot make an empty path absolute");
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  if (ec) return fail(fmt::format("Quorla could not find this image.\n{}: {}", path.string(), ec.message()));

  // O_CLOEXEC keeps helper processes started meanwhile, by this or another thread, from inheriting
  // the descriptor.
  FileDescriptor fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(image_read_error(path, last_os_error_text()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(image_read_error(path, last_os_error_text()));
  // A folder can be opened for reading without an error, so the kind needs a test of its own.
  if (!S_ISREG(st.st_mode)) return fail(image_read_error(path, "this is not a file"));
  auto header = read_picture_header(read_from(fd.get()), static_cast<std::uint64_t>(st.st_size));
  if (!header) return fail(image_read_error(path, header.error()));

  std::uint32_t width = header->width, height = header->height;
  // Where the helper will do the decoding, its reading of the size replaces the header's, so the
  // target and the scale factors come from the same program as the pixels.
  if (!decoded_in_process(header->container)) {
    auto size = helper_stored_size(full, path);
    if (!size) return size.take_error();
    std::tie(width, height) = *size;
  }
  // From here on both sides are at least 1, and fit_within keeps them so; the divisions for the
  // scale factors rely on it.
  if (width == 0 || height == 0) return fail("This image is empty.");
  const auto [tw, th] = fit_within(width, height, side);

  auto module = vision_module();
  if (!module) return fail(image_read_error(path, module.error()));
  Result<DecodedBitmap> decoded = DecodedBitmap{};
  if (decoded_in_process(header->container)) {
    const int reduction = header->container == PictureContainer::jpeg ? jpeg_reduction(width, height, tw, th) : 1;
    // Counts what the codec really holds, after its reduction. A 32000 x 24000 JPEG wanted at 1600
    // is reduced by 8 to 4000 x 3000, 12 million pixels, and passes; a PNG of that size would hold
    // 768 million and is refused. The cast comes before the product so that it is computed in 64
    // bits.
    const std::uint64_t held = static_cast<std::uint64_t>((width + reduction - 1) / reduction) *
                               ((height + reduction - 1) / reduction);
    if (held > kMaxDecodePixels) {
      return fail(image_read_error(path, fmt::format("the picture is too large to decode ({} x {} pixels)", width, height)));
    }
    std::string why;
    const std::string file = full.string();
    vision::DecodeRequest request{file.c_str(), reduction, format == PixelFormat::Gray8, tw, th};
    std::vector<std::uint8_t> pixels;
    const auto status = (*module)->decode(request, pixels, why);
    decoded = decoded_answer(status, why, path, "the picture's data could not be decoded");
    if (decoded) decoded->pixels = std::move(pixels);
  } else {
    decoded = decode_with_helper(**module, full, path, tw, th, format);
  }
  if (!decoded) return decoded.take_error();
  decoded->width = tw;
  decoded->height = th;
  decoded->format = format;
  // Divides by the final size, not the codec's reduced one: 4000 stored and 1600 decoded gives
  // 2.5, so column 100 lies at 250 in the file. Each axis has its own factor because each was
  // rounded on its own.
  decoded->scale_x = static_cast<double>(width) / tw;
  decoded->scale_y = static_cast<double>(height) / th;
  return decoded;
}

}  // namespace quorla
