// The DOCX reader's entry: the package, the main part and its relationships, the related parts,
// the context, the body, the notes section and the joining of consecutive code blocks.
#include "doc/docx_reader.h"

#include <span>

#include <fmt/format.h>

#include "base/path_text.h"
#include "doc/docx_context.h"
#include "formats/office_package.h"
#include "formats/zip_reader.h"

namespace quorla {

namespace {

std::optional<DocXmlElement> parse_part(const ZipArchive& zip, std::string_view name) {
  auto bytes = read_zip_entry(zip, name);
  if (!bytes) return std::nullopt;
  auto root = parse_xml_part(*bytes);
  if (!root) return std::nullopt;
  return std::move(*root);
}

std::string main_part_path(const ZipArchive& zip) {
  const std::string fallback = "word/document.xml";
  auto rels = parse_part(zip, "_rels/.rels");
  if (!rels) return fallback;
  for (const auto& node : rels->children) {
    const DocXmlElement* rel = node.element();
    if (!rel) continue;
    auto type = get_xml_attribute(*rel, "Type");
    if (!type || !type->ends_with("/officeDocument")) continue;
    auto target = get_xml_attribute(*rel, "Target");
    return resolve_part_path("", target ? *target : std::string_view(fallback));
  }
  return fallback;
}

std::vector<DocBlock> merge_code_blocks(std::vector<DocBlock> blocks) {
  std::vector<DocBlock> out;
  out.reserve(blocks.size());
  for (auto& block : blocks) {
    if (const Code* code = block.get<Code>(); code && !out.empty())
      if (Code* previous = out.back().get<Code>()) {
        previous->text += "\n";
        previous->text += code->text;
        continue;
      }
    out.push_back(std::move(block));
  }
  return out;
}

struct MainPartShape {
  std::uint64_t deepest = 0;  // the deepest nesting of elements, counted up to the limit + 1
  bool has_body = false;      // a child of the root element is named body (with any prefix)
};

// The shape of a main part's XML text, from its tags alone: quotes inside a tag are stepped over,
// comments and declarations are not elements.
MainPartShape scan_main_part(std::string_view text, std::uint64_t limit) {
  MainPartShape shape;
  std::uint64_t depth = 0;
  std::uint64_t& deepest = shape.deepest;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (at + 1 >= text.size()) break;
    const char next = text[at + 1];
    if (next == '/') {
      if (depth > 0) --depth;
      continue;
    }
    if (next == '?' || next == '!') continue;
    char quote = 0;
    std::size_t end = at + 1;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (end >= text.size()) break;
    if (depth == 1 && !shape.has_body) {
      std::string_view name = text.substr(at + 1, end - at - 1);
      name = name.substr(0, name.find_first_of(" \t\r\n/"));
      if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
      shape.has_body = name == "body";
    }
    if (text[end - 1] != '/' && ++depth > deepest) {
      deepest = depth;
      if (deepest > limit) break;
    }
    at = end;
  }
  return shape;
}

}  // namespace

Status check_docx_first(const std::filesystem::path& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return fail(fmt::format("This Word file could not be read.\n{}", zip.error()));
  if (auto sizes = check_package_sizes(*zip); !sizes) return sizes.take_error();
  const std::optional<std::size_t> main_index = find_package_entry(*zip, main_part_path(*zip));
  if (!main_index) return fail("This Word file has no document inside.");
  auto main = zip->read(*main_index, kMaxZipEntryBytes);
  if (!main) return fail(fmt::format("This Word file is damaged.\n{}", main.error()));
  const std::string_view text(reinterpret_cast<const char*>(main->data()), main->size());
  const MainPartShape shape = scan_main_part(text, kMaxXmlDepth);
  if (shape.deepest > kMaxXmlDepth) return fail("This document is too complex to read.");
  if (!shape.has_body) return fail("This Word file has no body.");
  return {};
}

Result<DocModel> read_docx(std::string_view bytes) {
  auto zip = ZipArchive::open_borrowed(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!zip) return fail(fmt::format("This Word file could not be read.\n{}", zip.error()));
  // Every part is read whole or not at all: a package whose parts unpack beyond the budgets is too
  // big, whatever part the reading would stop at.
  if (auto sizes = check_package_sizes(*zip); !sizes) return sizes.take_error();

  const std::string main_path = main_part_path(*zip);
  // A main part that is there but cannot be unpacked (its data damaged, its check sum wrong) is a
  // damaged file, not a missing document.
  const std::optional<std::size_t> main_index = find_package_entry(*zip, main_path);
  if (!main_index) return fail("This Word file has no document inside.");
  auto main_bytes = zip->read(*main_index, kMaxZipEntryBytes);
  if (!main_bytes) return fail(fmt::format("This Word file is damaged.\n{}", main_bytes.error()));

  DocxContext context;
  context.archive = &*zip;
  const std::size_t slash = main_path.rfind('/');
  context.part_folder = slash == std::string::npos ? "" : main_path.substr(0, slash);
  const std::string file_name = slash == std::string::npos ? main_path : main_path.substr(slash + 1);
  const std::string rels_path =
      context.part_folder.empty() ? "_rels/" + file_name + ".rels" : context.part_folder + "/_rels/" + file_name + ".rels";
  std::optional<DocXmlElement> rels_root;
  if (auto rels = read_zip_entry(*zip, rels_path)) {
    const std::string text = lossy_utf8(std::string_view(reinterpret_cast<const char*>(rels->data()), rels->size()));
    context.relationships = read_relationships(text);
    if (auto root = parse_xml_tree(text)) rels_root = std::move(*root);
  }

  const auto related = [&](std::string_view suffix, std::string_view default_name) {
    return read_related_part(*zip, rels_root, context.part_folder, suffix, default_name);
  };
  const auto styles = related("/styles", "styles.xml");
  const auto numbering = related("/numbering", "numbering.xml");
  const auto footnotes = related("/footnotes", "footnotes.xml");
  const auto endnotes = related("/endnotes", "endnotes.xml");
  const auto theme = related("/theme", "theme/theme1.xml");

  DocModel model;
  if (styles) {
    context.styles = read_style_table(*styles);
    const ThemeFonts fonts = read_theme_fonts(theme ? &*theme : nullptr);
    read_body_font_and_size(*styles, fonts, model.body_font, model.body_size);
  }
  read_numbering(numbering ? &*numbering : nullptr, context);
  context.footnotes = collect_notes_by_id(footnotes ? &*footnotes : nullptr);
  context.endnotes = collect_notes_by_id(endnotes ? &*endnotes : nullptr);

  auto root = parse_xml_part(*main_bytes);
  std::vector<std::uint8_t>().swap(*main_bytes);
  if (!root) {
    if (root.error() == "This document is too complex to read.") return root.take_error();
    return fail(fmt::format("This Word file is damaged.\n{}", root.error()));
  }
  // A main part may hold several bodies (some writers append one per section): all are read, in order.
  std::vector<DocBlock> blocks;
  bool has_body = false;
  for (const auto& node : root->children) {
    const DocXmlElement* body = node.element();
    if (!body || element_local_name(*body) != "body") continue;
    has_body = true;
    read_docx_block(context, *body, blocks);
  }
  if (!has_body) return fail("This Word file has no body.");
  append_notes_section(std::move(context.notes), blocks);
  model.blocks = merge_code_blocks(std::move(blocks));
  model.title = std::move(context.title);
  return model;
}

}  // namespace quorla
