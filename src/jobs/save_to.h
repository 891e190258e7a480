// The "Save to" flow: a drop on the menu or a tool window's save that is to go into a folder of the
// user's choosing first asks for the folder on a thread of its own ("quorla-save-to"), then submits
// the jobs into it, or says why nothing was saved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/folder_question.h"
#include "jobs/records.h"

namespace quorla {

inline constexpr const char* kNothingSavedText = "Cancelled, nothing saved";  // shown as a calm result
inline constexpr const char* kPickerFailedText = "Could not open the folder picker.";

// The question the flows ask: (id for the log, first input to start near, owner tool window label).
using SaveFolderPicker = std::function<FolderChoice(std::uint64_t id, const std::optional<std::filesystem::path>& hint,
                                                    const std::optional<std::string>& owner)>;

// Replaces the picker for every flow (tests, the developer driver); empty restores the real one.
void set_save_folder_picker(SaveFolderPicker picker);

// Menu variant, on the UI thread: holds the menu for the run and starts the picker thread.
void start_save_to_thread(std::uint64_t run_id, MenuSection section, std::string label,
                          std::vector<std::filesystem::path> inputs);

// The menu variant's thread body.
void run_save_result_thread(std::vector<std::filesystem::path> inputs, std::string label, std::uint64_t run_id,
                            MenuSection section);

// The tool-window variant's thread body: `owner` is the asking window's label when known.
void pick_folder(std::optional<std::string> owner, ToolWindowRequest request,
                 std::vector<std::filesystem::path> inputs, std::string label, FileKind kind);

// Starts pick_folder on its own "quorla-save-to" thread (the tool window's apply). The error is the
// system's text when the thread cannot start; nothing was asked or submitted then.
Status start_tool_save_to_thread(std::optional<std::string> owner, ToolWindowRequest request,
                                 std::vector<std::filesystem::path> inputs, std::string label, FileKind kind);

}  // namespace quorla
