// The package check before the office suite.
#include "formats/office_package.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/budgets.h"
#include "formats/unpack_limits.h"
#include "formats/zip_reader.h"

namespace quorla {

namespace {

// The parts that are parsed whole: XML, relationships, package documents and chapters.
bool is_xml_part(std::string_view name) {
  auto ends_with = [&](std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      char c = name[name.size() - suffix.size() + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != suffix[i]) return false;
    }
    return true;
  };
  for (std::string_view suffix : {".xml", ".rels", ".opf", ".ncx", ".xhtml", ".html", ".htm"})
    if (ends_with(suffix)) return true;
  return false;
}

Error too_big(std::string_view detail) { return fail(fmt::format("This file is too big to convert.\n{}", detail)); }

}  // namespace

Status check_package_sizes(const ZipArchive& zip) {
  std::uint64_t total = 0;
  for (const ZipEntry& entry : zip.entries()) {
    if (is_xml_part(entry.name) && entry.uncompressed_size > kXmlPartBytes)
      return fail(part_too_big_message(entry.name, entry.uncompressed_size));
    total += std::min(entry.uncompressed_size, kUnpackedCeiling + 1);
    if (unpacked_too_big(total, zip.file_size()))
      return too_big(fmt::format("its parts unpack to {} bytes or more", total));
  }
  return {};
}

Status check_office_package(const std::filesystem::path& input) {
  auto zip = ZipArchive::open(input);
  if (!zip) return {};  // not a package (or not one we can read): the office suite judges it
  return check_package_sizes(*zip);
}

}  // namespace quorla
