// PDF pages to pictures: sizes under the pixel cap, grey or colour, the PNG and JPEG details as
// vipsheader and exiftool read them, the page folder, cancelling, and pdfium used one thread at a time.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "core/output.h"
#include "core/budgets.h"
#include "pdf/convert.h"
#include "pdf/form_budget.h"
#include "pdf/pdf_fixtures.h"
#include "pdf/render.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class PdfRender : public PdfTest {};

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(PdfRender, OnePageGivesOnePictureBesideTheSource) {
  const auto pdf = dir() / "report.pdf";
  write_pdf(pdf, {{595.28, 841.89, {"Black text"}}});
  auto out = convert_pdf(pdf, "PNG", null_job_context());
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, dir() / "report.png");
  EXPECT_EQ(header_field(*out, "width"), "2480");
  EXPECT_EQ(header_field(*out, "height"), "3508");
  EXPECT_EQ(header_field(*out, "bands"), "1");  // black text on white is grey
  EXPECT_EQ(exif_field(*out, "PixelsPerUnitX"), "11811");
  // A second drop takes the next free name.
  auto again = convert_pdf(pdf, "PNG", null_job_context());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->filename(), "report (2).png");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfRender, OneColouredMarkMakesItRgbAndJpegIs420WithDensity) {
  const auto pdf = dir() / "mark.pdf";
  write_pdf(pdf, {{612, 792, {"text"}, true}});
  auto png = convert_pdf(pdf, "PNG", null_job_context());
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(header_field(*png, "bands"), "3");
  auto jpg = convert_pdf(pdf, "JPG", null_job_context());
  ASSERT_TRUE(jpg.ok()) << jpg.error();
  EXPECT_EQ(jpg->filename(), "mark.jpg");
  EXPECT_EQ(exif_field(*jpg, "YCbCrSubSampling", "-n"), "2 2");
  EXPECT_EQ(exif_field(*jpg, "XResolution"), "300");
  EXPECT_EQ(exif_field(*jpg, "ResolutionUnit"), "inches");
  // A grey page gives a one-component JPEG.
  write_pdf(dir() / "grey.pdf", {{612, 792, {"text"}}});
  auto grey = convert_pdf(dir() / "grey.pdf", "JPG", null_job_context());
  ASSERT_TRUE(grey.ok()) << grey.error();
  EXPECT_EQ(exif_field(*grey, "ColorComponents"), "1");
}

// A form field is drawn through the form-fill environment, and, when the form's field tree would
// keep pdfium loading it for minutes, from its own appearance without it.
TEST_F(PdfRender, FormFieldsAreDrawnAlsoWhenTheFieldTreeLoops) {
  for (int looping_kids : {0, 3}) {
    SCOPED_TRACE(looping_kids);
    const auto pdf = dir() / fmt::format("form{}.pdf", looping_kids);
    write_file(pdf, make_form_pdf(looping_kids));
    const auto steps = form_field_steps(pdf, std::nullopt, kPdfFormFieldSteps);
    ASSERT_TRUE(steps.has_value());
    if (looping_kids) EXPECT_GT(*steps, kPdfFormFieldSteps);
    else EXPECT_LT(*steps, 10u);
    auto png = convert_pdf(pdf, "PNG", null_job_context());
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(header_field(*png, "width"), "1250");
    // The field's blue box, 150 x 115 points from the page's lower left corner.
    EXPECT_EQ(trim_line(run_command(fmt::format("vips getpoint {} 625 354", q(*png)))), "0 0 255");
  }
}

TEST_F(PdfRender, TwelvePagesGiveAFolderOfPaddedNames) {
  const auto pdf = dir() / "report.pdf";
  write_pdf(pdf, numbered_pages(12));
  std::vector<float> reports;
  JobContext sink{{[&](float f) { reports.push_back(f); }, make_cancel_flag()}};
  auto out = render_pdf_to_images(pdf, pdf, "png", 20, std::nullopt, sink);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, dir() / "report");
  auto names = names_in(*out);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "report 01.png");
  EXPECT_EQ(names.back(), "report 12.png");
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_FLOAT_EQ(reports.back(), 1.0f);
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

