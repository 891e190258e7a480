// One reading of a PDF's page tree on every road: PNG, TXT, Compress, Pages, Merge and the tool
// windows' info and metadata queries take the pages the tree lists, as qpdf walks it and as pdfium and
// poppler draw them, where the tree loops, lists a node twice, nests deeper than pdfium goes,
// declares more pages than it holds, is itself the page, writes a page as a stream, or where the
// cross-reference table misses the page's object or pdfium passes over an appended update. And the
// walk costs the tree's objects, not its paths.
#include <gtest/gtest.h>

#include <regex>

#include "core/budgets.h"
#include "pdf/compress.h"
#include "pdf/convert.h"
#include "pdf/pdf_fixtures.h"
#include "pdf/qpdf_pages.h"
#include "pdf/query.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// A page dictionary under node `parent` showing `word`, with its content stream.
void add_word_page(PdfBuilder& b, int parent, const std::string& word, int font = 3) {
  b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                    "/Resources << /Font << /F1 {} 0 R >> >> >>",
                    parent, b.bodies.size() + 2, font));
  b.add_stream("", fmt::format("BT /F1 24 Tf 72 700 Td {} Tj ET", pdf_literal(word)));
}

// Objects: 1 catalog, 2 the top node, 3 a font, 4 and 5 "Page one", 6 a node, 7 and 8 "Page two".
std::string two_level_tree(const std::string& top_kids, const std::string& node_kids, int top_count) {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", top_kids, top_count));
  b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  add_word_page(b, 2, "Page one");
  b.add(fmt::format("<< /Type /Pages /Parent 2 0 R /Kids [{}] /Count 1 >>", node_kids));
  add_word_page(b, 6, "Page two");
  return b.finish(1);
}

// A chain of `levels` nodes, each the only kid of the one above, over one page "Deep"; `shaded`: the
// word over a shading, a page pdfium cannot be asked to stop inside, drawn by the page-drawing helper.
std::string chain_of_nodes(int levels, bool shaded = false) {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 3 0 R >>");
  b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int level = 0; level < levels; ++level) {
    const int self = 3 + level;
    b.add(fmt::format("<< /Type /Pages {} /Kids [{} 0 R] /Count 1 >>",
                      level ? fmt::format("/Parent {} 0 R", self - 1) : "", self + 1));
  }
  if (!shaded) {
    add_word_page(b, static_cast<int>(b.bodies.size()), "Deep", 2);
    return b.finish(1);
  }
  const int parent = static_cast<int>(b.bodies.size());
  b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R /Resources << /Font << /F1 2 0 R >> "
                    "/Shading << /Sh1 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 612 0] "
                    "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >> >> >>",
                    parent, parent + 2));
  b.add_stream("", "q /Sh1 sh Q BT /F1 24 Tf 72 700 Td (Deep) Tj ET");
  return b.finish(1);
}

// The top of the tree is itself the page: no /Kids at all. `type` "/Page", which qpdf counts as no
// page, or "/Pages /Count 1", which it counts as one (damaged files carry both).
std::string top_is_the_page(const std::string& type) {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add(fmt::format("<< /Type {} /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 3 0 R >> >> >>", type));
  b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add_stream("", "BT /F1 24 Tf 72 700 Td (Lonely) Tj ET");
  return b.finish(1);
}

// The one page is written as a stream (with an empty body), which qpdf counts and pdfium and poppler draw.
std::string page_as_a_stream() {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add_stream("/Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 3 0 R >> >>", "");
  b.add_stream("", "BT /F1 24 Tf 72 700 Td (Streamed) Tj ET");
  return b.finish(1);
}

// One page "Word" whose object the cross-reference table places one byte late: pdfium reads the
// table as it stands and finds no page there, qpdf and poppler rebuild the table.
std::string page_object_misplaced() {
  std::string pdf = make_pdf({{612, 792, {"Word"}}});
  const std::regex entry("(\\d{10}) 00000 n \n");
  std::vector<std::smatch> entries;
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), entry); it != std::sregex_iterator(); ++it) entries.push_back(*it);
  // make_pdf's objects: catalog, tree, font, content, page.
  const auto& page = entries.at(4);
  const std::string moved = fmt::format("{:010}", std::stoul(page.str(1)) + 1);
  pdf.replace(static_cast<std::size_t>(page.position(1)), 10, moved);
  return pdf;
}

