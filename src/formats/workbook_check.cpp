// The first check of a workbook: the container and its workbook part, nothing of the sheets.
#include "formats/workbook_check.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "core/budgets.h"
#include "core/file_kinds.h"
#include "formats/compound_file.h"
#include "formats/path_segments.h"
#include "formats/zip_reader.h"

namespace quorla {

namespace {

// Opens a workbook's container just far enough to tell whether it holds the expected workbook part
// or stream, and returns the first reason it does not. The two public functions choose a branch,
// one by file extension and the other by format, and hand the freshly opened container to a
// checker as a Result, so a failed open comes back with its own error text. Packages go through a
// name lookup, for the Office formats after their relationships have been followed; compound files
// go through a stream lookup and a look at the first record. No state is kept between calls.
constexpr std::uint16_t kBofRecord = 0x0809;

// Folds only A to Z, so other bytes, including those of UTF-8 names, must match exactly. The size
// test has to come first because std::equal takes its length from `a` alone.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The entry of this name: exact first, then ignoring ASCII case, as the readers look parts up.
bool has_part(const ZipArchive& zip, std::string_view name) {
  if (zip.find(name)) return true;
  for (const auto& entry : zip.entries())
    if (same_ignoring_case(entry.name, name)) return true;
  return false;
}

// The package's office document as its relationships name it (a target from the package root,
// "." and ".." resolved), or `fallback` when they name none.
std::string office_document(const ZipArchive& zip, std::string fallback) {
  auto index = zip.find("_rels/.rels");
  if (!index) return fallback;
  // A relationships part that is absent, cannot be read within kXmlPartBytes or does not parse is
  // no failure here: the caller then looks for the default part.
  auto bytes = zip.read(*index, kXmlPartBytes);
  if (!bytes) return fallback;
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes->data(), bytes->size(), pugi::parse_default, pugi::encoding_auto)) return fallback;
  auto local = [](const pugi::xml_node& node) {
    std::string_view name = node.name();
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
  };
  for (const auto& root : doc.children()) {
    if (local(root) != "Relationships") continue;
    for (const auto& rel : root.children()) {
      if (local(rel) != "Relationship") continue;
      const std::string_view type = rel.attribute("Type").value();
      // Only the end of the type URI is compared, so the namespace before it may vary. External
      // targets lie outside the package and cannot be its workbook part.
      if (!type.ends_with("/officeDocument") || std::string_view(rel.attribute("TargetMode").value()) == "External")
        continue;
      // Segments act as a stack: "xl/../xl/./workbook.xml" pushes "xl", pops it, pushes "xl",
      // skips "." and ends as "xl/workbook.xml". A ".." at the root is ignored.
      std::vector<std::string_view> parts;
      for (std::string_view piece : split_path_segments(rel.attribute("Target").value())) {
        if (piece == "..") {
          if (!parts.empty()) parts.pop_back();
        } else if (piece != ".") {
          parts.push_back(piece);
        }
      }
      std::string target;
      for (std::string_view piece : parts) target += (target.empty() ? "" : "/") + std::string(piece);
      return target;
    }
  }
  return fallback;
}

Status check_package(const Result<ZipArchive>& zip, std::string_view default_part, bool relationships) {
  if (!zip) return fail(zip.error());
  const std::string part = relationships ? office_document(*zip, std::string(default_part)) : std::string(default_part);
  if (!has_part(*zip, part)) {
    if (!relationships) return fail(fmt::format("{} is missing", part));
    return fail(fmt::format("the workbook part {} is missing", part));
  }
  return {};
}

Status check_compound_workbook(const Result<CompoundFile>& file) {
  if (!file) return fail(file.error());
  // Must come before the stream lookup: the word "encrypted" in this text is what
  // workbook_error_message turns into the password message.
  if (file->find_stream("EncryptedPackage")) return fail("the workbook is an encrypted package");
  const CompoundFile::Entry* stream = file->find_stream("Workbook");
  // Excel 5.0/95 names its stream "Book"; it is tried only when "Workbook" is absent.
  if (!stream) stream = file->find_stream("Book");
  if (!stream) return fail("the compound file holds no Workbook stream");
  auto head = file->read(*stream, 4);
  if (!head) return head.take_error();
  // The size test guards the indexing. The record type is little-endian: bytes 09 08 give 0x09 |
  // 0x08 << 8 = 0x0809.
  if (head->size() < 4 || ((*head)[0] | (*head)[1] << 8) != kBofRecord)
    return fail("the Workbook stream does not start with BOF");
  return {};
}

}  // namespace

Status check_workbook_first(const std::filesystem::path& path) {
  const std::string ext = lowercase_extension(path);
  if (ext == "xls" || ext == "xla" || ext == "xlt") return check_compound_workbook(CompoundFile::open_file(path));
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam" || ext == "xltx" || ext == "xltm")
    return check_package(ZipArchive::open(path), "xl/workbook.xml", true);
  if (ext == "xlsb") return check_package(ZipArchive::open(path), "xl/workbook.bin", true);
  if (ext == "ods" || ext == "ots") return check_package(ZipArchive::open(path), "content.xml", false);
  // Any other extension passes without the file being opened.
  return {};
}

Status check_workbook_bytes_first(std::span<const std::uint8_t> bytes, WorkbookFormat format) {
  switch (format) {
    case WorkbookFormat::xls:
      // CompoundFile::open is given its own copy of the bytes, while the zip cases borrow the
      // caller's, which must stay valid during the call.
      return check_compound_workbook(CompoundFile::open(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    case WorkbookFormat::xlsx: return check_package(ZipArchive::open_borrowed(bytes), "xl/workbook.xml", true);
    case WorkbookFormat::xlsb: return check_package(ZipArchive::open_borrowed(bytes), "xl/workbook.bin", true);
    case WorkbookFormat::ods: return check_package(ZipArchive::open_borrowed(bytes), "content.xml", false);
  }
  return {};
}

}  // namespace quorla
