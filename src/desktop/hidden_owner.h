// For the desktop's own .cpp files (GTK inside): the hidden 1 x 1 window that owns a dialog shown
// for no window of ours (the folder dialog, the application chooser), placed where the menu was so
// the dialog comes up near the pointer and in front. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace quorla {

// Shown and presented; none when GTK cannot make it. The caller destroys it.
GtkWidget* make_hidden_owner(const std::optional<std::pair<int, int>>& anchor);

}  // namespace quorla
