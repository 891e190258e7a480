/*
 * Puts the dragged items one after another into a folder picked in a dialog and folds the per-item
 * outcomes into a single message. copy_or_move_files asks for the folder, then hands each item to
 * copy_item_to or move_item_to; a move tries a rename first and turns to copy-then-delete when the
 * answer is EXDEV. A free name is only a proposal, so an attempt that finds it taken starts again
 * with another. Every copy attempt fills its own CopyReport, from which undo_copy clears a failed
 * attempt and move_across learns which sources it may delete.
 */
#include "jobs/copy_move.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fd_io.h"
#include "base/file_io.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/seam.h"
#include "core/output.h"
#include "jobs/outlets.h"
#include "jobs/save_picker.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

// Bounds the retries when the proposed names keep being taken by others; after the last attempt
// the item fails.
constexpr int kNameAttempts = 100;

using CopyFault = std::function<std::optional<std::string>(const fs::path&)>;
constinit Seam<CopyFault> g_fault;

// Follows links, and a path that cannot be looked at counts as no folder.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path made absolute and without "." and ".." components, "a/b/" as "a/b".
fs::path plain(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  // Without a usable current folder the path is normalised as it was given, so it may stay
  // relative.
  if (ec) abs = p;
  // Works on the text alone: "/a/link/../b" becomes "/a/b" wherever link leads. A trailing slash
  // survives as an empty last component, which the loop strips; "/" has no relative part and is
  // left as it is.
  abs = abs.lexically_normal();
  while (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();
  return abs;
}

// Compares whole components, so "/a/bc" does not start with "/a/b" although its text does. Equal
// paths count as a match.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto a = path.begin(), b = prefix.begin();
  for (; b != prefix.end(); ++a, ++b)
    if (a == path.end() || *a != *b) return false;
  return true;
}

// The chosen folder is the item or lies inside it, as written or once links are resolved.
bool folder_inside_item(const fs::path& folder, const fs::path& item) {
  if (starts_with_components(plain(folder), plain(item))) return true;
  std::error_code e1, e2;
  // The textual test misses a folder reached through a link into the item. canonical() needs both
  // paths to exist; if either fails, the answer is no.
  fs::path real_folder = fs::canonical(folder, e1), real_item = fs::canonical(item, e2);
  return !e1 && !e2 && starts_with_components(real_folder, real_item);
}

// Different spellings of one folder, such as a link to it, are matched by the file system's
// identity of the folder.
bool same_folder(const fs::path& a, const fs::path& b) {
  if (plain(a) == plain(b)) return true;
  std::error_code e1, e2;
  return fs::equivalent(a, b, e1) && !e1 && !e2;
}

// The name the item gets in the chosen folder; "/" has none and is refused by the callers.
std::optional<fs::path> item_name(const fs::path& item) {
  fs::path name = plain(item).filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// The first line is the message and the rest the reason: copy_or_move_files cuts at the first
// newline for its headline.
std::string item_failure(const char* what, const fs::path& item, const std::string& reason) {
  return fmt::format("Could not {} {}.\n{}", what, file_display_name(item), reason);
}

// Copies from the current offsets up to end of file. No explicit offsets are passed, so both
// descriptors advance together and a change of method midway carries on where the last one
// stopped.
Status copy_bytes(int from, int to) {
  bool plain_copy = false;
  for (;;) {
    ssize_t n;
    if (!plain_copy) {
      n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      // These errors mean that the kernel or this pair of files does not support the call, not
      // that the data is bad. The switch to sendfile lasts for the rest of the file.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain_copy = true;
        continue;
      }
    } else {
      n = ::sendfile(to, from, nullptr, 1 << 30);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        // Where sendfile is refused too, one block of up to 65536 bytes goes through memory, and
        // the next round asks sendfile again. A read error leaves n negative and is handled below
        // with the others.
        char buf[1 << 16];
        n = ::read(from, buf, sizeof buf);
        if (n > 0) {
          if (Status w = write_all(to, buf, static_cast<std::size_t>(n)); !w) return w;
        }
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    // Zero bytes means end of file; the caller compares the sizes afterwards.
    if (n == 0) return {};
  }
}

}  // namespace

void set_copy_fault(std::function<std::optional<std::string>(const fs::path& source)> fault) {
  if (fault) g_fault.set(std::move(fault));
  else g_fault.reset();
}

