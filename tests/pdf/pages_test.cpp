// The page tools: Pages (order, deletion, turning, same width, one file per page), Split pages and
// Merge (bookmarks, encryption), checked with pdfinfo, pdftotext and qpdf.
#include <gtest/gtest.h>

#include "pdf/convert.h"
#include "pdf/merge.h"
#include "pdf/pages.h"
#include "pdf/pdf_fixtures.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// Joins the argument texts with single spaces, so a whole qpdf command tail can be compared as one
// string. The separator is left out while the result is still empty, which keeps a leading space
// away.
std::string texts(const QpdfArgs& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a.text;
  return out;
}

TEST(PdfPageTables, RangesArgumentsAndSettings) {
  // Indices count from 0 and the ranges from 1. Only a rising run of three or more folds here:
  // 0,1,2 becomes 1-3, while the pair 4,5 stays 5,6 and the falling 9,8,7 stays 10,9,8.
  const std::vector<std::uint64_t> indices = {0, 1, 2, 4, 5, 9, 8, 7};
  EXPECT_EQ(format_page_ranges(indices), "1-3,5,6,10,9,8");
  // Each edit is a source index and a turn. The number after the rotate colon is the place in the
  // new order, not the source page: source page 1 is turned, but it now stands second, hence
  // +90:2.
  EXPECT_EQ(texts(qpdf_page_args(std::vector<PdfPageEdit>{{2, 0}, {0, 90}})), "--pages . 3,1 -- --rotate=+90:2");
  // The same page listed twice shows why turns go by place: only the second copy is turned.
  EXPECT_EQ(texts(qpdf_page_args(std::vector<PdfPageEdit>{{0, 0}, {0, 90}})), "--pages . 1,1 -- --rotate=+90:2");
  // Places with the same turn share one argument, so places 1 and 3 are joined under +270.
  EXPECT_EQ(texts(qpdf_page_args(std::vector<PdfPageEdit>{{0, 270}, {1, 180}, {2, 270}})),
            "--pages . 1-3 -- --rotate=+180:2 --rotate=+270:1,3");

  struct Case {
    json settings;
    const char* message;
  };
  // All cases are parsed against a PDF of 3 pages, so index 3 is the first one out of range and is
  // reported as page 4, counted from 1. A turn of 90.0 is refused for its number type before its
  // value matters, and an overlong save setting is quoted only in part.
  const Case cases[] = {
      {json::array(), "These settings could not be read."},
      {{{"same_width", 1}}, "These settings could not be read.\nsame_width is not true or false"},
      {{{"save_as", "Each"}}, "Unknown save setting Each."},
      {{{"save_as", std::string(50, 'x')}}, "Unknown save setting xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx."},
      {{{"save_as", 1}}, "These settings could not be read.\nsave_as is not text"},
      {{{"pages", "1"}}, "These settings could not be read.\npages is not a list"},
      {{{"pages", json::array()}}, "Keep at least one page."},
      {{{"pages", {1}}}, "These settings could not be read.\na page is not an object"},
      {{{"pages", {{{"rotate", 90}}}}}, "These settings could not be read.\na page has no number"},
      {{{"pages", {{{"page", -1}}}}}, "These settings could not be read.\npage -1 is not a whole number from 0"},
      {{{"pages", {{{"page", 3}}}}}, "This PDF has no page 4."},
      {{{"pages", {{{"page", 0}, {"rotate", 90.0}}}}}, "These settings could not be read.\nrotate is not a whole number"},
      {{{"pages", {{{"page", 0}, {"rotate", 45}}}}}, "Pages can only turn by 90, 180 or 270 degrees, not 45."},
      {{{"pages", {{{"page", 0}, {"rotate", -90}}}}}, "Pages can only turn by 90, 180 or 270 degrees, not -90."},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_page_edit_settings(c.settings, 3).error(), c.message) << c.settings.dump();
  // Null settings stand for every page in its own order, unturned: a count of 2 gives indices 0
  // and 1 with turn 0.
  auto all = parse_page_edit_settings(nullptr, 2);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->pages, (std::vector<PdfPageEdit>{{0, 0}, {1, 0}}));
  auto listed = parse_page_edit_settings({{"same_width", true}, {"save_as", "each"}, {"pages", {{{"page", 1}}}}}, 2);
  ASSERT_TRUE(listed.ok());
  EXPECT_FALSE(listed->same_width);  // a list with "each": no same-width pass
  EXPECT_TRUE(listed->save_each);
}

