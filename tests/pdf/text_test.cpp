// PDF to TXT: the text layer read page by page and cleaned, recognition for pages without text,
// the file's form (BOM, CR LF), and the messages of files that do not open.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "pdf/convert.h"
#include "pdf/ocr.h"
#include "pdf/pdf_fixtures.h"
#include "pdf/text.h"

namespace quorla {
namespace {

using namespace quorla::testing;

std::multiset<std::string> words_of(const std::string& text) {
  std::multiset<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.insert(w);
  return words;
}

class PdfText : public PdfTest {
 protected:
  void TearDown() override { set_pdf_ocr_for_tests(nullptr); }
};

TEST_F(PdfText, TextFileHasBomCrLfAndJoinsHyphenatedWords) {
  const auto pdf = dir() / "notes.pdf";
  write_pdf(pdf, {{612, 792, {"An exam-", "ple of co-", "operate and Anti-", "virus."}}});
  auto out = convert_pdf(pdf, "TXT", null_job_context());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, dir() / "notes.txt");
  const std::string bytes = read_file(*out);
  ASSERT_TRUE(bytes.starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(bytes.substr(3), "An example of co-\r\noperate and Anti-\r\nvirus.\r\n");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfText, WordsMatchPdftotextAndEmptyPagesKeepTheirPlace) {
  const auto pdf = dir() / "three.pdf";
  set_pdf_ocr_for_tests([](const fs::path&) { return Result<std::vector<PdfOcrWord>>(std::vector<PdfOcrWord>{}); });
  write_pdf(pdf, {{612, 792, {"Quarterly figures (draft)", "Revenue rose by 12 percent."}},
                  {612, 792, {}},
                  {595, 842, {"Costs fell; margins widened.", "See the appendix."}}});
  auto text = read_pdf_page_texts(pdf, std::nullopt, null_job_context());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find("percent.\n\n\n\nCosts"), std::string::npos) << *text;
  EXPECT_TRUE(text->ends_with("appendix.\n"));
  const std::string theirs = run_command(fmt::format("pdftotext -enc UTF-8 {} -", q(pdf)));
  EXPECT_EQ(words_of(*text), words_of(theirs));
}

// What a form field shows is part of the page's text, as pdftotext reads it, also in a form whose
// field tree loops; characters past U+FFFF come back whole.
TEST_F(PdfText, FormFieldValuesAndCharactersPastTheBasicPlane) {
  for (int looping_kids : {0, 3}) {
    const auto pdf = dir() / fmt::format("form{}.pdf", looping_kids);
    write_file(pdf, make_form_pdf(looping_kids));
    auto text = read_pdf_page_texts(pdf, std::nullopt, null_job_context());
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "Application form\nAda Lovelace\n");
    EXPECT_NE(run_command(fmt::format("pdftotext -enc UTF-8 {} -", q(pdf))).find("Ada Lovelace"), std::string::npos);
  }
  // Helvetica whose codes A, B and C stand for a mathematical bold A, a grinning face and an e.
  PdfBuilder b;
  const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [6 0 R] /Count 1 >>");
  const int cmap = b.add_stream(
      "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Math def /CMapType 2 def\n"
          "1 begincodespacerange <00> <FF> endcodespacerange\n"
          "3 beginbfchar <41> <D835DC00> <42> <D83DDE00> <43> <0065> endbfchar\n"
          "endcmap CMapName currentdict /CMap defineresource pop end end");
  const int font = b.add(fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode {} 0 R >>", cmap));
  const int content = b.add_stream("", "BT /F1 24 Tf 72 700 Td (ABC) Tj ET");
  b.add(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 {} 0 R >> >> "
                    "/Contents {} 0 R >>",
                    font, content));
  const auto math = dir() / "math.pdf";
  write_file(math, b.finish(catalog));
  const std::string expected = "\xF0\x9D\x90\x80\xF0\x9F\x98\x80" "e";
  ASSERT_NE(run_command(fmt::format("pdftotext -enc UTF-8 {} -", q(math))).find(expected), std::string::npos);
  auto text = read_pdf_page_texts(math, std::nullopt, null_job_context());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, expected + "\n");
}

TEST_F(PdfText, PagesWithoutTextAreRecognisedAtThreeHundredDpi) {
  const auto pdf = dir() / "scan.pdf";
  write_pdf(pdf, {{595, 842, {}, true}});  // a mark, no text: a page of one colour is not recognised
  fs::path seen;
  std::string size;
  set_pdf_ocr_for_tests([&](const fs::path& picture) -> Result<std::vector<PdfOcrWord>> {
    seen = picture;
    size = header_field(picture, "width") + "x" + header_field(picture, "height") + " " +
           exif_field(picture, "PixelsPerUnitX");
    return std::vector<PdfOcrWord>{{" Scanned ", 0}, {"words", 0}, {"here", 1}};
  });
  auto out = run_pdf_tool({"TXT", {pdf}, nullptr, std::nullopt}, null_job_context());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(read_file(*out), "\xEF\xBB\xBFScanned words\r\nhere\r\n");
  EXPECT_EQ(size, "2479x3508 11811");
  EXPECT_FALSE(seen.empty());
  EXPECT_FALSE(fs::exists(seen));  // the scratch picture is always deleted
}

