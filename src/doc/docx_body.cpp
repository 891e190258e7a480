// The DOCX body: block containers, paragraphs with their roles and list numbers, tables, and the
// inline content of paragraphs (runs, hyperlinks, fields, symbols, notes, pictures, text boxes).
#include <variant>

#include "doc/blocks.h"
#include "doc/docx_context.h"
#include "doc/pictures.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// One piece of a paragraph's content: runs, or a finished block that arose inside it.
using DocxPiece = std::variant<std::vector<DocRun>, DocBlock>;

// A complex field between its "begin" and "end" marks. Open fields form a stack, innermost last,
// that read_paragraph starts empty for each paragraph. The instruction may arrive in several
// parts, so the link is worked out only at the "separate" mark; what follows that mark is the
// field's visible result.
struct DocxField {
  std::string instruction;
  std::optional<std::string> link;
  bool separated = false;
};

enum class RoleKind { Normal, Heading, Title, ListItem, Quote, Code };

// Level is 1 to 6 for a heading and 0 to 8 for a list item. The number is counted for unordered
// items too, but read_paragraph passes it on only for ordered ones.
struct ParagraphRole {
  RoleKind kind = RoleKind::Normal;
  std::uint8_t level = 0;
  bool ordered = false;
  std::uint32_t number = 0;
};

// Gives nullopt both when the child is absent and when it has no w:val, so callers cannot tell the
// two apart.
std::optional<std::string_view> child_val(const DocXmlElement& element, std::string_view child) {
  const DocXmlElement* c = first_child_element(element, child);
  if (!c) return std::nullopt;
  return get_xml_attribute(*c, "w:val");
}

// The first "Choice" child, else the first "Fallback" child.
const DocXmlElement* alternate_branch(const DocXmlElement& element) {
  if (const DocXmlElement* choice = first_child_element(element, "Choice")) return choice;
  return first_child_element(element, "Fallback");
}

// Looks through the whole chain, so a style based on "quote" counts as a quote. The comparison is
// exact, and the callers' lists are in lower case.
bool chain_has_name(const std::vector<const DocxStyle*>& chain, std::initializer_list<std::string_view> names) {
  for (const DocxStyle* s : chain)
    for (auto n : names)
      if (s->name == n) return true;
  return false;
}

// Adjacent runs share one list, which read_paragraph turns into one block. After a block piece a
// new list is opened, so the text keeps its place behind that block.
void append_run_piece(std::vector<DocxPiece>& pieces, DocRun run) {
  if (pieces.empty() || !std::holds_alternative<std::vector<DocRun>>(pieces.back()))
    pieces.emplace_back(std::vector<DocRun>{});
  std::get<std::vector<DocRun>>(pieces.back()).push_back(std::move(run));
}

// The empty run list added after the block takes the text that follows it. If nothing follows,
// read_paragraph drops the list.
void append_block_piece(std::vector<DocxPiece>& pieces, DocBlock block) {
  pieces.emplace_back(std::move(block));
  pieces.emplace_back(std::vector<DocRun>{});
}

// Depth of read_docx_block, restored on every exit.
struct DepthGuard {
  DocxContext& context;
  bool entered;
  // The counter goes up even when the limit is passed, because the destructor lowers it in either
  // case. A caller that finds `entered` false must simply return.
  explicit DepthGuard(DocxContext& c) : context(c), entered(++c.depth <= kMaxDocxDepth) {}
  ~DepthGuard() { --context.depth; }
};

// ---- Paragraph roles and list numbers ----

