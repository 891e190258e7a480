// The presentation package over the shared zip reader.
#include "slides/package.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/path_text.h"
#include "formats/office_package.h"
#include "slides/complexity.h"
#include "slides/text_util.h"
#include "slides/xml.h"

namespace quorla {

namespace {

constexpr std::string_view kNotAPresentation = "This file is not a PowerPoint presentation Quorla can read.";

// UTF-16 code units (the marker already skipped, a last odd byte dropped); unpaired surrogates
// become U+FFFD.
std::string decode_utf16_part(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[2 * i]), b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char16_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

}  // namespace

std::vector<std::string_view> split_path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string relationship_part_path(std::string_view source_path) {
  auto slash = source_path.rfind('/');
  if (slash == std::string_view::npos) return fmt::format("_rels/{}.rels", source_path);
  auto folder = source_path.substr(0, slash), file = source_path.substr(slash + 1);
  if (folder.empty()) return fmt::format("_rels/{}.rels", file);
  return fmt::format("{}/_rels/{}.rels", folder, file);
}

std::string resolve_relationship_target(std::string_view source_path, std::string_view target) {
  std::string path(target);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::vector<std::string_view> segments;
  if (path.empty() || path.front() != '/') {
    auto slash = source_path.rfind('/');
    if (slash != std::string_view::npos) segments = split_path_segments(source_path.substr(0, slash));
  }
  for (auto piece : split_path_segments(path)) {
    if (piece == ".") continue;
    if (piece == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(piece);
  }
  std::string out;
  for (auto segment : segments) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

std::string decode_part_text(std::string_view bytes) {
  if (bytes.size() >= 2) {
    auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) return decode_utf16_part(bytes.substr(2), false);
    if (b0 == 0xFE && b1 == 0xFF) return decode_utf16_part(bytes.substr(2), true);
  }
  std::string text = lossy_utf8(bytes);
  std::size_t marks = 0;
  while (text.compare(marks, 3, "\xEF\xBB\xBF") == 0) marks += 3;
  text.erase(0, marks);
  return text;
}

Result<PresentationPackage> open_presentation_package(std::vector<std::uint8_t> bytes) {
  static constexpr std::array<std::uint8_t, 4> kCompoundFile = {0xD0, 0xCF, 0x11, 0xE0};
  if (bytes.size() >= 4 && std::equal(kCompoundFile.begin(), kCompoundFile.end(), bytes.begin())) {
    return fail("This file has a password.\nOLE compound file, not a zip");
  }
  auto archive = ZipArchive::open(std::move(bytes));
  if (!archive) return fail(fmt::format("{}\n{}", kNotAPresentation, archive.error()));
  PresentationPackage package{std::move(*archive), {}, 0};
  const auto& entries = package.archive.entries();
  package.part_index.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& raw = entries[i].raw_name;
    std::string name = is_valid_utf8(raw) ? raw : decode_cp437(raw);
    std::size_t slashes = 0;
    while (slashes < name.size() && name[slashes] == '/') ++slashes;
    package.part_index[ascii_lower(std::string_view(name).substr(slashes))] = i;
  }
  return package;
}

bool package_has_part(const PresentationPackage& package, std::string_view name) {
  return package.part_index.contains(ascii_lower(name));
}

std::optional<std::vector<std::uint8_t>> read_package_part(PresentationPackage& package, std::string_view path) {
  auto it = package.part_index.find(ascii_lower(path));
  if (it == package.part_index.end()) return std::nullopt;
  const ZipEntry& entry = package.archive.entries()[it->second];
  if (entry.encrypted() || !zip_method_supported(entry.method)) return std::nullopt;
  const std::uint64_t declared = entry.uncompressed_size;
  auto refuse = [&](std::uint64_t size) -> std::optional<std::vector<std::uint8_t>> {
    package.refused.try_emplace(it->first, part_too_big_message(path, size));
    return std::nullopt;
  };
  if (declared > kSlidePackagePartLimit) return refuse(declared);
  if (package.bytes_read + declared > kSlidePackageTotalLimit) return refuse(declared);

  auto reader = package.archive.open_entry(it->second);
  if (!reader) return std::nullopt;
  // The declared size is a claim, not a fact: memory grows with the bytes that really arrive. The
  // reader never gives more than the declared size and checks the size and CRC at the end, so a part
  // whose data runs past its size, or whose end is never reached, gives nothing.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, 1u << 20)));
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t have = bytes.size();
    bytes.resize(have + kChunk);
    auto got = reader->read(std::span<std::uint8_t>(bytes.data() + have, kChunk));
    if (!got) return std::nullopt;
    bytes.resize(have + *got);
    if (*got == 0) break;
    if (bytes.size() > kSlidePackagePartLimit) return refuse(bytes.size());
  }
  package.bytes_read += bytes.size();
  return bytes;
}

std::optional<PartHead> read_package_part_head(const PresentationPackage& package, std::string_view path,
                                               std::uint64_t cap) {
  auto it = package.part_index.find(ascii_lower(path));
  if (it == package.part_index.end()) return std::nullopt;
  const ZipEntry& entry = package.archive.entries()[it->second];
  if (entry.encrypted() || !zip_method_supported(entry.method)) return std::nullopt;
  auto head = package.archive.read(it->second, cap);
  if (!head) return std::nullopt;
  return PartHead{entry.uncompressed_size, std::move(*head)};
}

std::optional<std::string> read_part_text(PresentationPackage& package, std::string_view path) {
  auto bytes = read_package_part(package, path);
  if (!bytes) return std::nullopt;
  return decode_part_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

RelationshipMap read_part_relationships(PresentationPackage& package, std::string_view source_path) {
  RelationshipMap map;
  auto text = read_part_text(package, relationship_part_path(source_path));
  if (!text) return map;
  // A relationship part is parsed on every call and dropped: one too big to parse reads as none.
  if (count_xml_elements(*text) > kSlideMaxXmlElements) return map;
  auto document = parse_xml_text(*text);
  if (!document) return map;
  // Every Relationship element at any depth, in document order.
  for_each_descendant((*document)->root(), [&](XmlElement node) {
    if (!is_element_named(node, "Relationship")) return true;
    auto id = find_attribute(node, "Id");
    auto target = find_attribute(node, "Target");
    if (!id || !target) return true;
    PackageRelationship rel;
    if (auto type = find_attribute(node, "Type")) {
      auto slash = type->rfind('/');
      rel.rel_type = std::string(slash == std::string_view::npos ? *type : type->substr(slash + 1));
    }
    rel.is_external = find_attribute(node, "TargetMode") == std::optional<std::string_view>("External");
    rel.target = rel.is_external ? std::string(*target) : resolve_relationship_target(source_path, *target);
    map.insert_or_assign(std::string(*id), std::move(rel));
    return true;
  });
  return map;
}

}  // namespace quorla
