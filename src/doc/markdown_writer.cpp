// The Markdown writer: ATX headings, CommonMark list indents, pipe tables, fenced code, quotes,
// image links through a picture callback, and inline emphasis, with two fixed escaping rules.
#include <nlohmann/json.hpp>

#include "doc/blocks.h"
#include "doc/writers.h"
#include "formats/base64.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// Replaces in one left-to-right pass and never looks again at what it has inserted, so turning "%"
// into "%25" cannot loop. The searched text must not be empty, because the search position would
// then stop advancing.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (text.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

// Lengthens the fence until it no longer occurs in the text, so nothing inside can close it: for
// "a``b" and a minimum of 1, one and two backticks are both found, and the result is three.
std::string backtick_fence(std::string_view text, std::size_t min_length) {
  std::string fence(min_length, '`');
  while (text.find(fence) != std::string_view::npos) fence += '`';
  return fence;
}

// Only the alt text is escaped here. The callback's target goes in as it is, so it must already be
// free of spaces and unbalanced parentheses.
std::string picture_markdown(const Picture& picture, const PictureLink& link) {
  return "![" + escape_markdown_text(picture.alt) + "](" + link(picture) + ")";
}

// The Markdown of one list item, keeping the indent stack of this block list.
struct ListIndents {
  // For each level, the column where the text of its latest item starts, which is where the marker
  // of a child item goes. Only the first depth entries are valid; later ones are leftovers that
  // are overwritten before they are read.
  std::vector<std::size_t> entries;
  std::size_t depth = 0;

  void clear() { depth = 0; }

  std::string item(const ListItem& item, std::uint32_t number) {
    const std::size_t level = item.level;
    if (depth > level) depth = level;
    if (entries.size() <= level) entries.resize(level + 1, 0);
    // Levels that the list skips get a made-up text column, two further in each time. A list that
    // opens at level 2 sets 2 and 4, so its marker is indented by 4 and its text starts at column
    // 6.
    while (depth < level) {
      entries[depth] = depth == 0 ? 2 : entries[depth - 1] + 2;
      ++depth;
    }
    const std::size_t indent = level == 0 ? 0 : entries[level - 1];
    const std::string marker = item.ordered ? std::to_string(number) + "." : "-";
    // The marker's width counts: under "9." a child is indented by 3, under "10." by 4. A fixed
    // indent would leave children of wide numbers outside their parent.
    const std::size_t text_column = indent + marker.size() + 1;
    entries[level] = text_column;
    depth = level + 1;
    std::string text = write_markdown_runs(item.runs);
    // Lines after a forced break are indented to the text column, which keeps them within the
    // item.
    replace_all(text, "\n", "\n" + std::string(text_column, ' '));
    return std::string(indent, ' ') + marker + " " + text;
  }
};

// The grid is as wide as the widest row, counting spans. Every row is then brought to that width,
// and the first row is always written as the header, whatever header_rows says.
std::string markdown_table(const Table& table, const PictureLink& link) {
  std::size_t columns = 0;
  for (const auto& row : table.rows) {
    std::size_t sum = 0;
    for (const auto& cell : row) sum += cell.span == 0 ? 1 : cell.span;
    columns = std::max(columns, sum);
  }
  if (columns == 0) return {};
  std::string out;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    std::vector<std::string> cells;
    for (const auto& cell : table.rows[r]) {
      std::string text;
      const auto pieces = write_markdown_cell(cell.blocks, link);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) text += "<br>";
        text += pieces[i];
      }
      // The order matters: a forced break is a backslash plus a newline, and replacing bare
      // newlines first would leave its backslash standing before the "<br>". A table row has to
      // stay on one line.
      replace_all(text, "\\\n", "<br>");
      replace_all(text, "\n", "<br>");
      // The pipe is not among the characters escape_markdown_text handles, so it is escaped here,
      // after the whole cell is built; this also covers pipes from code spans and links.
      replace_all(text, "|", "\\|");
      cells.push_back(std::move(text));
      // A spanning cell is followed by empty cells for the columns it covers; a huge span stops at the row's end.
      for (std::uint64_t s = 1; s < cell.span && cells.size() < columns; ++s) cells.emplace_back();
      if (cells.size() >= columns) break;
    }
    // Pads a short row with empty cells, so that the joining below gives each row the same number
    // of columns.
    cells.resize(columns);
    if (r) out += '\n';
    out += "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) out += " | ";
      out += cells[i];
    }
    out += " |";
    if (r == 0) {
      out += "\n|";
      for (std::size_t i = 0; i < columns; ++i) out += i ? "|---" : "---";
      out += "|";
    }
  }
  return out;
}

