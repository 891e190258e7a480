// What the file actions need of the desktop: the clipboard, and the chooser of a program to open a
// file with. Both run on the UI thread of the shell; GTK stays inside file_handoff.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"

namespace quorla {

// Puts the text on the clipboard (the CLIPBOARD selection), which we then own until another
// program takes it. From any thread; fails when no shell runs.
Status set_clipboard_text(const std::string& text);

// Shows the chooser of programs for the file's content type, owned by a hidden window at `anchor`
// (screen pixels), and launches the chosen program on the file. Blocks the calling thread (never
// the UI thread) until the chooser closes: true when a program was started, false when the chooser
// was closed without a choice, else the error text.
Result<bool> choose_program_and_open(const std::filesystem::path& file, const std::optional<std::pair<int, int>>& anchor,
                                     const std::function<void(bool owner_foreground)>& on_hidden_owner);

}  // namespace quorla