ParagraphRole list_role(DocxContext& context, const DocXmlElement* props, const std::vector<const DocxStyle*>& chain) {
  std::optional<std::string> list_id;
  std::optional<std::uint64_t> list_level;
  const DocXmlElement* numpr = props ? first_child_element(*props, "numPr") : nullptr;
  const DocxStyle* numbered_style = nullptr;
  // The first style in the chain with a list of its own supplies the numbering; the rest are not
  // consulted.
  for (const DocxStyle* s : chain)
    if (s->num_id) {
      numbered_style = s;
      break;
    }
  // The paragraph's own numPr goes before the style. If it names no list, the style's list is
  // used, but the level still comes from numPr, or is 0 without an ilvl.
  if (numpr) {
    if (auto id = child_val(*numpr, "numId")) list_id = std::string(*id);
    if (auto ilvl = child_val(*numpr, "ilvl")) list_level = parse_docx_unsigned(*ilvl, 255);
    if (!list_id && numbered_style) list_id = numbered_style->num_id;
  } else if (numbered_style) {
    list_id = numbered_style->num_id;
    list_level = numbered_style->level;
  }
  // The id "0" takes a paragraph out of the list its style would put it in, so it becomes an
  // ordinary paragraph.
  if (!list_id || *list_id == "0") return {};
  // The counters below hold nine levels, so a deeper level is counted as level 8; the array index
  // depends on this limit.
  const auto level = static_cast<std::uint8_t>(std::min<std::uint64_t>(list_level.value_or(0), 8));
  auto instance = context.numbering_instances.find(*list_id);
  // An id without a numbering instance still gives a list item, but as a bullet, and no counter
  // moves.
  if (instance == context.numbering_instances.end()) return {RoleKind::ListItem, level, false, 0};
  const DocxListLevel* definition = nullptr;
  if (auto abstract = context.abstract_numberings.find(instance->second.abstract_id);
      abstract != context.abstract_numberings.end()) {
    if (auto def = abstract->second.find(level); def != abstract->second.end()) definition = &def->second;
  }
  // Without a definition for this level the item is a bullet, as it is for an empty, "none" or
  // "bullet" format.
  const bool ordered = definition && !definition->number_format.empty() && definition->number_format != "none" &&
                       definition->number_format != "bullet";
  std::uint32_t start = definition ? definition->start : 1;
  if (auto o = instance->second.start_overrides.find(level); o != instance->second.start_overrides.end()) start = o->second;
  // Instances without a start override share the counters of their abstract numbering, so a list
  // interrupted by another instance of the same numbering counts on. An instance with an override
  // counts under its own id and starts afresh.
  const std::string key = instance->second.start_overrides.empty() ? instance->second.abstract_id : *list_id;
  auto [counters, created] = context.list_counters.try_emplace(key, std::array<std::uint32_t, 9>{});
  auto& c = counters->second;
  // A counter of 0 means that the level has not been counted since it was created or last reset,
  // so it begins at `start`. With a start of 1, items at levels 0, 0, 1, 1, 0, 1 get the numbers
  // 1, 2, 1, 2, 3, 1.
  const std::uint32_t number = (!created && c[level] != 0) ? c[level] + 1 : start;
  c[level] = number;
  // An item ends the deeper lists below the previous one, so their next items begin at their start
  // again.
  for (std::size_t l = level + 1; l < 9; ++l) c[l] = 0;
  return {RoleKind::ListItem, level, ordered, number};
}

// Decides the role by the first test that holds: title, outline level, heading name, quote, code,
// then list. A numbered heading is therefore a heading and moves no list counter. Because
// list_role advances the counters, this must be called once per paragraph, in document order.
ParagraphRole read_docx_paragraph(DocxContext& context, const DocXmlElement* props) {
  std::string style_id = "Normal";
  if (props)
    if (auto id = child_val(*props, "pStyle")) style_id = std::string(*id);
  const auto chain = style_chain(context, style_id);

  std::optional<std::uint8_t> outline;
  if (props)
    if (auto v = child_val(*props, "outlineLvl"))
      if (auto n = parse_docx_unsigned(*v, 255)) outline = static_cast<std::uint8_t>(*n);
  // A level set on the paragraph itself wins over its styles, and among the styles the first one
  // that has a level.
  if (!outline)
    for (const DocxStyle* s : chain)
      if (s->outline_level) {
        outline = s->outline_level;
        break;
      }

  std::optional<std::uint64_t> heading;
  for (const DocxStyle* s : chain) {
    // The level is read from the style's name, so "heading 3" gives 3. A name whose remainder is
    // not a number is passed over and the search goes on along the chain.
    if (!s->name.starts_with("heading ")) continue;
    if (auto n = parse_docx_unsigned(trim_white_space(std::string_view(s->name).substr(8)), 255)) {
      heading = n;
      break;
    }
  }
  const auto clamp_level = [](std::uint64_t v) { return static_cast<std::uint8_t>(std::clamp<std::uint64_t>(v, 1, 6)); };

  // Only the first style of the chain is tested here, unlike the quote and code names below, which
  // may stand anywhere in it.
  if (!chain.empty() && chain.front()->name == "title") return {RoleKind::Title, 1};
  // Outline levels count from 0 and 9 means body text, so outline 2 gives heading level 3, and
  // outline 7 gives 8, cut to 6. Where a style name also carries a heading number, that number is
  // used instead.
  if (outline && *outline < 9) return {RoleKind::Heading, clamp_level(heading ? *heading : *outline + 1u)};
  if (heading) return {RoleKind::Heading, clamp_level(*heading)};
  if (chain_has_name(chain, {"quote", "block text", "block quote", "intense quote"})) return {RoleKind::Quote};
  if (chain_has_name(chain, {"code", "macro text", "plain text", "source code", "html preformatted"}))
    return {RoleKind::Code};
  return list_role(context, props, chain);
}

