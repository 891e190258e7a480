// Package lookups, part paths and links.
#include "doc/package.h"

#include "base/path_text.h"
#include "formats/path_segments.h"
#include "formats/unicode.h"
#include "formats/xml_tree.h"

namespace quorla {

// Finds entries in a zip package, turns their bytes into XML, and resolves the references and
// links that parts hold. resolve_part_path yields a path without a leading "/", the form that
// read_zip_entry looks up through find_package_entry; the bytes can then go to parse_xml_part.
// read_relationships keeps each target as written, so a target naming a part still has to be
// resolved against its folder before lookup. The functions share no state, and a failed lookup,
// read or parse comes back as an empty value or result.
std::optional<std::size_t> find_package_entry(const ZipArchive& zip, std::string_view name) {
  if (std::optional<std::size_t> index = zip.find(name)) return index;
  const std::string wanted = ascii_lower(name);
  const auto& entries = zip.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& raw = entries[i].raw_name;
    std::string loose = ascii_lower(is_valid_utf8(raw) ? raw : decode_cp437(raw));
    for (char& c : loose)
      if (c == '\\') c = '/';
    if (loose == wanted) return i;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> read_zip_entry(const ZipArchive& zip, std::string_view name) {
  const std::optional<std::size_t> index = find_package_entry(zip, name);
  // The size listed in the directory is checked first, so an entry declared too large is refused
  // before any of it is unpacked; the same cap is passed on to the read.
  if (!index || zip.entries()[*index].uncompressed_size > kMaxZipEntryBytes) return std::nullopt;
  auto bytes = zip.read(*index, kMaxZipEntryBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<DocXmlElement> parse_xml_part(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (is_valid_utf8(text)) return parse_xml_tree(text);
  return parse_xml_tree(lossy_utf8(text));
}

std::string percent_decode_utf8(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.find('%') == std::string_view::npos) return lossy_utf8(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "a%20b" becomes "a b", while "50%" and "%4" at the end
    // stay as they are.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return lossy_utf8(bytes);
}

std::string resolve_part_path(std::string_view base_folder, std::string_view reference) {
  const std::size_t cut = reference.find_first_of("#?");
  // Cutting comes before decoding, so "a%23b.xml" keeps its "#" as part of the name. Decoding
  // comes before splitting, so "%2F" separates segments and "%2E%2E" climbs like "..". From
  // "word", "../media/a.png#x" gives "media/a.png".
  const std::string decoded = percent_decode_utf8(reference.substr(0, cut));
  std::vector<std::string_view> segments;
  if (decoded.empty() || decoded[0] != '/') segments = split_path_segments(base_folder, '/');
  for (std::string_view segment : split_path_segments(decoded, '/')) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

Relationships read_relationships(std::string_view text) {
  Relationships table;
  auto root = parse_xml_tree(text);
  if (!root) return table;
  for (const auto& child : root->children) {
    const DocXmlElement* e = child.element();
    if (!e) continue;
    auto id = get_xml_attribute(*e, "Id");
    auto target = get_xml_attribute(*e, "Target");
    if (!id || !target) continue;
    auto mode = get_xml_attribute(*e, "TargetMode");
    // A repeated Id overwrites the earlier entry, so the last one wins. Only the exact spelling
    // "External" sets the flag.
    table[std::string(*id)] = RelationshipTarget{std::string(*target), mode && *mode == "External"};
  }
  return table;
}

std::optional<std::string> safe_link_target(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() < 8) return std::nullopt;
  const std::string lower = ascii_lower(trimmed.substr(0, 8));
  for (std::string_view scheme : {"http://", "https://", "mailto:", "ftp://", "tel:"})
    if (std::string_view(lower).starts_with(scheme)) return std::string(trimmed);
  return std::nullopt;
}

}  // namespace quorla
