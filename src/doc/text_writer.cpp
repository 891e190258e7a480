// The plain-text writer: blocks apart by blank lines, quotes and code indented by four spaces,
// list markers, tables in padded columns, "[picture]" placeholders, CR LF line ends; and the text a
// printout shows, which the check of an office suite's PDF looks for.
#include <algorithm>

#include "doc/blocks.h"
#include "doc/writers.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// Counts UTF-8 characters by skipping continuation bytes, those whose top two bits are 10: "é" is
// two bytes but counts as one. Padding and hanging indents rely on this, since byte lengths would
// set accented text out of line.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Each line of `text` (cut at every "\n") after `prefix`.
void append_lines(std::string& out, std::string_view text, std::string_view prefix) {
  // An empty text still gives one line holding the prefix, and a text ending in "\n" ends with
  // such a line. No "\n" is added after the last line; the caller writes what separates blocks.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    out += prefix;
    out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
}

// Works in two passes, because no row can be padded until every row has been measured.
void append_table(std::string& out, const Table& table, const std::string& prefix) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(table.rows.size());
  std::vector<std::size_t> widths;
  for (const auto& row : table.rows) {
    rows.push_back(collect_cell_texts(row));
    const auto& cells = rows.back();
    // Rows may differ in length, so the widths grow to the longest row seen and a short row simply
    // ends early.
    if (widths.size() < cells.size()) widths.resize(cells.size(), 0);
    // The cap of 40 limits the padding and never cuts text. In a column with cells of 3 and 55
    // characters the width is 40: the first gets 37 spaces, the second none, and it pushes the
    // rest of its row to the right.
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], std::min<std::size_t>(char_count(cells[i]), 40));
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      if (i) line += "  ";
      line += rows[r][i];
      const std::size_t n = char_count(rows[r][i]);
      // The test also keeps the unsigned subtraction from wrapping for a cell longer than the cap.
      if (n < widths[i]) line.append(widths[i] - n, ' ');
    }
    if (r) out += '\n';
    out += prefix;
    out += trim_white_space_end(line);
  }
}

}  // namespace

// Appends the blocks to `out`, each line after `line_prefix`, and calls itself for quotes with a
// longer prefix.
void write_text_blocks(const std::vector<DocBlock>& blocks, std::string& out, const std::string& line_prefix) {
  const auto numbers = number_list_items(blocks);
  bool previous_item = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const DocBlock& block = blocks[i];
    const ListItem* item = block.get<ListItem>();
    // The separator goes before a block and depends on `out` already having text, so nothing leads
    // the output. Neighbouring list items get one line end, other blocks a blank line. A page
    // break takes its separator back, so the next block's own still leaves just one blank line.
    if (!out.empty()) out += (item && previous_item) ? "\n" : "\n\n";
    if (const auto* h = block.get<Heading>()) {
      append_lines(out, join_run_text(h->runs), line_prefix);
    } else if (const auto* p = block.get<Paragraph>()) {
      append_lines(out, join_run_text(p->runs), line_prefix);
    } else if (item) {
      const std::uint32_t number = numbers[i].ordered ? numbers[i].number : 1;
      const std::string marker = item->ordered ? format_list_marker(item->level, true, number) : "-";
      // Later lines of the item align under its text: at level 2 with "-" this is 8 spaces and "-
      // ", so they are indented by 10.
      const std::string first = std::string(4u * item->level, ' ') + marker + " ";
      const std::string text = join_run_text(item->runs);
      const std::size_t cut = text.find('\n');
      out += line_prefix + first;
      out += std::string_view(text).substr(0, cut);
      if (cut != std::string::npos) {
        out += '\n';
        append_lines(out, std::string_view(text).substr(cut + 1), line_prefix + std::string(char_count(first), ' '));
      }
    } else if (const auto* t = block.get<Table>()) {
      append_table(out, *t, line_prefix);
    } else if (const auto* pic = block.get<Picture>()) {
      out += line_prefix + (pic->alt.empty() ? "[picture]" : "[" + pic->alt + "]");
    } else if (const auto* q = block.get<Quote>()) {
      // A fresh string keeps the quote's first block from getting a second separator, which it
      // would if it were written straight to `out`.
      std::string inner;
      write_text_blocks(q->blocks, inner, line_prefix + "    ");
      out += inner;
    } else if (const auto* c = block.get<Code>()) {
      append_lines(out, c->text, line_prefix + "    ");
    } else if (block.get<PageBreak>()) {
      while (!out.empty() && out.back() == '\n') out.pop_back();
    } else if (block.get<Rule>()) {
      out += line_prefix + std::string(40, '-');
    }
    previous_item = item != nullptr;
  }
}

namespace {

// Gathers text alone, without markers, prefixes or padding. Every block ends with "\n", even one
// that adds no text such as a picture or a rule, so the words of neighbouring blocks or cells
// never run together.
void append_printed_text(const std::vector<DocBlock>& blocks, std::string& out) {
  for (const DocBlock& block : blocks) {
    if (const auto* h = block.get<Heading>()) {
      out += join_run_text(h->runs);
    } else if (const auto* p = block.get<Paragraph>()) {
      out += join_run_text(p->runs);
    } else if (const auto* item = block.get<ListItem>()) {
      out += join_run_text(item->runs);
    } else if (const auto* t = block.get<Table>()) {
      for (const auto& row : t->rows)
        for (const auto& cell : row) append_printed_text(cell.blocks, out);
    } else if (const auto* q = block.get<Quote>()) {
      append_printed_text(q->blocks, out);
    } else if (const auto* c = block.get<Code>()) {
      out += c->text;
    }
    out += '\n';
  }
}

}  // namespace

std::string printed_document_text(const DocModel& model) {
  std::string text;
  append_printed_text(model.blocks, text);
  return text;
}

std::string write_text_document(const DocModel& model) {
  std::string text;
  write_text_blocks(model.blocks, text, "");
  // Trimming only the end leaves a prefix of the same string, so cutting to its length is enough.
  // An empty document comes out as a single CR LF.
  text.resize(trim_white_space_end(text).size());
  text += '\n';
  // LF to CR LF in place, from the end, so a large document is never held twice.
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // The gap between `to` and `from` is always the number of line ends still to be widened, so a
  // write never lands on an unread byte. "a\nb\n" grows from 4 to 6 bytes, and both indexes reach
  // 0 together.
  std::size_t from = text.size();
  text.resize(text.size() + lines);
  std::size_t to = text.size();
  while (from > 0) {
    const char c = text[--from];
    text[--to] = c;
    if (c == '\n') text[--to] = '\r';
  }
  return text;
}

}  // namespace quorla
