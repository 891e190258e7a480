// The EPUB reader.
#include "doc/epub_reader.h"

#include <span>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/path_text.h"
#include "core/budgets.h"
#include "doc/blocks.h"
#include "doc/html_reader.h"
#include "doc/opf.h"
#include "doc/package.h"
#include "doc/pictures.h"
#include "formats/office_package.h"
#include "formats/text_decode.h"
#include "formats/zip_reader.h"

namespace quorla {

namespace {

// Builds one DocModel from an EPUB by following a chain of references: the container names the
// package document, its spine lists ids, its manifest maps those ids to files, and each HTML file
// found this way is parsed and appended in spine order. One BookReader serves all of these reads,
// including the pictures fetched by callback while a chapter is parsed, so its running total
// covers the whole book. A fault in the container or package document ends the read with an error,
// while a spine entry that cannot be resolved is skipped.
constexpr std::string_view kTooComplex = "This document is too complex to read.";

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The too-complex error is recognised by its text and passed on unchanged; other parse errors are
// wrapped as damage. The wording in kTooComplex therefore has to stay identical to the parser's.
Result<DocXmlElement> parse_package_xml(const std::string& text) {
  auto root = parse_xml_tree(text);
  if (!root && root.error() != kTooComplex) return fail(fmt::format("This EPUB file is damaged.\n{}", root.error()));
  return root;
}

// "OEBPS/content.opf" gives "OEBPS", without the slash; a path with no slash gives an empty
// string.
std::string folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// The media type is tried first, so "application/xhtml+xml" passes because it contains "html". The
// extension only matters when the type does not match, and both tests are case-sensitive.
bool is_chapter(const ManifestItem& item) {
  if (item.media_type.find("html") != std::string::npos) return true;
  const std::string_view href = item.href;
  return href.ends_with(".html") || href.ends_with(".xhtml") || href.ends_with(".htm");
}

// Every byte taken out of the package counts towards one book's total.
class BookReader {
 public:
  explicit BookReader(const ZipArchive& zip) : zip_(zip) {}

  std::optional<std::vector<std::uint8_t>> entry(std::string_view name) {
    auto bytes = read_zip_entry(zip_, name);
    if (bytes) charge(bytes->size());
    return bytes;
  }
  std::optional<std::vector<std::uint8_t>> picture(std::string_view part) {
    auto bytes = load_picture_with_budget(zip_, part);
    if (bytes) charge(bytes->size());
    return bytes;
  }
  // An entry known to be there: its bytes, or why they cannot be unpacked.
  Result<std::vector<std::uint8_t>> entry_at(std::size_t index) {
    auto bytes = zip_.read(index, kMaxZipEntryBytes);
    if (bytes) charge(bytes->size());
    return bytes;
  }
  // The total never shrinks and is charged after a read, so callers test this once a read or a
  // whole chapter is done. Reaching the limit exactly is still allowed.
  bool over_budget() const { return total_ > kMaxEpubBytesRead; }

