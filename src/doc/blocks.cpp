// The block routines. normalize_blocks and render_blocks_as_text recurse once per level of quotes
// and table cells; every reader bounds what it builds, which bounds the recursion.
#include "doc/blocks.h"

#include <algorithm>
#include <array>

#include "formats/unicode.h"

namespace quorla {

namespace {

// White space at the start of a block, but its tabs: a tab that starts a paragraph indents it to
// the first stop, as the source sets it.
std::string trim_start_keeping_tabs(std::string_view text) {
  // pos moves on only past white space, so the first other character stays: space, tab, space, "x"
  // becomes tab, "x".
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t c = next_code_point(text, next);
    if (!is_white_space(c)) break;
    if (c == '\t') out.push_back('\t');
    pos = next;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

// Joins neighbouring text runs of the same format, then trims the block's two ends. Joining comes
// first, so that the trims see the whole first and last run. Code runs keep their white space.
std::vector<DocRun> tidy_runs(std::vector<DocRun> runs) {
  std::vector<DocRun> out;
  out.reserve(runs.size());
  for (auto& run : runs) {
    if (std::holds_alternative<LineBreak>(run)) {
      out.push_back(std::move(run));
      continue;
    }
    auto& text = std::get<TextRun>(run);
    // Dropped before the comparison, so an empty run does not part two runs that belong together:
    // "a", "", "b" of one format become "ab".
    if (text.text.empty()) continue;
    if (!out.empty()) {
      if (auto* last = std::get_if<TextRun>(&out.back()); last && last->same_format(text)) {
        last->text += text.text;
        continue;
      }
    }
    out.push_back(std::move(run));
  }
  while (!out.empty() && std::holds_alternative<LineBreak>(out.back())) out.pop_back();
  if (!out.empty()) {
    if (auto* first = std::get_if<TextRun>(&out.front()); first && !first->code)
      first->text = trim_start_keeping_tabs(first->text);
    if (auto* last = std::get_if<TextRun>(&out.back()); last && !last->code)
      last->text = std::string(trim_white_space_end(last->text));
  }
  // The trims can leave a run with no text, and such runs go.
  std::erase_if(out, [](const DocRun& r) {
    const auto* t = std::get_if<TextRun>(&r);
    return t && t->text.empty();
  });
  return out;
}

// Rebuilds the blocks with nesting bounded by two separate counts. Counted from 0, eight tables
// inside one another stay tables and the ninth becomes paragraphs; quotes stay for 64 levels, and
// deeper ones are dissolved into the blocks around them. The text is kept in both cases.
std::vector<DocBlock> normalize_blocks(std::vector<DocBlock> blocks, int quote_depth, int table_depth) {
  std::vector<DocBlock> out;
  out.reserve(blocks.size());
  for (auto& block : blocks) {
    if (auto* table = block.get<Table>()) {
      if (table_depth < 8) {
        for (auto& row : table->rows)
          for (auto& cell : row) cell.blocks = normalize_blocks(std::move(cell.blocks), quote_depth, table_depth + 1);
        out.push_back(std::move(block));
      } else {
        // One paragraph per row, with the cells' flattened text set two spaces apart.
        for (const auto& row : table->rows) {
          std::string text;
          const auto cells = collect_cell_texts(row);
          for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) text += "  ";
            text += cells[i];
          }
          Paragraph p;
          p.runs.push_back(plain_run(std::move(text)));
          out.push_back(std::move(p));
        }
      }
    } else if (auto* quote = block.get<Quote>()) {
      if (quote_depth < 64) {
        quote->blocks = normalize_blocks(std::move(quote->blocks), quote_depth + 1, table_depth);
        out.push_back(std::move(block));
      } else {
        // quote_depth is passed on unchanged, so quotes further inside are at the limit too and
        // dissolve the same way.
        for (auto& inner : normalize_blocks(std::move(quote->blocks), quote_depth, table_depth))
          out.push_back(std::move(inner));
      }
    } else {
      out.push_back(std::move(block));
    }
  }
  return out;
}

// Gives one entry per block, so the result can be read by block index; blocks that are not list
// items get a default entry and end the list. Items at levels 0, 1, 1, 0, 1 without a start are
// numbered 1, 1, 2, 2, 1.
std::vector<ListNumber> number_list_items(std::span<const DocBlock> blocks) {
  std::array<std::uint32_t, 10> counters{};
  int previous = -1;
  std::vector<ListNumber> out;
  out.reserve(blocks.size());
  for (const auto& block : blocks) {
    const auto* item = block.get<ListItem>();
    if (!item) {
      counters.fill(0);
      previous = -1;
      out.push_back({});
      continue;
    }
    // There are ten counters, so levels beyond 9 share the last one.
    const int m = std::min<int>(item->level, 9);
    // A step deeper starts a new sublist, so the item's own counter is cleared as well. At the
    // same level or further out only the deeper counters are, and the item's own count goes on.
    if (previous < 0 || m > previous) {
      for (int l = m; l <= 9; ++l) counters[l] = 0;
    } else {
      for (int l = m + 1; l <= 9; ++l) counters[l] = 0;
    }
    // An explicit start also moves the counter: an item that starts at 5 is followed by 6.
    const std::uint32_t number = item->start ? *item->start : counters[m] + 1;
    counters[m] = number;
    out.push_back({item->ordered, number});
    previous = m;
  }
  return out;
}

namespace {

// Counts a to z, then aa, with no digit for zero, hence the decrement before each step. For 28: 27
// % 26 gives "b" and leaves 1, which gives "a" in front, so "ab". 0 gives an empty string.
std::string letters(std::uint32_t n) {
  std::string out;
  while (n > 0) {
    --n;
    out.insert(out.begin(), static_cast<char>('a' + n % 26));
    n /= 26;
  }
  return out;
}

// Takes the largest value that still fits, over and over. The table must stay in falling order
// with pairs such as "iv" in it: 14 takes 10, then 4, and gives "xiv". 0 gives an empty string.
std::string roman(std::uint32_t n) {
  static constexpr std::pair<std::uint32_t, const char*> kTable[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (const auto& [value, text] : kTable) {
    while (n >= value) {
      out += text;
      n -= value;
    }
  }
  return out;
}

}  // namespace

// The styles repeat every three levels: number 3 reads "3." at level 0, "c." at level 1, "iii." at
// level 2 and "3." again at level 3. Bullets ignore the number.
std::string format_list_marker(std::uint32_t level, bool ordered, std::uint32_t number) {
  const std::uint32_t k = level % 3;
  if (!ordered) return k == 0 ? "\u2022" : k == 1 ? "\u25E6" : "\u25AA";
  if (k == 0) return std::to_string(number) + ".";
  if (k == 1) return letters(number) + ".";
  return roman(number) + ".";
}

std::string join_run_text(const std::vector<DocRun>& runs) {
  std::string out;
  for (const auto& run : runs) {
    if (const auto* t = std::get_if<TextRun>(&run)) out += t->text;
    else out += '\n';
  }
  return out;
}

// Gives one string per cell, empty cells included, so positions still match the columns. Line ends
// become spaces, because callers put a whole row on one line. Nested tables come back here through
// render_blocks_as_text.
std::vector<std::string> collect_cell_texts(const std::vector<DocCell>& row) {
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const auto& cell : row) {
    std::string text = render_blocks_as_text(cell.blocks);
    std::replace(text.begin(), text.end(), '\n', ' ');
    out.push_back(std::move(text));
  }
  return out;
}

// Collects entries and joins them with single line ends, none after the last. An empty paragraph
// still makes an empty line, while a picture without alt text makes none. A table gives one line
// per row with tabs between the cells.
std::string render_blocks_as_text(const std::vector<DocBlock>& blocks) {
  std::vector<std::string> entries;
  for (const auto& block : blocks) {
    if (const auto* h = block.get<Heading>()) {
      entries.push_back(join_run_text(h->runs));
    } else if (const auto* p = block.get<Paragraph>()) {
      entries.push_back(join_run_text(p->runs));
    } else if (const auto* li = block.get<ListItem>()) {
      entries.push_back(join_run_text(li->runs));
    } else if (const auto* t = block.get<Table>()) {
      for (const auto& row : t->rows) {
        std::string line;
        const auto cells = collect_cell_texts(row);
        for (std::size_t i = 0; i < cells.size(); ++i) {
          if (i) line += '\t';
          line += cells[i];
        }
        entries.push_back(std::move(line));
      }
    } else if (const auto* pic = block.get<Picture>()) {
      if (!pic->alt.empty()) entries.push_back(pic->alt);
    } else if (const auto* q = block.get<Quote>()) {
      entries.push_back(render_blocks_as_text(q->blocks));
    } else if (const auto* c = block.get<Code>()) {
      entries.push_back(c->text);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += '\n';
    out += entries[i];
  }
  return out;
}

// Looks inside quotes and table cells at any depth and stops at the first picture found.
bool block_has_picture(const DocBlock& block) {
  if (block.get<Picture>()) return true;
  if (const auto* q = block.get<Quote>())
    return std::any_of(q->blocks.begin(), q->blocks.end(), block_has_picture);
  if (const auto* t = block.get<Table>()) {
    for (const auto& row : t->rows)
      for (const auto& cell : row)
        if (std::any_of(cell.blocks.begin(), cell.blocks.end(), block_has_picture)) return true;
  }
  return false;
}

std::string keep_ascii_digits(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Scales both sides together, first to the width and then to the height. For 800 x 600 pixels with
// no width of its own, w = 600 and h = 450; a width of 300 makes it 300 x 225, and a max_height of
// 150 then makes it 200 x 150.
PictureSize fit_picture(const Picture& picture, float width, float max_height) {
  // If either pixel side is unknown, both are replaced, since one side alone gives no proportion.
  const bool sized = picture.pixel_width != 0 && picture.pixel_height != 0;
  const float px_w = sized ? float(picture.pixel_width) : 400.0f;
  const float px_h = sized ? float(picture.pixel_height) : 300.0f;
  float w = px_w * 0.75f;
  if (picture.width && *picture.width > 1.0f) w = *picture.width;
  float h = px_h * w / px_w;
  if (width < w) {
    // h is worked out before w changes, because the ratio needs the old w; the height step below
    // goes the other way round for the same reason.
    h = width / w * h;
    w = width;
  }
  if (max_height < h) {
    w = max_height / h * w;
    h = max_height;
  }
  return {w, h};
}

ListItem MarkupListItem::item(std::vector<DocRun> runs) const {
  ListItem item;
  item.runs = std::move(runs);
  item.level = level;
  item.ordered = ordered;
  // The number goes in as an explicit start, so number_list_items takes it over instead of
  // counting. Bullets carry none.
  if (ordered) item.start = number;
  return item;
}

// The last entry of lists is the innermost open list, and its depth gives the level, capped at 8.
// An item outside any list becomes a bullet at level 0. An explicit value moves the count on:
// after 7 comes 8.
MarkupListItem next_markup_list_item(std::vector<MarkupList>& lists, std::optional<std::uint32_t> value) {
  if (lists.empty()) return {false, 0, value.value_or(1)};
  MarkupList& list = lists.back();
  const std::uint32_t number = value.value_or(list.next);
  // The largest number stays where it is instead of wrapping round to 0.
  list.next = number == 0xFFFFFFFFu ? number : number + 1;
  return {list.ordered, static_cast<std::uint8_t>(std::min<std::size_t>(lists.size() - 1, 8)), number};
}

void DocumentLoad::text(std::string_view s) {
  // UTF-8 continuation bytes are skipped, so a two-byte "é" counts once.
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;  // code points
}

// Adds to the running totals and returns once over() holds, so the totals then cover only the part
// walked so far. A cell counts as a block beside its content: a 2 x 3 table with one paragraph per
// cell adds 1 + 6 + 6 = 13 when walked to its end.
void DocumentLoad::add(const std::vector<DocBlock>& list) {
  auto runs = [this](const std::vector<DocRun>& items) {
    for (const auto& run : items)
      if (const auto* t = std::get_if<TextRun>(&run)) text(t->text);
  };
  for (const DocBlock& block : list) {
    if (over()) return;
    ++blocks;
    if (const auto* h = block.get<Heading>()) runs(h->runs);
    else if (const auto* p = block.get<Paragraph>()) runs(p->runs);
    else if (const auto* li = block.get<ListItem>()) runs(li->runs);
    else if (const auto* c = block.get<Code>()) text(c->text);
    else if (const auto* pic = block.get<Picture>()) text(pic->alt);
    else if (const auto* q = block.get<Quote>()) add(q->blocks);
    else if (const auto* t = block.get<Table>()) {
      for (const auto& row : t->rows) {
        for (const auto& cell : row) {
          ++blocks;
          add(cell.blocks);
          if (over()) return;
        }
      }
    }
  }
}

}  // namespace quorla
