// Names of archive entries: turning a stored name into safe relative path components, the names of
// a single gzip member, DOS times, and the places and names that unpacked or re-packed entries get
// (never outside their folder, never colliding, never overwriting).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/byte_io.h"

namespace quorla {

struct PathComponents {
  enum class Verdict { ok, empty, rejected } verdict = Verdict::empty;
  std::vector<std::string> components;  // when ok: at least one
};

PathComponents entry_path_components(std::string_view name);
std::optional<std::int64_t> dos_time_to_unix(int year, int month, int day, int hour, int minute, int second);
// A zip-style DOS date (high 16 bits) and time (low 16 bits) as local Unix seconds.
std::optional<std::int64_t> dos_date_time_to_unix(std::uint16_t date, std::uint16_t time);
std::string gzip_member_name(const std::filesystem::path& archive, const std::optional<std::string>& stored_name);

// The case-insensitive entry names of one output archive.
struct EntryNameSet {
  std::set<std::string> files, folders;
};
std::string entry_name_key(const std::vector<std::string>& components);
std::optional<std::vector<std::string>> claim_folder_name(EntryNameSet& set, std::vector<std::string> components);
std::vector<std::string> claim_file_name(EntryNameSet& set, std::vector<std::string> components);

std::optional<std::filesystem::path> join_under_root(const std::filesystem::path& root,
                                                     const std::vector<std::string>& components);
// A new file for the entry under root: its own place, else "stem (n).ext" beside it. Parents are
// created without ever passing through a link, and the file is never a link.
std::optional<std::pair<UniqueFd, std::filesystem::path>> create_unique_file(const std::filesystem::path& root,
                                                                                const std::vector<std::string>& components);

// A zip entry time: DOS date in the high 16 bits, time in the low 16 bits.
std::uint32_t zip_time_from_unix(std::optional<std::int64_t> seconds);

}  // namespace quorla
