// The tool windows' cache folder and its start-up sweep.
#include "app/start/editor_cache.h"

#include <system_error>
#include <vector>

#include "base/paths.h"
#include "core/output.h"

namespace quorla {

std::filesystem::path editor_cache_dir() { return state_dir() / "cache"; }

std::size_t sweep_editor_cache() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Listed in full before anything is deleted, since removing entries during the walk could
  // disturb the iterator.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(editor_cache_dir(), ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  std::size_t removed = 0;
  for (const auto& entry : entries) {
    // Looks at the link itself, so a link to a folder is removed as a file and its target stays
    // untouched.
    auto status = fs::symlink_status(entry, ec);
    if (ec) continue;
    if (fs::is_directory(status)) remove_folder_quietly(entry);
    else remove_file_quietly(entry);
    // Checked again because the removers report nothing here; only entries really gone are
    // counted.
    if (!fs::exists(fs::symlink_status(entry, ec))) ++removed;
  }
  return removed;
}

}  // namespace quorla
