// The "Save to" question: where the results of a drop, a tool window's save or a zip go. Opens in
// the folder picked last time and remembers the new pick in the settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/folder_question.h"

namespace quorla {

inline constexpr const char* kSaveToTitle = "Save to";
inline constexpr const char* kSaveHereLabel = "Save here";

// Where the dialog opens: the remembered folder while it exists, else the folder of `hint`.
std::optional<std::filesystem::path> save_folder_start(const std::optional<std::filesystem::path>& hint);

// Blocks until the user has answered. `id` ties the "save_to" record to the caller's run or tool
// window; `hint` is the first input; `owner` the label of the tool window asking, if any (without
// one the dialog comes up where the menu was). `dialog` answers in place of the installed one.
FolderChoice pick_save_folder(std::uint64_t id, const std::optional<std::filesystem::path>& hint,
                              const std::optional<std::string>& owner, const FolderDialog& dialog = {});

// The dialog that asks when none is given: the program installs the desktop's at start-up. Until
// then (and in programs without a window) every question fails: "the window system is not running".
void set_folder_dialog(FolderDialog dialog);

// Where the menu was last opened, in screen pixels (the menu installs it); none until then.
void set_menu_anchor_source(std::function<std::optional<std::pair<int, int>>()> source);
std::optional<std::pair<int, int>> menu_anchor_point();

// Asks the installed dialog a folder question of another title (the file actions' "Copy to" and
// "Move to"): no remembered folder, nothing remembered, no "save_to" record.
FolderChoice ask_folder_question(const FolderDialogRequest& request);

}  // namespace quorla
