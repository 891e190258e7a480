// Private X connections for threads that read the desktop beside GTK (the trigger poller, the
// wheel listener). Errors on these connections, such as a window that vanished between two
// requests, are absorbed: the request simply reports failure. Errors on other connections keep
// going to the handler that was installed before.
#pragma once

#include <X11/Xlib.h>

namespace quorla::x11 {

// Opens $DISPLAY; null when there is none.
Display* open_private_display();
void close_private_display(Display* display);

}  // namespace quorla::x11
