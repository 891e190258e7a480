// The summary line of a batch or a tool window's job, and the percent-encoding of mail links.
#include "jobs/run_summary.h"

#include <gtest/gtest.h>

namespace quorla {
namespace {

// Feeds tables of counts, an optional error text and an optional output path to
// compose_run_summary and compares the message, the ok flag and the detail. The rows fix which
// wording wins: a failure beats the saved line, and the number of files decides between the
// "already small" and the edge hint. A second table adds a note to the saved line, and
// percent_encode is checked on its own.
struct SummaryCase {
  const char* name;
  RunCounts counts;
  std::optional<std::string> error;
  std::optional<std::filesystem::path> output;
  std::string message;
  bool ok;
  std::string detail;
};

// Finished is saved plus failed, so skipped files stay outside it: counts(2, 2, 0, 1) is a batch
// with both files finished and one more skipped. The braces fill RunCounts by position, so a
// change in its field order has to be followed here.
RunCounts counts(std::uint64_t total, std::uint64_t saved, std::uint64_t failed, std::uint64_t skipped = 0,
                 std::uint64_t small = 0, std::uint64_t edges = 0) {
  return RunCounts{total, saved + failed, saved, failed, skipped, small, edges};
}

TEST(ComposeRunSummary, Table) {
  const std::filesystem::path out = "/home/u/Pictures/cat.png";
  // An error's first line goes into the message and the remaining lines into the detail; "1 of 3
  // failed" is put in front only when the total is above one. On success the detail is the output
  // path. A path ending in a slash has an empty filename(), yet the message must say "parts".
  const std::vector<SummaryCase> cases = {
      {"one saved", counts(1, 1, 0), {}, out, "Saved cat.png", true, "/home/u/Pictures/cat.png"},
      {"several saved, one skipped", counts(2, 2, 0, 1), {}, out, "Saved 2 files, 1 skipped", true, out.string()},
      {"one failure of one line", counts(1, 0, 1), "Broken file.", {}, "Broken file.", false, ""},
      {"one failure of two lines", counts(1, 0, 1), "Could not read it.\nvips: bad header", {},
       "Could not read it.", false, "vips: bad header"},
      {"one of three failed keeps the first line", counts(3, 2, 1), "Could not read it.\nline two\nline three", out,
       "1 of 3 failed: Could not read it.", false, "line two\nline three"},
      {"failure without a text", counts(2, 0, 2, 1), {}, {}, "2 of 2 failed: Something went wrong., 1 skipped", false,
       ""},
      // One file: "already small" wins over the edge hint.
      {"one already small", counts(1, 1, 0, 0, 1), {}, out, "Already small. Saved cat.png", true, out.string()},
      {"one small and in doubt", counts(1, 1, 0, 0, 1, 1), {}, out, "Already small. Saved cat.png", true,
       out.string()},
      {"one cut-out in doubt", counts(1, 1, 0, 0, 0, 1), {}, out, "Saved cat.png. Drop it on Erase to fix the edges.",
       true, out.string()},
      // Several files: the edge hint wins.
      {"four, two already small", counts(4, 4, 0, 0, 2), {}, out, "Saved 4 files, 2 already small", true,
       out.string()},
      {"three, two in doubt", counts(3, 3, 0, 0, 0, 2), {}, out, "Saved 3 files. Fix the edges of 2 in Erase.", true,
       out.string()},
      {"several small and in doubt", counts(3, 3, 0, 0, 1, 1), {}, out, "Saved 3 files. Fix the edges of 1 in Erase.",
       true, out.string()},
      {"nothing saved, nothing failed", counts(0, 0, 0, 3), {}, {}, "Saved 0 files, 3 skipped", true, ""},
      {"one saved without an output", counts(1, 1, 0), {}, {}, "Saved ", true, ""},
      {"trailing slash still names the folder", counts(1, 1, 0), {}, std::filesystem::path("/tmp/parts/"),
       "Saved parts", true, "/tmp/parts/"},
      {"invalid bytes in the name are replaced", counts(1, 1, 0), {}, std::filesystem::path("/tmp/a\xff.png"),
       "Saved a\xEF\xBF\xBD.png", true, "/tmp/a\xEF\xBF\xBD.png"},
  };
  for (const auto& c : cases) {
    auto s = compose_run_summary(c.counts, c.error, c.output);
    EXPECT_EQ(s.message, c.message) << c.name;
    EXPECT_EQ(s.ok, c.ok) << c.name;
    EXPECT_EQ(s.detail, c.detail) << c.name;
  }
}

TEST(ComposeRunSummary, ANoteFollowsTheSavedLine) {
  const std::filesystem::path out = "/home/u/photos";
  const NotedResult noted{"photos", "2 entries renamed (2 names taken)."};
  struct Case {
    RunCounts counts;
    std::uint64_t noted;
    std::string message;
  } cases[] = {
      {counts(1, 1, 0), 1, "Saved photos. 2 entries renamed (2 names taken)."},
      {counts(3, 3, 0, 1), 1, "Saved 3 files, 1 skipped. photos: 2 entries renamed (2 names taken)."},
      {counts(3, 3, 0), 2, "Saved 3 files. photos: 2 entries renamed (2 names taken). 1 more like it."},
      {counts(2, 1, 1), 1, "1 of 2 failed: Broken file."},  // a failure still wins
  };
  // Taken by copy because the row's noted count is filled in below.
  for (auto c : cases) {
    c.counts.noted = c.noted;
    // The error is passed only for the row with a failure, so the note is the only extra text in
    // the others.
    auto s = compose_run_summary(c.counts, c.counts.failed ? std::optional<std::string>("Broken file.") : std::nullopt,
                                 out, noted);
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(s.ok, c.counts.failed == 0);
  }
}

// Works byte by byte with upper-case hex: the two UTF-8 bytes C3 A9 become %C3%A9. Letters, digits
// and "-._~" pass through, while a slash is encoded like other separators.
TEST(PercentEncode, Table) {
  EXPECT_EQ(percent_encode("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("?&=+\n"), "%3F%26%3D%2B%0A");
  EXPECT_EQ(percent_encode(""), "");
}

}  // namespace
}  // namespace quorla
