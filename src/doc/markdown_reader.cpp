// Markdown to the document model: one pass over the parser's enter and exit events, building blocks
// into a stack of containers (document, quotes, table cells, footnote definitions).
#include "doc/markdown_reader.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <map>
#include <memory>
#include <mutex>

#include "doc/blocks.h"
#include "doc/html_reader.h"
#include "doc/package.h"
#include "doc/picture_budget.h"
#include "formats/base64.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// Limit on the open containers. The stack's size is compared with it and the document itself
// counts as one, so a quote still gets its own container at a size of 64 and is skipped at 65.
// Table cells and footnote definitions count too, though the limit does not stop them.
constexpr std::size_t kMaxQuoteContainers = 64;

// Deleter for the tree root: cmark_node_free frees the node together with its children, so it
// belongs on the root only.
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// ---- Around the parser: the metadata block, superscript and subscript, alert markers ----

struct Metadata {
  // A view into the caller's text, which has to outlive it.
  std::string_view body;  // the Markdown after the block
  std::optional<std::string> title;
};

bool blank_line(std::string_view line) { return trim_white_space(line).empty(); }

// Takes off one "\n" and then one "\r", so both Unix and Windows line ends go while other trailing
// white space stays.
std::string_view line_without_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// A block that opens with "---" on the first line and closes with "---" or "..." on a line of its own.
Metadata split_metadata(std::string_view text) {
  // The lines keep their line ends, so that their sizes add up to byte offsets in the text.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  // A blank second line means the "---" is an ordinary thematic break, and the whole text is the
  // body.
  if (lines.size() < 2 || trim_white_space_end(line_without_end(lines[0])) != "---" || blank_line(lines[1]))
    return {text, std::nullopt};
  // Where lines[i] starts in the text, kept in step with the loop below.
  std::size_t offset = lines[0].size();
  Metadata m;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = line_without_end(lines[i]);
    const std::string_view trimmed = trim_white_space_end(line);
    if (trimmed == "---" || trimmed == "...") {
      // The body starts after the closing line. For "---\ntitle: A\n---\nHi" the lines take 4, 9
      // and 4 bytes: at i = 2 the offset is 13, so the body starts at 13 + 4 = 17, which is "Hi".
      m.body = text.substr(offset + lines[i].size());
      return m;
    }
    // Only a lower-case key at the very start of the line counts, so an indented "title:" is
    // passed over. A later title line replaces an earlier one.
    if (line.starts_with("title:")) {
      std::string_view value = trim_white_space(line.substr(6));
      while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
      m.title = std::string(value);
    }
    offset += lines[i].size();
  }
  return {text, std::nullopt};  // never closed: not a metadata block
}

// A stretch of text with the style its marks gave it; the marks themselves are not in `text`. At
// most one of the two flags is set by split_sup_sub.
struct Piece {
  std::string text;
  bool superscript = false;
  bool subscript = false;
};

// A text cut at ^...^ and single-tilde ~...~ spans: the marks are not next to white space on their
// inner side and the span holds something.
std::vector<Piece> split_sup_sub(std::string_view text) {
  // "H~2~O" gives "H", "2" as subscript and "O". A mark that opens no valid span stays in the text
  // as an ordinary character.
  std::vector<Piece> out;
  std::string plain;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // A tilde next to another tilde is no subscript mark, so "a~~b" stays plain.
    const bool tilde = c == '~' && (i == 0 || text[i - 1] != '~') && (i + 1 >= text.size() || text[i + 1] != '~');
    if ((c == '^' || tilde) && i + 1 < text.size() && !is_white_space(static_cast<unsigned char>(text[i + 1]))) {
      // A closing tilde must be single as well: the loop jumps over a double one and searches on
      // behind it. A caret closes at the next caret.
      std::size_t close = text.find(c, i + 1);
      while (close != std::string_view::npos && c == '~' && close + 1 < text.size() && text[close + 1] == '~')
        close = text.find(c, close + 2);
      // The span must hold at least one character, must not end in white space and must stay on
      // one line. Otherwise the opening mark is added to the plain text and the scan moves on by
      // one byte.
      if (close != std::string_view::npos && close > i + 1 && !is_white_space(static_cast<unsigned char>(text[close - 1])) &&
          text.substr(i + 1, close - i - 1).find('\n') == std::string_view::npos) {
        if (!plain.empty()) out.push_back({std::move(plain)});
        // The string was moved from, so it is cleared to a known empty state before it collects
        // more text.
        plain.clear();
        out.push_back({std::string(text.substr(i + 1, close - i - 1)), c == '^', c == '~'});
        i = close + 1;
        continue;
      }
    }
    plain += c;
    ++i;
  }
  // An empty text still gives one empty piece, so the result is never empty; MarkdownWalk::text
  // skips such a piece.
  if (!plain.empty() || out.empty()) out.push_back({std::move(plain)});
  return out;
}

