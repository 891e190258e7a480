// Shared by the shell's own .cpp files (never included elsewhere): see-through windows on a screen
// without a compositor, cut to what their page paints.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "desktop/shell.h"

namespace quorla::shell_detail {

// From now on, whenever no compositor runs, `window` shows only the pixels of `view` that are at
// least half opaque (read again after every frame it draws), and a drag still finds the window
// over the circle inscribed in it plus `drag_bands`. UI thread; before the window is realized.
void cut_to_paint(GtkWidget* window, GtkWidget* view, std::vector<WindowDef::Band> drag_bands);

// The window's clicks go through to what is below it (`on`), or stop at it again. A window that is
// cut to its paint then also lets drags through. UI thread; nothing for other windows.
void cut_window_click_through(GtkWidget* window, bool on);

// Keeps what catches the drags of a window cut to its paint right above it in the stack, after the
// window was raised. UI thread; nothing for other windows.
void cut_window_raised(GtkWidget* window);

}  // namespace quorla::shell_detail