class PdfPages : public PdfTest {
 protected:
  // Returns the result unchecked, since the tests need refusals as well as output paths. The
  // cancel test calls run_pdf_tool itself because it needs its own job context.
  ConverterResult tool(const std::string& name, const std::vector<fs::path>& inputs, const json& settings) {
    return run_pdf_tool({name, inputs, settings, std::nullopt}, null_job_context());
  }
  // Page 0 asks about the document as a whole. A page number, counted from 1, adds -f and -l,
  // which makes pdfinfo print that page's own size and rotation lines. Error output is folded in,
  // so a failed check shows what pdfinfo complained about.
  std::string info(const fs::path& pdf, int page = 0) {
    const std::string range = page ? fmt::format("-f {} -l {} ", page, page) : "";
    return run_command(fmt::format("pdfinfo {}{} 2>&1", range, q(pdf)));
  }
  std::string text_of(const fs::path& pdf) { return run_command(fmt::format("pdftotext {} - 2>&1", q(pdf))); }
};

TEST_F(PdfPages, ReorderTurnAndSameWidth) {
  const auto three = dir() / "three.pdf";
  write_pdf(three, {{612, 792, {"First page"}}, {612, 792, {"Second page"}}, {792, 612, {"Third page"}}});
  // Settings count pages from 0, so this puts the third page first, then the first page turned by
  // 90, and drops the second. The turned page is therefore looked up below as page 2 of the
  // result.
  auto out = tool("Pages", {three}, {{"pages", {{{"page", 2}}, {{"page", 0}, {"rotate", 90}}}}});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, dir() / "three pages.pdf");
  EXPECT_NE(info(*out).find("Pages:           2"), std::string::npos) << info(*out);
  EXPECT_TRUE(text_of(*out).starts_with("Third page")) << text_of(*out);
  EXPECT_NE(info(*out, 2).find("rot:   90"), std::string::npos) << info(*out, 2);

  // Without a page list all three pages stay, and only the width changes.
  auto same = tool("Pages", {three}, {{"same_width", true}});
  ASSERT_TRUE(same.ok()) << same.error();
  const std::string sizes = run_command(fmt::format("pdfinfo -f 1 -l 3 {} 2>&1 | grep 'size'", q(*same)));
  EXPECT_EQ(sizes.find("792 x"), std::string::npos) << sizes;
  // The landscape page shrinks by 612 / 792 = 0.772727, so its height goes from 612 to 472.909.
  EXPECT_NE(sizes.find("Page    3 size:  612 x 472.909"), std::string::npos) << sizes;
  // The content has to shrink along with the page box. The qdf form writes streams uncompressed,
  // which lets the scaling matrix be found as plain text.
  EXPECT_NE(run_command(fmt::format("qpdf --qdf --object-streams=disable {} - 2>/dev/null", q(*same)))
                .find("q 0.772727 0 0 0.772727 0 0 cm"),
            std::string::npos);
  // qpdf exits with a status other than 0 for warnings too, so this also rules out damage it could
  // repair.
  EXPECT_EQ(run_command_line(fmt::format("qpdf --check {} >/dev/null 2>&1", q(*same))).status, 0);

  auto each = tool("Pages", {three}, {{"save_as", "each"}});
  ASSERT_TRUE(each.ok()) << each.error();
  // With "each" the result is a folder, which can stand beside the "three pages.pdf" made above
  // because the names differ.
  EXPECT_EQ(*each, dir() / "three pages");
  EXPECT_EQ(names_in(*each), (std::vector<std::string>{"three 1.pdf", "three 2.pdf", "three 3.pdf"}));
  EXPECT_NE(info(*each / "three 2.pdf").find("Pages:           1"), std::string::npos);
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfPages, APageListedTwiceIsScaledOnce) {
  PdfBuilder b;
  // Catalog and page tree are added empty to reserve their object numbers, since the pages must
  // name their parent before the tree can list them. Their bodies are set further down.
  const int catalog = b.add(""), pages = b.add(""), font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int c1 = b.add_stream("", "BT /F1 12 Tf 72 700 Td (Portrait) Tj ET");
  const int c2 = b.add_stream("", "BT /F1 12 Tf 72 500 Td (Landscape) Tj ET");
  const std::string res = fmt::format("/Resources << /Font << /F1 {} 0 R >> >>", font);
  const int p1 = b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R {} >>", pages, c1, res));
  const int p2 = b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 792 612] /Contents {} 0 R {} >>", pages, c2, res));
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
  // The landscape page object appears twice among the kids, so three pages share two page objects.
  b.set(pages, fmt::format("<< /Type /Pages /Kids [{0} 0 R {1} 0 R {1} 0 R] /Count 3 >>", p1, p2));
  write_file(dir() / "twice.pdf", b.finish(catalog));
  ASSERT_TRUE(scale_pdf_pages_to_same_width(dir() / "twice.pdf", dir() / "scaled.pdf").ok());
  const std::string sizes = run_command(fmt::format("pdfinfo -f 1 -l 3 {} 2>&1 | grep 'size'", q(dir() / "scaled.pdf")));
  // Scaling the shared object once per listing would apply 0.772727 twice and leave a width of
  // 472.909 instead of 612.
  EXPECT_NE(sizes.find("Page    2 size:  612 x 472.909"), std::string::npos) << sizes;
  EXPECT_NE(sizes.find("Page    3 size:  612 x 472.909"), std::string::npos) << sizes;
}