// "> [!NOTE]" and its kin: the marker line at the head of a quote is removed.
void drop_alert_markers(cmark_node* root) {
  // The quotes are collected first and the iterator is freed before the tree changes, because an
  // iterator may already hold the node that is about to be removed. Only paragraphs and their
  // children are freed below, so the collected quote pointers stay valid.
  std::vector<cmark_node*> quotes;
  std::unique_ptr<cmark_iter, IterFree> it(cmark_iter_new(root));
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it.get());
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(n) == CMARK_NODE_BLOCK_QUOTE) quotes.push_back(n);
  }
  it.reset();
  for (cmark_node* quote : quotes) {
    cmark_node* para = cmark_node_first_child(quote);
    if (!para || cmark_node_get_type(para) != CMARK_NODE_PARAGRAPH) continue;
    cmark_node* first = cmark_node_first_child(para);
    if (!first || cmark_node_get_type(first) != CMARK_NODE_TEXT) continue;
    // The comparison needs the marker in a single text node, so adjacent text nodes must have been
    // consolidated before this runs.
    const std::string marker = ascii_lower(cmark_node_get_literal(first) ? cmark_node_get_literal(first) : "");
    if (marker != "[!note]" && marker != "[!tip]" && marker != "[!important]" && marker != "[!warning]" &&
        marker != "[!caution]")
      continue;
    // The marker must have its line to itself: anything but a line break after it, such as
    // emphasis, leaves the quote as it was.
    cmark_node* next = cmark_node_next(first);
    if (next && cmark_node_get_type(next) != CMARK_NODE_SOFTBREAK && cmark_node_get_type(next) != CMARK_NODE_LINEBREAK)
      continue;
    // The break goes with the marker, or the remaining text would open with a space or an empty
    // line.
    if (next) {
      cmark_node_unlink(next);
      cmark_node_free(next);
    }
    cmark_node_unlink(first);
    cmark_node_free(first);
    // A paragraph that held just the marker goes too. If that empties the quote, the walk adds no
    // block for it.
    if (!cmark_node_first_child(para)) {
      cmark_node_unlink(para);
      cmark_node_free(para);
    }
  }
}

// ---- The walk ----

enum class ContainerKind { Document, Quote, TableCell, FootnoteDefinition };

// A block list still being filled. `label` is set for footnote definitions only, and `kind` lets
// the exit code check what it is taking off the stack.
struct Container {
  std::vector<DocBlock> blocks;
  ContainerKind kind = ContainerKind::Document;
  std::string label;
};

struct Flags {
  bool bold = false, italic = false, strike = false, superscript = false, subscript = false;
};

// Cells gather in current_row until the row's exit moves them to rows; the exit of the header row
// sets header_rows to 1.
struct TableBuilder {
  std::vector<std::vector<DocCell>> rows;
  std::uint64_t header_rows = 0;
  std::vector<DocCell> current_row;
};

// An image between its enter and exit events. The alternative text arrives as child nodes, so the
// picture can be resolved only at the exit.
struct OpenImage {
  std::string destination;
  std::string alt;
};

// Inline content gathers in pending_, and flush turns it into one block of the innermost
// container. Block events therefore flush before they add a block or change the stack, or text
// would land out of order or in the wrong container. Call walk and then finish once, as finish
// moves the results out. The loader is held by reference and must outlive the object.
class MarkdownWalk {
 public:
  explicit MarkdownWalk(const PictureLoader& loader) : load_picture_(loader) { containers_.emplace_back(); }

  void walk(cmark_node* root);
  DocModel finish(std::optional<std::string> title);

