/*
 * Runs the "Save to" question on a thread of its own and turns the answer into a job or a report.
 * The menu flow holds the menu from before the thread starts until the answer has been acted on,
 * then submits the jobs or shows why nothing was saved. The tool window flow takes no hold: it
 * submits one job or finishes the window's apply with a failure. Both ask through the same
 * replaceable picker, and both detach their thread, which owns its data through a shared block.
 */
#include "jobs/save_to.h"

#include <memory>
#include <mutex>

#include "base/seam.h"
#include "base/thread.h"
#include "jobs/outlets.h"
#include "jobs/save_picker.h"
#include "jobs/submit.h"

namespace quorla {
namespace {

// Empty: the "Save to" question with the installed dialog.
constinit Seam<SaveFolderPicker> g_picker;

constexpr const char* kSpawnFailedText = "Something went wrong.";

// The picker in use. A throw inside it is the picker's failure "panic", so the flow still releases
// the menu and reports.
FolderChoice ask_for_folder(std::uint64_t id, const std::vector<std::filesystem::path>& inputs,
                            const std::optional<std::string>& owner) {
  // Fetched once, so the emptiness test and the call see the same picker.
  auto picker = g_picker.get();
  std::optional<std::filesystem::path> hint;
  if (!inputs.empty()) hint = inputs.front();
  try {
    if (*picker) return (*picker)(id, hint, owner);
    return pick_save_folder(id, hint, owner);
  } catch (...) {
    report_current_panic();
    return FolderChoice::failed("panic");
  }
}

// Every way out of a menu flow ends the menu's hold, a throw included.
class MenuHold {
 public:
  // Takes over a hold that already exists: outlet::hold_menu_for_action has to have been called
  // for this run id.
  explicit MenuHold(std::uint64_t run_id) : run_id_(run_id) {}
  MenuHold(const MenuHold&) = delete;
  MenuHold& operator=(const MenuHold&) = delete;
  ~MenuHold() { release(); }
  void release() {
    // Lets a flow release early without the destructor releasing a second time. The flag is plain,
    // so one thread must own the object.
    if (released_) return;
    released_ = true;
    outlet::release_menu_hold(run_id_);
  }

 private:
  std::uint64_t run_id_;
  bool released_ = false;
};

}  // namespace

void set_save_folder_picker(SaveFolderPicker picker) { g_picker.set(std::move(picker)); }

void start_save_to_thread(std::uint64_t run_id, MenuSection section, std::string label,
                          std::vector<std::filesystem::path> inputs) {
  // Before the thread starts: taken afterwards, the hold could come later than the thread's own
  // release and never end.
  outlet::hold_menu_for_action(run_id);
  // Shared so that the inputs survive a thread that never started, and are dropped either way.
  auto work = std::make_shared<std::pair<std::vector<std::filesystem::path>, std::string>>(std::move(inputs),
                                                                                         std::move(label));
  auto thread = spawn_thread("quorla-save-to", kDefaultStack, [work, run_id, section] {
    run_save_result_thread(std::move(work->first), std::move(work->second), run_id, section);
  });
  if (thread) {
    thread->detach();
    return;
  }
  // No MenuHold exists on this path, so the hold is released by hand, before the result is shown.
  outlet::log("error", {{"where", "save picker spawn"}, {"error", thread.error()}});
  outlet::release_menu_hold(run_id);
  outlet::show_menu_result(false, kSpawnFailedText, "", run_id);
}

void run_save_result_thread(std::vector<std::filesystem::path> inputs, std::string label, std::uint64_t run_id,
                            MenuSection section) {
  // First in the thread, so that a throw from anything below still releases the menu.
  MenuHold hold(run_id);
  FolderChoice choice = ask_for_folder(run_id, inputs, std::nullopt);
  if (choice.outcome == FolderChoice::Outcome::picked) {
    // Submitted while the menu is still held, so there is no gap between the end of the hold and
    // the hand-over of the jobs.
    submit_jobs(run_id, section, label, std::move(inputs), std::move(choice.folder));
    hold.release();
    return;
  }
  // Cancelling is reported as not ok too, but with its own message and no detail.
  bool cancelled = choice.outcome == FolderChoice::Outcome::cancelled;
  std::string message = cancelled ? kNothingSavedText : kPickerFailedText;
  std::string detail = cancelled ? std::string() : choice.error;
  hold.release();
  outlet::log("result", {{"ok", false}, {"message", message}, {"detail", detail}});
  outlet::show_menu_result(false, message, detail, run_id);
}

// Each outcome leads to exactly one call, a submission or a finished apply. `request` is moved
// from only when a folder was picked; the other two branches still need it to address the window.
void pick_folder(std::optional<std::string> owner, ToolWindowRequest request,
                 std::vector<std::filesystem::path> inputs, std::string label, FileKind kind) {
  FolderChoice choice = ask_for_folder(request.window_id, inputs, owner);
  switch (choice.outcome) {
    case FolderChoice::Outcome::picked:
      submit_tool_job(label, kind, std::move(inputs), std::move(request), std::move(choice.folder));
      return;
    case FolderChoice::Outcome::cancelled:
      outlet::finish_tool_apply(request, label, fail(kNothingSavedText), 0.0, false);
      return;
    case FolderChoice::Outcome::failed:
      // The picker's error goes on a second line, below the headline.
      outlet::finish_tool_apply(request, label, fail(std::string(kPickerFailedText) + "\n" + choice.error), 0.0,
                                false);
      return;
  }
}

Status start_tool_save_to_thread(std::optional<std::string> owner, ToolWindowRequest request,
                                 std::vector<std::filesystem::path> inputs, std::string label, FileKind kind) {
  // Owns everything the detached thread uses, so nothing refers to the caller's stack once this
  // function has returned.
  struct Work {
    std::optional<std::string> owner;
    ToolWindowRequest request;
    std::vector<std::filesystem::path> inputs;
    std::string label;
  };
  auto work = std::make_shared<Work>(Work{std::move(owner), std::move(request), std::move(inputs), std::move(label)});
  auto thread = spawn_thread("quorla-save-to", kDefaultStack, [work, kind] {
    pick_folder(std::move(work->owner), std::move(work->request), std::move(work->inputs), std::move(work->label),
                kind);
  });
  // The window has been told nothing at this point; the error goes back to the caller, unlike the
  // menu flow, which shows a failed start itself.
  if (!thread) return thread.take_error();
  thread->detach();
  return {};
}

}  // namespace quorla