// Nothing is left at the destination after a failure, and a destination that already existed is
// never touched. The folder walk relies on this: it reports a file only once this has succeeded.
CopyAnswer copy_file_checked(const fs::path& source, const fs::path& destination) {
  // Looked at before it is opened: opening a FIFO would block, and opening a device can act.
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return CopyAnswer::failed(last_os_error_text());
  auto not_regular = [&] { return CopyAnswer::failed(fmt::format("{} is not a regular file", path_text(source))); };
  if (!S_ISREG(st.st_mode)) return not_regular();
  // O_NONBLOCK covers a FIFO put in place between the look and the open, which would otherwise
  // block here until a writer came.
  auto opened = open_fd(source, O_RDONLY | O_NONBLOCK);
  if (!opened) return CopyAnswer::failed(opened.error());
  UniqueFd in = std::move(*opened);
  if (::fstat(in.get(), &st) != 0) return CopyAnswer::failed(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return not_regular();  // swapped since the first look

  // O_EXCL makes the name check and the creation one step, so an existing file or link is not
  // overwritten. Mode 0600 keeps the content private until the source's permissions are set at the
  // end.
  UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) {
    if (errno == EEXIST) return CopyAnswer::name_taken();
    return CopyAnswer::failed(last_os_error_text());
  }
  // For use only once the destination was created here; before that it would delete someone else's
  // file.
  auto give_up = [&](std::string why) {
    out.reset();
    remove_file_quietly(destination);
    return CopyAnswer::failed(std::move(why));
  };
  if (auto fault = *g_fault.get(); fault)
    if (auto why = fault(source)) return give_up(*why);
  if (Status copied = copy_bytes(in.get(), out.get()); !copied) return give_up(copied.error());
  // The size is the one read before copying, so a source that grew or shrank meanwhile fails
  // instead of leaving a partial mix: 1000 bytes expected and 900 written is an error.
  struct stat written {};
  if (::fstat(out.get(), &written) != 0 || written.st_size != st.st_size)
    return give_up(fmt::format("copy size check failed for {}", path_text(source)));
  ::fchmod(out.get(), st.st_mode & 07777);
  // Set after the last write, which would otherwise replace the modification time.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.get(), times);
  // Some file systems report a failed write only at close, so the result counts. release() gives
  // up the descriptor first, so give_up does not close it a second time.
  if (::close(out.release()) != 0) return give_up(last_os_error_text());
  return CopyAnswer::copied();
}

