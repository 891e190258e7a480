// What the job system hands to a family's tool entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorla {

struct ToolRequest {
  std::string tool;                                  // the job's label: "Compress", "Trim", "Extract", ...
  std::vector<std::filesystem::path> inputs;         // every input, in the job's order
  nlohmann::json settings;                           // the tool's settings (null when none)
  std::optional<std::filesystem::path> cache_folder; // the tool window's folder; "cache:" references resolve here
};

}  // namespace quorla