 private:
  // The constructor adds the document container and the exit code never pops the last one, so
  // there is a container to return. The reference does not survive a push or pop on the stack.
  Container& top() { return containers_.back(); }

  // Stamps the link and flags in force now, so a later change of either does not touch runs
  // already pending.
  TextRun text_run(std::string text, bool code = false) const {
    TextRun r{std::move(text)};
    r.link = link_;
    r.bold = flags_.bold;
    r.italic = flags_.italic;
    r.strike = flags_.strike;
    r.superscript = flags_.superscript;
    r.subscript = flags_.subscript;
    r.code = code;
    return r;
  }

  // A heading takes precedence over a waiting list item, and an item over a plain paragraph. With
  // no runs it returns early and keeps pending_item_, so an item waits for its first text.
  void flush() {
    std::vector<DocRun> runs = tidy_runs(std::move(pending_));
    pending_.clear();
    if (runs.empty()) return;
    if (in_heading_) {
      top().blocks.push_back(Heading{heading_level_, std::move(runs)});
    } else if (pending_item_) {
      top().blocks.push_back(pending_item_->item(std::move(runs)));
      // Only the first block of text carries the item's marker; text flushed later in the same
      // item becomes a plain paragraph.
      pending_item_.reset();
    } else {
      top().blocks.push_back(Paragraph{std::move(runs)});
    }
  }

  // The whole set is saved, not one flag, so that the end of an inner strong inside a strong
  // leaves the text after it bold.
  void push_flags() { flag_stack_.push_back(flags_); }
  void pop_flags() {
    if (flag_stack_.empty()) {
      flags_ = Flags{};
    } else {
      flags_ = flag_stack_.back();
      flag_stack_.pop_back();
    }
  }

  void text(std::string_view literal) {
    for (auto& piece : split_sup_sub(literal)) {
      if (piece.text.empty()) continue;
      TextRun run = text_run(std::move(piece.text));
      // Joined with the surrounding style, so a span's own mark adds to it and does not replace
      // it.
      run.superscript = run.superscript || piece.superscript;
      run.subscript = run.subscript || piece.subscript;
      pending_.push_back(std::move(run));
    }
  }

  void resolve_image();
  void footnote_reference(std::string label);
  void enter(cmark_node* n);
  void exit(cmark_node* n);

  const PictureLoader& load_picture_;
  std::vector<Container> containers_;
  std::vector<DocRun> pending_;
  Flags flags_;
  std::vector<Flags> flag_stack_;
  std::optional<std::string> link_;
  bool in_heading_ = false;
  std::uint8_t heading_level_ = 1;
  std::optional<MarkupListItem> pending_item_;
  std::vector<MarkupList> lists_;
  // Quotes open beyond the limit. They are the innermost ones, so while this is above zero the
  // next quote to close is a skipped one with no container to pop.
  std::size_t skipped_quotes_ = 0;
  std::optional<TableBuilder> table_;
  std::optional<OpenImage> image_;
  std::map<std::string, std::vector<DocBlock>> footnote_definitions_;
  // Labels in the order they were first met; the number shown is the index plus one.
  std::vector<std::string> footnote_labels_;
  std::size_t definitions_seen_ = 0;
};

// Names the nodes of extensions, whose types are registered at run time and so cannot be case
// labels in the switches.
std::string type_string(cmark_node* n) {
  const char* s = cmark_node_get_type_string(n);
  return s ? s : "";
}

std::string_view literal_of(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? std::string_view(s) : std::string_view();
}