// ---- Inline content ----

void read_docx_inline(DocxContext& context, const DocXmlElement& container, const RunToggles& toggles,
                      const std::optional<std::string>& link, std::vector<DocxPiece>& pieces,
                      std::vector<DocxField>& fields);

// Symbol fonts are often addressed through the private range F000 to F0FF, which is brought down
// to 00 to FF before the two replacements are tested: F0B7 becomes B7 and then the bullet 2022,
// F0FC becomes FC and then the check mark 2713. Surrogates and values above 10FFFF are not
// characters and give nothing.
std::optional<char32_t> symbol_char(const DocXmlElement& sym) {
  auto code = get_xml_attribute(sym, "w:char");
  if (!code) return std::nullopt;
  auto v = parse_docx_hex(*code);
  if (!v) return std::nullopt;
  std::uint32_t c = *v;
  if (c >= 0xF000 && c <= 0xF0FF) c -= 0xF000;
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
  if (c == 0xFC) return 0x2713;
  if (c == 0xB7) return 0x2022;
  return static_cast<char32_t>(c);
}

// Adds at most one picture, then the contents of the text boxes, as block pieces that split the
// paragraph around them. A picture that cannot be resolved, loaded or recognised is left out
// without an error, and the text boxes are still read.
void read_docx_drawing(DocxContext& context, const DocXmlElement& element, std::vector<DocxPiece>& pieces) {
  std::vector<const DocXmlElement*> boxes, blips, imagedatas;
  collect_elements_named(element, "txbxContent", boxes);
  collect_elements_named(element, "blip", blips);
  collect_elements_named(element, "imagedata", imagedatas);

  std::vector<std::string_view> ids;
  for (const DocXmlElement* b : blips) {
    auto id = get_xml_attribute(*b, "r:embed");
    if (!id) id = get_xml_attribute(*b, "r:link");
    if (id) ids.push_back(*id);
  }
  for (const DocXmlElement* d : imagedatas)
    if (auto id = get_xml_attribute(*d, "r:id")) ids.push_back(*id);

  // Only the first id is tried; ids from blip elements stand ahead of those from imagedata. A
  // relationship marked external is passed over, since its target is not a part of the package.
  if (!ids.empty()) {
    auto rel = context.relationships.find(std::string(ids.front()));
    if (rel != context.relationships.end() && !rel->second.external) {
      const std::string part = resolve_part_path(context.part_folder, rel->second.target);
      if (auto bytes = load_picture_with_budget(*context.archive, part)) {
        if (auto info = sniff_picture(*bytes)) {
          Picture picture;
          picture.format = info->format;
          picture.pixel_width = info->pixel_width;
          picture.pixel_height = info->pixel_height;
          // The extent is in English Metric Units, 12700 to the point, so a cx of 914400 gives a
          // width of 72 points. Without a readable cx the picture keeps its default width.
          if (const DocXmlElement* extent = find_descendant_element(element, "extent"))
            if (auto cx = get_xml_attribute(*extent, "cx"))
              if (auto v = parse_docx_float(*cx)) picture.width = static_cast<float>(*v / 12700.0);
          if (const DocXmlElement* doc_pr = find_descendant_element(element, "docPr"))
            picture.alt = std::string(get_xml_attribute(*doc_pr, "descr").value_or(""));
          picture.data = std::move(*bytes);
          append_block_piece(pieces, std::move(picture));
        }
      }
    }
  }
  // At most four text boxes of a drawing are read. Each goes through read_docx_block, so boxes
  // nested in boxes count towards the depth limit.
  for (std::size_t i = 0; i < boxes.size() && i < 4; ++i) {
    std::vector<DocBlock> blocks;
    read_docx_block(context, *boxes[i], blocks);
    for (auto& block : blocks) append_block_piece(pieces, std::move(block));
  }
}

