// Reading and atomically replacing the small JSON files of the settings folder (settings.json,
// stats.json). A file that was there but could not be read or parsed is moved aside to
// "<name>.bad" before the first save replaces it, so a passing failure never costs the user data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorla {

struct ConfigFileRead {
  bool missing = false;   // nothing at the path
  std::string bytes;      // the content when it was read
  std::string error;      // the system's error text when it exists but could not be read
  bool ok() const { return !missing && error.empty(); }
};

ConfigFileRead read_config_file(const std::filesystem::path& path);

// What a save must do first about the file it replaces. Kept by the owner of the file, under
// the lock that serialises its saves.
struct SetAside {
  bool pending = false;  // the file on disk could not be used at load: keep it as "<name>.bad"
};

// Creates the folder, writes "<name>.tmp" (mode 0600, flushed to disk), moves the unusable file
// aside when `set_aside.pending`, then renames the temporary file over `path`. The error is the
// system's text of the first step that failed; when the move aside fails, `path` is left alone.
Status replace_config_file(const std::filesystem::path& path, std::string_view bytes, SetAside& set_aside);

}  // namespace quorla
