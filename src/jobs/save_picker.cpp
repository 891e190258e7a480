/*
 * Builds the folder question, puts it to a dialog and records the answer. The start folder comes
 * from the settings or the hint, and the position from the owner window or the menu's anchor; a
 * picked folder then goes back into the settings for the next question. The dialog and the anchor
 * source are replaceable process-wide hooks, installed by other code.
 */
#include "jobs/save_picker.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/seam.h"
#include "jobs/outlets.h"
#include "jobs/records.h"
#include "settings/store.h"

namespace quorla {
namespace {

// Constant initialization makes the hook usable from other static initializers, whatever their
// order.
constinit Seam<FolderDialog> g_dialog([]() -> FolderDialog {
  return [](const FolderDialogRequest&) { return FolderChoice::failed("the window system is not running"); };
});

std::mutex g_anchor_mu;
std::function<std::optional<std::pair<int, int>>()> g_anchor;

}  // namespace

std::optional<std::pair<int, int>> menu_anchor_point() {
  // Copied under the lock and called outside it, so a source that blocks or installs another one
  // cannot deadlock on `g_anchor_mu`.
  std::function<std::optional<std::pair<int, int>>()> source;
  {
    std::lock_guard lock(g_anchor_mu);
    source = g_anchor;
  }
  return source ? source() : std::nullopt;
}

FolderChoice ask_folder_question(const FolderDialogRequest& request) { return (*g_dialog.get())(request); }

namespace {

nlohmann::json path_or_null(const std::optional<std::filesystem::path>& p) {
  return p ? nlohmann::json(path_text(*p)) : nlohmann::json();
}

}  // namespace

void set_folder_dialog(FolderDialog dialog) {
  // An empty function is not installed, since calling one throws std::bad_function_call.
  if (dialog) g_dialog.set(std::move(dialog));
  else g_dialog.reset();
}

void set_menu_anchor_source(std::function<std::optional<std::pair<int, int>>()> source) {
  std::lock_guard lock(g_anchor_mu);
  g_anchor = std::move(source);
}

std::optional<std::filesystem::path> save_folder_start(const std::optional<std::filesystem::path>& hint) {
  std::string last = current_settings().last_save_folder;
  std::error_code ec;
  // The error_code overload does not throw, so a remembered folder that is gone or unreadable
  // falls through to the hint.
  if (!last.empty() && std::filesystem::is_directory(last, ec)) return std::filesystem::path(last);
  // A bare root has no parent folder to offer.
  if (hint && hint->has_relative_path() && hint->has_parent_path()) return hint->parent_path();
  return std::nullopt;
}

FolderChoice pick_save_folder(std::uint64_t id, const std::optional<std::filesystem::path>& hint,
                              const std::optional<std::string>& owner, const FolderDialog& dialog) {
  FolderDialogRequest request;
  request.title = kSaveToTitle;
  request.accept_label = kSaveHereLabel;
  request.start = save_folder_start(hint);
  request.owner_window = owner;
  if (owner) {
    outlet::log("picker", {{"title", kSaveToTitle}, {"owner", "editor"}});
  } else {
    request.anchor = menu_anchor_point();
    // Captures nothing, so the dialog may call it at any time without depending on this call's
    // locals.
    request.on_hidden_owner = [](bool foreground) {
      outlet::log("picker", {{"title", kSaveToTitle}, {"owner_foreground", foreground}});
    };
  }

  FolderChoice choice = dialog ? dialog(request) : (*g_dialog.get())(request);

  bool picked = choice.outcome == FolderChoice::Outcome::picked;
  bool failed = choice.outcome == FolderChoice::Outcome::failed;
  // Written for each outcome the dialog returns. A cancelled question shows as null in both
  // "picked" and "error".
  outlet::log("save_to", {{"id", id},
                          {"start", path_or_null(request.start)},
                          {"picked", picked ? nlohmann::json(path_text(choice.folder)) : nlohmann::json()},
                          {"error", failed ? nlohmann::json(choice.error) : nlohmann::json()}});
  // Cancelling or failing leaves the previously remembered folder in place.
  if (picked) remember_save_folder(path_text(choice.folder));
  return choice;
}

}  // namespace quorla