// Reads the note where it is referred to and puts its number into the text as a superscript.
// Footnotes and endnotes share one count, and a note referred to twice is read and numbered twice.
// An unknown id leaves no mark. A note that refers to itself is stopped by the depth limit in
// read_docx_block.
void read_note_reference(DocxContext& context, const DocXmlElement& reference,
                         const std::unordered_map<std::string, const DocXmlElement*>& notes,
                         std::vector<DocxPiece>& pieces) {
  const std::string id(get_xml_attribute(reference, "w:id").value_or(""));
  auto it = notes.find(id);
  if (it == notes.end()) return;
  std::vector<DocBlock> blocks;
  read_docx_block(context, *it->second, blocks);
  // The number is the note's position in the list after it is added, counting from 1. A note
  // referred to from inside this one was added during the read above, so it has the lower number.
  context.notes.push_back(std::move(blocks));
  TextRun marker{std::to_string(context.notes.size())};
  marker.superscript = true;
  append_run_piece(pieces, std::move(marker));
}

// East Asian reading aids: the base text is the text; its reading follows it in brackets, so
// nothing of what the source says is lost where no reader can set it above the base.
template <class TextRunOf>
void read_ruby(DocxContext& context, const DocXmlElement& ruby, const RunToggles& toggles,
               const std::optional<std::string>& link, std::vector<DocxPiece>& pieces, std::vector<DocxField>& fields,
               const TextRunOf& text_run) {
  if (const DocXmlElement* base = first_child_element(ruby, "rubyBase"))
    read_docx_inline(context, *base, toggles, link, pieces, fields);
  const DocXmlElement* aid = first_child_element(ruby, "rt");
  if (!aid) return;
  // The reading goes into a list of its own so that it can be filtered before the brackets are
  // written. Only text runs that are not blank are kept; blocks and line breaks are dropped, and
  // the std::get below relies on that.
  std::vector<DocxPiece> read;
  read.emplace_back(std::vector<DocRun>{});
  read_docx_inline(context, *aid, toggles, link, read, fields);
  std::vector<DocRun> runs;
  for (auto& piece : read)
    if (auto* r = std::get_if<std::vector<DocRun>>(&piece))
      for (auto& run : *r)
        if (const auto* t = std::get_if<TextRun>(&run); t && !trim_white_space(t->text).empty()) runs.push_back(std::move(run));
  // With no reading left, the base text stands alone rather than being followed by empty brackets.
  if (runs.empty()) return;
  append_run_piece(pieces, text_run("("));
  for (auto& run : runs) append_run_piece(pieces, std::move(std::get<TextRun>(run)));
  append_run_piece(pieces, text_run(")"));
}