// Walks depth first with a stack of its own. On failure it returns with the report filled so far
// and leaves the cleaning up to the caller's undo_copy.
CopyAnswer copy_folder_tree(const fs::path& source, const fs::path& destination, CopyReport& report) {
  // One level per folder being copied: its listed names and the next one to copy. A folder's
  // permissions are set once its content is in, so a read-only source folder can still be filled.
  struct Level {
    fs::path source, destination;
    mode_t mode = 0755;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  auto open_level = [&](const fs::path& src, const fs::path& dst, bool top) -> std::variant<Level, CopyAnswer> {
    struct stat st {};
    if (::stat(src.c_str(), &st) != 0) return CopyAnswer::failed(last_os_error_text());
    if (::mkdir(dst.c_str(), 0700) != 0) {
      // Only the top folder can be retried under another name. Below it the parent was just
      // created here, so a taken name means that something else is writing there, and the copy
      // fails.
      if (errno == EEXIST) return top ? CopyAnswer::name_taken() : CopyAnswer::failed(fmt::format("{} already exists", path_text(dst)));
      return CopyAnswer::failed(last_os_error_text());
    }
    // Recorded straight after mkdir, so the folder is undone even if opening or listing the source
    // fails next.
    report.created_folders.push_back(dst);
    report.source_folders.push_back(src);
    Level level{src, dst, static_cast<mode_t>(st.st_mode & 07777), {}, 0};
    auto dir = open_fd(src, O_RDONLY | O_DIRECTORY);
    if (!dir) return CopyAnswer::failed(dir.error());
    auto names = folder_entry_names(dir->get());
    if (!names) return CopyAnswer::failed(last_os_error_text());
    level.names = std::move(*names);
    return level;
  };

  std::vector<Level> stack;
  auto first = open_level(source, destination, true);
  if (auto* answer = std::get_if<CopyAnswer>(&first)) return *answer;
  stack.push_back(std::move(std::get<Level>(first)));
  while (!stack.empty()) {
    Level& level = stack.back();
    // All names are done, including every subfolder, so the final permissions can no longer stop a
    // write into this folder.
    if (level.next == level.names.size()) {
      ::chmod(level.destination.c_str(), level.mode);
      stack.pop_back();
      continue;
    }
    const std::string& name = level.names[level.next++];
    fs::path child_source = level.source / name, child_destination = level.destination / name;
    struct stat st {};
    // lstat, unlike stat, does not follow links, so a link to a folder is not entered and a link
    // cycle cannot make the walk endless. Such a link goes to copy_file_checked, which refuses it
    // as not regular.
    bool folder = ::lstat(child_source.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (folder) {
      auto next = open_level(child_source, child_destination, false);
      if (auto* answer = std::get_if<CopyAnswer>(&next)) return *answer;
      stack.push_back(std::move(std::get<Level>(next)));  // `level` is not used after this
      continue;
    }
    CopyAnswer answer = copy_file_checked(child_source, child_destination);
    if (answer.outcome == CopyAnswer::Outcome::name_taken)
      return CopyAnswer::failed(fmt::format("{} already exists", path_text(child_destination)));
    if (answer.outcome == CopyAnswer::Outcome::failed) return answer;
    report.copied_files.emplace_back(child_source, child_destination);
  }
  return CopyAnswer::copied();
}

// Goes backwards so that inner folders are emptied before outer ones. rmdir removes only empty
// folders, so anything another program put there stays.
void undo_copy(const CopyReport& report) {
  for (auto it = report.copied_files.rbegin(); it != report.copied_files.rend(); ++it) ::unlink(it->second.c_str());
  for (auto it = report.created_folders.rbegin(); it != report.created_folders.rend(); ++it) ::rmdir(it->c_str());
}

Result<std::pair<fs::path, CopyReport>> copy_item_into_folder(const fs::path& item, const fs::path& folder) {
  auto name = item_name(item);
  if (!name) return fail("This item has no name.");
  bool folder_item = is_folder(item);
  // Without this the walk would meet its own output and keep copying it deeper.
  if (folder_item && folder_inside_item(folder, item))
    return fail(fmt::format("Cannot copy {} into itself.", file_display_name(item)));
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path destination = free_name_in_folder(folder, *name);
    // Fresh for each attempt, so undoing one never reaches into another.
    CopyReport report;
    CopyAnswer answer;
    if (folder_item) {
      answer = copy_folder_tree(item, destination, report);
    } else {
      answer = copy_file_checked(item, destination);
      if (answer.outcome == CopyAnswer::Outcome::copied) report.copied_files.emplace_back(item, destination);
    }
    if (answer.outcome == CopyAnswer::Outcome::copied) return std::pair{destination, std::move(report)};
    // After a taken name the report is empty and this does nothing; after a failure it removes the
    // part already copied.
    undo_copy(report);
    if (answer.outcome == CopyAnswer::Outcome::failed) return fail(item_failure("copy", item, answer.error));
  }
  return fail(fmt::format("Could not find a free name for {}.", file_display_name(item)));
}

Result<TransferResult> copy_item_to(const fs::path& item, const fs::path& folder) {
  auto copied = copy_item_into_folder(item, folder);
  if (!copied) return fail(copied.error());
  return TransferResult{copied->first, std::nullopt};
}

namespace {

// A move across file systems: the copy, then its sources deleted; what stays is listed.
Result<TransferResult> move_across(const fs::path& item, const fs::path& folder) {
  // No source is deleted until the whole item has been copied; a failed copy leaves the original
  // complete.
  auto copied = copy_item_into_folder(item, folder);
  if (!copied) return fail(copied.error());
  const CopyReport& report = copied->second;
  std::vector<std::string> lines;
  for (const auto& [source, destination] : report.copied_files)
    if (::unlink(source.c_str()) != 0) lines.push_back(fmt::format("{}: {}", path_text(source), last_os_error_text()));
  // Innermost folders first, since rmdir needs them empty. A file added to the source after it was
  // listed keeps its folder in place, and the folder is then listed as left behind.
  for (auto it = report.source_folders.rbegin(); it != report.source_folders.rend(); ++it)
    if (::rmdir(it->c_str()) != 0) lines.push_back(fmt::format("{}: {}", path_text(*it), last_os_error_text()));
  TransferResult result{copied->first, std::nullopt};
  if (!lines.empty()) {
    std::string joined;
    for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
    result.left_behind = fmt::format("Left in {}:\n{}", path_text(item), joined);
  }
  return result;
}

}  // namespace

Result<TransferResult> move_item_to(const fs::path& item, const fs::path& folder) {
  auto name = item_name(item);
  if (!name) return fail("This item has no name.");
  // Already there: counts as success with the item unchanged. Going on would rename it, as its own
  // name is taken in that folder.
  if (same_folder(plain(item).parent_path(), folder)) return TransferResult{item, std::nullopt};
  if (is_folder(item) && folder_inside_item(folder, item))
    return fail(fmt::format("Cannot move {} into itself.", file_display_name(item)));
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    fs::path destination = free_name_in_folder(folder, *name);
    int e = move_with_retry(item, destination);
    if (e == 0) return TransferResult{destination, std::nullopt};
    // The name was taken after it was proposed, so ask for another.
    if (e == EEXIST || e == ENOTEMPTY) continue;
    // A rename cannot cross file systems. The copy picks its own free name and has its own
    // attempts.
    if (e == EXDEV) return move_across(item, folder);
    return fail(item_failure("move", item, os_error_text(e)));
  }
  return fail(fmt::format("Could not find a free name for {}.", file_display_name(item)));
}