// Renders the inner blocks into a string of their own and then prefixes each line. A quote within
// a quote thus arrives already prefixed and gains one more "> " per level.
std::string markdown_quote(const Quote& quote, const PictureLink& link) {
  std::string inner;
  write_markdown_blocks(quote.blocks, inner, link);
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (start < inner.size()) {
    std::size_t end = inner.find('\n', start);
    std::size_t next = end == std::string::npos ? inner.size() : end + 1;
    if (end == std::string::npos) end = inner.size();
    std::string_view line(inner.data() + start, end - start);
    if (!line.empty() && line.back() == '\r' && end < inner.size()) line.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    // An empty line still gets a bare ">", since a truly blank line would end the quote and split
    // its paragraphs into separate quotes.
    out += line.empty() ? ">" : "> " + std::string(line);
    start = next;
  }
  return out;
}

}  // namespace

std::string take_digit_prefix(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return std::string(text.substr(0, n));
}

std::string escape_markdown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  char32_t previous = 0;
  bool has_previous = false;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    switch (c) {
      case '*': case '<': case '>': case '[': case '\\': case ']': case '`':
        out += '\\';
        out += static_cast<char>(c);
        break;
      // An underscore between two letters or digits cannot open or close emphasis, so "snake_case"
      // stays readable. At either end of the text the neighbour is unknown, as it may lie in
      // another run, and the underscore is escaped.
      case '_': {
        bool between = false;
        if (has_previous && pos < text.size()) {
          // Looks ahead with a copy of the position, so the next character is still handled by its
          // own turn of the loop.
          std::size_t look = pos;
          between = is_alphanumeric(previous) && is_alphanumeric(next_code_point(text, look));
        }
        out += between ? "_" : "\\_";
        break;
      }
      // Only a tilde followed by another is escaped: "~~" becomes "\~~", while a single "~" stays
      // as it is.
      case '~':
        out += (pos < text.size() && text[pos] == '~') ? "\\~" : "~";
        break;
      default:
        out.append(text.substr(start, pos - start));
    }
    previous = c;
    has_previous = true;
  }
  return out;
}

// Escapes what would make a line a heading, list item or underline of a heading. It needs a whole
// output line, because the same characters are harmless further in: "12. x" becomes "12\. x",
// while "-5" is left alone.
std::string escape_markdown_line_start(std::string_view line) {
  const std::string_view rest = trim_white_space_start(line);
  std::string_view lead = line.substr(0, line.size() - rest.size());
  // A tab that starts a paragraph's line (it indents the text) would make the line code: it is
  // written as its character reference, which reads back as the tab.
  std::string lead_tabs;
  if (lead.find('\t') != std::string_view::npos) {
    for (char c : lead) lead_tabs += c == '\t' ? std::string("&#9;") : std::string(1, c);
    // The view now points into lead_tabs, which is why that string is declared outside this block.
    lead = lead_tabs;
  }
  const std::string digits = take_digit_prefix(rest);
  // CommonMark takes at most nine digits as a list number, so longer ones need no escape.
  if (!digits.empty() && digits.size() <= 9) {
    const std::string_view after = rest.substr(digits.size());
    if (after.starts_with(". ") || after.starts_with(") ") || after == ".")
      return std::string(lead) + digits + "\\" + std::string(after);
  }
  const bool escape = rest.starts_with("#") || rest == "-" || rest == "=" ||
                      (rest.size() > 1 && (rest.starts_with("- ") || rest.starts_with("+ ") || rest.starts_with("=")));
  if (!escape) return std::string(lead) + std::string(rest);
  return std::string(lead) + "\\" + std::string(rest);
}