// A page that draws nothing is written from one white picture per size, made once: the same file
// pdfium's own drawing of such a page gives, and of the page's size (turned pages turned).
TEST_F(PdfRender, BlankPagesAreTheWhitePictureOfTheirSize) {
  FixturePage blank, a4, turned, text;
  a4.width = 595.28, a4.height = 841.89;
  turned.rotate = 90;
  text.lines = {"Page with text"};
  const auto pdf = dir() / "blanks.pdf";
  write_pdf(pdf, {blank, text, blank, a4, turned, blank});
  for (const char* format : {"png", "jpg"}) {
    auto out = render_pdf_to_images(pdf, pdf, format, 50, std::nullopt, null_job_context());
    ASSERT_TRUE(out.ok()) << out.error();
    const std::string ext = format;
    auto page = [&](int k) { return *out / fmt::format("blanks {}.{}", k, ext); };
    // Each blank page alone, drawn by pdfium.
    auto alone = [&](const FixturePage& p, const std::string& name) {
      write_pdf(dir() / (name + ".pdf"), {p});
      auto one = render_pdf_to_images(dir() / (name + ".pdf"), dir() / (name + ".pdf"), format, 50, std::nullopt,
                                      null_job_context());
      EXPECT_TRUE(one.ok()) << one.error();
      return one.ok() ? file_bytes(*one) : std::string();
    };
    const std::string letter = alone(blank, ext + "letter"), a4_alone = alone(a4, ext + "a4"),
                      turned_alone = alone(turned, ext + "turned");
    EXPECT_EQ(file_bytes(page(1)), letter) << format;
    EXPECT_EQ(file_bytes(page(3)), letter) << format;
    EXPECT_EQ(file_bytes(page(6)), letter) << format;
    EXPECT_EQ(file_bytes(page(4)), a4_alone) << format;
    EXPECT_EQ(file_bytes(page(5)), turned_alone) << format;
    EXPECT_NE(file_bytes(page(2)), letter) << format;
    EXPECT_EQ(header_field(page(1), "width"), "425");  // 612 x 792 points at 50 dpi
    EXPECT_EQ(header_field(page(5), "width"), "550");
    EXPECT_EQ(header_field(page(5), "height"), "425");
  }
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfRender, PageFileNames) {
  EXPECT_EQ(page_file_name("report", 1, 9, "png"), "report 1.png");
  EXPECT_EQ(page_file_name("report", 1, 12, "png"), "report 01.png");
  EXPECT_EQ(page_file_name("report", 7, 100, "jpg"), "report 007.jpg");
}

TEST_F(PdfRender, HugePagesAreDrawnUnderThePixelCapAndThinOnesRefuseJpeg) {
  const auto pdf = dir() / "big.pdf";
  write_pdf(pdf, {{14400, 14400, {}}, {14400, 1, {}}});
  auto doc = open_pdfium_document(pdf, std::nullopt);
  ASSERT_TRUE(doc.ok()) << doc.error();
  auto big = render_page_pixels(*doc, 0, 300);
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(big->width, 8944u);
  EXPECT_EQ(big->height, 8944u);
  auto thin = render_page_pixels(*doc, 1, 1200);
  ASSERT_TRUE(thin.ok()) << thin.error();
  EXPECT_EQ(thin->width, 240000u);
  EXPECT_EQ(thin->height, 17u);
  doc->close();
  EXPECT_EQ(write_jpeg_picture(*thin, dir() / "thin.jpg", 1200, 90).error(), "The picture is too big for JPG.");
  ASSERT_TRUE(write_png_picture(*thin, dir() / "thin.png", 1200).ok());
  EXPECT_EQ(header_field(dir() / "thin.png", "width"), "240000");
}

TEST_F(PdfRender, FormatsAndResolutionLimits) {
  const auto pdf = dir() / "one.pdf";
  write_pdf(pdf, {{72, 72, {"x"}}});
  const auto sink = null_job_context();
  EXPECT_EQ(render_pdf_to_images(pdf, pdf, "gif", 300, std::nullopt, sink).error(),
            "Quorla cannot make gif pictures from a PDF.");
  auto low = render_pdf_pages(pdf, dir() / "doc.docx", "JPEG", 5, sink);  // raised to 10 dpi
  ASSERT_TRUE(low.ok()) << low.error();
  EXPECT_EQ(*low, dir() / "doc.jpg");
  EXPECT_EQ(header_field(*low, "width"), "10");
  auto high = render_pdf_to_images(pdf, pdf, "Jpg", 2400, std::nullopt, sink);  // lowered to 1200
  ASSERT_TRUE(high.ok()) << high.error();
  EXPECT_EQ(header_field(*high, "width"), "1200");
}