// Two pages written by qpdf with a cross-reference stream, then an update appended, with a table of
// its own, that leaves the tree with the first page alone: qpdf and poppler read the update, pdfium
// passes over it and counts both pages (as in Beamer overlays cut this way).
std::string update_after_a_stream_table(const fs::path& scratch) {
  write_file(scratch / "two.pdf", make_pdf({{612, 792, {"Page one"}}, {612, 792, {"Page two"}}}));
  const fs::path base = scratch / "base.pdf";
  EXPECT_EQ(run_command_line(fmt::format("qpdf --object-streams=generate {} {}", q(scratch / "two.pdf"), q(base))).status, 0);
  QPDF pdf;
  pdf.processFile(base.c_str());
  auto root = pdf.getTrailer().getKey("/Root");
  auto tree = root.getKey("/Pages");
  const int first = tree.getKey("/Kids").getArrayItem(0).getObjectID();
  const long long size = pdf.getTrailer().getKey("/Size").getIntValue();
  std::string bytes = read_file(base);
  const std::size_t prev = std::stoul(bytes.substr(bytes.rfind("startxref") + 10));
  const std::size_t at = bytes.size();
  bytes += fmt::format("{} 0 obj\n<< /Type /Pages /Kids [{} 0 R] /Count 1 >>\nendobj\n", tree.getObjectID(), first);
  const std::size_t table = bytes.size();
  bytes += fmt::format("xref\n{} 1\n{:010} 00000 n \ntrailer\n<< /Size {} /Root {} 0 R /Prev {} >>\nstartxref\n{}\n%%EOF\n",
                       tree.getObjectID(), at, size, root.getObjectID(), prev, table);
  return bytes;
}

class PdfPageTrees : public PdfTest {
 protected:
  // The pictures PNG made of `pdf` (one file, or a folder of them), each checked for ink.
  std::size_t inked_pictures(const fs::path& out) {
    std::vector<fs::path> pictures;
    if (fs::is_directory(out))
      for (const auto& e : fs::directory_iterator(out)) pictures.push_back(e.path());
    else
      pictures.push_back(out);
    for (const auto& p : pictures)
      EXPECT_LT(std::stod(run_command(fmt::format("vips min {} 2>/dev/null", q(p)))), 128) << p << " is blank";
    return pictures.size();
  }
};

