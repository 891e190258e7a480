// What one page may ask of the page renderer: pages whose drawing unpacks past the budget, through
// their own content or a form, a pattern or an annotation they draw, or whose pictures hold too many
// pixels, are refused before pdfium is handed them; Compress leaves such a page's pictures alone.
// The files are a few kilobytes (their streams deflated twice).
#include <zlib.h>

#include <functional>

#include <gtest/gtest.h>

#include "core/budgets.h"
#include "pdf/compress.h"
#include "pdf/convert.h"
#include "pdf/page_budget.h"
#include "pdf_fixtures.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// `piece` repeated to `total` bytes, deflated, then deflated again.
std::string deflated_twice(const std::string& piece, std::uint64_t total) {
  auto deflate_all = [](auto&& feed) {
    z_stream z{};
    deflateInit(&z, 9);
    std::string out;
    char buffer[1 << 16];
    auto pump = [&](int flush) {
      do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        deflate(&z, flush);
        out.append(buffer, sizeof buffer - z.avail_out);
      } while (z.avail_out == 0);
    };
    feed([&](const std::string& chunk, int flush) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
      z.avail_in = static_cast<uInt>(chunk.size());
      pump(flush);
    });
    deflateEnd(&z);
    return out;
  };
  std::string block;
  while (block.size() < (1u << 20)) block += piece;
  const std::string once = deflate_all([&](auto&& write) {
    for (std::uint64_t done = 0; done < total; done += block.size()) write(block, Z_NO_FLUSH);
    write(std::string(), Z_FINISH);
  });
  return deflate_all([&](auto&& write) { write(once, Z_FINISH); });
}

std::string pdf_stream(const std::string& entries, const std::string& data) {
  return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, data.size(), data);
}

const std::string kTwice = "/Filter [/FlateDecode /FlateDecode]";

// One Letter page; `page_extra` goes into its dictionary, `content` is its content stream, and
// `objects` come after it (from object 5 on).
std::string one_page(const std::string& page_extra, const std::string& content, const std::vector<std::string>& objects) {
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + page_extra + " >>");
  b.add(content);
  for (const auto& o : objects) b.add(o);
  return b.finish(1);
}

std::string repeat_text(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `n` short strokes spread over a Letter page.
std::string short_lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format("{} {} m {} {} l S\n", i % 600, i / 600 % 780, i % 600 + 3, i / 600 % 780 + 2);
  return out;
}

std::string deflated(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(size);
  return out;
}

std::string form_stream(const std::string& extra, const std::string& content) {
  return pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Filter /FlateDecode " + extra, deflated(content));
}

// One page drawing a form of `lines` strokes `draws` times.
std::string repeated_form(int lines, int draws) {
  std::string content;
  for (int i = 0; i < draws; ++i) content += fmt::format("q 1 0 0 1 {} {} cm /F Do Q\n", i % 5, i % 7);
  return one_page("/Resources << /XObject << /F 5 0 R >> >>", pdf_stream("", content), {form_stream("", short_lines(lines))});
}

// Forms nested `depth` deep, each drawing the next twice; the last draws `lines` strokes.
std::string nested_forms(int depth, int lines, int draws_each = 2) {
  std::vector<std::string> forms;
  for (int d = 0; d < depth; ++d) {
    if (d == depth - 1) {
      forms.push_back(form_stream("", short_lines(lines)));
    } else {
      std::string content;
      for (int k = 0; k < draws_each; ++k) content += fmt::format("q 1 0 0 1 {} 0 cm /G Do Q ", k);
      forms.push_back(form_stream(fmt::format("/Resources << /XObject << /G {} 0 R >> >>", 6 + d), content));
    }
  }
  return one_page("/Resources << /XObject << /F 5 0 R >> >>", pdf_stream("", "/F Do"), forms);
}

// `n` widgets on one page sharing the look in object 5; `widget(i)` writes the dictionary of one.
std::string widget_page(int n, const std::string& look, const std::function<std::string(int)>& widget) {
  std::vector<std::string> objects = {look};
  std::string annots;
  for (int i = 0; i < n; ++i) {
    objects.push_back(widget(i));
    annots += fmt::format("{} 0 R ", 6 + i);
  }
  return one_page("/Annots [" + annots + "]", pdf_stream("", ""), objects);
}

std::string squares(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format("{} {} 5 5 re f\n", i % 100 * 6, i / 100 * 7);
  return out;
}

class PdfPageBudgets : public PdfTest {};