TEST_F(PdfPages, SplitNamesPagesAndKeepsEncryption) {
  const auto report = dir() / "report.pdf";
  // Twelve pages make the part numbers two digits wide, so that names sort in page order.
  write_pdf(report, numbered_pages(12));
  auto out = tool("Split pages", {report}, nullptr);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, dir() / "report pages");
  auto names = names_in(*out);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "report 01.pdf");
  EXPECT_EQ(names.back(), "report 12.pdf");
  EXPECT_TRUE(text_of(*out / "report 07.pdf").starts_with("Page 7\n"));
  auto again = tool("Split pages", {report}, nullptr);
  ASSERT_TRUE(again.ok()) << again.error();
  // The folder of the first run still exists, so the second run takes a new name instead of
  // writing into it.
  EXPECT_EQ(again->filename(), "report pages (2)");

  write_pdf(dir() / "one.pdf", numbered_pages(1));
  EXPECT_EQ(tool("Split pages", {dir() / "one.pdf"}, nullptr).error(), "This PDF has only one page.");

  const auto locked = dir() / "locked.pdf";
  ASSERT_EQ(encrypt_pdf(dir() / "one.pdf", locked, "u", "o"), 0);
  // Splitting needs at least two pages, as the refusal above shows, so the locked file is made
  // from a two-page PDF.
  write_pdf(dir() / "two.pdf", numbered_pages(2));
  ASSERT_EQ(encrypt_pdf(dir() / "two.pdf", locked, "u", "o"), 0);
  EXPECT_EQ(tool("Split pages", {locked}, nullptr).error(), "This PDF has a password.");
  auto parts = tool("Split pages", {locked}, {{"password", "u"}});
  ASSERT_TRUE(parts.ok()) << parts.error();
  // The parts open with the password of the source, and R = 6 is the revision that goes with the
  // 256-bit encryption made by encrypt_pdf.
  auto shown = run_command(fmt::format("qpdf --show-encryption --password=u {} 2>&1", q(*parts / "locked 2.pdf")));
  EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

// Bookmarks "Intro" (page 1) with a child "Detail" (page 2), written by hand.
fs::path with_bookmarks(const fs::path& path) {
  PdfBuilder b;
  const int catalog = b.add(""), pages = b.add(""), font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::vector<int> page_ids;
  for (int i = 0; i < 2; ++i) {
    const int c = b.add_stream("", fmt::format("BT /F1 12 Tf 72 700 Td (Bookmarked {}) Tj ET", i + 1));
    page_ids.push_back(b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                                         "/Resources << /Font << /F1 {} 0 R >> >> >>",
                                         pages, c, font)));
  }
  // The three outline objects refer to each other in both directions, so their numbers are
  // reserved first and the bodies filled in afterwards.
  const int outlines = b.add(""), intro = b.add(""), detail = b.add("");
  b.set(outlines, fmt::format("<< /Type /Outlines /First {0} 0 R /Last {0} 0 R /Count 2 >>", intro));
  // A positive Count marks the entry as open in this source file; the merge test relies on that.
  b.set(intro, fmt::format("<< /Title (Intro) /Parent {0} 0 R /First {1} 0 R /Last {1} 0 R /Count 1 /Dest [{2} 0 R /Fit] >>",
                           outlines, detail, page_ids[0]));
  b.set(detail, fmt::format("<< /Title (Detail) /Parent {} 0 R /Dest [{} 0 R /Fit] >>", intro, page_ids[1]));
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R /Outlines {} 0 R >>", pages, outlines));
  b.set(pages, fmt::format("<< /Type /Pages /Kids [{} 0 R {} 0 R] /Count 2 >>", page_ids[0], page_ids[1]));
  write_file(path, b.finish(catalog));
  return path;
}

