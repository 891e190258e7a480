// Where a drop goes that neither converts nor runs a tool job: a tool with a window of its own,
// and the file actions. The tool windows and the file actions install their bodies here; until
// they do, a tool window is not opened (an "error" record says why) and an action ends its run
// with "Something went wrong." in the menu's badge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_kinds.h"

namespace quorla {

// Opens the tool window `page` for the paths (the menu has already closed with "editor").
void start_editor_open_thread(std::uint64_t run_id, FileKind kind, std::string label, std::string page,
                              std::vector<std::filesystem::path> paths);

// Prepares the menu for the action `label` and runs it on a thread of its own.
void start_file_action(std::uint64_t run_id, std::string label, std::vector<std::filesystem::path> paths);

struct ToolHandoff {
  std::function<void(std::uint64_t run_id, FileKind kind, std::string label, std::string page,
                     std::vector<std::filesystem::path> paths)>
      editor_open;
  std::function<void(std::uint64_t run_id, std::string label, std::vector<std::filesystem::path> paths)>
      file_action;
};

// Installs the bodies; a member left empty keeps the stand-in.
void set_tool_handoff(ToolHandoff handoff);

}  // namespace quorla
