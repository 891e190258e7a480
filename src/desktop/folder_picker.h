// The system's folder-picking dialog, shown on the UI thread of the desktop shell while the calling
// thread waits for the user. GTK stays inside folder_picker.cpp.
#pragma once

#include "core/folder_question.h"

namespace quorla {

// Blocks the calling thread (never the UI thread) until the user closes the dialog. Fails when no
// shell runs, when called on the UI thread, or when the owner cannot be made.
FolderChoice show_folder_dialog(const FolderDialogRequest& request);

}  // namespace quorla