void read_docx_runs(DocxContext& context, const DocXmlElement& run, const RunToggles& inherited,
                    const std::optional<std::string>& inherited_link, std::vector<DocxPiece>& pieces,
                    std::vector<DocxField>& fields) {
  RunToggles toggles = inherited;
  bool superscript = false, subscript = false;
  if (const DocXmlElement* rpr = first_child_element(run, "rPr")) {
    if (auto style = child_val(*rpr, "rStyle")) {
      const auto chain = style_chain(context, *style);
      // The chain is laid from its far end to its front, and the run's own properties after it, so
      // the setting closest to the run is laid last.
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) toggles.lay((*it)->toggles);
    }
    toggles.lay(read_run_toggles(*rpr));
    if (auto align = child_val(*rpr, "vertAlign")) {
      superscript = *align == "superscript";
      subscript = *align == "subscript";
    }
  }
  std::optional<std::string> link = inherited_link;
  // An enclosing hyperlink goes before any field. Otherwise the innermost open field with a link
  // counts, so a page number field nested in the result of a HYPERLINK field still carries the
  // outer link.
  if (!link) {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
      if (it->separated && it->link) {
        link = it->link;
        break;
      }
  }
  const auto text_run = [&](std::string text) {
    TextRun r{std::move(text)};
    r.link = link;
    r.bold = toggles.bold.value_or(false);
    r.italic = toggles.italic.value_or(false);
    r.underline = toggles.underline.value_or(false);
    r.strike = toggles.strike.value_or(false);
    r.code = toggles.monospace;
    r.superscript = superscript;
    r.subscript = subscript;
    return r;
  };

  for (const auto& node : run.children) {
    const DocXmlElement* c = node.element();
    if (!c) continue;
    const std::string_view name = element_local_name(*c);
    // Field marks and instructions are handled before the test for hidden text, because a hidden
    // run may hold a "begin" or "end", and skipping it would leave the field stack out of step.
    if (name == "fldChar") {
      auto type = get_xml_attribute(*c, "w:fldCharType");
      if (!type) continue;
      if (*type == "begin") {
        fields.emplace_back();
      } else if (*type == "separate" && !fields.empty()) {
        fields.back().separated = true;
        fields.back().link = parse_hyperlink_instruction(fields.back().instruction);
      } else if (*type == "end" && !fields.empty()) {
        fields.pop_back();
      }
      continue;
    }
    if (name == "instrText") {
      if (!fields.empty()) collect_element_text(*c, fields.back().instruction);
      continue;
    }
    // Until the innermost field reaches its "separate" mark, the content belongs to its
    // instruction and is not shown.
    if (toggles.hidden.value_or(false) || (!fields.empty() && !fields.back().separated)) continue;
    if (name == "t") {
      append_run_piece(pieces, text_run(element_text(*c)));
    } else if (name == "br" || name == "cr") {
      // A page break becomes a block and splits the paragraph, a column break is dropped, and a
      // break of another type or of none is a line break.
      auto type = get_xml_attribute(*c, "w:type");
      if (type && *type == "page") append_block_piece(pieces, PageBreak{});
      else if (!type || *type != "column") append_run_piece(pieces, LineBreak{});
    } else if (name == "tab" || name == "ptab") {
      append_run_piece(pieces, text_run("\t"));
    } else if (name == "sym") {
      if (auto ch = symbol_char(*c)) {
        std::string text;
        append_utf8(text, *ch);
        append_run_piece(pieces, text_run(std::move(text)));
      }
    } else if (name == "noBreakHyphen") {
      append_run_piece(pieces, text_run("\u2011"));
    } else if (name == "drawing" || name == "pict" || name == "object") {
      read_docx_drawing(context, *c, pieces);
    } else if (name == "AlternateContent") {
      // Only one branch is read, since Choice and Fallback are alternative forms of the same
      // content and reading both would show it twice.
      if (const DocXmlElement* branch = alternate_branch(*c)) {
        for (const auto& inner : branch->children) {
          const DocXmlElement* e = inner.element();
          if (e && (element_local_name(*e) == "drawing" || element_local_name(*e) == "pict"))
            read_docx_drawing(context, *e, pieces);
        }
      }
    } else if (name == "ruby") {
      read_ruby(context, *c, toggles, link, pieces, fields, text_run);
    } else if (name == "footnoteReference") {
      read_note_reference(context, *c, context.footnotes, pieces);
    } else if (name == "endnoteReference") {
      read_note_reference(context, *c, context.endnotes, pieces);
    }
  }
}