std::string write_markdown_run(const TextRun& run) {
  if (run.text.empty()) return {};
  const std::string_view text = run.text;
  std::string_view lead, trail;
  std::string out;
  if (run.code) {
    // A code span keeps its text whole, blanks included; the other flags wrap it like any text.
    const std::string fence = backtick_fence(run.text, 1);
    // A backtick at either end of the text would merge with the fence, so blanks separate them; a
    // reader strips one from each side. "`a" is written as "`` `a ``".
    const std::string pad = (run.text.front() == '`' || run.text.back() == '`') ? " " : "";
    out = fence + pad + run.text + pad + fence;
  } else {
    const std::string_view after_lead = trim_white_space_start(text);
    // Text of white space alone is returned without markers, as there is nothing for them to
    // enclose.
    if (after_lead.empty()) return run.text;
    const std::string_view core = trim_white_space_end(after_lead);
    lead = text.substr(0, text.size() - after_lead.size());
    trail = after_lead.substr(core.size());
    out = escape_markdown_text(core);
  }
  if (run.superscript) out = "<sup>" + out + "</sup>";
  if (run.subscript) out = "<sub>" + out + "</sub>";
  if (run.underline) out = "<u>" + out + "</u>";
  if (run.strike) out = "~~" + out + "~~";
  if (run.italic) out = "*" + out + "*";
  if (run.bold) out = "**" + out + "**";
  // Outer white space goes outside the markers, because emphasis cannot open before a blank or
  // close after one: bold " a " becomes " **a** ".
  return std::string(lead) + out + std::string(trail);
}

