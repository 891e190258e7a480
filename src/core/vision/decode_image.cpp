// PNG, JPEG, WebP, TIFF and BMP decode in-process with OpenCV (orientation ignored, no colour
// management); JPEGs are decoded at 1/2, 1/4 or 1/8 by the codec itself when the target allows it.
// The HEIF family and GIF go through the vips helper into a scratch PNG of the target size.
#include "core/vision/decode_image.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/os_error.h"
#include "core/output.h"
#include "core/process.h"
#include "core/vendor.h"
#include "core/vision/picture_header.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace quorla {

namespace fs = std::filesystem;

namespace {

// Decoded pixels held at once before the reduction: 1 GiB of BGRA.
constexpr std::uint64_t kMaxDecodePixels = 1ull << 28;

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

// OpenCV's codecs, opened on the first decode (see src/core/CMakeLists.txt): the program and its
// tests start without the codec library's dependencies, and most runs never decode a picture here.
using ImreadFunction = cv::Mat (*)(const cv::String&, int);

Result<ImreadFunction> opencv_imread() {
  static const std::pair<ImreadFunction, std::string> loaded = []() -> std::pair<ImreadFunction, std::string> {
    void* library = ::dlopen(QUORLA_OPENCV_CODECS, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* why = ::dlerror();
      return {nullptr, fmt::format("the picture codecs could not be loaded ({})", why ? why : QUORLA_OPENCV_CODECS)};
    }
    // The mangled name of cv::imread(const cv::String&, int), the one function used here.
    static_assert(std::is_same_v<decltype(&cv::imread), ImreadFunction>);
    void* symbol = ::dlsym(library, "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi");
    if (!symbol) return {nullptr, "the picture codecs have no reader"};
    return {reinterpret_cast<ImreadFunction>(symbol), std::string()};
  }();
  if (!loaded.first) return fail(loaded.second);
  return loaded.first;
}

void quiet_opencv() {
  static std::once_flag once;
  std::call_once(once, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
}

ReadAt read_from(int fd) {
  return [fd](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
    std::size_t done = 0;
    while (done < into.size()) {
      ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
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
    const std::uint64_t rw = (w + r - 1) / r, rh = (h + r - 1) / r;
    if (rw >= tw && rh >= th) return r;
  }
  return 1;
}

int imread_flags(PictureContainer container, PixelFormat format, int reduction) {
  if (container == PictureContainer::jpeg && reduction > 1) {
    const bool grey = format == PixelFormat::Gray8;
    switch (reduction) {
      case 2: return (grey ? cv::IMREAD_REDUCED_GRAYSCALE_2 : cv::IMREAD_REDUCED_COLOR_2) | cv::IMREAD_IGNORE_ORIENTATION;
      case 4: return (grey ? cv::IMREAD_REDUCED_GRAYSCALE_4 : cv::IMREAD_REDUCED_COLOR_4) | cv::IMREAD_IGNORE_ORIENTATION;
      default: return (grey ? cv::IMREAD_REDUCED_GRAYSCALE_8 : cv::IMREAD_REDUCED_COLOR_8) | cv::IMREAD_IGNORE_ORIENTATION;
    }
  }
  if (format == PixelFormat::Gray8) return cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION;
  return cv::IMREAD_UNCHANGED;  // keeps alpha; ignores the orientation too
}

void premultiply(cv::Mat& bgra) {
  for (int y = 0; y < bgra.rows; ++y) {
    auto* p = bgra.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgra.cols; ++x, p += 4) {
      const unsigned a = p[3];
      if (a == 255) continue;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
    }
  }
}

// Whatever the codec gave, as 8-bit pixels of the wanted format (not yet resized).
Result<cv::Mat> to_format(cv::Mat m, PixelFormat format) {
  if (m.depth() != CV_8U) {
    cv::Mat eight;
    if (m.depth() == CV_16U) m.convertTo(eight, CV_8U, 1.0 / 257.0);
    else if (m.depth() == CV_32F || m.depth() == CV_64F) m.convertTo(eight, CV_8U, 255.0);
    else m.convertTo(eight, CV_8U);
    m = eight;
  }
  cv::Mat out;
  if (format == PixelFormat::Gray8) {
    switch (m.channels()) {
      case 1: return m;
      case 3: cv::cvtColor(m, out, cv::COLOR_BGR2GRAY); return out;
      case 4: cv::cvtColor(m, out, cv::COLOR_BGRA2GRAY); return out;
      default: return fail("the picture has an unusual number of channels");
    }
  }
  switch (m.channels()) {
    case 1: cv::cvtColor(m, out, cv::COLOR_GRAY2BGRA); return out;
    case 3: cv::cvtColor(m, out, cv::COLOR_BGR2BGRA); return out;
    case 4:
      out = m.isContinuous() ? m : m.clone();
      premultiply(out);
      return out;
    default: return fail("the picture has an unusual number of channels");
  }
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

// vips thumbnail into a scratch PNG (no compression: it is read back at once), the stored grid kept.
Result<cv::Mat> decode_with_helper(const fs::path& file, const fs::path& shown, std::uint32_t tw, std::uint32_t th,
                                   PixelFormat format) {
  auto program = vips_path();
  if (!program) return program.take_error();
  auto scratch_path = make_temp_path("png");
  if (!scratch_path) return scratch_path.take_error();
  ScratchFile scratch{*scratch_path};
  auto run = run_converter_process(*program,
                                   {"thumbnail", file.string(), scratch.path.string() + "[compression=0]",
                                    std::to_string(tw), "--height", std::to_string(th), "--size", "down", "--no-rotate"},
                                   make_cancel_flag());
  if (!run) return run.take_error();
  if (run->exit_code != 0) {
    std::string tail = stderr_tail(*run);
    return fail(image_read_error(shown, tail.empty() ? "the helper could not decode the picture" : tail));
  }
  auto imread = opencv_imread();
  if (!imread) return fail(image_read_error(shown, imread.error()));
  cv::Mat m = (*imread)(scratch.path.string(), format == PixelFormat::Gray8 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_UNCHANGED);
  if (m.empty()) return fail(image_read_error(shown, "the helper's picture could not be read back"));
  return m;
}

}  // namespace

std::string image_read_error(const fs::path& path, const std::string& why) {
  return fmt::format("Quorla could not read this image.\n{}: {}", path.string(), why);
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  const std::uint32_t longest = std::max(width, height);
  if (side == 0 || longest <= side) return {width, height};
  const double factor = static_cast<double>(side) / static_cast<double>(longest);
  auto scaled = [&](std::uint32_t v) {
    double r = std::round(static_cast<double>(v) * factor);  // halves away from zero
    r = std::clamp(r, 0.0, 4294967295.0);
    auto n = static_cast<std::uint32_t>(r);
    n = std::min(n, side);
    return n == 0 ? 1u : n;
  };
  return {scaled(width), scaled(height)};
}

Result<DecodedBitmap> decode_image(const fs::path& path, std::uint32_t side, PixelFormat format) {
  if (path.empty()) return fail("Quorla could not find this image.\n: cannot make an empty path absolute");
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  if (ec) return fail(fmt::format("Quorla could not find this image.\n{}: {}", path.string(), ec.message()));

  FileDescriptor fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(image_read_error(path, last_os_error_text()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(image_read_error(path, last_os_error_text()));
  if (!S_ISREG(st.st_mode)) return fail(image_read_error(path, "this is not a file"));
  auto header = read_picture_header(read_from(fd.get()), static_cast<std::uint64_t>(st.st_size));
  if (!header) return fail(image_read_error(path, header.error()));

  std::uint32_t width = header->width, height = header->height;
  if (!decoded_in_process(header->container)) {
    auto size = helper_stored_size(full, path);
    if (!size) return size.take_error();
    std::tie(width, height) = *size;
  }
  if (width == 0 || height == 0) return fail("This image is empty.");
  const auto [tw, th] = fit_within(width, height, side);

  quiet_opencv();
  cv::Mat decoded;
  try {
    if (decoded_in_process(header->container)) {
      const int reduction = header->container == PictureContainer::jpeg ? jpeg_reduction(width, height, tw, th) : 1;
      const std::uint64_t held = static_cast<std::uint64_t>((width + reduction - 1) / reduction) *
                                 ((height + reduction - 1) / reduction);
      if (held > kMaxDecodePixels) {
        return fail(image_read_error(path, fmt::format("the picture is too large to decode ({} x {} pixels)", width, height)));
      }
      auto imread = opencv_imread();
      if (!imread) return fail(image_read_error(path, imread.error()));
      decoded = (*imread)(full.string(), imread_flags(header->container, format, reduction));
      if (decoded.empty()) return fail(image_read_error(path, "the picture's data could not be decoded"));
    } else {
      auto m = decode_with_helper(full, path, tw, th, format);
      if (!m) return m.take_error();
      decoded = std::move(*m);
    }
    auto converted = to_format(std::move(decoded), format);
    if (!converted) return fail(image_read_error(path, converted.error()));

    DecodedBitmap out;
    out.width = tw;
    out.height = th;
    out.format = format;
    const int type = format == PixelFormat::Gray8 ? CV_8UC1 : CV_8UC4;
    out.pixels.resize(static_cast<std::size_t>(tw) * th * (format == PixelFormat::Gray8 ? 1 : 4));
    // The last step writes straight into the result's buffer.
    cv::Mat target(static_cast<int>(th), static_cast<int>(tw), type, out.pixels.data());
    if (converted->cols == static_cast<int>(tw) && converted->rows == static_cast<int>(th)) {
      converted->copyTo(target);
    } else {
      cv::resize(*converted, target, target.size(), 0, 0, cv::INTER_AREA);
    }
    out.scale_x = static_cast<double>(width) / tw;
    out.scale_y = static_cast<double>(height) / th;
    return out;
  } catch (const cv::Exception& e) {
    return fail(image_read_error(path, "the picture's data could not be decoded"));
  } catch (const std::bad_alloc&) {
    return fail(image_read_error(path, "there is not enough memory to decode the picture"));
  }
}

}  // namespace quorla