FileActionOutcome copy_or_move_files(std::uint64_t run_id, const std::vector<fs::path>& items, bool move) {
  const char* title = move ? "Move to" : "Copy to";
  FolderDialogRequest request;
  request.title = title;
  request.accept_label = title;
  if (!items.empty()) {
    fs::path first = plain(items.front());
    if (first.has_relative_path()) request.start = first.parent_path();
  }
  request.anchor = menu_anchor_point();
  request.on_hidden_owner = [title](bool foreground) {
    outlet::log("picker", {{"title", title}, {"owner_foreground", foreground}});
  };
  FolderChoice choice = ask_folder_question(request);
  // Released as soon as the dialog is gone, so that the menu is not held during a long transfer.
  outlet::release_menu_hold(run_id);
  if (choice.outcome == FolderChoice::Outcome::cancelled) return std::nullopt;
  if (choice.outcome == FolderChoice::Outcome::failed)
    return FileActionResult{false, "Could not open the folder picker.", choice.error};

  const fs::path& folder = choice.folder;
  std::string folder_name = file_display_name(folder);
  std::vector<std::string> failures, left_behind;
  fs::path last_destination;
  // A failed item does not stop the ones after it.
  for (const auto& item : items) {
    auto result = move ? move_item_to(item, folder) : copy_item_to(item, folder);
    if (result) {
      outlet::log("transfer", {{"op", title},
                               {"in", path_text(item)},
                               {"out", path_text(result->destination)},
                               {"ok", true},
                               {"left_behind", result->left_behind ? nlohmann::json(*result->left_behind) : nlohmann::json()}});
      if (result->left_behind) left_behind.push_back(*result->left_behind);
      last_destination = result->destination;
    } else {
      outlet::log("transfer", {{"op", title}, {"in", path_text(item)}, {"ok", false}, {"error", result.error()}});
      failures.push_back(result.error());
    }
  }

  auto join = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::string out;
    for (const auto* list : {&a, &b})
      for (const auto& text : *list) out += (out.empty() ? "" : "\n") + text;
    return out;
  };
  const std::size_t n = items.size();
  if (!failures.empty()) {
    // The headline has room for one line; the full text of every failure goes into the detail.
    std::string first = failures.front().substr(0, failures.front().find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    // With 2 failures among 5 items this gives "2 of 5 failed: " and the first failure's line.
    std::string message = n == 1 ? first : fmt::format("{} of {} failed: {}", failures.size(), n, first);
    return FileActionResult{false, message, join(failures, left_behind)};
  }
  // Only a move sets left_behind. The files did arrive, but the result is not ok, so the user
  // learns of the remaining sources.
  if (!left_behind.empty())
    return FileActionResult{false, fmt::format("Moved to {}, but some files were left behind.", folder_name),
                            join(left_behind, {})};
  // A single item is shown under the name it received, which differs from the original if that was
  // taken.
  std::string name = n == 1 ? file_display_name(last_destination) : fmt::format("{} files", n);
  return FileActionResult{true, fmt::format("{} {} to {}", move ? "Moved" : "Copied", name, folder_name),
                          path_text(folder)};
}

}  // namespace quorla
