// The document model: what every document reader produces and every writer consumes. Plain
// values, built by appending and handed on by moving; it carries no styles, positions or page
// geometry. Readers tidy every run list (tidy_runs) before wrapping it in a block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorla {

struct TextRun {
  std::string text;  // UTF-8; may hold tabs
  std::optional<std::string> link;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool code = false;
  bool superscript = false;
  bool subscript = false;

  bool same_format(const TextRun& o) const {
    return bold == o.bold && italic == o.italic && underline == o.underline && strike == o.strike && code == o.code &&
           superscript == o.superscript && subscript == o.subscript && link == o.link;
  }
};

struct LineBreak {};

// One run of inline content: formatted text, or a forced line break.
using DocRun = std::variant<TextRun, LineBreak>;

struct DocBlock;

// One table cell: its blocks and the number of grid columns it covers (0 counts as 1). A gap
// stands for grid columns a row leaves out before its first cell or after its last (a DOCX row's
// gridBefore and gridAfter): it keeps the cells after it in their own columns, holds no blocks, and
// is drawn as no cell where a writer can leave a place empty.
struct DocCell {
  std::vector<DocBlock> blocks;
  std::uint64_t span = 1;
  bool gap = false;
};

struct Heading {
  std::uint8_t level = 1;  // 1 for the top level; writers treat 0 as 1 and above 6 as 6
  std::vector<DocRun> runs;
};
// Where the text after a tab starts (points from the start of the text), and how that text sits
// against the stop. Only our own typesetting uses stops; without any, tabs go to every 0.5 in.
struct TabStop {
  float position = 0;
  enum class Align : std::uint8_t { left, center, right } align = Align::left;
};
struct Paragraph {
  std::vector<DocRun> runs;
  std::vector<TabStop> tab_stops;  // by position
};
struct ListItem {
  std::vector<DocRun> runs;
  std::uint8_t level = 0;  // nesting depth, 0 outermost
  bool ordered = false;
  std::optional<std::uint32_t> start;  // the item's own number when the source gives one
};
struct Table {
  std::vector<std::vector<DocCell>> rows;
  std::uint64_t header_rows = 0;
  std::optional<std::vector<float>> column_widths;  // relative, any unit
};
struct Picture {
  std::vector<std::uint8_t> data;  // the file's bytes as read
  std::string format;              // "png", "jpg", "gif", "webp" or "svg"
  std::uint32_t pixel_width = 0;   // 0 when unknown
  std::uint32_t pixel_height = 0;
  std::optional<float> width;  // display width in points asked for by the source
  std::string alt;
};
struct Quote {
  std::vector<DocBlock> blocks;
};
struct Code {
  std::string text;  // verbatim, lines separated by "\n"
};
struct PageBreak {};
struct Rule {};

// The nine kinds of block, in this order (the index is the kind's number).
struct DocBlock {
  std::variant<Heading, Paragraph, ListItem, Table, Picture, Quote, Code, PageBreak, Rule> value;

  template <class T>
  DocBlock(T v) : value(std::move(v)) {}
  template <class T>
  T* get() { return std::get_if<T>(&value); }
  template <class T>
  const T* get() const { return std::get_if<T>(&value); }
};

struct DocModel {
  std::vector<DocBlock> blocks;
  std::optional<std::string> title;
  std::optional<std::string> body_font;
  std::optional<float> body_size;  // points
};

}  // namespace quorla