std::string write_markdown_runs(const std::vector<DocRun>& runs) {
  std::string joined;
  // Two code spans written back to back would read as one span holding both fences: an empty
  // comment, which shows nothing, keeps them apart.
  const auto append = [&](const std::string& piece) {
    if (!joined.empty() && joined.back() == '`' && !piece.empty() && piece.front() == '`') joined += "<!-- -->";
    joined += piece;
  };
  walk_link_groups(
      runs, [&] { joined += "\\\n"; }, [&](const TextRun& run) { append(write_markdown_run(run)); },
      [&](const std::string& link, const std::vector<TextRun>& group) {
        std::string target = link;
        // A space or a closing parenthesis would end the link target early, so both are
        // percent-encoded.
        replace_all(target, " ", "%20");
        replace_all(target, ")", "%29");
        joined += "[";
        for (const auto& run : group) append(write_markdown_run(run));
        joined += "](" + target + ")";
      });
  std::string out;
  out.reserve(joined.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = joined.find('\n', start);
    // Line starts are escaped only after all runs are joined, since a line may begin in any run or
    // after a break.
    out += escape_markdown_line_start(std::string_view(joined).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

// Gives one single piece per block, which markdown_table joins with "<br>". Kinds without an
// inline form, such as a nested table or quote, are flattened to plain text.
std::vector<std::string> write_markdown_cell(const std::vector<DocBlock>& blocks, const PictureLink& link) {
  std::vector<std::string> out;
  for (const auto& block : blocks) {
    if (const auto* h = block.get<Heading>()) {
      out.push_back(write_markdown_runs(h->runs));
    } else if (const auto* p = block.get<Paragraph>()) {
      out.push_back(write_markdown_runs(p->runs));
    } else if (const auto* li = block.get<ListItem>()) {
      out.push_back(write_markdown_runs(li->runs));
    } else if (const auto* pic = block.get<Picture>()) {
      out.push_back(picture_markdown(*pic, link));
    } else if (const auto* c = block.get<Code>()) {
      std::string text = c->text;
      replace_all(text, "\n", " ");
      out.push_back("`" + text + "`");
    } else {
      out.push_back(escape_markdown_text(render_blocks_as_text(std::vector<DocBlock>{block})));
    }
  }
  return out;
}

void write_markdown_blocks(const std::vector<DocBlock>& blocks, std::string& out, const PictureLink& link) {
  const auto numbers = number_list_items(blocks);
  ListIndents indents;
  bool previous_item = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const DocBlock& block = blocks[i];
    const ListItem* item = block.get<ListItem>();
    // Neighbouring list items are one newline apart, which keeps the list tight; other blocks get
    // a blank line between them. A page break writes nothing and takes these newlines off again.
    if (!out.empty()) out += (item && previous_item) ? "\n" : "\n\n";
    // Any other block ends the list, so the next item must not take its indent from levels before
    // it.
    if (!item) indents.clear();
    if (const auto* h = block.get<Heading>()) {
      std::string text = write_markdown_runs(h->runs);
      replace_all(text, "\n", " ");
      out += std::string(std::clamp<int>(h->level, 1, 6), '#') + " " + text;
    } else if (const auto* p = block.get<Paragraph>()) {
      out += write_markdown_runs(p->runs);
    } else if (item) {
      out += indents.item(*item, numbers[i].ordered ? numbers[i].number : 1);
    } else if (const auto* t = block.get<Table>()) {
      out += markdown_table(*t, link);
    } else if (const auto* pic = block.get<Picture>()) {
      out += picture_markdown(*pic, link);
    } else if (const auto* q = block.get<Quote>()) {
      out += markdown_quote(*q, link);
    } else if (const auto* c = block.get<Code>()) {
      const std::string fence = backtick_fence(c->text, 3);
      out += fence + "\n" + c->text + "\n" + fence;
    } else if (block.get<PageBreak>()) {
      while (!out.empty() && out.back() == '\n') out.pop_back();
    } else if (block.get<Rule>()) {
      out += "* * *";
    }
    previous_item = item != nullptr;
  }
}

// Trailing white space is cut and exactly one newline added, so an empty model gives a single
// newline.
std::string write_markdown_document(const DocModel& model, const PictureLink& link) {
  std::string out;
  write_markdown_blocks(model.blocks, out, link);
  out.resize(trim_white_space_end(out).size());
  out += '\n';
  return out;
}

MarkdownWithPictures write_markdown_with_pictures(const DocModel& model, std::string_view folder_label) {
  std::string label(folder_label);
  // The percent sign must go first, or the "%20" made from a space would become "%2520". "my pics
  // (1)" ends as "my%20pics%20%281%29".
  replace_all(label, "%", "%25");
  replace_all(label, " ", "%20");
  replace_all(label, "(", "%28");
  replace_all(label, ")", "%29");
  MarkdownWithPictures result;
  // Runs while the document is being written and fills result.files as pictures turn up. A picture
  // whose bytes are already there reuses that file's name, so a repeated logo is stored once.
  const PictureLink link = [&](const Picture& picture) {
    for (const auto& file : result.files)
      if (file.bytes == picture.data) return label + "/" + file.file_name;
    // The number is taken before the file is added, so names count from image1.
    result.files.push_back({"image" + std::to_string(result.files.size() + 1) + "." + picture.format, picture.data});
    return label + "/" + result.files.back().file_name;
  };
  result.text = write_markdown_document(model, link);
  return result;
}

std::string_view media_type_of_picture_format(std::string_view format) {
  if (format == "webp") return "image/webp";
  if (format == "png") return "image/png";
  if (format == "jpg") return "image/jpeg";
  if (format == "gif") return "image/gif";
  if (format == "svg") return "image/svg+xml";
  return "application/octet-stream";
}

// The base64 alphabet holds no blanks or parentheses, so the result can stand as a link target
// unescaped.
std::string make_data_uri_link(const Picture& picture) {
  return "data:" + std::string(media_type_of_picture_format(picture.format)) + ";base64," +
         encode_base64_padded(picture.data);
}

// Appends to the row and keeps what it holds. Each cell becomes a pair of its text and "r" or "l"
// for the alignment.
void sheet_cells_to_json(const std::vector<SheetCellText>& cells, nlohmann::json& row) {
  for (const auto& cell : cells) row.push_back(nlohmann::json::array({cell.text, cell.right_aligned ? "r" : "l"}));
}

}  // namespace quorla