 private:
  void charge(std::uint64_t n) { total_ += n; }
  const ZipArchive& zip_;
  std::uint64_t total_ = 0;
};

}  // namespace

Result<DocModel> read_epub(std::string_view bytes, const std::function<bool()>& cancelled) {
  auto zip = ZipArchive::open_borrowed(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!zip) return fail(fmt::format("This EPUB file could not be read.\n{}", zip.error()));
  // Parts are read whole or not at all: a book whose parts unpack beyond the budgets is too big.
  if (auto sizes = check_package_sizes(*zip); !sizes) return sizes.take_error();
  BookReader book(*zip);

  // Looking up the index first lets a missing container and one that cannot be unpacked give
  // different messages.
  const auto container_index = find_package_entry(*zip, "META-INF/container.xml");
  if (!container_index) return fail("This EPUB file has no table of contents.\nMETA-INF/container.xml missing");
  auto container_bytes = book.entry_at(*container_index);
  if (!container_bytes) return fail(fmt::format("This EPUB file is damaged.\n{}", container_bytes.error()));
  auto container = parse_package_xml(lossy_utf8(as_text(*container_bytes)));
  if (!container) return container.take_error();
  const DocXmlElement* rootfile = find_descendant_element(*container, "rootfile");
  const auto full_path = rootfile ? get_xml_attribute(*rootfile, "full-path") : std::nullopt;
  if (!full_path) return fail("This EPUB file is damaged.\nno rootfile");
  const std::string package_path(*full_path);

  auto package_bytes = book.entry(package_path);
  if (!package_bytes) return fail("This EPUB file is damaged.\nOPF missing");
  auto package = parse_package_xml(decode_text_bytes(as_text(*package_bytes)));
  // Swapping with an empty vector frees the raw bytes at once, where clear() would keep their
  // capacity; only the parsed tree is needed from here on.
  std::vector<std::uint8_t>().swap(*package_bytes);
  if (!package) return package.take_error();
  const std::string package_folder = folder_of(package_path);

  DocModel model;
  // Declared outside the loop so that the limits apply to all chapters together, not to each one.
  DocumentLoad load{kDocumentChars, kDocumentBlocks};
  // The title is optional: if the element is missing or its text is blank, model.title stays
  // unset.
  if (const DocXmlElement* metadata = first_child_element(*package, "metadata"))
    if (const DocXmlElement* title = first_child_element(*metadata, "title"))
      if (std::string text = trimmed_element_text(*title); !text.empty()) model.title = std::move(text);

  const DocXmlElement* manifest = first_child_element(*package, "manifest");
  if (!manifest) return fail("This EPUB file is damaged.\nno manifest");
  const std::vector<ManifestItem> items = collect_manifest_items(*manifest);
  // The first item of each id: a spine of many entries over a manifest of many items is one look-up each.
  std::unordered_map<std::string_view, const ManifestItem*> item_by_id;
  item_by_id.reserve(items.size());
  // The map points into `items`, which must not be changed while the spine is walked.
  for (const auto& candidate : items) item_by_id.try_emplace(candidate.id, &candidate);
  const DocXmlElement* spine = first_child_element(*package, "spine");
  if (!spine) return fail("This EPUB file is damaged.\nno spine");

  for (const auto& node : spine->children) {
    const DocXmlElement* itemref = node.element();
    if (!itemref || element_local_name(*itemref) != "itemref") continue;
    // Polled once per itemref, before its chapter is read, so a cancel during a chapter takes
    // effect at the next one. An empty function means the read cannot be cancelled.
    if (cancelled && cancelled()) return fail("Cancelled.");
    const auto idref = get_xml_attribute(*itemref, "idref");
    if (!idref) continue;
    const auto found = item_by_id.find(*idref);
    const ManifestItem* item = found == item_by_id.end() ? nullptr : found->second;
    if (!item || !is_chapter(*item)) continue;

    const std::string chapter_path = resolve_part_path(package_folder, item->href);
    auto chapter_bytes = book.entry(chapter_path);
    if (book.over_budget()) return fail(std::string(kTooComplex));
    if (!chapter_bytes) continue;
    const std::string text = decode_html_bytes(as_text(*chapter_bytes));
    std::vector<std::uint8_t>().swap(*chapter_bytes);
    const std::string chapter_folder = folder_of(chapter_path);
    // References inside a chapter are resolved against the chapter's own folder, unlike manifest
    // hrefs, which start from the package folder. Pictures are charged to the same book, hence the
    // second budget check after parsing.
    DocModel chapter = read_html_document(text, [&book, &chapter_folder](std::string_view reference) {
      return book.picture(resolve_part_path(chapter_folder, reference));
    });
    if (book.over_budget()) return fail(std::string(kTooComplex));
    // Skipping empty chapters before the page break is added keeps two breaks from meeting: three
    // spine entries with an empty middle one give a single break.
    if (chapter.blocks.empty()) continue;
    load.add(chapter.blocks);
    if (load.over()) return fail(std::string(kTooComplex));
    if (!model.blocks.empty()) model.blocks.push_back(PageBreak{});
    for (auto& block : chapter.blocks) model.blocks.push_back(std::move(block));
  }
  // Unusable spine entries were passed over silently, so a book in which none gave blocks is
  // reported here.
  if (model.blocks.empty()) return fail("This EPUB file has no readable text.");
  return model;
}

}  // namespace quorla