// Needs image_ to be set. It is moved out and reset first, so that the walk goes back to normal
// handling whatever becomes of the picture.
void MarkdownWalk::resolve_image() {
  OpenImage image = std::move(*image_);
  image_.reset();
  const std::string_view url = trim_white_space(image.destination);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (url.starts_with("data:")) {
    const std::string_view rest = url.substr(5);
    const std::size_t comma = rest.find(',');
    if (comma != std::string_view::npos) {
      const std::string_view header = rest.substr(0, comma), payload = rest.substr(comma + 1);
      // The budget is asked before anything is decoded. Four base64 characters hold three bytes,
      // so a payload of 400 characters is counted as 300 bytes.
      if (check_picture_budget(3 * static_cast<std::uint64_t>(payload.size()) / 4)) {
        if (header.size() >= 7 && header.ends_with(";base64")) {
          bytes = decode_base64_lenient(payload);
        } else {
          const std::string decoded = percent_decode_utf8(payload);
          bytes = std::vector<std::uint8_t>(decoded.begin(), decoded.end());
        }
      }
    }
  } else if (url.find("://") == std::string_view::npos && !url.starts_with("//") && load_picture_) {
    // Only destinations without a scheme and host come here; others leave `bytes` unset and end as
    // alternative text.
    bytes = load_picture_(url);
  }
  std::optional<PictureInfo> info;
  // The format and size come from the bytes, so the media type in a data URL plays no part.
  if (bytes) info = sniff_picture(*bytes);
  if (!info) {
    // Without a usable picture the alternative text stands in the running text as "[alt]"; with no
    // alternative text nothing is added.
    if (!image.alt.empty()) pending_.push_back(text_run("[" + image.alt + "]"));
    return;
  }
  // A picture is a block of its own, so the text before it is closed first and the text after it
  // starts a new block.
  flush();
  Picture picture;
  picture.data = std::move(*bytes);
  picture.format = info->format;
  picture.pixel_width = info->pixel_width;
  picture.pixel_height = info->pixel_height;
  picture.alt = std::move(image.alt);
  top().blocks.push_back(std::move(picture));
}

void MarkdownWalk::footnote_reference(std::string label) {
  std::size_t number = 0;
  // Zero means not found, which works because numbers start at 1. A repeated reference gets the
  // number of the first one.
  for (std::size_t i = 0; i < footnote_labels_.size() && !number; ++i)
    if (footnote_labels_[i] == label) number = i + 1;
  if (!number) {
    footnote_labels_.push_back(std::move(label));
    number = footnote_labels_.size();
  }
  TextRun run{std::to_string(number)};
  run.superscript = true;
  pending_.push_back(std::move(run));
}

void MarkdownWalk::enter(cmark_node* n) {
  const cmark_node_type type = cmark_node_get_type(n);
  const std::string ext = type_string(n);
  // Inside an image only text and code count, as alternative text. Splitting drops the marks, so
  // "H~2~O" is added as "H2O".
  if (image_) {
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE)
      for (auto& piece : split_sup_sub(literal_of(n))) image_->alt += piece.text;
    return;
  }
  switch (type) {
    case CMARK_NODE_HEADING:
      flush();
      in_heading_ = true;
      heading_level_ = static_cast<std::uint8_t>(cmark_node_get_heading_level(n));
      return;
    case CMARK_NODE_BLOCK_QUOTE:
      flush();
      // A quote past the limit is only counted, and its blocks go into the container already open.
      if (containers_.size() <= kMaxQuoteContainers) containers_.push_back({{}, ContainerKind::Quote, {}});
      else ++skipped_quotes_;
      return;
    case CMARK_NODE_CODE_BLOCK: {
      flush();
      std::string code(literal_of(n));
      while (!code.empty() && code.back() == '\n') code.pop_back();
      top().blocks.push_back(Code{std::move(code)});
      return;
    }
    case CMARK_NODE_HTML_BLOCK: {
      flush();
      // Only the blocks are taken over; a title found in the HTML is not used.
      DocModel html = read_html_document(literal_of(n), load_picture_);
      for (auto& block : html.blocks) top().blocks.push_back(std::move(block));
      return;
    }
    case CMARK_NODE_LIST: {
      flush();
      const bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
      const int start = cmark_node_get_list_start(n);
      // A negative start becomes 0, as the list keeps an unsigned number; a bullet list gets 1.
      lists_.push_back({ordered, ordered ? static_cast<std::uint32_t>(std::max(start, 0)) : 1u});
      return;
    }
    case CMARK_NODE_ITEM: {
      flush();
      pending_item_ = next_markup_list_item(lists_);
      if (ext == "tasklist") {
        // The box is put in as pending text, so it comes out at the head of the item's own text.
        TextRun box{cmark_gfm_extensions_get_tasklist_item_checked(n) ? "\u2611 " : "\u2610 "};
        pending_.push_back(std::move(box));
      }
      return;
    }
    case CMARK_NODE_FOOTNOTE_DEFINITION:
      // The parser numbers references by first use (their literal is the number) and moves the
      // referenced definitions to the end in that order: the k-th definition answers number k.
      flush();
      containers_.push_back({{}, ContainerKind::FootnoteDefinition, std::to_string(++definitions_seen_)});
      return;
    case CMARK_NODE_EMPH:
      push_flags();
      flags_.italic = true;
      return;
    case CMARK_NODE_STRONG:
      push_flags();
      flags_.bold = true;
      return;
    case CMARK_NODE_LINK: {
      const char* url = cmark_node_get_url(n);
      link_ = safe_link_target(url ? url : "");
      return;
    }
    case CMARK_NODE_IMAGE: {
      const char* url = cmark_node_get_url(n);
      image_ = OpenImage{url ? url : "", {}};
      return;
    }
    case CMARK_NODE_TEXT:
      text(literal_of(n));
      return;
    case CMARK_NODE_CODE:
      // Code does not go through text(), so "^" and "~" in it stay as written.
      pending_.push_back(text_run(std::string(literal_of(n)), true));
      return;
    case CMARK_NODE_HTML_INLINE: {
      // Other inline tags are dropped, but the text between them arrives as text nodes and is
      // kept.
      const std::string html = ascii_lower(trim_white_space(literal_of(n)));
      if (html.starts_with("<br")) pending_.emplace_back(std::in_place_type<LineBreak>);
      return;
    }
    case CMARK_NODE_FOOTNOTE_REFERENCE:
      footnote_reference(std::string(literal_of(n)));
      return;
    case CMARK_NODE_SOFTBREAK:
      pending_.push_back(text_run(" "));
      return;
    case CMARK_NODE_LINEBREAK:
      pending_.emplace_back(std::in_place_type<LineBreak>);
      return;
    case CMARK_NODE_THEMATIC_BREAK:
      flush();
      top().blocks.push_back(Rule{});
      return;
    default:
      break;
  }
  if (ext == "table") {
    flush();
    table_ = TableBuilder{};
  } else if (ext == "table_cell") {
    containers_.push_back({{}, ContainerKind::TableCell, {}});
  } else if (ext == "strikethrough") {
    push_flags();
    flags_.strike = true;
  }
}

