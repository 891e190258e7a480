// The block routines of the document model: tidying runs, bounding nesting, numbering and markers,
// and blocks as plain text.
#include <gtest/gtest.h>

#include "doc/blocks.h"

namespace quorla {
namespace {

// Sets the text and the bold flag alone; a test that needs a code run or a link sets that field on
// the returned run.
TextRun text(std::string s, bool bold = false) {
  TextRun r{std::move(s)};
  r.bold = bold;
  return r;
}

// Spells runs as one string, so a case can state its result as a literal: a text run in brackets
// with |b or |c after it, a break as a slash. Links are not shown; runs that differ by link are
// told apart by their brackets alone.
std::string show(const std::vector<DocRun>& runs) {
  std::string out;
  for (const auto& r : runs) {
    if (const auto* t = std::get_if<TextRun>(&r)) out += "[" + t->text + (t->bold ? "|b" : "") + (t->code ? "|c" : "") + "]";
    else out += "/";
  }
  return out;
}

TEST(TidyRuns, MergesTrimsAndDrops) {
  TextRun code = text("  x");
  code.code = true;
  // Same styling, different links: were links ignored when merging, these three would come out as
  // [abc].
  TextRun link_a = text("a"), link_b = text("b"), unlinked = text("c");
  link_a.link = "https://a.example";
  link_b.link = "https://b.example";
  struct Case {
    std::vector<DocRun> in;
    std::string out;
  };
  // Blanks at the very end go even after a break, but a blank that follows a leading break stays,
  // as in "/[ a]". Blanks inside a code run are kept, and trailing breaks are dropped.
  const Case cases[] = {
      {{text("Hello", true), text("", true), text(" world", true)}, "[Hello world|b]"},
      {{text("a"), LineBreak{}, LineBreak{}}, "[a]"},
      {{LineBreak{}, text(" a ")}, "/[ a]"},
      {{code, text(" y ")}, "[  x|c][ y]"},
      {{link_a, link_b, unlinked}, "[a][b][c]"},
      {{text(" \u00a0 "), text("\u3000")}, ""},
      {{text("a"), LineBreak{}, text("b")}, "[a]/[b]"},
      {{text("x "), LineBreak{}, text(" ")}, "[x ]/"},  // the trailing blank run goes, its break stays
      // A tab that starts the text stays (it indents), the blanks around it go; a tab at the end goes.
      {{text(" \tafter\t ")}, "[\tafter]"},
      {{text("\t \t"), text("x")}, "[\t\tx]"},
      {{text("\t\t")}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(show(tidy_runs(c.in)), c.out) << c.out;
}

// Builds from the inside out: each pass puts the block so far into the first cell of a new one-row
// table, beside a cell holding b, a break and c. Depth 0 gives the bare paragraph.
DocBlock nest_tables(int depth) {
  Paragraph p;
  p.runs.push_back(plain_run("deepest"));
  DocBlock block = p;
  for (int i = 0; i < depth; ++i) {
    Table t;
    DocCell a;
    // Leaves block moved from; the end of the pass assigns it anew before it is read again.
    a.blocks.push_back(std::move(block));
    DocCell b;
    Paragraph second;
    second.runs = {plain_run("b"), LineBreak{}, plain_run("c")};
    b.blocks.push_back(second);
    t.rows.push_back({});
    t.rows[0].push_back(std::move(a));
    t.rows[0].push_back(std::move(b));
    block = t;
  }
  return block;
}

TEST(NormalizeBlocks, TablesDeeperThanEightAndQuotesDeeperThan64) {
  std::vector<DocBlock> blocks;
  blocks.push_back(nest_tables(9));
  auto out = normalize_blocks(std::move(blocks));
  const DocBlock* b = &out[0];
  // Follows the first cell down through eight tables, so b ends on whatever stands where the ninth
  // table was.
  for (int depth = 1; depth <= 8; ++depth) {
    const Table* t = b->get<Table>();
    ASSERT_TRUE(t) << depth;
    b = &t->rows[0][0].blocks[0];
  }
  // The ninth table became a paragraph of its cells' texts joined by two spaces.
  const Paragraph* p = b->get<Paragraph>();
  ASSERT_TRUE(p);
  EXPECT_EQ(join_run_text(p->runs), "deepest  b c");

  DocBlock quote = Paragraph{{plain_run("inside")}};
  // Two levels more than the 64 that may stay, so the innermost two quotes must go while their
  // paragraph survives.
  for (int i = 0; i < 66; ++i) quote = Quote{{std::move(quote)}};
  std::vector<DocBlock> quotes;
  quotes.push_back(std::move(quote));
  auto flat = normalize_blocks(std::move(quotes));
  int levels = 0;
  const DocBlock* q = &flat[0];
  while (const Quote* inner = q->get<Quote>()) {
    ++levels;
    // One block per level also makes the index below valid.
    ASSERT_EQ(inner->blocks.size(), 1u);
    q = &inner->blocks[0];
  }
  EXPECT_EQ(levels, 64);
  EXPECT_TRUE(q->get<Paragraph>());
}

TEST(ListNumbers, CountersPerLevel) {
  struct Case {
    std::vector<int> levels;  // -1: a paragraph between the items
    // Matched to blocks by position; a list shorter than the levels leaves the later items without
    // a start of their own.
    std::vector<std::optional<std::uint32_t>> starts;
    std::vector<std::uint32_t> numbers;
  };
  // A deeper item leaves the outer count alone, so {0, 0, 1, 1, 0} ends on 3, while a return to
  // level 0 restarts level 1. A paragraph ends the list. Levels 9 and 12 count on together as 1
  // and 2, so they share one counter.
  const Case cases[] = {
      {{0, 0, 1, 1, 0}, {}, {1, 2, 1, 2, 3}},
      {{0, 0, -1, 0}, {}, {1, 2, 0, 1}},
      {{0, 2}, {}, {1, 1}},
      {{0, 0, 0}, {5}, {5, 6, 7}},
      {{9, 12}, {}, {1, 2}},
      {{0, 1, 0, 1}, {}, {1, 1, 2, 1}},
  };
  for (const auto& c : cases) {
    std::vector<DocBlock> blocks;
    for (std::size_t i = 0; i < c.levels.size(); ++i) {
      if (c.levels[i] < 0) {
        blocks.push_back(Paragraph{});
        continue;
      }
      ListItem item;
      item.level = static_cast<std::uint8_t>(c.levels[i]);
      item.ordered = true;
      if (i < c.starts.size()) item.start = c.starts[i];
      blocks.push_back(item);
    }
    const auto numbers = number_list_items(blocks);
    ASSERT_EQ(numbers.size(), c.numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      // The result has an entry for paragraphs too, which keeps the indexes aligned, but its
      // number is not checked.
      if (c.levels[i] >= 0) {
        EXPECT_EQ(numbers[i].number, c.numbers[i]) << "item " << i;
      }
    }
  }
}

TEST(ListNumbers, Markers) {
  struct Case {
    std::uint32_t level;
    bool ordered;
    std::uint32_t number;
    const char* marker;
  };
  // Bullets repeat every three levels, so level 3 looks like level 0 and level 4 like level 1.
  // Letters run on past z: 28 is 26 + 2, "ab", and 703 is 676 + 26 + 1, "aaa". Zero has no letter,
  // which leaves the dot alone.
  const Case cases[] = {
      {0, false, 1, "\u2022"}, {3, false, 1, "\u2022"}, {4, false, 1, "\u25e6"}, {2, false, 1, "\u25aa"},
      {0, true, 12, "12."},    {1, true, 28, "ab."},     {1, true, 26, "z."},      {1, true, 703, "aaa."},
      {1, true, 4, "d."},      {2, true, 4, "iv."},      {2, true, 1994, "mcmxciv."}, {2, true, 4000, "mmmm."},
      {0, true, 0, "0."},      {1, true, 0, "."},
  };
  for (const auto& c : cases) EXPECT_EQ(format_list_marker(c.level, c.ordered, c.number), c.marker);
}

TEST(BlocksAsText, EntriesAndCells) {
  std::vector<DocBlock> blocks;
  blocks.push_back(Heading{1, {plain_run("Title")}});
  blocks.push_back(PageBreak{});
  Table t;
  t.rows.push_back({});
  t.rows[0].push_back(DocCell{{Paragraph{{plain_run("a")}}}});
  t.rows[0].push_back(DocCell{{Paragraph{{plain_run("b"), LineBreak{}, plain_run("c")}}}});
  blocks.push_back(t);
  Picture with_alt;
  with_alt.alt = "chart";
  blocks.push_back(with_alt);
  blocks.push_back(Picture{});
  blocks.push_back(Code{"x\ny"});
  // The page break and the picture without alt text add no line, not even an empty one. Cells are
  // parted by a tab, a break inside a cell becomes a space, and code keeps its own line end.
  EXPECT_EQ(render_blocks_as_text(blocks), "Title\na\tb c\nchart\nx\ny");
  EXPECT_TRUE(block_has_picture(blocks[3]));
  Quote q;
  // Tables without pictures come first, so the later true can come only from the picture two
  // quotes deep.
  q.blocks.push_back(nest_tables(2));
  EXPECT_FALSE(block_has_picture(q));
  q.blocks.push_back(Quote{{Picture{}}});
  EXPECT_TRUE(block_has_picture(q));
  // U+0663 is a digit in Unicode but not in ASCII, so it is dropped with the letters.
  EXPECT_EQ(keep_ascii_digits("a1\u0663b22"), "122");
}

}  // namespace
}  // namespace quorla
