// Lookups in a generated page table.
#include "desktop/page_store.h"

#include <algorithm>

namespace quorla {

const PageEntry* find_page(PageTable table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const PageEntry& e, std::string_view p) { return e.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace quorla