TEST_F(PdfRender, CancelDuringPageFiveLeavesNothing) {
  const auto pdf = dir() / "ten.pdf";
  write_pdf(pdf, numbered_pages(10));
  auto flag = make_cancel_flag();
  // The report after page 4 is 0.02 + 0.98 * 4 / 10; page 5 then sees the flag.
  JobContext sink{{[&](float f) {
                      if (f >= 0.02f + 0.98f * 0.4f - 1e-4f) flag->store(true);
                    },
                    flag}};
  auto out = render_pdf_to_images(pdf, pdf, "png", 30, std::nullopt, sink);
  EXPECT_EQ(out.error(), "Cancelled.");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"ten.pdf"});
}

TEST_F(PdfRender, TheJobsStopReachesIntoThePagesDrawing) {
  // 3,000 squares: pdfium asks whether to stop every hundred objects or so. The flag goes up the
  // first time it asks, and the drawing ends there with the job's answer.
  const auto pdf = dir() / "squares.pdf";
  write_file(pdf, make_squares_pdf());
  auto flag = make_cancel_flag();
  int asked = 0;
  set_pdf_pause_probe_for_tests([&] {
    ++asked;
    flag->store(true);
  });
  JobContext job{{nullptr, flag}};
  auto out = render_pdf_to_images(pdf, pdf, "png", 300, std::nullopt, job);
  set_pdf_pause_probe_for_tests(nullptr);
  EXPECT_EQ(out.error(), "Cancelled.");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"squares.pdf"});
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});

  // The process's growth past the memory ceiling stops the page the same way (here a ceiling of
  // 1 MiB against a picture of 33 MB).
  set_helper_memory_ceiling(1 * kMiB);
  auto big = convert_pdf(pdf, "PNG", null_job_context());
  set_helper_memory_ceiling(kHelperMemoryCeiling);
  EXPECT_EQ(big.error(), "This file is too big to convert.\npage 1: drawing it took more than 1 MiB");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
  // Without the stop the page is drawn whole.
  auto drawn = convert_pdf(pdf, "PNG", null_job_context());
  ASSERT_TRUE(drawn.ok()) << drawn.error();
}

TEST_F(PdfRender, APageBoxNoPictureHoldsIsAPageThatCannotBeRead) {
  // A damaged page box, two million points by one: more than a PNG (or a JPEG) holds on a side.
  const auto pdf = dir() / "damaged.pdf";
  write_pdf(pdf, {{612, 792, {"first"}}, {2'000'000, 1, {}}});
  for (const char* label : {"PNG", "JPG"}) {
    auto out = convert_pdf(pdf, label, null_job_context());
    EXPECT_EQ(out.error(), "A page could not be read.\npage 2: its size (8333333 x 4 pixels) is no page's") << label;
  }
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfRender, TwoThreadsRenderingNeverOverlapPdfiumCalls) {
  write_pdf(dir() / "a.pdf", numbered_pages(6));
  write_pdf(dir() / "b.pdf", numbered_pages(6));
  auto& stats = pdfium::call_stats();
  const auto before_outside = stats.outside_lock.load();
  stats.most_in_flight.store(0);
  ConverterResult a = fail(""), b = fail("");
  std::thread ta([&] { a = render_pdf_to_images(dir() / "a.pdf", dir() / "a.pdf", "png", 40, std::nullopt, null_job_context()); });
  std::thread tb([&] { b = render_pdf_to_images(dir() / "b.pdf", dir() / "b.pdf", "png", 40, std::nullopt, null_job_context()); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(stats.most_in_flight.load(), 1);
  EXPECT_EQ(stats.outside_lock.load(), before_outside);
}

}  // namespace
}  // namespace quorla
