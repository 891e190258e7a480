// Message boxes shown by the window system's own dialog: an information or warning box with one OK
// button, and a question with Yes and No.
#pragma once

#include <string>

#include "base/result.h"

namespace quorla {

// Shows the box above other windows and waits until the user closes it. Not on the UI thread
// (it would wait for itself); fails when the shell does not run.
Status show_message_box(const std::string& caption, const std::string& text);

enum class MessageIcon { information, warning };
Status show_message_box(const std::string& caption, const std::string& text, MessageIcon icon);

// The same for a question: true only when the user picks Yes (closing the box counts as No).
Result<bool> ask_yes_no(const std::string& caption, const std::string& text);

}  // namespace quorla