// A one-page PDF that qpdf reads whole and that both page targets refuse, before drawing, for `detail`.
void expect_page_refused(const fs::path& pdf, const std::string& detail, const std::string& name) {
  EXPECT_EQ(run_command_line("qpdf --show-npages " + q(pdf)).out, "1\n") << name;
  for (const char* label : {"PNG", "TXT"}) {
    auto out = convert_pdf(pdf, label, null_job_context());
    ASSERT_FALSE(out.ok()) << name << " " << label;
    EXPECT_EQ(out.error(), "A page could not be read.\npage 1: " + detail) << name << " " << label;
  }
}

TEST_F(PdfPageBudgets, FormsAndAnnotationLooksCountEachTimeTheyAreDrawn) {
  struct Case {
    const char* name;
    std::string pdf;
    std::string detail;
  };
  const Case cases[] = {
      // 100,000 short lines drawn 1,000 times: a few hundred KB, a hundred million lines to pdfium.
      {"formrep1000", repeated_form(100'000, 1'000), "it draws more than 1000000 paths"},
      // 20 forms, each drawing the next twice: a million drawings of the last one's 100 lines.
      {"nested20", nested_forms(20, 100), "it draws more than 1000000 paths"},
      // 10,000 widgets sharing one look of 1,000 squares.
      {"widgets10k", widget_page(10'000, form_stream("", squares(1'000)),
                                 [](int i) {
                                   return fmt::format("<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (w{}) "
                                                      "/Rect [0 0 612 792] /AP << /N 5 0 R >> >>",
                                                      i);
                                 }),
       "its paths have more than 3000000 points"},
      // 100,000 check boxes: what pdfium sets up for each annotation is the cost, whatever it draws.
      {"checkbox100k", widget_page(100'000, form_stream("", "0 0 1 rg 1 1 4 4 re f"),
                                   [](int i) {
                                     const int x = i % 100 * 6, y = i / 100 % 130 * 6;
                                     return fmt::format("<< /Type /Annot /Subtype /Widget /FT /Btn /T (c{}) /AS /Off "
                                                        "/Rect [{} {} {} {}] /AP << /N << /Yes 5 0 R /Off 5 0 R >> >> >>",
                                                        i, x, y, x + 6, y + 6);
                                   }),
       fmt::format("it has more than {} annotations", kPdfPageAnnotations)},
      // Forms nested past what anyone draws, each drawing the next once.
      {"nested70", nested_forms(70, 1, 1), "its forms are nested too deep to draw"},
  };
  for (const auto& c : cases) {
    const auto pdf = dir() / (std::string(c.name) + ".pdf");
    write_file(pdf, c.pdf);
    expect_page_refused(pdf, c.detail, c.name);
    EXPECT_EQ(scratch_left(), std::vector<std::string>{}) << c.name;
  }

  // The counts multiply along the way: a form drawn three times that draws one of ten lines twice.
  const auto counted = dir() / "counted.pdf";
  write_file(counted, one_page("/Resources << /XObject << /A 5 0 R >> >>", pdf_stream("", "/A Do /A Do /A Do"),
                               {form_stream("/Resources << /XObject << /B 6 0 R >> >>", "/B Do /B Do"),
                                form_stream("", short_lines(10))}));
  const PageCost cost = PdfPageBudget(counted, std::nullopt).measure(0);
  EXPECT_EQ(cost.paths, 60u);
  EXPECT_EQ(cost.images_drawn, 3u + 6u);
  EXPECT_EQ(cost.content_bytes, std::string("/A Do /A Do /A Do").size() + std::string("/B Do /B Do").size() +
                                    short_lines(10).size());
}