TEST_F(PdfPages, MergeKeepsBookmarksUnderOneEntryPerFile) {
  // The inputs have 3, 2 and 1 pages, so they start at pages 1, 4 and 6 of the merged file.
  write_pdf(dir() / "a.pdf", numbered_pages(3));
  with_bookmarks(dir() / "b.pdf");
  write_pdf(dir() / "c.pdf", numbered_pages(1));
  auto out = tool("Merge", {dir() / "a.pdf", dir() / "b.pdf", dir() / "c.pdf"}, nullptr);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, dir() / "a merged.pdf");
  EXPECT_NE(info(*out).find("Pages:           6"), std::string::npos);
  // Error output is dropped here, because a warning mixed into the text would break the JSON
  // parse.
  auto outlines = json::parse(run_command(fmt::format("qpdf --json --json-key=outlines {} 2>/dev/null", q(*out))))["outlines"];
  ASSERT_EQ(outlines.size(), 3u) << outlines.dump();
  EXPECT_EQ(outlines[0]["title"], "a");
  EXPECT_EQ(outlines[1]["title"], "b");
  EXPECT_EQ(outlines[2]["title"], "c");
  EXPECT_EQ(outlines[0]["destpageposfrom1"], 1);
  EXPECT_EQ(outlines[1]["destpageposfrom1"], 4);
  EXPECT_EQ(outlines[2]["destpageposfrom1"], 6);
  EXPECT_TRUE(outlines[0]["kids"].empty());
  ASSERT_EQ(outlines[1]["kids"].size(), 1u);
  EXPECT_EQ(outlines[1]["kids"][0]["title"], "Intro");
  // Bookmark targets move by the pages before their file: Intro goes from page 1 to 1 + 3 = 4, and
  // Detail from 2 to 5.
  EXPECT_EQ(outlines[1]["kids"][0]["destpageposfrom1"], 4);
  EXPECT_EQ(outlines[1]["kids"][0]["kids"][0]["destpageposfrom1"], 5);
  EXPECT_EQ(outlines[1]["open"], true);
  // Intro was open in b.pdf but is closed after the merge, while the entry for the file itself is
  // open.
  EXPECT_EQ(outlines[1]["kids"][0]["open"], false);

  EXPECT_EQ(tool("Merge", {dir() / "a.pdf"}, nullptr).error(), "Merge needs at least two PDFs.");
  // One path repeated 501 times is enough, as it is the number of inputs that is refused.
  EXPECT_EQ(tool("Merge", std::vector<fs::path>(501, dir() / "a.pdf"), nullptr).error(), "Merge up to 500 PDFs at a time.");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfPages, MergeOfEncryptedInputsKeepsOnlyWhatAllAllow) {
  write_pdf(dir() / "plain.pdf", numbered_pages(2));
  ASSERT_EQ(encrypt_pdf(dir() / "plain.pdf", dir() / "a.pdf", "u", "o"), 0);
  // This copy has other passwords and forbids printing, while a.pdf is encrypted without
  // restrictions.
  ASSERT_EQ(encrypt_pdf(dir() / "plain.pdf", dir() / "b.pdf", "v", "p", "--print=none"), 0);
  // The password "u" opens a.pdf only, so the refusal names b.pdf alone.
  auto refused = tool("Merge", {dir() / "a.pdf", dir() / "b.pdf"}, {{"password", "u"}});
  EXPECT_EQ(refused.error(), "b.pdf has a password.\n");
  auto out = tool("Merge", {dir() / "a.pdf", dir() / "b.pdf"}, {{"passwords", {"u", "v"}}});
  ASSERT_TRUE(out.ok()) << out.error();
  // The merged file opens with the user password of the first input.
  auto shown = run_command(fmt::format("qpdf --show-encryption --password=u {} 2>&1", q(*out)));
  EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
  // The printing ban of b.pdf holds for the whole result, although a.pdf allows printing.
  EXPECT_NE(shown.find("print high resolution: not allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("print low resolution: not allowed"), std::string::npos) << shown;
  EXPECT_NE(run_command(fmt::format("pdfinfo -upw u {} 2>&1", q(*out))).find("Pages:           4"), std::string::npos);
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfPages, CancelInEitherRoadLeavesNothing) {
  write_pdf(dir() / "x.pdf", {{612, 792, {"a"}}, {792, 612, {"b"}}});
  // The first settings lead through the same-width pass, the second through saving one file per
  // page. Each round makes a new flag, since a raised one would cancel the next job from the
  // start.
  for (const json& settings : {json{{"same_width", true}}, json{{"save_as", "each"}}}) {
    auto flag = make_cancel_flag();
    JobContext sink{{[&](float f) {
                        // The flag goes up from inside the progress callback, and only for a value
                        // strictly between 0 and 1, so the cancel arrives while the job is under
                        // way. The job context holds the same flag.
                        if (f > 0.0f && f < 1.0f) flag->store(true);
                      },
                      flag}};
    auto r = run_pdf_tool({"Pages", {dir() / "x.pdf"}, settings, std::nullopt}, sink);
    EXPECT_EQ(r.error(), "Cancelled.") << settings.dump();
  }
  // The listing is recursive, so a half-filled output folder would show up here as well as a
  // leftover file.
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"x.pdf"});
  EXPECT_EQ(names_in(temp_root()), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorla
