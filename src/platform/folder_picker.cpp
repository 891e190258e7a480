#include "platform/folder_picker.h"

namespace quorla {

FolderChoice show_folder_dialog(const FolderDialogRequest&) {
  return FolderChoice::failed("no desktop shell is running");
}

}  // namespace quorla
