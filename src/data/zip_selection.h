// The "Zip" file action: the chosen files and folders packed into one new zip beside the first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/job_context.h"

namespace quorla {

// One file or folder to be written: its path inside the zip, its source, size and modified time.
struct ZipSelectionItem {
  std::vector<std::string> components;
  std::filesystem::path source;  // files only
  bool folder = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
};

ConverterResult zip_selection(const std::vector<std::filesystem::path>& paths, const JobContext& job);
// Appends a folder's content, depth first and sorted by lower-cased name; skips `scratch`.
Status add_folder_to_zip(const std::filesystem::path& folder, const std::vector<std::string>& components,
                         const std::filesystem::path& scratch, std::vector<ZipSelectionItem>& items);

}  // namespace quorla
