// The DOCX reader's reading context and what builds it: the style table with run toggles and the
// style chain, theme fonts, body font and size, numbering definitions and the note maps. Built
// once per read_docx call and used by the body reader (docx_body.cpp) on the job's thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "doc/model.h"
#include "doc/package.h"
#include "formats/xml_tree.h"
#include "formats/zip_reader.h"

namespace quorla {

// Run formatting of an rPr: the five flags have three states (unset, false, true), so a run's own
// properties can be laid over its styles'; monospace is only ever set.
struct RunToggles {
  bool monospace = false;
  std::optional<bool> bold, italic, underline, strike, hidden;

  // Every flag `over` states replaces this one's; monospace adds.
  void lay(const RunToggles& over);
};

// One w:tab of a paragraph's or a style's w:tabs: a stop set, or one of the base's cleared.
struct DocxTabSetting {
  float position = 0;  // points
  TabStop::Align align = TabStop::Align::left;
  bool clear = false;
};
std::vector<DocxTabSetting> read_docx_tabs(const DocXmlElement* tabs);

struct DocxStyle {
  std::string name;  // display name (else the id), ASCII letters lowered
  std::optional<std::string> based_on;
  std::optional<std::string> num_id;
  std::uint8_t level = 0;
  std::optional<std::uint8_t> outline_level;
  RunToggles toggles;
  std::vector<DocxTabSetting> tabs;  // the style's own (w:tabs), set over its base's
};

struct DocxNumbering {
  std::string abstract_id;
  std::map<std::uint8_t, std::uint32_t> start_overrides;
};

struct DocxListLevel {
  std::string number_format = "decimal";
  std::uint32_t start = 1;
};

struct DocxContext {
  std::string part_folder;
  std::vector<std::vector<DocBlock>> notes;
  std::optional<std::string> title;
  const ZipArchive* archive = nullptr;
  Relationships relationships;
  std::unordered_map<std::string, DocxStyle> styles;
  std::unordered_map<std::string, DocxNumbering> numbering_instances;
  std::unordered_map<std::string, std::map<std::uint8_t, DocxListLevel>> abstract_numberings;
  std::unordered_map<std::string, std::array<std::uint32_t, 9>> list_counters;
  // The note elements by w:id, borrowed from the parsed note parts, which outlive the context.
  std::unordered_map<std::string, const DocXmlElement*> footnotes;
  std::unordered_map<std::string, const DocXmlElement*> endnotes;
  unsigned depth = 0;
};

// Numbers in attribute values: an optional "+", then ASCII digits only, within the width.
std::optional<std::uint64_t> parse_docx_unsigned(std::string_view text, std::uint64_t max);
// The same in hexadecimal, within 32 bits.
std::optional<std::uint32_t> parse_docx_hex(std::string_view text);
// A 32- or 64-bit float in the usual decimal syntax ("inf", "infinity", "nan" in any case too).
std::optional<double> parse_docx_float(std::string_view text);

// The "w:val" of an on/off element: off only for "0", "off", "none" and "false".
bool docx_toggle_on(const DocXmlElement& element);

RunToggles read_run_toggles(const DocXmlElement& rpr);
// The style and its ancestors, nearest first, at most 13.
std::vector<const DocxStyle*> style_chain(const DocxContext& context, std::string_view style_id);

// The root of a related part: found by relationship type suffix in the main part's relationships
// (`rels_root`), else by the default name, resolved against the main part's folder.
std::optional<DocXmlElement> read_related_part(const ZipArchive& zip, const std::optional<DocXmlElement>& rels_root,
                                               std::string_view main_folder, std::string_view type_suffix,
                                               std::string_view default_name);

struct ThemeFonts {
  std::optional<std::string> major, minor;
};
ThemeFonts read_theme_fonts(const DocXmlElement* theme_root);
std::unordered_map<std::string, DocxStyle> read_style_table(const DocXmlElement& styles_root);
// The paragraph's tab stops: its style chain's, from the base on, then its own, by position.
std::vector<TabStop> docx_tab_stops(const DocxContext& context, const DocXmlElement* paragraph_props);
// Body font and size (points) from docDefaults and the default paragraph style.
void read_body_font_and_size(const DocXmlElement& styles_root, const ThemeFonts& theme,
                             std::optional<std::string>& font, std::optional<float>& size);
std::optional<std::string> resolve_rfonts_font(const DocXmlElement& rpr, const ThemeFonts& theme);

void read_numbering(const DocXmlElement* numbering_root, DocxContext& context);
std::unordered_map<std::string, const DocXmlElement*> collect_notes_by_id(const DocXmlElement* notes_root);
// Rule, "Notes" heading and the notes numbered by position, after the body's blocks.
void append_notes_section(std::vector<std::vector<DocBlock>> notes, std::vector<DocBlock>& blocks);

// The body: reads the child elements of `element` as blocks (depth-bounded) into `out`.
void read_docx_block(DocxContext& context, const DocXmlElement& element, std::vector<DocBlock>& out);
std::optional<std::string> parse_hyperlink_instruction(std::string_view instruction);

}  // namespace quorla