void MarkdownWalk::exit(cmark_node* n) {
  const cmark_node_type type = cmark_node_get_type(n);
  if (image_) {
    if (type == CMARK_NODE_IMAGE) resolve_image();
    return;
  }
  const std::string ext = type_string(n);
  switch (type) {
    case CMARK_NODE_PARAGRAPH:
      // While the item waits for its text, its paragraphs are joined with line breaks into one
      // block, and a later flush gives them a single marker.
      if (pending_item_) pending_.emplace_back(std::in_place_type<LineBreak>);
      else flush();
      return;
    case CMARK_NODE_HEADING:
      flush();
      in_heading_ = false;
      return;
    case CMARK_NODE_BLOCK_QUOTE:
      flush();
      if (skipped_quotes_ > 0) {
        --skipped_quotes_;
      } else if (containers_.size() >= 2) {
        Container quote = std::move(containers_.back());
        containers_.pop_back();
        // The quote was popped first, so top() is now its parent.
        if (!quote.blocks.empty()) top().blocks.push_back(Quote{std::move(quote.blocks)});
      }
      return;
    case CMARK_NODE_LIST:
      flush();
      if (!lists_.empty()) lists_.pop_back();
      return;
    case CMARK_NODE_ITEM:
      flush();
      // An item that never had text must not leave its marker to the next paragraph after it.
      pending_item_.reset();
      return;
    case CMARK_NODE_FOOTNOTE_DEFINITION:
      flush();
      if (containers_.size() >= 2) {
        Container definition = std::move(containers_.back());
        containers_.pop_back();
        if (definition.kind == ContainerKind::FootnoteDefinition)
          footnote_definitions_[definition.label] = std::move(definition.blocks);
      }
      return;
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
      pop_flags();
      return;
    case CMARK_NODE_LINK:
      link_.reset();
      return;
    default:
      break;
  }
  if (ext == "table") {
    if (table_) {
      Table t;
      t.rows = std::move(table_->rows);
      t.header_rows = table_->header_rows;
      top().blocks.push_back(std::move(t));
    }
    table_.reset();
  } else if (ext == "table_header" || ext == "table_row") {
    if (table_) {
      // The row is moved out and then cleared, so the next row starts empty.
      table_->rows.push_back(std::move(table_->current_row));
      table_->current_row.clear();
      if (ext == "table_header") table_->header_rows = 1;
    }
  } else if (ext == "table_cell") {
    // Has to come before the pop: the cell's text is still pending and would otherwise go to the
    // container around the table.
    flush();
    if (containers_.size() >= 2 && containers_.back().kind == ContainerKind::TableCell) {
      Container cell = std::move(containers_.back());
      containers_.pop_back();
      if (table_) table_->current_row.push_back(DocCell{std::move(cell.blocks), 1});
    }
  } else if (ext == "strikethrough") {
    pop_flags();
  }
}

