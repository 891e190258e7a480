// A folder question and how it ended: what the "Save to" flow asks and what a dialog answers. The
// desktop shell shows the real dialog (desktop/folder_picker.h); the job system, the developer driver
// and tests only see these records, so they run without a window.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quorla {

// How a folder question ended.
struct FolderChoice {
  enum class Outcome { picked, cancelled, failed };
  Outcome outcome = Outcome::cancelled;
  std::filesystem::path folder;  // picked
  std::string error;             // failed

  static FolderChoice picked(std::filesystem::path folder) { return {Outcome::picked, std::move(folder), {}}; }
  static FolderChoice cancelled() { return {Outcome::cancelled, {}, {}}; }
  static FolderChoice failed(std::string error) { return {Outcome::failed, {}, std::move(error)}; }
};

struct FolderDialogRequest {
  std::string title;
  std::string accept_label;                    // the text of the button that takes the folder
  std::optional<std::filesystem::path> start;  // none: where the toolkit chooses
  // The shell window (by label) the dialog is modal to. Without one the dialog gets a hidden owner
  // of its own at `anchor` (screen pixels), brought to the front first.
  std::optional<std::string> owner_window;
  std::optional<std::pair<int, int>> anchor;
  // Called on the UI thread once the hidden owner is up, just before the dialog shows, with whether
  // it came to the front.
  std::function<void(bool owner_foreground)> on_hidden_owner;
};

// Whatever answers a folder question: the desktop's dialog, or a stand-in.
using FolderDialog = std::function<FolderChoice(const FolderDialogRequest&)>;

}  // namespace quorla
