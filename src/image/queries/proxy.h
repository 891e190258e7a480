// Preview proxies of a tool window's pictures: an upright sRGB JPEG (PNG when the picture has
// transparency) no longer than the asked side, without metadata, in the window's editor folder,
// named after the file's path, size, time and the side, so that asking again costs only the probe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "core/progress.h"

namespace quorla {

struct ImageProxy {
  std::string file;            // "proxy-<index>-<key>.<jpg|png>"
  std::filesystem::path path;  // the editor folder joined with `file`
  double scale = 1.0;          // proxy width / shown source width
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 16 lower-case hex digits over the path, the file's size and time (when known) and `variant`.
std::string cache_key(const std::filesystem::path& source, std::string_view variant);

// The proxy's size for a picture shown w x h: never enlarged, each side at least 1.
std::pair<std::uint32_t, std::uint32_t> proxy_size(std::uint32_t w, std::uint32_t h, std::uint32_t longest_side);

Result<ImageProxy> make_image_proxy(const std::filesystem::path& source, std::uint64_t index,
                                    std::uint32_t longest_side, const std::filesystem::path& editor_folder,
                                    const ProgressSink& sink);

// {"file","width","height","scale"}.
nlohmann::json image_proxy_json(const ImageProxy& proxy);

}  // namespace quorla
