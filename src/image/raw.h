// Camera RAW files, decoded by the LibRaw library (loaded at run time from beside the vips program)
// into a 16-bit sRGB picture with the camera's own white balance.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "image/pix.h"

namespace quorla {

struct LibRawApi;

// One open file of the RAW library; closed with its owner.
class RawHandle {
 public:
  RawHandle(const LibRawApi* api, void* data) : api_(api), data_(data) {}
  RawHandle(RawHandle&& other) noexcept : api_(other.api_), data_(other.data_) { other.data_ = nullptr; }
  RawHandle& operator=(RawHandle&&) = delete;
  RawHandle(const RawHandle&) = delete;
  ~RawHandle();

  const LibRawApi& api() const { return *api_; }
  void* data() const { return data_; }

 private:
  const LibRawApi* api_;
  void* data_;
};

// The library's entry points, resolved once per process; a failure is kept and given again on
// every later call ("Quorla's RAW reader is missing. Reinstall Quorla.\n<detail>", or the text of
// a missing vendor folder).
Result<const LibRawApi*> load_libraw();

Result<RawHandle> open_raw_file(const std::filesystem::path& path);
// The size of the picture a decode would give, read without decoding (the image tools' probe).
Result<std::pair<std::uint32_t, std::uint32_t>> read_raw_output_size(RawHandle& handle);

// Nothing for 0; otherwise "LibRaw: <the library's text> (<code>)".
std::optional<std::string> format_libraw_error(int code);

// A 16-bit picture of 1 or 3 bands; the error side is the detail line only (the caller words the
// message around it).
Result<PixelImage> decode_raw_file(const std::filesystem::path& path);

}  // namespace quorla
