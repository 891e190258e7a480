// Which window may call which command of the program: the fixed grant table that the shell checks
// before any call of a page reaches the command handler. Labels are matched by globbing, so every
// tool window ("tool-" and its number) shares one grant.
#pragma once

#include <string>
#include <vector>

#include "desktop/permissions.h"

namespace quorla {

// Every command that some window may call, as the command handler answers them.
const std::vector<std::string>& granted_commands();

// The grant table of the program's windows.
PermissionAuthority page_permissions();

}  // namespace quorla
