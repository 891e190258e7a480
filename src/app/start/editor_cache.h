// The tool windows' cache folder: where their pages' imported pictures and previews go. Emptied at
// every start, since no tool window outlives its process.
#pragma once

#include <cstddef>
#include <filesystem>

namespace quorla {

// <state folder>/cache
std::filesystem::path editor_cache_dir();

// Deletes everything inside the cache folder (links themselves, never what they point to) and gives
// how many entries went; 0 when the folder cannot be listed.
std::size_t sweep_editor_cache();

}  // namespace quorla
