// Routines over the document model as a whole, shared by readers and writers: tidying run lists,
// bounding the nesting of a block list after reading, numbering list items and making their
// markers, and flattening blocks or runs to plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doc/model.h"

namespace quorla {

// Merges neighbouring text runs of the same format and link, drops empty text and trailing line
// breaks, and trims white space at the outer ends (not of code runs), but for the tabs that start
// the text: those indent it.
std::vector<DocRun> tidy_runs(std::vector<DocRun> runs);

// After reading: quotes deeper than 64 lose their quote, tables deeper than 8 become one paragraph
// per row. Moves the blocks; `read_document` calls it with both depths 0.
std::vector<DocBlock> normalize_blocks(std::vector<DocBlock> blocks, int quote_depth = 0, int table_depth = 0);

struct ListNumber {
  bool ordered = false;
  std::uint32_t number = 0;  // meaningful only for list items
};
// One entry per block; counting restarts at any block that is not a list item.
std::vector<ListNumber> number_list_items(std::span<const DocBlock> blocks);

// "•", "◦", "▪" by level for bullets; "7.", "g.", "vii." by level for numbers.
std::string format_list_marker(std::uint32_t level, bool ordered, std::uint32_t number);

// Plain text: blocks joined by "\n", table cells by "\t", line breaks as "\n", no markers.
std::string render_blocks_as_text(const std::vector<DocBlock>& blocks);
std::string join_run_text(const std::vector<DocRun>& runs);

// True for a picture, or a quote or table holding one at any depth.
bool block_has_picture(const DocBlock& block);

// What a document holds as the budgets count it: characters (code points of run texts, code and
// alternative texts) and blocks at every depth, each table cell counting as one besides its blocks.
// Counting stops soon after either count has passed its limit, so a huge model costs no more to
// measure than the limit.
struct DocumentLoad {
  std::uint64_t chars_limit = 0;
  std::uint64_t blocks_limit = 0;
  std::uint64_t chars = 0;
  std::uint64_t blocks = 0;
  bool over() const { return chars > chars_limit || blocks > blocks_limit; }
  void text(std::string_view s);
  void add(const std::vector<DocBlock>& list);
};
// One text per cell of a row: the cell's blocks as text, line feeds turned into spaces.
std::vector<std::string> collect_cell_texts(const std::vector<DocCell>& row);
// Only the characters "0" to "9" of the text, in order.
std::string keep_ascii_digits(std::string_view text);

// Walks inline runs as the writers group them: `on_break()` for a line break, `on_plain(run)` for a
// run without a link, and `on_link(link, runs)` for a linked run together with the runs right after
// it that carry the same link (no line break between), each with its underline cleared.
template <class OnBreak, class OnPlain, class OnLink>
void walk_link_groups(const std::vector<DocRun>& runs, OnBreak on_break, OnPlain on_plain, OnLink on_link) {
  for (std::size_t i = 0; i < runs.size();) {
    const TextRun* run = std::get_if<TextRun>(&runs[i]);
    if (!run) {
      on_break();
      ++i;
    } else if (!run->link) {
      on_plain(*run);
      ++i;
    } else {
      std::vector<TextRun> group;
      for (; i < runs.size(); ++i) {
        const TextRun* member = std::get_if<TextRun>(&runs[i]);
        if (!member || member->link != run->link) break;
        group.push_back(*member);
        group.back().underline = false;
      }
      on_link(*run->link, group);
    }
  }
}

// A picture's printed size in points (single precision): 0.75 pt per pixel (400 x 300 pixels when
// the size is unknown), or its own width when above 1 pt; then fitted to `width` and `max_height`
// keeping its proportions. Not yet raised to the 1 pt minimum the writers apply.
struct PictureSize {
  float width = 0, height = 0;
};
PictureSize fit_picture(const Picture& picture, float width, float max_height);

// The lists a reader of nested markup (HTML, Markdown) is inside, innermost last, and the item
// whose text it is reading: its paragraph becomes a ListItem of the innermost list.
struct MarkupList {
  bool ordered = false;
  std::uint32_t next = 1;  // the number of the list's next item
};
struct MarkupListItem {
  bool ordered = false;
  std::uint8_t level = 0;   // nesting depth, 0 outermost, at most 8
  std::uint32_t number = 0;
  ListItem item(std::vector<DocRun> runs) const;
};
// The next item of the innermost list, numbered `value` when the source gives one (else the list's
// count); outside any list an unordered item of level 0.
MarkupListItem next_markup_list_item(std::vector<MarkupList>& lists, std::optional<std::uint32_t> value = std::nullopt);

// A text run with no flags and no link.
inline DocRun plain_run(std::string text) { return TextRun{std::move(text)}; }

}  // namespace quorla
