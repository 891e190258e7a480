// "Copy to" and "Move to": the dragged files and folders put into a folder the user picks, each
// under the first name free there (nothing is ever replaced). A move on one file system is a
// rename; across file systems it is a copy, then the sources are deleted and whatever could not be
// is reported as left behind. A copy that fails halfway removes what it made.
//
// Only regular files are copied: a link is followed to the file it names, while FIFOs, sockets,
// devices (and links to them or to folders) fail their item at once instead of blocking. Folders
// are walked without recursion, so a deep tree cannot exhaust the action thread's stack.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "jobs/file_actions.h"

namespace quorla {

// What one copy attempt made, so that it can be undone, and so that a move across file systems
// can delete its sources.
struct CopyReport {
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> copied_files;  // (source, destination)
  std::vector<std::filesystem::path> created_folders;  // a folder before its content
  std::vector<std::filesystem::path> source_folders;   // in the same order
};

// Answer of one file or folder copy: copied, the name was taken, or the error text.
struct CopyAnswer {
  enum class Outcome { copied, name_taken, failed };
  Outcome outcome = Outcome::copied;
  std::string error;
  static CopyAnswer copied() { return {}; }
  static CopyAnswer name_taken() { return {Outcome::name_taken, {}}; }
  static CopyAnswer failed(std::string error) { return {Outcome::failed, std::move(error)}; }
};

// Asks for the folder ("Copy to" or "Move to" as title and button), releases the menu's hold of the
// run, then transfers every item in order; nothing when the dialog was closed.
FileActionOutcome copy_or_move_files(std::uint64_t run_id, const std::vector<std::filesystem::path>& items, bool move);

// One transfer into a chosen folder, as the action does it after the dialog: (destination, the
// left-behind text of a move across file systems) or the item's error text.
struct TransferResult {
  std::filesystem::path destination;
  std::optional<std::string> left_behind;
};
Result<TransferResult> copy_item_to(const std::filesystem::path& item, const std::filesystem::path& folder);
Result<TransferResult> move_item_to(const std::filesystem::path& item, const std::filesystem::path& folder);

// The copy of one item under a free name (at most 100 attempts), with the report of the attempt
// that succeeded.
Result<std::pair<std::filesystem::path, CopyReport>> copy_item_into_folder(const std::filesystem::path& item,
                                                                          const std::filesystem::path& folder);
CopyAnswer copy_file_checked(const std::filesystem::path& source, const std::filesystem::path& destination);
CopyAnswer copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                            CopyReport& report);
// Deletes what the report lists: files last copied first, then folders last created first.
void undo_copy(const CopyReport& report);

// Tests: called for each file just after its destination was created; a text fails that copy.
void set_copy_fault(std::function<std::optional<std::string>(const std::filesystem::path& source)> fault);

}  // namespace quorla