// Elements not named here are skipped with all their text, which is how tracked deletions (del,
// moveFrom) drop out while insertions and moved text stay. The field stack is handed through each
// level, so a field may begin in one container and end in another.
void read_docx_inline(DocxContext& context, const DocXmlElement& container, const RunToggles& toggles,
                      const std::optional<std::string>& link, std::vector<DocxPiece>& pieces,
                      std::vector<DocxField>& fields) {
  for (const auto& node : container.children) {
    const DocXmlElement* c = node.element();
    if (!c) continue;
    const std::string_view name = element_local_name(*c);
    if (name == "r") {
      read_docx_runs(context, *c, toggles, link, pieces, fields);
    } else if (name == "ins" || name == "bdo" || name == "dir" || name == "moveTo" || name == "smartTag" ||
               name == "customXml") {
      read_docx_inline(context, *c, toggles, link, pieces, fields);
    } else if (name == "sdt") {
      if (const DocXmlElement* content = first_child_element(*c, "sdtContent"))
        read_docx_inline(context, *content, toggles, link, pieces, fields);
    } else if (name == "hyperlink") {
      // If the id is missing or unknown, or safe_link_target gives nothing for its target, the
      // text is still read and keeps the link of the surrounding element, if any.
      std::optional<std::string> inner = link;
      if (auto id = get_xml_attribute(*c, "r:id")) {
        auto rel = context.relationships.find(std::string(*id));
        if (rel != context.relationships.end())
          if (auto target = safe_link_target(rel->second.target)) inner = target;
      }
      read_docx_inline(context, *c, toggles, inner, pieces, fields);
    } else if (name == "fldSimple") {
      std::optional<std::string> inner = parse_hyperlink_instruction(get_xml_attribute(*c, "w:instr").value_or(""));
      if (!inner) inner = link;
      read_docx_inline(context, *c, toggles, inner, pieces, fields);
    } else if (name == "AlternateContent") {
      if (const DocXmlElement* branch = alternate_branch(*c)) read_docx_inline(context, *branch, toggles, link, pieces, fields);
    }
  }
}

// ---- Paragraphs and tables ----

void read_paragraph(DocxContext& context, const DocXmlElement& p, std::vector<DocBlock>& out) {
  const DocXmlElement* props = first_child_element(p, "pPr");
  if (props)
    if (const DocXmlElement* pb = first_child_element(*props, "pageBreakBefore"); pb && docx_toggle_on(*pb))
      out.push_back(PageBreak{});
  // Resolved before the content is looked at, so an empty list paragraph still uses up its number:
  // if the second of three items is empty, the blocks carry the numbers 1 and 3.
  const ParagraphRole role = read_docx_paragraph(context, props);
  // Of the paragraph style's toggles only monospace is handed down to the runs.
  RunToggles inherited;
  if (props)
    if (auto style = child_val(*props, "pStyle"))
      for (const DocxStyle* s : style_chain(context, *style))
        if (s->toggles.monospace) inherited.monospace = true;

  std::vector<DocxPiece> pieces;
  // Starting with an empty list gives the loop below a piece to work on even when the paragraph
  // has no content, which a blank code paragraph needs.
  pieces.emplace_back(std::vector<DocRun>{});
  std::vector<DocxField> fields;
  read_docx_inline(context, p, inherited, std::nullopt, pieces, fields);

  // Stays true until the first text piece is written; blocks such as pictures do not clear it. A
  // list item with text, a picture and more text becomes a ListItem, the Picture and a Paragraph,
  // so the marker appears once.
  bool first = true;
  for (auto& piece : pieces) {
    if (auto* block = std::get_if<DocBlock>(&piece)) {
      out.push_back(std::move(*block));
      continue;
    }
    auto runs = std::move(std::get<std::vector<DocRun>>(piece));
    // Tidying would trim the ends and drop trailing line breaks, which carry meaning in code.
    if (role.kind != RoleKind::Code) runs = tidy_runs(std::move(runs));
    if (runs.empty()) {
      // An empty code paragraph is kept as an empty Code block, so blank lines within a listing
      // survive; in the other roles empty pieces vanish.
      if (first && role.kind == RoleKind::Code) {
        out.push_back(Code{});
        first = false;
      }
      continue;
    }
    switch (role.kind) {
      case RoleKind::Heading:
        out.push_back(Heading{role.level, std::move(runs)});
        break;
      case RoleKind::Title:
        // The first title paragraph with text names the document, and later ones are only
        // headings. The text must be joined before the runs are moved away on the next statement.
        if (!context.title) context.title = join_run_text(runs);
        out.push_back(Heading{1, std::move(runs)});
        break;
      case RoleKind::ListItem:
        if (first) {
          ListItem item;
          item.runs = std::move(runs);
          item.level = role.level;
          item.ordered = role.ordered;
          if (role.ordered) item.start = role.number;
          out.push_back(std::move(item));
        } else {
          out.push_back(Paragraph{std::move(runs)});
        }
        break;
      case RoleKind::Quote:
        out.push_back(Quote{{Paragraph{std::move(runs)}}});
        break;
      case RoleKind::Code:
        out.push_back(Code{join_run_text(runs)});
        break;
      case RoleKind::Normal:
        out.push_back(Paragraph{std::move(runs), docx_tab_stops(context, props)});
        break;
    }
    first = false;
  }
}