// Each road answers one way: it saves, and what it saved holds every page the tree lists, in
// order; the queries list them. The table's files all draw in pdftoppm.
TEST_F(PdfPageTrees, EveryRoadReadsTheTreeAsItListsItsPages) {
  struct Tree {
    const char* name;
    std::string bytes;
    std::vector<std::string> words;  // page by page
    bool poppler_reads = true;  // poppler leaves some of these pages blank; pdfium reads the outputs then
  };
  const std::vector<Tree> trees = {
      {"loops to the top", two_level_tree("4 0 R 6 0 R", "7 0 R 2 0 R", 2), {"Page one", "Page two"}},
      {"loops to itself", two_level_tree("4 0 R 6 0 R", "7 0 R 6 0 R", 2), {"Page one", "Page two"}},
      {"node twice", two_level_tree("6 0 R 6 0 R 4 0 R", "7 0 R", 3), {"Page two", "Page two", "Page one"}},
      {"counts five", two_level_tree("4 0 R 6 0 R", "7 0 R", 5), {"Page one", "Page two"}},
      {"top is the page", top_is_the_page("/Page"), {"Lonely"}},
      {"top of one page without kids", top_is_the_page("/Pages /Count 1"), {"Lonely"}, false},
      {"1,025 levels", chain_of_nodes(1025), {"Deep"}},
      {"1,025 levels over a shading", chain_of_nodes(1025, true), {"Deep"}},
      {"page misplaced", page_object_misplaced(), {"Word"}},
      {"update after a stream table", update_after_a_stream_table(home_.tmp()), {"Page one"}},
      {"page as a stream", page_as_a_stream(), {"Streamed"}, false},
  };
  const json all_pages = nullptr;
  for (const auto& t : trees) {
    SCOPED_TRACE(t.name);
    // The words of what a road saved.
    auto text_of = [&](const fs::path& pdf) -> std::string {
      if (t.poppler_reads) return run_command(fmt::format("pdftotext {} - 2>/dev/null", q(pdf)));
      auto txt = convert_pdf(pdf, "TXT", null_job_context());
      return txt.ok() ? read_file(*txt) : txt.error();
    };
    const fs::path source = dir() / (std::string(t.name) + ".pdf");
    write_file(source, t.bytes);
    const std::size_t n = t.words.size();
    ASSERT_EQ(run_command_line(fmt::format("pdftoppm -r 20 -png {} {} 2>/dev/null", q(source), q(home_.tmp() / "ppm"))).status, 0);

    auto png = convert_pdf(source, "PNG", null_job_context());
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(inked_pictures(*png), n);

    auto txt = convert_pdf(source, "TXT", null_job_context());
    ASSERT_TRUE(txt.ok()) << txt.error();
    const std::string text = read_file(*txt);
    std::size_t at = 0;
    for (const auto& word : t.words) {
      at = text.find(word, at);
      ASSERT_NE(at, std::string::npos) << word << " in " << text;
      at += word.size();
    }

    auto compressed = run_pdf_tool({"Compress", {source}, json::object(), std::nullopt}, null_job_context());
    ASSERT_TRUE(compressed.ok()) << compressed.error();
    auto copy_pages = open_pdf_for_compress(*compressed, std::nullopt);
    ASSERT_TRUE(copy_pages.ok()) << copy_pages.error();
    EXPECT_EQ(*copy_pages, n);
    EXPECT_NE(text_of(*compressed).find(t.words[0]), std::string::npos);

    auto edited = run_pdf_tool({"Pages", {source}, all_pages, std::nullopt}, null_job_context());
    ASSERT_TRUE(edited.ok()) << edited.error();
    EXPECT_EQ(run_command(fmt::format("qpdf --show-npages {}", q(*edited))), fmt::format("{}\n", n));
    std::string edited_text = text_of(*edited);
    for (const auto& word : t.words) {
      const auto found = edited_text.find(word);
      ASSERT_NE(found, std::string::npos) << word;
      edited_text.erase(0, found + word.size());
    }

    // Merged with a copy of itself (the qpdf program cannot take a page written as a stream twice from one file).
    const fs::path again = home_.tmp() / "again.pdf";
    write_file(again, t.bytes);
    auto merged = run_pdf_tool({"Merge", {source, again}, json::object(), std::nullopt}, null_job_context());
    ASSERT_TRUE(merged.ok()) << merged.error();
    EXPECT_EQ(run_command(fmt::format("qpdf --show-npages {}", q(*merged))), fmt::format("{}\n", 2 * n));

    auto info = query_pdf("info", {source}, json::object(), home_.root() / "cache");
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ((*info)["pages"].size(), n);
    auto details = query_pdf("metadata", {source}, json::object(), home_.root() / "cache");
    ASSERT_TRUE(details.ok()) << details.error();
    std::string pages_shown;
    for (const auto& group : (*details)["groups"])
      for (const auto& field : group["fields"])
        if (field["key"] == "pages") pages_shown = field["value"];
    EXPECT_EQ(pages_shown, std::to_string(n));
  }
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

// A tree that lists no page, or whose one kid is an object the file does not hold, has no page on
// any road: the page roads say so (text extraction finds no text), Compress copies it as qpdf does,
// and the info query lists no page. Nothing says "no error" or qpdf's own words.
TEST_F(PdfPageTrees, ATreeOfNoPagesHasNoPageOnAnyRoad) {
  PdfBuilder lost;
  lost.add("<< /Type /Catalog /Pages 2 0 R >>");
  lost.add("<< /Type /Pages /Kids [9 0 R] /Count 1 >>");
  write_file(dir() / "lost.pdf", lost.finish(1));
  PdfBuilder empty;
  empty.add("<< /Type /Catalog /Pages 2 0 R >>");
  empty.add("<< /Type /Pages /Kids [] /Count 0 >>");
  write_file(dir() / "empty.pdf", empty.finish(1));
  for (const char* name : {"lost", "empty"}) {
    SCOPED_TRACE(name);
    const fs::path source = dir() / (std::string(name) + ".pdf");
    const json all_pages = nullptr;
    const std::pair<ConverterResult, const char*> refusals[] = {
        {convert_pdf(source, "PNG", null_job_context()), "This PDF has no pages."},
        {run_pdf_tool({"Pages", {source}, all_pages, std::nullopt}, null_job_context()), "This PDF has no pages."},
        {run_pdf_tool({"Split pages", {source}, json::object(), std::nullopt}, null_job_context()), "This PDF has no pages."},
        {convert_pdf(source, "TXT", null_job_context()), "This PDF has no text Quorla can read."},
    };
    for (const auto& [answer, message] : refusals) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), message);
    }
    auto compressed = run_pdf_tool({"Compress", {source}, json::object(), std::nullopt}, null_job_context());
    ASSERT_TRUE(compressed.ok()) << compressed.error();
    EXPECT_EQ(*open_pdf_for_compress(*compressed, std::nullopt), 0u);
    fs::remove(*compressed);
    auto info = query_pdf("info", {source}, json::object(), home_.root() / "cache");
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ((*info)["pages"], json::array());
  }
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"empty.pdf", "lost.pdf"}));
}