TEST_F(PdfText, NoTextAnywhereSaysSoWithTheFirstRecognitionFailure) {
  const auto pdf = dir() / "blank.pdf";
  write_pdf(pdf, {{612, 792, {}, true}, {612, 792, {}, true}});
  int calls = 0;
  set_pdf_ocr_for_tests([&](const fs::path&) -> Result<std::vector<PdfOcrWord>> {
    if (++calls == 1) return fail("first failure");
    return std::vector<PdfOcrWord>{};
  });
  auto out = convert_pdf(pdf, "TXT", null_job_context());
  EXPECT_EQ(out.error(), "This PDF has no text Quorla can read.\nOCR: first failure");
  set_pdf_ocr_for_tests([](const fs::path&) { return Result<std::vector<PdfOcrWord>>(std::vector<PdfOcrWord>{}); });
  EXPECT_EQ(convert_pdf(pdf, "TXT", null_job_context()).error(), "This PDF has no text Quorla can read.");
  write_pdf(dir() / "none.pdf", {});
  EXPECT_EQ(convert_pdf(dir() / "none.pdf", "TXT", null_job_context()).error(),
            "This PDF has no text Quorla can read.");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfText, PagesOfOneColourAreNotRecognised) {
  // A white page, a page filled with one colour, a page with a mark on white, and a page whose
  // only mark is an annotation: the last two are handed to text recognition.
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R 9 0 R] /Count 4 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  b.add_stream("", "");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>");
  b.add_stream("", "0 0 1 rg -10 -10 700 900 re f");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R >>");
  b.add_stream("", "0 0 1 rg 300 400 2 2 re f");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [10 0 R] >>");
  b.add("<< /Type /Annot /Subtype /Square /Rect [300 400 320 420] /AP << /N 11 0 R >> >>");
  b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 1 rg 0 0 20 20 re f");
  const auto pdf = dir() / "plain.pdf";
  write_file(pdf, b.finish(1));
  int calls = 0;
  set_pdf_ocr_for_tests([&](const fs::path&) -> Result<std::vector<PdfOcrWord>> {
    ++calls;
    return std::vector<PdfOcrWord>{{"mark", 0}};
  });
  auto text = read_pdf_page_texts(pdf, std::nullopt, null_job_context());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(*text, "\n\n\n\nmark\n\nmark\n");  // two empty pages keep their places
}

// A scanned page: text drawn by vips onto a white Letter page at 300 dpi, wrapped by tiff2pdf as a
// picture without a text layer, so its words come back only through the real recogniser.
TEST_F(PdfText, ScannedPageTextComesBackThroughRecognition) {
  const auto ink = dir() / "ink.v", paper = dir() / "paper.v", page = dir() / "page.v", tif = dir() / "scan.tif";
  const auto scan = dir() / "scan.pdf";
  ASSERT_EQ(run_command_line(fmt::format(
                "vips text {} 'Quarterly figures rose sharply\nInvoice number 4821' --dpi 300 --font 'sans 12' && "
                "vips invert {} {} && vips embed {} {} 300 300 2550 3300 --extend white && "
                "vips tiffsave {} {} --xres 11.811 --yres 11.811 --compression deflate && tiff2pdf -o {} {}",
                q(ink), q(ink), q(paper), q(paper), q(page), q(page), q(tif), q(scan), q(tif)))
                .status,
            0);
  ASSERT_EQ(trim_line(run_command(fmt::format("pdftotext {} - | tr -d '\\f'", q(scan)))), "");  // a picture only

  auto out = convert_pdf(scan, "TXT", null_job_context());
  ASSERT_TRUE(out.ok()) << out.error();
  const std::string text = read_file(*out);
  EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF")) << text;
  EXPECT_NE(text.find("sharply\r\nInvoice"), std::string::npos) << text;  // one line each, CR LF between
  const auto words = words_of(text.substr(3));
  for (const char* word : {"Quarterly", "figures", "rose", "sharply", "Invoice", "number", "4821"})
    EXPECT_EQ(words.count(word), 1u) << word << " in " << text;
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfText, ProtectedDamagedAndMissingFiles) {
  const auto plain = dir() / "plain.pdf", locked = dir() / "locked.pdf";
  write_pdf(plain, {{612, 792, {"Secret words"}}});
  ASSERT_EQ(encrypt_pdf(plain, locked, "u", "o"), 0);
  const auto sink = null_job_context();
  EXPECT_EQ(convert_pdf(locked, "TXT", sink).error(), "This PDF has a password.");
  EXPECT_EQ(run_pdf_tool({"TXT", {locked}, {{"password", "wrong"}}, std::nullopt}, sink).error(),
            "This PDF has a password.");
  auto opened = run_pdf_tool({"TXT", {locked}, {{"password", "u"}}, std::nullopt}, sink);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(read_file(*opened), "\xEF\xBB\xBFSecret words\r\n");

  write_file(dir() / "fake.pdf", "just some text\n");
  EXPECT_EQ(convert_pdf(dir() / "fake.pdf", "TXT", sink).error(),
            "This PDF could not be read.\n" + (dir() / "fake.pdf").string() + ": format error");
  auto missing = convert_pdf(dir() / "gone.pdf", "TXT", sink);
  EXPECT_TRUE(missing.error().starts_with("This PDF could not be opened.\n" + (dir() / "gone.pdf").string() +
                                          ": No such file or directory"))
      << missing.error();
}

}  // namespace
}  // namespace quorla