// Gathers the wanted elements in document order, looking only through the named wrappers and never
// inside a match. Rows of a table nested in a cell are thus not taken for rows of the outer table,
// as "tc" is not among the wrappers.
void collect_descending(const DocXmlElement& element, std::string_view wanted,
                        std::initializer_list<std::string_view> containers, std::vector<const DocXmlElement*>& out) {
  for (const auto& node : element.children) {
    const DocXmlElement* c = node.element();
    if (!c) continue;
    const std::string_view name = element_local_name(*c);
    if (name == wanted) {
      out.push_back(c);
      continue;
    }
    for (auto container : containers)
      if (name == container) {
        collect_descending(*c, wanted, containers, out);
        break;
      }
  }
}

// Builds one Table from the grid widths, the rows and their cells. Skipped grid columns and merged
// cells still get a cell of their own, so that the cells after them stay in their columns.
void read_table(DocxContext& context, const DocXmlElement& tbl, std::vector<DocBlock>& out) {
  Table table;
  std::vector<float> widths;
  if (const DocXmlElement* grid = first_child_element(tbl, "tblGrid")) {
    for (const auto& node : grid->children) {
      const DocXmlElement* col = node.element();
      if (!col || element_local_name(*col) != "gridCol") continue;
      if (auto w = get_xml_attribute(*col, "w:w"))
        if (auto v = parse_docx_float(*w)) widths.push_back(static_cast<float>(*v));
    }
  }
  // The flag is either spelled out in firstRow or packed into the hexadecimal w:val as bit 0x0020:
  // 04A0 has that bit, 0480 has not. It is used only when no row is marked as a header.
  bool look_header = false;
  if (const DocXmlElement* pr = first_child_element(tbl, "tblPr"))
    if (const DocXmlElement* look = first_child_element(*pr, "tblLook")) {
      auto first_row = get_xml_attribute(*look, "w:firstRow");
      if (first_row && *first_row == "1") look_header = true;
      else if (auto val = get_xml_attribute(*look, "w:val"))
        if (auto v = parse_docx_hex(*val)) look_header = (*v & 0x0020) != 0;
    }

  std::vector<const DocXmlElement*> rows;
  collect_descending(tbl, "tr", {"sdt", "ins", "customXml", "sdtContent"}, rows);
  std::uint64_t header_rows = 0;
  bool counting = true;
  for (const DocXmlElement* tr : rows) {
    bool header = false;
    // Grid columns the row skips before its first cell and after its last, bounded as a span is.
    std::uint64_t grid_before = 0, grid_after = 0;
    if (const DocXmlElement* trpr = first_child_element(*tr, "trPr")) {
      if (const DocXmlElement* h = first_child_element(*trpr, "tblHeader")) header = docx_toggle_on(*h);
      // An absent or unreadable value counts as 0. A gridBefore of 2 puts one empty cell spanning
      // two columns ahead of the row's first cell.
      auto skipped = [&](std::string_view name) -> std::uint64_t {
        auto val = child_val(*trpr, name);
        auto v = val ? parse_docx_unsigned(*val, UINT64_MAX) : std::nullopt;
        return v ? std::min<std::uint64_t>(*v, 64) : 0;
      };
      grid_before = skipped("gridBefore");
      grid_after = skipped("gridAfter");
    }
    // Only an unbroken series of header rows at the top counts: with marks on rows 1, 2 and 4 the
    // result is 2.
    if (counting && header) ++header_rows;
    else counting = false;

    std::vector<const DocXmlElement*> cells;
    collect_descending(*tr, "tc", {"sdt", "customXml", "sdtContent"}, cells);
    std::vector<DocCell> row;
    if (grid_before > 0) row.push_back(DocCell{{}, grid_before, true});
    for (const DocXmlElement* tc : cells) {
      DocCell cell;
      const DocXmlElement* tcpr = first_child_element(*tc, "tcPr");
      // The cap of 64 keeps a huge span in the file from reaching the layout; a span of 0 is
      // ignored and leaves the default.
      if (tcpr)
        if (auto span = child_val(*tcpr, "gridSpan"))
          if (auto v = parse_docx_unsigned(*span, UINT64_MAX); v && *v > 0) cell.span = std::min<std::uint64_t>(*v, 64);
      bool merged_below = false;
      if (tcpr)
        if (const DocXmlElement* vmerge = first_child_element(*tcpr, "vMerge")) {
          auto val = get_xml_attribute(*vmerge, "w:val");
          // A vMerge with no value means the same as "continue": the cell belongs to the one
          // above. Its content is not read, but the cell is still added to hold the column.
          merged_below = !val || *val == "continue";
        }
      if (!merged_below) read_docx_block(context, *tc, cell.blocks);
      row.push_back(std::move(cell));
    }
    if (grid_after > 0) row.push_back(DocCell{{}, grid_after, true});
    table.rows.push_back(std::move(row));
  }
  if (table.rows.empty()) return;
  // At least two rows are required, so that a table of one row is not all header.
  if (header_rows == 0 && look_header && table.rows.size() >= 2) header_rows = 1;
  table.header_rows = std::min<std::uint64_t>(header_rows, table.rows.size());
  table.column_widths = std::move(widths);
  out.push_back(std::move(table));
}

}  // namespace

