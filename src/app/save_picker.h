// The "Save to" question: where the results of a drop, a tool window's save or a zip go. Opens in
// the folder picked last time and remembers the new pick in the settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/folder_picker.h"

namespace quorla {

inline constexpr const char* kSaveToTitle = "Save to";
inline constexpr const char* kSaveHereLabel = "Save here";

using FolderDialog = std::function<FolderChoice(const FolderDialogRequest&)>;

// Where the dialog opens: the remembered folder while it exists, else the folder of `hint`.
std::optional<std::filesystem::path> save_folder_start(const std::optional<std::filesystem::path>& hint);

// Blocks until the user has answered. `id` ties the "save_to" record to the caller's run or tool
// window; `hint` is the first input; `owner` the label of the tool window asking, if any (without
// one the dialog comes up where the menu was). `dialog` is the system's dialog unless a test says.
FolderChoice pick_save_folder(std::uint64_t id, const std::optional<std::filesystem::path>& hint,
                              const std::optional<std::string>& owner, const FolderDialog& dialog = show_folder_dialog);

// Where the menu was last opened, in screen pixels (the menu installs it); none until then.
void set_menu_anchor_source(std::function<std::optional<std::pair<int, int>>()> source);

}  // namespace quorla
