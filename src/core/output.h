// Where results go and how they get there. A converter writes under a hidden scratch name in the
// folder of its result, then places it under a free final name with a rename that never replaces
// anything; scratch names are listed in temps.txt so that the next start removes leftovers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/job_context.h"

namespace quorla {

namespace fs = std::filesystem;

// The job's output folder when it has one, else the source's parent as written; fails for "/" or "".
Result<fs::path> output_folder_for(const fs::path& source, const JobContext& job);
// A registered scratch file name (".~quorla-<pid>-<n>.<ext>") in the source's output folder; not created.
Result<fs::path> make_temp_output_path(const fs::path& source, std::string_view extension, const JobContext& job);
// A registered scratch folder (".~quorla-<pid>-<n>.d") in the source's output folder, created.
Result<fs::path> make_temp_output_folder(const fs::path& source, const JobContext& job);
// An unregistered intermediate file name in the private temp folder (created); the file is not.
Result<fs::path> make_temp_path(std::string_view extension);
// A registered scratch folder (".~quorla-<pid>-<n>.d") in the private temp folder, created 0700.
Result<fs::path> make_temp_folder();

// Moves `scratch` to "<stem><suffix>.<ext>" (or " (n)" before the dot) in the source's output
// folder and returns that path; on failure the scratch file is removed.
Result<fs::path> place_output_file(const fs::path& scratch, const fs::path& source, std::string_view suffix,
                                   std::string_view extension, const JobContext& job);
// place_output_file for a result named by the caller: `stem` keeps every dot it has; the job's
// output folder, when it has one, takes the place of `folder`.
Result<fs::path> place_output_file_in_folder(const fs::path& scratch, const fs::path& folder, std::string_view stem,
                                             std::string_view suffix, std::string_view extension,
                                             const JobContext& job);
// Moves a scratch folder to "<base><suffix>" (or " (n)") in the source's output folder; removed on failure.
Result<fs::path> place_output_folder(const fs::path& scratch_folder, const fs::path& source,
                                     std::string_view base_name, std::string_view suffix, const JobContext& job);
// The first free path for a file called `name` in `folder` ("a.txt", "a (2).txt", ...); never fails.
fs::path free_name_in_folder(const fs::path& folder, const fs::path& name);

// The name given at the n-th try to a result, a copy or an archive entry: "<stem><suffix><ext>" for
// n = 1, then "<stem><suffix> (n)<ext>" (`ext` with its dot, or empty). Every placement names its
// results here, so no name passes the file system's limit (kFileNameBytes): the stem loses its end,
// cut between two characters; the suffix, the number and the extension stay whole. An extension that
// would leave the stem almost no room is cut like the stem.
std::string numbered_file_name(std::string_view stem, std::string_view suffix, std::uint64_t n,
                               std::string_view ext);

// A failure that ran out of room, said plainly: "There is not enough free space in {folder}." and
// the system's reason, when `message` carries the system's "No space left on device", or when
// `check_room` (the result came out empty, or writing it failed without saying why) and `folder`
// has less than kFullFolderBelow left. Any other message is returned as it is.
std::string explain_full_folder(std::string message, const fs::path& folder, bool check_room = false);

// Renames without ever replacing the target; 0 on success, else the errno (EEXIST: the name is taken).
int move_with_retry(const fs::path& from, const fs::path& to);
// move_with_retry, and across file systems a copy under the exclusive name and then the removal of
// `from` (a partial copy is removed).
int move_file_across(const fs::path& from, const fs::path& to);
// Deletes a file (or a link, never its target); errors ignored.
void remove_file_quietly(const fs::path& path);
// Deletes a folder and everything in it without following any link; errors ignored.
void remove_folder_quietly(const fs::path& path);

// Free bytes for an unprivileged writer in the file system of `folder` (statvfs), through a seam.
Result<std::uint64_t> free_bytes_in(const fs::path& folder);
using FreeBytesFunction = std::function<Result<std::uint64_t>(const fs::path& folder)>;
// Tests: replaces the free-space reading; an empty function puts statvfs back.
void set_free_bytes_for_tests(FreeBytesFunction fn);
// Refuses at once, before anything is written, an intermediate of `bytes` that the private temp
// folder has no room for: "Could not write an intermediate file.\n{bytes} bytes needed, {free} free in {folder}".
Status check_temp_room(std::uint64_t bytes);

// Appends a scratch path to temps.txt (its absolute form); errors ignored.
void register_temp_path(const fs::path& path);
// temps.txt in the state folder, or nothing when neither XDG_STATE_HOME nor HOME is set.
std::optional<fs::path> temps_register_path();
// Start-up sweep: deletes registered scratch names of earlier processes and the files of the temp
// folder, then empties temps.txt. Returns how many files and folders it removed.
std::size_t cleanup_leftovers();

}  // namespace quorla
