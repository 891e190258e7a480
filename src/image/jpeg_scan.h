// The walk through a JPEG's scans to the end of its first picture, over bytes in memory or read
// through a window, so that both give the same answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace quorla {

// One past the FF D9 that ends the picture whose first scan starts at `scan`; nothing when the
// bytes run out first. `window(pos, least)` gives the bytes from `pos` on: at least `least` of them
// unless the file ends sooner (then what there is, perhaps none).
template <class Window>
std::optional<std::size_t> scan_to_jpeg_end(std::size_t scan, Window&& window) {
  std::size_t pos = scan;
  while (true) {
    // At a marker.
    std::span<const std::uint8_t> w = window(pos, 4);
    if (w.size() < 2) return std::nullopt;
    if (w[1] == 0xD9) return pos + 2;
    if (w.size() < 4) return std::nullopt;
    pos += 2 + ((std::size_t{w[2]} << 8) | w[3]);
    // Entropy-coded data up to the next marker.
    while (true) {
      w = window(pos, 2);
      if (w.size() < 2) return std::nullopt;
      // A 0xFF in the last byte is looked at again with its successor from the next window.
      const void* hit = std::memchr(w.data(), 0xFF, w.size() - 1);
      if (!hit) {
        pos += w.size() - 1;
        continue;
      }
      const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - w.data());
      const std::uint8_t next = w[at + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        pos += at + 2;
      } else if (next == 0xFF) {
        pos += at + 1;
      } else {
        pos += at;
        break;
      }
    }
  }
}

}  // namespace quorla
