// A .pptx package held in memory: compound (OLE) files refused, parts found by name without regard
// to ASCII letter case, part bytes handed out under two budgets (256 MiB a part, 1 GiB a package),
// parts decoded as text, and each part's relationships with their targets resolved to part paths.
// Part paths are "/"-separated without a leading "/". Reads need the package exclusively (they
// charge its budget); each conversion path opens its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/borrowed.h"
#include "base/result.h"
#include "core/budgets.h"
#include "formats/zip_reader.h"

namespace quorla {

struct PresentationPackage {
  ZipArchive archive;
  // Normalised entry name (leading "/" removed, ASCII lower-cased) -> index in the central
  // directory; the later of two entries with one normalised name wins.
  std::unordered_map<std::string, std::size_t> part_index;
  std::uint64_t bytes_read = 0;  // decompressed bytes handed out so far
  // The parts not handed out for their size, with why ("This file is too big to convert.\n...").
  std::unordered_map<std::string, std::string> refused;
};

struct PackageRelationship {
  std::string rel_type;  // last "/"-separated segment of Type ("slide", "theme", ...)
  std::string target;    // a part path for internal ones, the Target as written for external ones
  bool is_external = false;
  bool operator==(const PackageRelationship&) const = default;
};

using RelationshipMap = std::unordered_map<std::string, PackageRelationship>;

// Takes the whole file's bytes.
Result<PresentationPackage> open_presentation_package(std::vector<std::uint8_t> bytes);

bool package_has_part(const PresentationPackage& package, std::string_view name);
std::optional<std::vector<std::uint8_t>> read_package_part(PresentationPackage& package, std::string_view path);
// A part's size as its entry declares it and its first `cap` bytes (all of a shorter one), for a look
// at its header before it is read; not charged to the package's budget, so the caller bounds what it
// asks in all. Nothing for a part that is missing or cannot be opened.
struct PartHead {
  std::uint64_t size = 0;
  std::vector<std::uint8_t> head;
};
std::optional<PartHead> read_package_part_head(const PresentationPackage& package, std::string_view path,
                                               std::uint64_t cap);
// UTF-8 (leading byte-order marks dropped) or UTF-16 after an FF FE / FE FF mark; invalid
// sequences become U+FFFD.
std::optional<std::string> read_part_text(PresentationPackage& package, std::string_view path);
// The relationships of a part ("" for the package's own); empty when it has none or they cannot be read.
RelationshipMap read_part_relationships(PresentationPackage& package, std::string_view source_path);

// The non-empty "/"-separated pieces of a path.
std::vector<std::string_view> split_path_segments(std::string_view path);
template <OwningTemporary T>
void split_path_segments(T&&) = delete;
// A relationship part's path for a source part: "ppt/slides/_rels/slide1.xml.rels", "_rels/.rels".
std::string relationship_part_path(std::string_view source_path);
// A Target resolved against the folder of its source part.
std::string resolve_relationship_target(std::string_view source_path, std::string_view target);

// Text bytes as UTF-8 text by the rules of read_part_text.
std::string decode_part_text(std::string_view bytes);

}  // namespace quorla