// A top node that lists itself beside 20,000 pages holds those 20,000, as qpdf counts them: the
// walk looks at each kid once and cuts the loop, and every road takes the pages.
TEST_F(PdfPageTrees, ATopThatListsItselfIsWalkedOnce) {
  constexpr int kPages = 20'000;
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("");
  b.add_stream("", "0 0 10 10 re f");
  std::string kids;
  for (int i = 0; i < kPages; ++i)
    kids += fmt::format("{} 0 R ", b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>"));
  b.set(2, fmt::format("<< /Type /Pages /Kids [{}2 0 R] /Count {} >>", kids, kPages));
  const fs::path source = dir() / "itself.pdf";
  write_file(source, b.finish(1));
  ASSERT_EQ(run_command_line(fmt::format("qpdf {} {} 2>&1", q(source), q(home_.tmp() / "theirs.pdf"))).status, 0);
  EXPECT_EQ(run_command(fmt::format("qpdf --show-npages {}", q(home_.tmp() / "theirs.pdf"))), fmt::format("{}\n", kPages));

  QPDF pdf;
  pdf.processFile(source.c_str());
  auto tree = read_pdf_page_tree(pdf);
  ASSERT_TRUE(tree.ok()) << tree.error();
  EXPECT_EQ(tree->count, static_cast<std::uint64_t>(kPages));
  EXPECT_EQ(tree->steps, static_cast<std::uint64_t>(kPages) + 1);
  EXPECT_EQ(tree->order.size(), static_cast<std::size_t>(kPages));
  EXPECT_EQ(tree->pages.size(), static_cast<std::size_t>(kPages));
  EXPECT_FALSE(tree->as_listed);

  auto counted = count_pdf_pages(source, std::nullopt);
  ASSERT_TRUE(counted.ok()) << counted.error();
  EXPECT_EQ(*counted, kPages);
  auto compressed = run_pdf_tool({"Compress", {source}, json::object(), std::nullopt}, null_job_context());
  ASSERT_TRUE(compressed.ok()) << compressed.error();
  EXPECT_EQ(*open_pdf_for_compress(*compressed, std::nullopt), static_cast<std::uint64_t>(kPages));
}

// A tree of 40 nodes, each listing the next twice, counts 2^40 pages for Compress, which copies it
// as it is; the readers that take pages one by one are listed the first 100,000 of those again.
TEST_F(PdfPageTrees, ANodeListedAgainIsListedWithinItsBudget) {
  constexpr int kLevels = 40;
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  for (int level = 0; level < kLevels; ++level) {
    const int self = 2 + level, next = self + 1;
    b.add(fmt::format("<< /Type /Pages {} /Kids [{} 0 R {} 0 R] /Count {} >>",
                      level ? fmt::format("/Parent {} 0 R", self - 1) : "", next, next, 1ull << (kLevels - level)));
  }
  const int page = b.add("");
  b.set(page, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R >>", page - 1,
                          b.add_stream("", "0 0 10 10 re f")));
  const fs::path source = dir() / "doubling.pdf";
  write_file(source, b.finish(1));
  QPDF pdf;
  pdf.processFile(source.c_str());
  auto tree = read_pdf_page_tree(pdf);
  ASSERT_TRUE(tree.ok()) << tree.error();
  EXPECT_EQ(tree->count, 1ull << kLevels);
  EXPECT_EQ(tree->steps, 2u * kLevels);
  EXPECT_EQ(tree->pages.size(), 1u);
  // The first walk down lists the page twice; what is listed again stops at the budget.
  EXPECT_EQ(tree->order.size(), 2 + kPdfPagesListedAgain);
}

}  // namespace
}  // namespace quorla