// The iterator gives leaf nodes such as text and code blocks an enter event only, so enter handles
// them completely. The root is skipped because the constructor has already made its container.
void MarkdownWalk::walk(cmark_node* root) {
  std::unique_ptr<cmark_iter, IterFree> it(cmark_iter_new(root));
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it.get());
    if (n == root) continue;
    if (ev == CMARK_EVENT_ENTER) enter(n);
    else if (ev == CMARK_EVENT_EXIT) exit(n);
  }
}

DocModel MarkdownWalk::finish(std::optional<std::string> title) {
  flush();
  // Containers still open are emptied into their parents from the inside out, so their blocks are
  // kept in order.
  while (containers_.size() > 1) {
    Container c = std::move(containers_.back());
    containers_.pop_back();
    for (auto& block : c.blocks) top().blocks.push_back(std::move(block));
  }
  std::vector<DocBlock> blocks = std::move(containers_.front().blocks);
  // The notes follow a rule, in the order of their numbers. A label without a definition is passed
  // over, and a definition nobody refers to is left out.
  if (!footnote_labels_.empty()) {
    blocks.push_back(Rule{});
    for (std::size_t i = 0; i < footnote_labels_.size(); ++i) {
      auto it = footnote_definitions_.find(footnote_labels_[i]);
      if (it == footnote_definitions_.end()) continue;
      std::vector<DocBlock> definition = std::move(it->second);
      footnote_definitions_.erase(it);
      if (!definition.empty())
        if (auto* p = definition.front().get<Paragraph>()) {
          // The number goes into the note's first block if that is a paragraph; a note that opens
          // with another kind of block gets none.
          TextRun marker{std::to_string(i + 1) + " "};
          marker.superscript = true;
          p->runs.insert(p->runs.begin(), std::move(marker));
        }
      for (auto& block : definition) blocks.push_back(std::move(block));
    }
  }
  DocModel model;
  model.title = std::move(title);
  // A title from the metadata wins. Otherwise the first level 1 heading outside any container
  // gives it, and stays in the text as well.
  if (!model.title)
    for (const auto& block : blocks)
      if (const auto* h = block.get<Heading>(); h && h->level == 1) {
        model.title = join_run_text(h->runs);
        break;
      }
  model.blocks = std::move(blocks);
  return model;
}

}  // namespace

DocModel read_markdown(std::string_view text, const PictureLoader& load_picture) {
  // The extension registry is shared by the process, so it is filled once even when several
  // threads read documents.
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

  const Metadata metadata = split_metadata(text);
  // With the double-tilde option "~~" alone strikes out, which leaves a single "~" in the text for
  // split_sup_sub to read as subscript.
  std::unique_ptr<cmark_parser, ParserFree> parser(
      cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_STRIKETHROUGH_DOUBLE_TILDE | CMARK_OPT_UNSAFE));
  for (const char* name : {"table", "strikethrough", "tasklist"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), metadata.body.data(), metadata.body.size());
  std::unique_ptr<cmark_node, NodeFree> root(cmark_parser_finish(parser.get()));
  if (!root) return DocModel{};
  // The parser can leave "[!NOTE]" or a "^...^" span in several text nodes. They are joined here
  // because drop_alert_markers and split_sup_sub each look at one node at a time.
  cmark_consolidate_text_nodes(root.get());
  drop_alert_markers(root.get());

  MarkdownWalk walk(load_picture);
  walk.walk(root.get());
  return walk.finish(metadata.title);
}

}  // namespace quorla
