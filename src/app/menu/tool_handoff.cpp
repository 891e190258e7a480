/*
 * Passes a drop on to bodies installed at run time: each start function fetches the current hooks,
 * calls its own if one is set, and otherwise reports the failure itself, in the log for an editor
 * or in the menu's badge for a file action.
 */
#include "app/menu/tool_handoff.h"

#include <memory>
#include <mutex>

#include "app/menu/results.h"
#include "base/seam.h"
#include "core/log.h"

namespace quorla {

namespace {

constinit Seam<ToolHandoff> g_handoff;

// Gives a copy, so a start function goes on with the hooks it fetched even if others are installed
// meanwhile.
ToolHandoff installed_handoff() { return *g_handoff.get(); }

}  // namespace

void set_tool_handoff(ToolHandoff handoff) { g_handoff.set(std::move(handoff)); }

void start_editor_open_thread(std::uint64_t run_id, FileKind kind, std::string label, std::string page,
                              std::vector<std::filesystem::path> paths) {
  if (auto h = installed_handoff(); h.editor_open) {
    h.editor_open(run_id, kind, std::move(label), std::move(page), std::move(paths));
    return;
  }
  write_log_record("error", {{"where", "editor open"}, {"page", page}, {"error", "no tool windows in this build"}});
}

void start_file_action(std::uint64_t run_id, std::string label, std::vector<std::filesystem::path> paths) {
  if (auto h = installed_handoff(); h.file_action) {
    h.file_action(run_id, std::move(label), std::move(paths));
    return;
  }
  enter_menu_badge_state(run_id);
  show_menu_result(false, "Something went wrong.", "no file actions in this build", run_id);
}

}  // namespace quorla