TEST_F(PdfPageBudgets, HonestFormsKeepConverting) {
  // A letterhead drawn from one form on each of three pages, a form that draws itself (drawn
  // once), and a page of 2,000 widgets sharing one small look.
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [6 0 R 7 0 R 8 0 R] /Count 3 >>");
  b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.add(form_stream("/Resources << /Font << /F1 3 0 R >> >>",
                    short_lines(2'000) + "BT /F1 18 Tf 72 740 Td (Northwind Letterhead) Tj ET"));
  b.add_stream("", "/L Do BT /F1 12 Tf 72 600 Td (Dear reader) Tj ET");
  for (int i = 0; i < 3; ++i)
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> /XObject << /L 4 0 R "
          ">> >> /Contents 5 0 R >>");
  const auto letter = dir() / "letter.pdf";
  write_file(letter, b.finish(1));
  auto png = convert_pdf(letter, "PNG", null_job_context());
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(names_in(*png).size(), 3u);
  auto txt = convert_pdf(letter, "TXT", null_job_context());
  ASSERT_TRUE(txt.ok()) << txt.error();
  auto count = [](const std::string& text) {
    std::size_t n = 0;
    for (auto at = text.find("Northwind Letterhead"); at != std::string::npos; at = text.find("Northwind Letterhead", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(run_command("pdftotext -enc UTF-8 " + q(letter) + " -")), 3u);
  EXPECT_EQ(count(read_file(*txt)), 3u);

  const auto itself = dir() / "itself.pdf";
  write_file(itself, one_page("/Resources << /XObject << /F 5 0 R >> >>", pdf_stream("", "/F Do"),
                              {form_stream("/Resources << /XObject << /F 5 0 R >> >>", short_lines(50) + "/F Do")}));
  EXPECT_EQ(PdfPageBudget(itself, std::nullopt).measure(0).paths, 50u);
  auto looped = convert_pdf(itself, "PNG", null_job_context());
  ASSERT_TRUE(looped.ok()) << looped.error();

  const auto boxes = dir() / "boxes.pdf";
  write_file(boxes, widget_page(2'000, form_stream("", "0 0 1 rg 1 1 4 4 re f"), [](int i) {
               const int x = i % 100 * 6, y = i / 100 * 6;
               return fmt::format("<< /Type /Annot /Subtype /Widget /FT /Btn /T (c{}) /Rect [{} {} {} {}] /AP << /N 5 0 R >> >>",
                                  i, x, y, x + 6, y + 6);
             }));
  auto drawn = convert_pdf(boxes, "PNG", null_job_context());
  ASSERT_TRUE(drawn.ok()) << drawn.error();
  EXPECT_EQ(header_field(*drawn, "bands"), "3");  // the blue squares are there
}

TEST_F(PdfPageBudgets, PagesPastTheBudgetAreRefusedBeforeTheyAreDrawn) {
  const std::uint64_t past = kPdfPageContentBytes + (8u << 20);
  const std::string drawing = deflated_twice("0 0 m ", past);
  const std::string drawn = "too much drawing";
  struct Case {
    const char* name;
    std::string pdf;
    std::string detail;
  };
  const std::string content_detail = "its drawing unpacks to more than 64 MiB";
  const Case cases[] = {
      {"content", one_page("", pdf_stream(kTwice, drawing), {}), content_detail},
      {"form", one_page("/Resources << /XObject << /Fm0 5 0 R >> >>", pdf_stream("", "/Fm0 Do"),
                        {pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + kTwice, drawing)}),
       content_detail},
      {"annotation", one_page("/Annots [5 0 R]", pdf_stream("", ""),
                              {"<< /Type /Annot /Subtype /Square /Rect [0 0 612 792] /AP << /N 6 0 R >> >>",
                               pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + kTwice, drawing)}),
       content_detail},
      {"pictures", one_page("/Resources << /XObject << /Im0 5 0 R >> >>", pdf_stream("", "q 612 0 0 792 0 0 cm /Im0 Do Q"),
                            {pdf_stream("/Type /XObject /Subtype /Image /Width 30000 /Height 30000 /ColorSpace /DeviceRGB "
                                    "/BitsPerComponent 8 " + kTwice,
                                    deflated_twice(std::string(3, '\0'), 1 << 20))}),
       "its pictures hold more than 536 million pixels"},
      // Drawing work, whatever the bytes: each a few MiB unpacked.
      {"paths", one_page("", pdf_stream(kTwice, deflated_twice("1 1 m 2 2 l S ", 15'000'000)), {}),
       "it draws more than 1000000 paths"},
      {"points", one_page("", pdf_stream(kTwice, deflated_twice("1 1 m " + repeat_text("2 2 l ", 1000) + "S ", 19'000'000)), {}),
       "its paths have more than 3000000 points"},
      {"text", one_page("", pdf_stream(kTwice, deflated_twice("BT [(a) 5 (b)] TJ ET ", 3'500'000)), {}),
       "it shows more than 300000 pieces of text"},
      {"pictures drawn", one_page("", pdf_stream(kTwice, deflated_twice("/Im0 Do ", 1'700'000)), {}),
       "it draws pictures and forms more than 200000 times"},
      // 30,000 lines across the page, and through a matrix that blows a small drawing up to the page.
      {"lines across", one_page("", pdf_stream(kTwice, deflated_twice("0 0 m 612 792 l S ", 18 * 30'000)), {}),
       "its drawing covers the page more than 40000 times"},
      {"scaled up", one_page("", pdf_stream(kTwice, deflated_twice("q 100 0 0 100 0 0 cm 0 0 m 6.12 7.92 l S Q ", 42 * 30'000)), {}),
       "its drawing covers the page more than 40000 times"},
  };
  for (const auto& c : cases) {
    const auto pdf = dir() / (std::string(c.name) + ".pdf");
    write_file(pdf, c.pdf);
    EXPECT_LT(fs::file_size(pdf), 20'000u) << c.name;
    // A sound file for qpdf (its structure: checking the content too would tokenise the 72 MiB).
    expect_page_refused(pdf, c.detail, c.name);
    EXPECT_EQ(scratch_left(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(PdfPageBudgets, CompressLeavesThePicturesOfAPageItCannotMeasure) {
  // The content past the budget is not parsed for the sizes its pictures are shown at: the picture
  // counts as unmeasured (kept as it is), and the whole Compress job still runs to its end.
  const auto pdf = dir() / "heavy.pdf";
  write_file(pdf, one_page("/Resources << /XObject << /Im0 5 0 R >> >>",
                           pdf_stream(kTwice, deflated_twice("q 1 0 0 1 0 0 cm /Im0 Do Q ", kPdfPageContentBytes + (8u << 20))),
                           {pdf_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                                   "/BitsPerComponent 8",
                                   std::string(4, '\x80'))}));
  auto report = measure_pdf_file_shown_sizes(pdf);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE(report->shown.empty());
  EXPECT_TRUE(report->unmeasured.count({5, 0}));
  auto out = compress_pdf(pdf, std::nullopt, 150, 80, null_job_context());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(run_command_line("qpdf --show-npages " + q(*out)).out, "1\n");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfPageBudgets, MeasuresEachStreamOnceAndStopsAtTheBudget) {
  // The page and a form it draws twice; the form's content counted once.
  const auto pdf = dir() / "measured.pdf";
  write_file(pdf, one_page("/Resources << /XObject << /Fm0 5 0 R /Im0 6 0 R >> >>", pdf_stream("", "/Fm0 Do /Fm0 Do /Im0 Do"),
                           {pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Im0 6 0 R >> >>",
                                   "/Im0 Do"),
                            pdf_stream("/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceGray "
                                   "/BitsPerComponent 8",
                                   std::string(1200, '\x80'))}));
  PdfPageBudget budget(pdf, std::nullopt);
  const PageCost cost = budget.measure(0);
  EXPECT_EQ(cost.content_bytes, std::string("/Fm0 Do /Fm0 Do /Im0 Do").size() + std::string("/Im0 Do").size());
  EXPECT_EQ(cost.picture_pixels, 1200u);
  EXPECT_FALSE(budget.over_budget(0));
  EXPECT_EQ(budget.measure(0).images_drawn, 5u);  // the page's three and the form's own, drawn twice
  EXPECT_FALSE(budget.is_blank(0));
  EXPECT_EQ(budget.measure(7).content_bytes, 0u);  // no such page
  // A file libqpdf cannot open is measured as nothing: pdfium decides alone.
  write_file(dir() / "junk.pdf", "not a PDF");
  EXPECT_FALSE(PdfPageBudget(dir() / "junk.pdf", std::nullopt).over_budget(0));
}

TEST_F(PdfPageBudgets, CountsTheOperatorsOfTheDrawing) {
  // Operators and their operands across two content streams (split inside a path), strings holding
  // operator letters, a comment, a dictionary and inline picture data that spells operators: only
  // the real ones count.
  const std::string first = "q 2 0 0 2 0 0 cm 0 0 m 306 0 l % S f comment\n";
  const std::string second = "306 396 l h S Q 10 10 100 100 re f BT (S f) Tj [(a) -20 <62> (c)] TJ ET "
                             "/P <</MCID 0 /T (n)>> BDC EMC BI /W 2 /H 1 /CS /G /BPC 8 ID \x53\x0a EI Q";
  const auto pdf = dir() / "counted.pdf";
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R] >>");
  b.add(pdf_stream("", first));
  b.add(pdf_stream("", second));
  write_file(pdf, b.finish(1));
  PdfPageBudget budget(pdf, std::nullopt);
  const PageCost cost = budget.measure(0);
  EXPECT_EQ(cost.paths, 2u);
  EXPECT_EQ(cost.path_points, 3u + 4u);
  EXPECT_EQ(cost.text_shows, 4u);
  EXPECT_EQ(cost.images_drawn, 1u);
  // The triangle, scaled to the whole page, spans it both ways (2) and adds a share of its three
  // sides (0.7); the small square a fraction (0.4).
  EXPECT_GT(cost.drawing_work, 2.9);
  EXPECT_LT(cost.drawing_work, 3.3);
  EXPECT_FALSE(budget.is_blank(0));

  // Blank: no operator at all (white space only), no annotation; a page with only an annotation is not.
  write_file(dir() / "blank.pdf", one_page("", pdf_stream("", "  \n "), {}));
  EXPECT_TRUE(PdfPageBudget(dir() / "blank.pdf", std::nullopt).is_blank(0));
  write_file(dir() / "note.pdf", one_page("/Annots [5 0 R]", pdf_stream("", ""),
                                           {"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] >>"}));
  EXPECT_FALSE(PdfPageBudget(dir() / "note.pdf", std::nullopt).is_blank(0));
  write_file(dir() / "junk.pdf", "not a PDF");
  EXPECT_FALSE(PdfPageBudget(dir() / "junk.pdf", std::nullopt).is_blank(0));
}

// The pixels of a Letter page at 300 dpi: what PNG and JPG draw.
constexpr double kLetterPixels = 2550.0 * 3300.0;

// A Letter page holding the line "Shaded page" and drawing `content` with the shadings, patterns
// and forms of `resources`; `objects` from object 6 on (object 5 is the font).
std::string shaded_page(const std::string& resources, const std::string& content, const std::vector<std::string>& objects,
                        const std::string& page_extra = "") {
  std::vector<std::string> rest = {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  rest.insert(rest.end(), objects.begin(), objects.end());
  return one_page("/Resources << /Font << /F1 5 0 R >> " + resources + " >> " + page_extra,
                  pdf_stream("", content + "\nBT /F1 14 Tf 72 740 Td (Shaded page) Tj ET"), rest);
}

std::string mesh_stream(const std::string& data) {
  return pdf_stream(std::string(kCoonsShadingEntries) + " /Filter /FlateDecode", deflated(data));
}

// A smooth mesh of `n` patches tiling the page, neighbouring corners close in colour, like a
// gradient mesh of an illustration.
std::string smooth_mesh_data(int n) {
  std::string out;
  const int side = static_cast<int>(std::ceil(std::sqrt(n)));
  const int step = 255 / side;
  for (int i = 0; i < n; ++i) {
    const int x0 = i % side * step, y0 = i / side * step, x1 = x0 + step, y1 = y0 + step;
    const int t = step / 3;
    const int pts[12][2] = {{x0, y0}, {x0, y0 + t}, {x0, y1 - t}, {x0, y1}, {x0 + t, y1}, {x1 - t, y1},
                            {x1, y1}, {x1, y1 - t}, {x1, y0 + t}, {x1, y0}, {x1 - t, y0}, {x0 + t, y0}};
    out.push_back(0);
    for (const auto& p : pts) out.push_back(static_cast<char>(p[0])), out.push_back(static_cast<char>(p[1]));
    for (int c = 0; c < 4; ++c) out += std::string({static_cast<char>(100 + x0 / 8 + c), static_cast<char>(150 + y0 / 8), '\x50'});
  }
  return out;
}

const std::string kAxial =
    "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 792] /Extend [true true] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
const std::string kRadial =
    "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [306 396 0 306 396 500] /Extend [true true] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0 1] /N 1 >> >>";

// A function-based shading over the whole page (object 6), its calculator function (object 7) a
// program of about `words` words: each evaluation squares a copy of the first input, halves it and
// adds a half, again and again, and then makes the colour from the input alone.
std::vector<std::string> function_shading(int words) {
  std::string program = "{ pop dup ";
  for (int i = 0; i < words / 6; ++i) program += "dup mul 0.5 mul 0.5 add ";
  program += "pop dup 0.8 mul 1 index 0.5 mul }";
  return {"<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [612 0 0 792 0 0] /Function 7 0 R >>",
          pdf_stream("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Filter /FlateDecode", deflated(program))};
}

TEST_F(PdfPageBudgets, ShadingsCountWhatTheyFillBeforeTheyAreDrawn) {
  struct Case {
    const char* name;
    std::string pdf;
  };
  const std::string sh200 = repeat_text("/Sh0 sh\n", 200);
  const Case refused[] = {
      // One Coons shading of 20,000 patches over the page: pdfium splits each into thousands of pieces.
      {"coons20k", shaded_page("/Shading << /Sh0 6 0 R >>", "/Sh0 sh", {mesh_stream(coons_patch_data(20'000))})},
      // An axial shading of the whole page filled 200 times, straight and through a form.
      {"axial200", shaded_page("/Shading << /Sh0 6 0 R >>", sh200, {kAxial})},
      {"form", shaded_page("/XObject << /Fm 6 0 R >>", repeat_text("/Fm Do\n", 200),
                           {form_stream("/Resources << /Shading << /Sh0 7 0 R >> >>", "/Sh0 sh"), kAxial})},
      // A radial shading pattern as the fill of 200 rectangles over the page.
      {"pattern", shaded_page("/Pattern << /P0 6 0 R >>", repeat_text("/Pattern cs /P0 scn 0 0 612 792 re f\n", 200),
                              {"<< /PatternType 2 /Shading " + kRadial + " >>"})},
      // A function-based shading whose calculator function runs 40,000 operators at each pixel.
      {"function40k", shaded_page("/Shading << /Sh0 6 0 R >>", "/Sh0 sh", function_shading(40'000))},
      // The mesh as the look of a square annotation.
      {"annotation", shaded_page("", "", {"<< /Type /Annot /Subtype /Square /Rect [0 0 612 792] /AP << /N 7 0 R >> >>",
                                           form_stream("/Resources << /Shading << /Sh0 8 0 R >> >>", "/Sh0 sh"),
                                           mesh_stream(coons_patch_data(2'000))},
                                 "/Annots [6 0 R]")},
  };
  for (const auto& c : refused) {
    const auto pdf = dir() / (std::string(c.name) + ".pdf");
    write_file(pdf, c.pdf);
    const std::string why = "its shadings and drawing cover the page more than 40000 times";
    // Reading the page asks nothing of its shadings; drawing it does.
    PdfPageBudget budget(pdf, std::nullopt);
    EXPECT_FALSE(budget.over_budget(0)) << c.name;
    ASSERT_EQ(budget.over_budget(0, kLetterPixels).value_or("drawn"), why) << c.name;
    auto png = convert_pdf(pdf, "PNG", null_job_context());
    ASSERT_FALSE(png.ok()) << c.name;
    EXPECT_EQ(png.error(), "A page could not be read.\npage 1: " + why) << c.name;
    auto txt = convert_pdf(pdf, "TXT", null_job_context());
    ASSERT_TRUE(txt.ok()) << c.name << ": " << txt.error();
    EXPECT_NE(read_file(*txt).find("Shaded page"), std::string::npos) << c.name;
    EXPECT_EQ(scratch_left(), std::vector<std::string>{}) << c.name;
  }
  EXPECT_LT(fs::file_size(dir() / "coons20k.pdf"), 40'000u);
  EXPECT_LT(fs::file_size(dir() / "function40k.pdf"), 2'000u);

  // A function of a few hundred operators over the page is drawn, its colours from the function.
  const auto function = dir() / "function300.pdf";
  write_file(function, shaded_page("/Shading << /Sh0 6 0 R >>", "/Sh0 sh", function_shading(300)));
  auto drawn = convert_pdf(function, "PNG", null_job_context());
  ASSERT_TRUE(drawn.ok()) << drawn.error();
  EXPECT_NE(trim_line(run_command("vips getpoint " + q(*drawn) + " 100 3200")),
            trim_line(run_command("vips getpoint " + q(*drawn) + " 2450 3200")));

  // A slide's gradient background, thirty gradient bars clipped to their boxes, a smooth mesh of
  // 400 patches, and a mesh drawn small through a form: drawn.
  std::string bars;
  for (int i = 0; i < 30; ++i) bars += fmt::format("q {} 100 15 {} re W n /Sh0 sh Q\n", 40 + i * 18, 50 + i * 10);
  const auto honest = dir() / "honest.pdf";
  write_file(honest, shaded_page("/Shading << /Sh0 6 0 R /Sh1 7 0 R >> /XObject << /Fm 8 0 R >>",
                                 "/Sh0 sh " + bars + "q 0.5 0 0 0.5 0 0 cm /Sh1 sh Q q 0.1 0 0 0.1 500 600 cm /Fm Do Q",
                                 {kAxial, mesh_stream(smooth_mesh_data(400)),
                                  form_stream("/Resources << /Shading << /Sh0 9 0 R >> >>", "/Sh0 sh"),
                                  mesh_stream(coons_patch_data(200))}));
  EXPECT_FALSE(PdfPageBudget(honest, std::nullopt).over_budget(0, kLetterPixels));
  auto png = convert_pdf(honest, "PNG", null_job_context());
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(header_field(*png, "bands"), "3");
}

TEST_F(PdfPageBudgets, APicturesDecodingCountsWhatTheDecoderHolds) {
  auto jpx_page = [&](const std::string& name, std::uint32_t width, std::uint32_t height, const std::string& data) {
    const auto pdf = dir() / name;
    write_file(pdf, shaded_page("/XObject << /Im0 6 0 R >>", "q 612 0 0 792 0 0 cm /Im0 Do Q",
                                {pdf_stream(fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace "
                                                        "/DeviceGray /BitsPerComponent 8 /Filter /JPXDecode",
                                                        width, height),
                                            data)}));
    return pdf;
  };
  const std::string why = "a picture on it takes more than 1536 MiB to decode";
  // A grey 23,000 x 23,000 JPEG 2000 picture in a kilobyte, and one whose dictionary says 200 x 200
  // (pdfium decodes what the codestream says).
  for (const auto& pdf : {jpx_page("jpx23k.pdf", 23'000, 23'000, jpx_codestream(23'000, 23'000, 1)),
                          jpx_page("lying.pdf", 200, 200, jpx_codestream(23'000, 23'000, 1))}) {
    EXPECT_LT(fs::file_size(pdf), 2'000u);
    PdfPageBudget budget(pdf, std::nullopt);
    EXPECT_FALSE(budget.over_budget(0));
    ASSERT_EQ(budget.over_budget(0, kLetterPixels).value_or("drawn"), why) << pdf;
    auto png = convert_pdf(pdf, "PNG", null_job_context());
    ASSERT_FALSE(png.ok()) << pdf;
    EXPECT_EQ(png.error(), "A page could not be read.\npage 1: " + why);
    // Its text is read without decoding the picture.
    auto txt = convert_pdf(pdf, "TXT", null_job_context());
    ASSERT_TRUE(txt.ok()) << txt.error();
  }
  // A real JPEG 2000 picture (vips) is drawn.
  const auto jp2 = dir() / "photo.jp2";
  ASSERT_EQ(run_command_line("vips black " + q(dir() / "black.v") + " 640 480 --bands 1 && vips linear " + q(dir() / "black.v") +
                             " " + q(jp2) + " 1 200 --uchar")
                .status,
            0);
  const auto honest = jpx_page("photo.pdf", 640, 480, read_file(jp2));
  auto png = convert_pdf(honest, "PNG", null_job_context());
  ASSERT_TRUE(png.ok()) << png.error();
  const int grey = std::stoi(trim_line(run_command("vips getpoint " + q(*png) + " 1275 1650")));
  EXPECT_NEAR(grey, 200, 3);  // the picture, over the page
}

TEST_F(PdfPageBudgets, AWidgetWithoutAStateCostsTheOneLookPdfiumDraws) {
  // 10,000 check boxes naming no state, sharing a look of 50 states: the first (a small blue
  // square) is what pdfium shows without a form, the last holds 1,000 squares.
  auto boxes = [&](const std::string& name, const std::string& state) {
    std::vector<std::string> objects = {pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 6 6]", "0 0 1 rg 1 1 4 4 re f"),
                                        form_stream("", squares(1'000))};
    std::string states = "/A 5 0 R ";
    for (int s = 1; s < 49; ++s) states += fmt::format("/S{:02} 5 0 R ", s);
    objects.push_back("<< " + states + "/Z 6 0 R >>");
    std::string annots;
    for (int i = 0; i < 10'000; ++i) {
      const int x = i % 100 * 6, y = i / 100 % 130 * 6;
      objects.push_back(fmt::format("<< /Type /Annot /Subtype /Widget /FT /Btn /T (c{}) {} /Rect [{} {} {} {}] /AP << /N 7 0 R >> >>",
                                    i, state, x, y, x + 6, y + 6));
      annots += fmt::format("{} 0 R ", 8 + i);
    }
    const auto pdf = dir() / name;
    write_file(pdf, one_page("/Annots [" + annots + "]", pdf_stream("", ""), objects));
    return pdf;
  };
  const auto stateless = boxes("stateless.pdf", "");
  const PageCost cost = PdfPageBudget(stateless, std::nullopt).measure(0);
  EXPECT_EQ(cost.path_points, 10'000u * 4);
  auto png = convert_pdf(stateless, "PNG", null_job_context());
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(trim_line(run_command("vips getpoint " + q(*png) + " 10 3290")), "0 0 255");
  // A state the dictionary lacks shows nothing; the state it names is what counts.
  EXPECT_EQ(PdfPageBudget(boxes("missing.pdf", "/AS /Q"), std::nullopt).measure(0).path_points, 0u);
  EXPECT_EQ(PdfPageBudget(boxes("named.pdf", "/AS /Z"), std::nullopt).over_budget(0).value_or("drawn"),
            "its paths have more than 3000000 points");
}

// A page showing `text` at `size` points in a Type 3 font of three glyphs (a, b, c), each 8,000
// stripes across a 10,000-unit square.
std::string type3_page(const std::string& text, double size) {
  std::string glyph = "1000 0 d0\n";
  for (int i = 0; i < 8'000; ++i) glyph += fmt::format("0 {} 10000 1 re f\n", i * 10'000 / 8'000);
  return one_page("/Resources << /Font << /T3 5 0 R >> >>",
                  pdf_stream("", fmt::format("BT /T3 {} Tf 72 700 Td 0 TL {} ET", size, text)),
                  {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10000 10000] /FontMatrix [0.0001 0 0 0.0001 0 0] "
                   "/CharProcs << /a 6 0 R /b 7 0 R /c 8 0 R >> /Encoding << /Type /Encoding /Differences [97 /a /b /c] >> "
                   "/FirstChar 97 /LastChar 99 /Widths [1000 1000 1000] >>",
                   pdf_stream("/Filter /FlateDecode", deflated(glyph)), pdf_stream("/Filter /FlateDecode", deflated(glyph)),
                   pdf_stream("/Filter /FlateDecode", deflated(glyph))});
}

TEST_F(PdfPageBudgets, AType3GlyphCostsWhatItDrawsAtItsSizeEachTimeItIsShown) {
  // Three characters at 12 points: drawn, as pdftoppm draws them.
  const auto small = dir() / "small.pdf";
  write_file(small, type3_page("(abc) Tj", 12));
  auto png = convert_pdf(small, "PNG", null_job_context());
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_LT(std::stoi(trim_line(run_command("vips getpoint " + q(*png) + " 320 360"))), 128);  // inside the "a"
  // The same glyphs shown 200 times, and three of them the size of the page ten times over.
  const struct {
    const char* name;
    std::string pdf;
    std::string detail;
  } refused[] = {
      {"often.pdf", type3_page(repeat_text("(abc) Tj ", 67), 12), "it draws more than 1000000 paths"},
      {"large.pdf", type3_page("-72 -700 Td " + repeat_text("(abc) ' ", 10), 800), "its drawing covers the page more than 40000 times"},
  };
  for (const auto& c : refused) {
    write_file(dir() / c.name, c.pdf);
    auto out = convert_pdf(dir() / c.name, "PNG", null_job_context());
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error(), "A page could not be read.\npage 1: " + c.detail) << c.name;
  }
}

// A page of 100-byte strings in 1-point Helvetica up to `total` bytes, in literal strings with
// escapes and nested parentheses and in hex strings.
std::string characters_page(std::uint64_t total) {
  // 40 bytes each: "abcdefghij" three times, \( \) \101 \\ (one byte each), "xyz123".
  const std::string literal = "(abcdefghijabcdefghijabcdefghij\\(\\)\\101\\\\xyz123) Tj\n";
  const std::string nested = "(abcdefghij(abcdefghij)abcdefghijabcdefgh) Tj\n";  // 40 with its inner ()
  const std::string hex = "<" + repeat_text("61", 39) + "6> Tj\n";  // 39 bytes and a half: 40
  std::string body = "BT /F1 1 Tf 10 780 Td 0.01 TL\n";
  std::uint64_t done = 0;
  for (int i = 0; done + 40 <= total; ++i, done += 40) body += i % 3 == 0 ? literal : i % 3 == 1 ? nested : hex;
  if (done < total) body += "(" + std::string(total - done, 'a') + ") Tj\n";
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
  b.add(pdf_stream("/Filter /FlateDecode", deflated(body + "ET")));
  b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return b.finish(1);
}

TEST_F(PdfPageBudgets, CharactersCountTheBytesTheirStringsHold) {
  const auto at_limit = dir() / "at.pdf";
  write_file(at_limit, characters_page(kPdfPageCharacters));
  EXPECT_EQ(PdfPageBudget(at_limit, std::nullopt).measure(0).characters, kPdfPageCharacters);
  auto png = convert_pdf(at_limit, "PNG", null_job_context());
  ASSERT_TRUE(png.ok()) << png.error();
  // One past the limit, and five million characters in a few kilobytes.
  for (const std::uint64_t total : {kPdfPageCharacters + 1, std::uint64_t{5'000'000}}) {
    const auto pdf = dir() / fmt::format("past{}.pdf", total);
    write_file(pdf, characters_page(total));
    EXPECT_LT(fs::file_size(pdf), 40'000u);
    expect_page_refused(pdf, "it shows more than 4000000 characters of text", pdf.filename().string());
  }
}

}  // namespace
}  // namespace quorla
