// Developer and support switches read from the environment ("QUORLA_" then the former "VESKO_"
// prefix), and the calling thread's output folder that a "Save to" job sets around its converter.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorla {

// QUORLA_<name> when set and valid UTF-8, else VESKO_<name> under the same rule. An empty value is present.
std::optional<std::string> env_override(std::string_view name);
// The same lookup without the UTF-8 test: the raw bytes of QUORLA_<name>, else VESKO_<name>.
std::optional<std::string> env_override_os(std::string_view name);

// Makes `folder` the calling thread's output folder; nothing (or an empty path) clears it.
void set_output_folder_override(std::optional<std::filesystem::path> folder);
// Empties the calling thread's output folder.
void clear_output_folder_override();
// A copy of the calling thread's output folder, if one is set.
std::optional<std::filesystem::path> read_output_folder_override();

}  // namespace quorla