// Appends the blocks of a container to `out`: table cells, text boxes and notes all come back
// through here, which makes this the one place where nesting is limited. Beyond kMaxDocxDepth the
// container adds nothing and reading continues after it. Elements not named below are skipped.
void read_docx_block(DocxContext& context, const DocXmlElement& element, std::vector<DocBlock>& out) {
  DepthGuard guard(context);
  if (!guard.entered) return;
  for (const auto& node : element.children) {
    const DocXmlElement* c = node.element();
    if (!c) continue;
    const std::string_view name = element_local_name(*c);
    if (name == "p") {
      read_paragraph(context, *c, out);
    } else if (name == "tbl") {
      read_table(context, *c, out);
    } else if (name == "sdt") {
      if (const DocXmlElement* content = first_child_element(*c, "sdtContent")) read_docx_block(context, *content, out);
    } else if (name == "ins" || name == "moveTo" || name == "smartTag" || name == "customXml" || name == "txbxContent") {
      read_docx_block(context, *c, out);
    } else if (name == "AlternateContent") {
      if (const DocXmlElement* branch = alternate_branch(*c)) read_docx_block(context, *branch, out);
    }
  }
}

// Takes the target out of a field instruction: HYPERLINK "target" \o "tip" gives target, and the
// switches after it are ignored. The keyword must be wholly in upper or lower case. Other fields
// give nullopt, so their results are read as plain text.
std::optional<std::string> parse_hyperlink_instruction(std::string_view instruction) {
  const std::string_view trimmed = trim_white_space(instruction);
  if (trimmed.size() < 9) return std::nullopt;
  const std::string_view head = trimmed.substr(0, 9);
  if (head != "HYPERLINK" && head != "hyperlink") return std::nullopt;
  const std::string_view rest = trim_white_space(trimmed.substr(9));
  // The switch \l in first place means a bookmark within the document, so there is no outside
  // target to link to.
  if (rest.starts_with("\\l")) return std::nullopt;
  std::string_view target;
  if (rest.starts_with("\"")) {
    const std::size_t close = rest.find('"', 1);
    // Without a closing quote the target runs to the end of the instruction.
    target = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    std::size_t pos = 0, end = 0;
    // An unquoted target ends at the first white space. The code point is read through `next`, and
    // `pos` and `end` move only once it proves not to be white space, so a character of several
    // bytes is never cut.
    while (pos < rest.size()) {
      std::size_t next = pos;
      if (is_white_space(next_code_point(rest, next))) break;
      pos = next;
      end = pos;
    }
    target = rest.substr(0, end);
  }
  if (target.empty()) return std::nullopt;
  return safe_link_target(target);
}

}  // namespace quorla
