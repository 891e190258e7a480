// The embedded page store: every file of the page folder, compiled into the program at build time
// (cmake/EmbedPages.cmake), looked up by its exact path. Nothing here reads the disk.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quorla {

struct PageEntry {
  std::string_view path;          // below the page folder, "/" separated, leading "/": "/tools/kit/kit.js"
  std::string_view content_type;  // chosen from the extension at build time
  const unsigned char* data;
  std::size_t size;

  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

// A generated table, sorted by path (byte order).
using PageTable = std::span<const PageEntry>;

// The entry with exactly this path, or null. The path is the request's path without its query
// string and with its percent-escapes decoded.
const PageEntry* find_page(PageTable table, std::string_view path);

}  // namespace quorla
