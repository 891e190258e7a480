// What the settings and guide windows need of the window system beyond the shell: bringing a
// window back and giving it the focus, knowing which window has the focus, and the title bar's
// buttons. Any thread; the work runs on the UI thread.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.h"

namespace quorla {

// Out of the minimized state, shown, raised and focused (the window manager may still refuse
// the focus to a program that was not clicked).
Status present_window(std::string_view label);

// The tool windows' foreground step: out of the minimized state, shown, raised, focused and its web
// view given the keyboard focus, on the UI thread. Waits at most `limit` for the UI thread; true when
// the window is the focused window afterwards (false when the wait ran out or the window is gone).
bool bring_window_to_front(std::string_view label, std::chrono::milliseconds limit);

// The X11 id of the top-level window that has the focus: the window manager's active window
// when it names one, else the X input focus. 0 when none of ours or nothing can be read.
unsigned long focused_window_id();

// Which of the window manager's functions the window offers; move and close always stay.
// Call before the window is shown: managers read the hint when they map it.
Status set_window_buttons(std::string_view label, bool minimize, bool maximize);

}  // namespace quorla
