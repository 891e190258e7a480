// Names of archive entries: turning a stored name into safe relative path components, the names of
// a single gzip member, DOS times, and the places and names that unpacked or re-packed entries get
// (never outside their folder, never colliding, never overwriting).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/byte_io.h"

namespace quorla {

// What became of a stored name on its way to a usable one, for the result's message.
enum class NameFix : std::uint8_t {
  none,
  shortened,  // a name cut to the file system's limit, or folders folded into one to keep the path short
  made_up,    // no usable name at all (empty, ".", ".."): the entry is written as "unnamed"
};

struct PathComponents {
  enum class Verdict { ok, empty, rejected } verdict = Verdict::empty;
  std::vector<std::string> components;  // when ok: at least one
  NameFix fix = NameFix::none;
};

// The stored name as safe relative components: rejected when it is absolute or steps out of its
// folder; empty when nothing usable is left; each component cut to the name limit (keeping its
// extension) and the whole path kept within kEntryPathBytes.
PathComponents entry_path_components(std::string_view name);
// The same for one entry of a walk: a file whose name has nothing usable is kept as "unnamed"
// (a folder without a name is the archive's root and stays empty).
PathComponents entry_components(std::string_view name, bool folder);
std::optional<std::int64_t> dos_time_to_unix(int year, int month, int day, int hour, int minute, int second);
// A zip-style DOS date (high 16 bits) and time (low 16 bits) as local Unix seconds.
std::optional<std::int64_t> dos_date_time_to_unix(std::uint16_t date, std::uint16_t time);
std::string gzip_member_name(const std::filesystem::path& archive, const std::optional<std::string>& stored_name);

// The entry names of one output: an archive being written (names compared without regard to case,
// so it unpacks on any system) or a folder being unpacked into (compared as the system does, by
// bytes). A name taken by a file or a folder gives the next free number; a folder whose name a
// file took first is placed under a new name, and every later entry inside it follows it there.
struct EntryNameSet {
  explicit EntryNameSet(bool ignore_case = true) : ignore_case(ignore_case) {}
  bool ignore_case;
  std::set<std::string> files, folders;  // keys of the names given
  // The components each folder was given, by the key of the components it came with.
  std::map<std::string, std::vector<std::string>> placed_folders;

  std::string key(const std::vector<std::string>& components) const;
};
std::string entry_name_key(const std::vector<std::string>& components);
// None when the folder is already there (under the name it was given first).
std::optional<std::vector<std::string>> claim_folder_name(EntryNameSet& set, std::vector<std::string> components);
std::vector<std::string> claim_file_name(EntryNameSet& set, std::vector<std::string> components);

std::optional<std::filesystem::path> join_under_root(const std::filesystem::path& root,
                                                     const std::vector<std::string>& components);
// A new file for the entry under root: its own place, else "stem (n).ext" beside it. Parents are
// created without ever passing through a link, and the file is never a link. When no file can be
// made, the folders made for it are removed again.
std::optional<std::pair<UniqueFd, std::filesystem::path>> create_unique_file(const std::filesystem::path& root,
                                                                                const std::vector<std::string>& components);

// A zip entry time: DOS date in the high 16 bits, time in the low 16 bits.
std::uint32_t zip_time_from_unix(std::optional<std::int64_t> seconds);

}  // namespace quorla
