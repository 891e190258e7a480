// A plain information box with one OK button, shown by the window system's own dialog.
#pragma once

#include <string>

#include "base/result.h"

namespace quorla {

// Shows the box above other windows and waits until the user closes it. Not on the UI thread
// (it would wait for itself); fails when the shell does not run.
Status show_message_box(const std::string& caption, const std::string& text);

}  // namespace quorla
