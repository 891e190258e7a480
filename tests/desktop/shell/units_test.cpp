// The shell's plain parts, without a display: label globbing, byte ranges, percent-escapes and
// the generated page store against the files it was made from.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "desktop/page_store.h"
#include "desktop/permissions.h"
#include "desktop/scheme.h"
#include "support/test_env.h"

namespace quorla {
// Declared by hand here, so the name and namespace must match the generated definition or the test
// does not link.
PageTable shell_test_pages();
}

namespace quorla::testing {
namespace {

TEST(LabelMatches, GlobsTheWholeLabel) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"tool-*", "tool-12", true}, {"tool-*", "tool-", true},  {"tool-*", "tool", false},
      {"tool-*", "xtool-1", false}, {"menu", "menu", true},     {"menu", "menus", false},
      {"*", "", true},              {"a*b*c", "axxbyyc", true}, {"a*b", "ab", true},
      {"a*b", "abc", false},        {"a?c", "abc", true},       {"a?c", "ac", false},
  };
  for (const auto& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

// Both ends of an answer are inclusive. With 64 bytes, "-5" means the last five, 64 - 5 = 59 up to
// 63; a suffix longer than the file starts at 0, and an end past the file is cut to 63. A start at
// or past the size is unsatisfiable, while a reversed, multiple, non-numeric or foreign-unit
// header falls back to the whole file.
TEST(ByteRange, ResolvesOneRangeAgainstTheSize) {
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    RangeAnswer::Kind kind;
    std::uint64_t first, last;
  };
  const Case cases[] = {
      {std::nullopt, 64, RangeAnswer::Whole, 0, 0},
      {"bytes=10-19", 64, RangeAnswer::Partial, 10, 19},
      {"bytes=10-", 64, RangeAnswer::Partial, 10, 63},
      {"bytes=-5", 64, RangeAnswer::Partial, 59, 63},
      {"bytes=-500", 64, RangeAnswer::Partial, 0, 63},
      {"bytes=60-100", 64, RangeAnswer::Partial, 60, 63},
      {"bytes=64-70", 64, RangeAnswer::Unsatisfiable, 0, 0},
      {"bytes=-0", 64, RangeAnswer::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeAnswer::Unsatisfiable, 0, 0},
      {"bytes=5-2", 64, RangeAnswer::Whole, 0, 0},
      {"bytes=0-1,5-6", 64, RangeAnswer::Whole, 0, 0},
      {"items=1-2", 64, RangeAnswer::Whole, 0, 0},
      {"bytes=a-b", 64, RangeAnswer::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    auto got = resolve_byte_range(c.header, c.size);
    std::string shown(c.header.value_or("(none)"));
    EXPECT_EQ(got.kind, c.kind) << shown;
    // The zeros in the other rows are only fillers, so the ends are compared for partial answers
    // alone.
    if (c.kind == RangeAnswer::Partial) {
      EXPECT_EQ(got.first, c.first) << shown;
      EXPECT_EQ(got.last, c.last) << shown;
    }
  }
}

// "%C3%BC" becomes two raw bytes, the UTF-8 form of one letter. A percent sign without two hex
// digits after it stays as written, so "%zz%4" comes back unchanged.
TEST(PercentDecode, DecodesOnlyWholeEscapes) {
  EXPECT_EQ(percent_decode("/sub/a%20b.txt"), "/sub/a b.txt");
  EXPECT_EQ(percent_decode("%C3%BC"), "\xC3\xBC");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

// The two path sets are compared as a whole, so a file missing from the table fails the test just
// as an entry whose file is gone does.
TEST(PageStore, HoldsEveryFileOfItsFolderByteForByte) {
  const fs::path root = fs::path(QUORLA_SOURCE_DIR) / "tests/desktop/shell/pages";
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), root).generic_string());

  PageTable store = shell_test_pages();
  std::set<std::string> stored;
  for (std::size_t i = 0; i < store.size(); ++i) {
    const PageEntry& entry = store[i];
    stored.insert(std::string(entry.path));
    // Strictly less, so a duplicate path fails here too.
    if (i > 0) EXPECT_LT(store[i - 1].path, entry.path) << "the table is sorted for lookups";
    // The leading slash has to go: joining an absolute path with / would replace the root instead
    // of extending it.
    EXPECT_EQ(entry.bytes(), read_file(root / std::string(entry.path).substr(1))) << entry.path;
    // Compares addresses: the lookup must hand out the table's own entry, not an equal one.
    EXPECT_EQ(find_page(store, entry.path), &entry);
  }
  EXPECT_EQ(stored, on_disk);

  auto type = [&](std::string_view path) { return std::string(find_page(store, path)->content_type); };
  EXPECT_EQ(type("/menu.html"), "text/html; charset=utf-8");
  EXPECT_EQ(type("/driver.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(type("/sub/style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(type("/sub/bytes.bin"), "application/octet-stream");
  // An empty file is still an entry, with size 0, and so differs from an unknown path, which gives
  // null.
  EXPECT_EQ(find_page(store, "/sub/empty.txt")->size, 0u);
  EXPECT_EQ(find_page(store, "menu.html"), nullptr) << "paths are exact";
  EXPECT_EQ(find_page(store, "/nothing.html"), nullptr);
  EXPECT_EQ(find_page(PageTable{}, "/menu.html"), nullptr);
}

}  // namespace
}  // namespace quorla::testing
