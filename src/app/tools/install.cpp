// Puts the tool windows and the file actions into the program: the page commands, the drop
// target's hand-off, the job system's outlets, the desktop behind the file actions, the tray's Quit
// and the tool pages' policy.
#include "app/menu/tool_handoff.h"
#include "app/pages/tray_menu.h"
#include "app/tools/tool_windows.h"
#include "desktop/file_handoff.h"
#include "jobs/file_actions.h"
#include "jobs/outlets.h"

namespace quorla {

// The designators must follow the order in which ToolWindowCommands declares its members; C++
// accepts no other order.
ToolWindowCommands tool_window_commands() {
  return ToolWindowCommands{.log = log_tool_page_message,
                            .init = init_tool_page,
                            .query = run_tool_query_command,
                            .apply = apply_tool_settings,
                            .close = close_tool_window,
                            .cancel = cancel_tool_jobs,
                            .reveal = reveal_saved_file,
                            .resize = resize_tool_window,
                            .import = import_picture};
}

// Sets two members of the caller's outlets and leaves the others as they were; the rest goes
// through setters.
void install_tool_windows(JobOutlets& outlets) {
  outlets.report_tool_progress = report_tool_progress;
  outlets.finish_tool_apply = finish_tool_apply;
  set_tool_handoff(ToolHandoff{start_tool_window_open, start_file_action_thread});
  set_file_action_desktop(FileActionDesktop{
      set_clipboard_text, [](const AppChooserRequest& request) {
        auto chosen = choose_program_and_open(request.file, request.anchor, request.on_hidden_owner);
        // Three outcomes come out of one result: an error becomes failed with its text, true
        // becomes opened, and false becomes closed, which carries no error.
        if (!chosen) return AppChoice{AppChoice::Outcome::failed, chosen.error()};
        return AppChoice{*chosen ? AppChoice::Outcome::opened : AppChoice::Outcome::closed, {}};
      }});
  set_tray_hooks(TrayHooks{[](std::string_view origin) { close_all_tool_windows(origin); }, nullptr});
}

// Whatever has no directive of its own falls to default-src 'none'. The loopback address allows
// any port because the file server's port is known only once it runs. base-uri and form-action do
// not fall back to default-src, so they are spelled out.
std::string_view tool_page_policy() {
  return "default-src 'none'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: http://127.0.0.1:*; media-src 'self' blob: http://127.0.0.1:*; "
         "connect-src 'self' http://127.0.0.1:*; worker-src 'self' blob:; font-src 'self'; base-uri 'none'; "
         "form-action 'none'";
}

// "tools/photo-crop.html" gets the policy; a script or picture in the same folder gets an empty
// list.
std::vector<std::pair<std::string, std::string>> tool_page_headers(std::string_view page) {
  if (page.substr(0, 6) != "tools/" || page.size() < 5 || page.substr(page.size() - 5) != ".html") return {};
  return {{"Content-Security-Policy", std::string(tool_page_policy())}};
}

}  // namespace quorla
