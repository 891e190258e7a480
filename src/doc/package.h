// Package parts and links of the document readers: one zip entry read by name with the package
// fallbacks and a size cap, references resolved against the referring part's folder,
// percent-decoding, relationships parts, and the one filter every hyperlink passes. None of these
// words a message: each gives nothing, and the reader decides what that means.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/budgets.h"
#include "formats/xml_tree.h"
#include "formats/zip_reader.h"

namespace quorla {

// The entry named exactly `name`; failing that, the first entry in directory order whose name
// (UTF-8 when valid, else code page 437), ASCII-lowered with "\" turned to "/", equals `name`
// ASCII-lowered. An entry longer than kMaxZipEntryBytes is not read (never cut); it gives nothing,
// as a missing, unreadable or damaged entry does.
std::optional<std::vector<std::uint8_t>> read_zip_entry(const ZipArchive& zip, std::string_view name);
// The index of that entry, by the same two lookups; nothing when there is none.
std::optional<std::size_t> find_package_entry(const ZipArchive& zip, std::string_view name);

// A part's bytes as a document XML tree: parsed where they lie when they are UTF-8, else from a
// copy with U+FFFD for what is not.
Result<DocXmlElement> parse_xml_part(std::span<const std::uint8_t> bytes);

// `reference` (cut at "#" or "?", percent-decoded) walked from `base_folder` ("word",
// "OEBPS/text", "" for the root); a leading "/" starts at the root and ".." stops there.
std::string resolve_part_path(std::string_view base_folder, std::string_view reference);

// "%" and two hex digits become that byte; the result read as UTF-8 (U+FFFD where invalid). (The
// page scheme's percent_decode of desktop keeps the raw bytes.)
std::string percent_decode_utf8(std::string_view text);

struct RelationshipTarget {
  std::string target;  // as written: not decoded, not resolved
  bool external = false;
};
using Relationships = std::unordered_map<std::string, RelationshipTarget>;

// The Id -> target table of a relationships part; malformed XML gives an empty table.
Relationships read_relationships(std::string_view text);

// The trimmed target when it is at least 8 bytes and starts with http://, https://, mailto:, ftp://
// or tel: (ASCII letters in any case); nothing for every other target.
std::optional<std::string> safe_link_target(std::string_view text);

}  // namespace quorla
