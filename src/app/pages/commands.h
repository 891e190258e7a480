// The pages' commands: the one handler the shell hands every granted call to. Each name has a fixed
// list of typed arguments, checked before its body runs; the body's value (null for nothing) or its
// error text is the answer. Which window may call what is the page permissions' business.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/bridge.h"

namespace quorla {

// Answers `call` when its name is one of the program's commands (exact, case-sensitive) and gives
// true; gives false and leaves `reply` untouched otherwise. A handled call is answered once:
// "tool_query" later from a thread of its own, every other command before this returns.
bool dispatch_app_command(const Invocation& call, const CommandReply& reply);

// The shell's command handler: dispatch_app_command, and a refusal for a name it does not know.
CommandHandler app_command_handler();

// The names dispatch_app_command answers, in table order.
std::vector<std::string> app_command_names();

// The menu page's two commands: "painted" logs how long after the tap the menu appeared;
// "ui_ready" registers the menu's drop target (UI thread only).
void on_painted(std::uint64_t id, const json& page_times);
void on_ui_ready(const std::string& window);

}  // namespace quorla
