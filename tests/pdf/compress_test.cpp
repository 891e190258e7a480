// The Compress tool: pictures shrunk to their largest shown size, what is left alone, thumbnails and
// duplicate streams, encryption kept, the trace and cancelling; checked with pdfimages, qpdf and
// pdftotext. Pictures are JPEGs made by vips, placed by a few lines of PDF text.
#include <gtest/gtest.h>

#include <sstream>

#include "pdf/compress.h"
#include "pdf/convert.h"
#include "pdf/pdf_fixtures.h"
#include "support/driver.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

TEST(PdfCompressMaths, MatrixAndResampling) {
  using M = std::vector<std::optional<double>>;
  EXPECT_FALSE(read_pdf_matrix(M{1, 0, 0, 1, 0}));
  EXPECT_FALSE(read_pdf_matrix(M{1, 0, 0, 1, 0, 0, 0}));
  EXPECT_FALSE(read_pdf_matrix(M{1, 0, std::nullopt, 1, 0, 0}));
  EXPECT_EQ(read_pdf_matrix(M{2, 0, 0, 2, 5, 6}), (PdfMatrix{2, 0, 0, 2, 5, 6}));
  // Scale by 2 then move by (10, 20): the origin lands at (10, 20), (1, 1) at (12, 22).
  EXPECT_EQ(concat_matrix({2, 0, 0, 2, 0, 0}, {1, 0, 0, 1, 10, 20}), (PdfMatrix{2, 0, 0, 2, 10, 20}));
  EXPECT_EQ(concat_matrix({1, 0, 0, 1, 10, 20}, {2, 0, 0, 2, 0, 0}), (PdfMatrix{2, 0, 0, 2, 20, 40}));

  const std::vector<std::uint8_t> row = {0, 10, 20, 31, 100, 101, 7, 7};  // 4 x 2 grey
  EXPECT_EQ(resample_area(row, 4, 2, 1, 4, 2), row);
  // Width 4 halved: pairs averaged, x.5 rounds up ((20 + 31) / 2 = 25.5 -> 26).
  EXPECT_EQ(resample_area(row, 4, 2, 1, 2, 2), (std::vector<std::uint8_t>{5, 26, 101, 7}));
  EXPECT_EQ(resample_area(row, 4, 2, 1, 1, 1), (std::vector<std::uint8_t>{35}));  // 276 / 8 = 34.5 -> 35
}

class PdfCompress : public PdfTest {
 protected:
  void SetUp() override {
    PdfTest::SetUp();
    // A 2000 x 1500 photo-like RGB JPEG (gradients and noise).
    photo_ = home_.tmp() / "photo.jpg";
    make("vips xyz %t/xy.v 2000 1500 && vips extract_band %t/xy.v %t/x.v 0 && vips linear %t/x.v %t/r.v 0.12 0 --uchar"
         " && vips extract_band %t/xy.v %t/y.v 1 && vips linear %t/y.v %t/g.v 0.16 0 --uchar"
         " && vips gaussnoise %t/n.v 2000 1500 --sigma 30 && vips cast %t/n.v %t/b.v uchar"
         " && vips bandjoin '%t/r.v %t/g.v %t/b.v' %t/rgb.v && vips jpegsave %t/rgb.v " + photo_.string() + " --Q 90");
  }
  void make(std::string command) {
    for (auto at = command.find("%t"); at != std::string::npos; at = command.find("%t"))
      command.replace(at, 2, home_.tmp().string());
    auto r = run_command_line(command + " 2>&1");
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
  }
  // Pages each showing the picture object 4 at the given size in points, with a line of text.
  fs::path photo_pdf(const std::string& name, const std::vector<std::pair<double, double>>& shown,
                     const std::string& image_entries = "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                     const fs::path& jpeg = {}) {
    PdfBuilder b;
    const int catalog = b.add("");
    const int pages = b.add("");
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string data = read_file(jpeg.empty() ? photo_ : jpeg);
    const std::string w = header_field(jpeg.empty() ? photo_ : jpeg, "width"),
                      h = header_field(jpeg.empty() ? photo_ : jpeg, "height");
    const int image = b.add_stream(fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} {}", w, h, image_entries), data);
    std::string kids;
    for (auto [sw, sh] : shown) {
      const int content = b.add_stream("", fmt::format("q {} 0 0 {} 36 36 cm /Im0 Do Q BT /F1 12 Tf 72 700 Td (Photo page) Tj ET", sw, sh));
      const int page = b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                                         "/Resources << /Font << /F1 {} 0 R >> /XObject << /Im0 {} 0 R >> >> >>",
                                         pages, content, font, image));
      kids += fmt::format("{} 0 R ", page);
    }
    b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
    b.set(pages, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, shown.size()));
    const auto path = dir() / name;
    write_file(path, b.finish(catalog));
    return path;
  }
  ConverterResult compress(const fs::path& pdf, const json& settings = json::object()) {
    return run_pdf_tool({"Compress", {pdf}, settings, std::nullopt}, null_job_context());
  }
  // pdfimages -list rows: "page num type width height color comp bpc enc interp object ID ..."
  std::vector<std::vector<std::string>> images(const fs::path& pdf) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(run_command(fmt::format("pdfimages -list {} 2>/dev/null", q(pdf))));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::vector<std::string> row;
      for (std::string f; fields >> f;) row.push_back(f);
      rows.push_back(row);
    }
    return rows;
  }

  fs::path photo_;
};

TEST_F(PdfCompress, PicturesShrinkToTheirLargestShownSize) {
  const auto one = photo_pdf("one.pdf", {{288, 216}});
  auto out = compress(one);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, dir() / "one compressed.pdf");
  auto rows = images(*out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3] + "x" + rows[0][4] + " " + rows[0][8], "600x450 jpeg");
  EXPECT_LT(fs::file_size(*out), fs::file_size(one));
  EXPECT_EQ(run_command_line(fmt::format("qpdf --check {} >/dev/null 2>&1", q(*out))).status, 0);
  EXPECT_NE(run_command(fmt::format("pdftotext {} -", q(*out))).find("Photo page"), std::string::npos);

  const auto two = photo_pdf("two.pdf", {{288, 216}, {576, 432}});
  auto shared = compress(two);
  ASSERT_TRUE(shared.ok()) << shared.error();
  rows = images(*shared);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][3] + "x" + rows[0][4], "1200x900");
  EXPECT_EQ(rows[0][10], rows[1][10]);  // one object for both pages

  auto strong = compress(one, {{"preset", "strong"}});
  ASSERT_TRUE(strong.ok()) << strong.error();
  rows = images(*strong);
  EXPECT_EQ(rows[0][3] + "x" + rows[0][4], "440x330");  // 288 pt at 110 ppi
  EXPECT_EQ(compress(one, {{"preset", "Strong"}}).error(), "Unknown compress setting Strong.");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

// Only pages whose resources can lead to a picture worth re-encoding are read, so a picture drawn
// larger on another page through nested forms must still set its size, beside a page of text.
TEST_F(PdfCompress, APictureDrawnThroughNestedFormsKeepsItsLargestSize) {
  PdfBuilder b;
  const int catalog = b.add(""), pages = b.add("");
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int image = b.add_stream("/Type /XObject /Subtype /Image /Width 2000 /Height 1500 /ColorSpace /DeviceRGB "
                                 "/BitsPerComponent 8 /Filter /DCTDecode",
                                 read_file(photo_));
  const int inner = b.add_stream(fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                             "/Resources << /XObject << /Im0 {} 0 R >> >>",
                                             image),
                                 "q 576 0 0 432 0 0 cm /Im0 Do Q");
  const int outer = b.add_stream(fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                             "/Resources << /XObject << /Fm1 {} 0 R >> >>",
                                             inner),
                                 "/Fm1 Do");
  const std::pair<std::string, std::string> page_specs[] = {
      {"BT /F1 12 Tf 72 700 Td (Only words here) Tj ET", fmt::format("/Font << /F1 {} 0 R >>", font)},
      {"q 100 0 0 75 36 36 cm /Im0 Do Q", fmt::format("/XObject << /Im0 {} 0 R >>", image)},
      {"q 1 0 0 1 18 18 cm /Fm0 Do Q", fmt::format("/XObject << /Fm0 {} 0 R >>", outer)},
  };
  std::string kids;
  for (const auto& [content, resources] : page_specs) {
    const int c = b.add_stream("", content);
    kids += fmt::format("{} 0 R ", b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                                                     "/Resources << {} >> >>",
                                                     pages, c, resources)));
  }
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
  b.set(pages, fmt::format("<< /Type /Pages /Kids [{}] /Count 3 >>", kids));
  write_file(dir() / "forms.pdf", b.finish(catalog));
  auto out = compress(dir() / "forms.pdf");
  ASSERT_TRUE(out.ok()) << out.error();
  auto rows = images(*out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][3] + "x" + rows[0][4] + " " + rows[0][8], "1200x900 jpeg");  // 576 pt at 150 ppi
  EXPECT_EQ(rows[0][10], rows[1][10]);
  EXPECT_EQ(run_command(fmt::format("pdftotext {} -", q(*out))), run_command(fmt::format("pdftotext {} -", q(dir() / "forms.pdf"))));
}

TEST_F(PdfCompress, WhatCannotOrNeedNotShrinkIsLeftByteForByte) {
  make("vips colourspace " + photo_.string() + " %t/cmyk.v cmyk && vips jpegsave %t/cmyk.v %t/cmyk.jpg --Q 90");
  make("vips resize " + photo_.string() + " %t/small.jpg 0.05");
  make("vips jpegsave " + photo_.string() + " %t/q70.jpg --Q 70");
  struct Case {
    const char* name;
    std::string entries;
    fs::path jpeg;
    std::pair<double, double> shown;
  };
  const std::string rgb = "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode";
  const Case cases[] = {
      {"cmyk", "/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode", home_.tmp() / "cmyk.jpg", {288, 216}},
      {"cmyk-as-rgb", rgb, home_.tmp() / "cmyk.jpg", {288, 216}},
      {"decode", rgb + " /Decode [1 0 1 0 1 0]", {}, {288, 216}},
      {"jpx", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode", {}, {288, 216}},
      {"small", rgb, home_.tmp() / "small.jpg", {10, 7.5}},
      // Factor 0.87 (just above, as floating point has it): kept at its size, and the quality-80 JPEG of a
      // quality-70 source does not get under 85 % of it.
      {"factor", rgb, home_.tmp() / "q70.jpg", {835.3, 626.5}},
  };
  for (const auto& c : cases) {
    const auto pdf = photo_pdf(std::string(c.name) + ".pdf", {c.shown}, c.entries, c.jpeg);
    auto before = images(pdf);
    auto out = compress(pdf);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error();
    auto after = images(*out);
    ASSERT_EQ(after.size(), 1u) << c.name;
    if (!before.empty()) {
      EXPECT_EQ(after[0][3] + "x" + after[0][4] + " " + after[0][8], before[0][3] + "x" + before[0][4] + " " + before[0][8])
          << c.name;
    }
    auto report = measure_pdf_file_shown_sizes(*out);
    ASSERT_TRUE(report.ok());
    // The picture's stored bytes are the source's.
    const std::string raw = run_command(fmt::format("qpdf --show-object={} --raw-stream-data {} 2>/dev/null",
                                                    report->shown.begin()->first.first, q(*out)));
    EXPECT_EQ(raw, read_file(c.jpeg.empty() ? photo_ : c.jpeg)) << c.name;
  }
}

// A "Decode" entry keeps its picture whatever its value, null too (the pass run on the file as stored).
TEST_F(PdfCompress, ADecodeEntryOfNullStillKeepsThePicture) {
  const std::string rgb = "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode";
  for (const auto& [entries, changed] : {std::pair<std::string, std::uint64_t>{rgb, 1}, {rgb + " /Decode null", 0}}) {
    const auto pdf = photo_pdf("null.pdf", {{288, 216}}, entries);
    auto stats = shrink_pdf_file_pictures(pdf, dir() / "shrunk.pdf", 150, 80);
    ASSERT_TRUE(stats.ok()) << entries << ": " << stats.error();
    EXPECT_EQ(stats->images_changed, changed) << entries;
    EXPECT_EQ(images(dir() / "shrunk.pdf").at(0)[3], changed ? "600" : "2000") << entries;
  }
}

TEST_F(PdfCompress, ShownSizesFollowMatricesFormsAndUnreadableContent) {
  PdfBuilder b;
  const int catalog = b.add(""), pages = b.add("");
  const int image = b.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                 std::string(4, '\x80'));
  const int other = b.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                 std::string(4, '\x40'));
  const int form = b.add_stream(fmt::format("/Type /XObject /Subtype /Form /Matrix [0.5 0 0 0.5 0 0] /BBox [0 0 1000 1000] "
                                            "/Resources << /XObject << /Im {} 0 R >> >>",
                                            image),
                                "q 200 0 0 100 50 50 cm /Im Do Q");
  const std::string res = fmt::format("/Resources << /XObject << /Im {} 0 R /Fm {} 0 R /Other {} 0 R >> >>", image, form, other);
  const char* contents[] = {
      "q 200 0 0 100 50 50 cm /Im Do Q Q",       // 200 x 100; the stray Q resets
      "q 2 0 0 2 0 0 cm /Fm Do Q",                 // scales cancel: 200 x 100 again
      "q 0 100 -200 0 0 0 cm /Im Do Q q 1 2 3 4 5 cm (x) 6 cm /Im Do Q",  // rotated: 100 x 200; bad cm ignored
  };
  std::string kids;
  for (const char* content : contents) {
    const int c = b.add_stream("", content);
    kids += fmt::format("{} 0 R ", b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R {} >>",
                                                     pages, c, res)));
  }
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
  b.set(pages, fmt::format("<< /Type /Pages /Kids [{}] /Count 3 >>", kids));
  write_file(dir() / "sizes.pdf", b.finish(catalog));
  auto report = measure_pdf_file_shown_sizes(dir() / "sizes.pdf");
  ASSERT_TRUE(report.ok()) << report.error();
  ASSERT_EQ(report->shown.count({image, 0}), 1u);
  // Largest per side: 200 wide (pages 1, 2), 200 tall (page 3, rotated).
  const auto size = report->shown[{image, 0}];
  EXPECT_DOUBLE_EQ(size.first, 200);
  EXPECT_DOUBLE_EQ(size.second, 200);
  EXPECT_TRUE(report->unmeasured.empty());

  // Content that does not parse sends every XObject of the page's resources (and of forms among
  // them) to the unmeasured set.
  PdfBuilder broken;
  const int root = broken.add(""), tree = broken.add("");
  const int im = broken.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                   std::string(4, '\x80'));
  const int inner = broken.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                                      std::string(4, '\x40'));
  const int fm = broken.add_stream(fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /In {} 0 R >> >>", inner),
                                   "/In Do");
  const int bad = broken.add_stream("", "q 10 0 0 10 0 0 cm /Im Do Q ] >> (unclosed");
  const int page = broken.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                                          "/Resources << /XObject << /Im {} 0 R /Fm {} 0 R >> >> >>",
                                          tree, bad, im, fm));
  broken.set(root, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  broken.set(tree, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", page));
  write_file(dir() / "broken.pdf", broken.finish(root));
  auto unread = measure_pdf_file_shown_sizes(dir() / "broken.pdf");
  ASSERT_TRUE(unread.ok()) << unread.error();
  EXPECT_TRUE(unread->unmeasured.count({im, 0}));
  EXPECT_TRUE(unread->unmeasured.count({fm, 0}));
  EXPECT_TRUE(unread->unmeasured.count({inner, 0}));
}

TEST_F(PdfCompress, DuplicateStreamsMergeAndThumbnailsGo) {
  PdfBuilder b;
  const int catalog = b.add(""), pages = b.add("");
  const int thumb = b.add_stream("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "\x80");
  const std::string text = "BT /F1 12 Tf 72 700 Td (Same words) Tj ET";
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int c1 = b.add_stream("", text), c2 = b.add_stream("", text);
  const int p1 = b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R /Thumb {} 0 R "
                                   "/PieceInfo << /App << /Private 1 >> >> /Resources << /Font << /F1 {} 0 R >> >> >>",
                                   pages, c1, thumb, font));
  const int p2 = b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents [{} 0 R] "
                                   "/Resources << /Font << /F1 {} 0 R >> >> >>",
                                   pages, c2, font));
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
  b.set(pages, fmt::format("<< /Type /Pages /Kids [{} 0 R {} 0 R] /Count 2 >>", p1, p2));
  write_file(dir() / "dup.pdf", b.finish(catalog));
  home_.set("QUORLA_PDF_TRACE", std::string());
  ::testing::internal::CaptureStderr();
  auto out = compress(dir() / "dup.pdf");
  const std::string trace = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.ok()) << out.error();
  const auto json_text = run_command(fmt::format("qpdf --json --json-key=pages {} 2>/dev/null", q(*out)));
  auto pages_json = json::parse(json_text)["pages"];
  ASSERT_EQ(pages_json.size(), 2u);
  EXPECT_EQ(pages_json[0]["contents"], pages_json[1]["contents"]);
  EXPECT_EQ(run_command(fmt::format("qpdf --qdf --object-streams=disable {} - 2>/dev/null", q(*out))).find("/Thumb"),
            std::string::npos);
  EXPECT_EQ(run_command(fmt::format("pdftotext {} -", q(*out))), run_command(fmt::format("pdftotext {} -", q(dir() / "dup.pdf"))));

  // Exactly four trace lines, in order, with non-decreasing times.
  std::istringstream lines(trace);
  std::vector<std::string> stages;
  long last = -1;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(line.starts_with("[quorla-pdf] ")) << line;
    auto colon = line.rfind(": ");
    stages.push_back(line.substr(13, colon - 13));
    long ms = std::stol(line.substr(colon + 2));
    EXPECT_GE(ms, last);
    last = ms;
  }
  ASSERT_EQ(stages.size(), 4u) << trace;
  EXPECT_EQ(stages[0], "load");
  EXPECT_EQ(stages[1], "shrink Stats { images_seen: 0, images_changed: 0, bytes_before: 0, bytes_after: 0, streams_merged: 1 }");
  EXPECT_EQ(stages[2], "save");
  EXPECT_EQ(stages[3], "check");
}

// Files qpdf reads are compressed, also where pdfium refuses them itself (the other roads then read
// them from libqpdf's copy, as poppler reads them), and a copy is placed only once it opens again
// with all its pages.
TEST_F(PdfCompress, WhatQpdfReadsIsCompressedAndTheCopyIsCheckedFirst) {
  std::string two = make_pdf({{612, 792, {"Page one"}}, {612, 792, {"Page two"}}});
  const auto size_at = two.find("/Size ");
  ASSERT_NE(size_at, std::string::npos);
  two.erase(size_at, two.find(' ', size_at + 6) + 1 - size_at);
  write_file(dir() / "no size.pdf", two);
  // Two kilobytes of a mail header in front of the PDF.
  write_file(dir() / "prefixed.pdf", "Received: by mail\n" + std::string(2048, 'x') + "\n" + two);
  auto counted = count_pdf_pages(dir() / "prefixed.pdf", std::nullopt);
  ASSERT_TRUE(counted.ok()) << counted.error();
  EXPECT_EQ(*counted, 2);
  for (const char* name : {"no size", "prefixed"}) {
    auto out = compress(dir() / (std::string(name) + ".pdf"));
    ASSERT_TRUE(out.ok()) << name << ": " << out.error();
    EXPECT_EQ(run_command_line(fmt::format("qpdf --check {} >/dev/null 2>&1", q(*out))).status, 0) << name;
    const std::string text = run_command(fmt::format("pdftotext {} -", q(*out)));
    EXPECT_NE(text.find("Page two"), std::string::npos) << name;
    EXPECT_FALSE(check_compressed_copy(*out, std::nullopt, 2)) << name;
    EXPECT_EQ(check_compressed_copy(*out, std::nullopt, 3), "it has 2 pages of 3") << name;
  }
  const std::string good = read_file(dir() / "no size compressed.pdf");
  write_file(dir() / "cut.pdf", good.substr(0, good.size() * 2 / 3));
  EXPECT_TRUE(check_compressed_copy(dir() / "cut.pdf", std::nullopt, 2));
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

// The copy's check measures it against its source: warnings qpdf gives on reading a file (the
// source's own, kept in a copy qpdf wrote: a page listed twice, a page without its type) are no
// damage; a file without a document root, which no reader shows, is refused before anything is
// written.
TEST_F(PdfCompress, TheCopyIsCheckedAgainstItsSource) {
  const std::string two = make_pdf({{612, 792, {"Page one"}}, {612, 792, {"Page two"}}});
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // The page tree lists the first page again in place of the second; the second page has no /Type.
  const auto kids = two.find("/Kids [");
  ASSERT_NE(kids, std::string::npos);
  const std::string first_page = two.substr(kids + 7, two.find(" R", kids) + 2 - kids - 7);
  const std::string second_page = two.substr(kids + 7 + first_page.size() + 1, first_page.size());
  write_file(dir() / "twice.pdf", replaced(two, "/Kids [" + first_page + " " + second_page, "/Kids [" + first_page + " " + first_page));
  write_file(dir() / "untyped.pdf", replaced(two, second_page.substr(0, second_page.find(' ')) + " 0 obj\n<< /Type /Page ",
                                             second_page.substr(0, second_page.find(' ')) + " 0 obj\n<< "));
  // The table's offset 9 bytes out: qpdf warns that the file is damaged and rebuilds the table.
  const auto startxref = two.rfind("startxref\n");
  ASSERT_NE(startxref, std::string::npos);
  const std::size_t offset = std::stoul(two.substr(startxref + 10));
  write_file(dir() / "warned.pdf", two.substr(0, startxref + 10) + std::to_string(offset + 9) + "\n%%EOF\n");
  for (const char* name : {"twice", "untyped", "warned"}) {
    const fs::path source = dir() / (std::string(name) + ".pdf");
    const auto warned = run_command_line(fmt::format("qpdf --check {} 2>&1", q(source)));
    EXPECT_EQ(warned.status, 3) << name << ": a warning to begin with\n" << warned.out;
    auto out = compress(source);
    ASSERT_TRUE(out.ok()) << name << ": " << out.error();
    EXPECT_EQ(run_command(fmt::format("qpdf --show-npages {}", q(*out))), "2\n") << name;
    const std::string text = run_command(fmt::format("pdftotext {} -", q(*out)));
    EXPECT_NE(text.find(name == std::string("twice") ? "Page one" : "Page two"), std::string::npos) << name;
    // qpdf still warns on reading the copy of the first two: their faults are the source's.
    if (name != std::string("warned")) {
      EXPECT_EQ(run_command_line(fmt::format("qpdf --check {} >/dev/null 2>&1", q(*out))).status, 3) << name;
    }
  }

  // No document root as readers find it: none at all, one written into the trailer, one that is the
  // page tree itself. poppler opens none of them, and Compress refuses them before writing a thing.
  const std::string root_ref = two.substr(two.rfind("/Root "), two.find(" R", two.rfind("/Root ")) + 2 - two.rfind("/Root "));
  const std::string catalog = two.substr(two.find("<< /Type /Catalog"), two.find(">>", two.find("<< /Type /Catalog")) + 2 -
                                                                         two.find("<< /Type /Catalog"));
  const std::string pages = catalog.substr(catalog.find("/Pages ") + 7, catalog.find(" R") + 2 - catalog.find("/Pages ") - 7);
  const std::pair<const char*, std::string> rootless[] = {
      {"no root", replaced(two, root_ref, std::string(root_ref.size(), ' '))},
      {"direct root", replaced(two, root_ref, "/Root " + catalog)},
      {"tree as root", replaced(two, root_ref, "/Root " + pages)},
  };
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir())) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  for (const auto& [name, bytes] : rootless) {
    const fs::path source = dir() / (std::string(name) + ".pdf");
    write_file(source, bytes);
    EXPECT_NE(run_command_line(fmt::format("pdftotext {} - 2>&1", q(source))).status, 0) << name;
    const auto before = names();
    auto refused = compress(source);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error(), "This PDF could not be read.\n" + source.string() + ": it has no document root") << name;
    EXPECT_EQ(names(), before) << name;
  }
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

// A page tree that loops back to an ancestor or to itself, or lists a node or a page twice, is
// taken as the qpdf program rewrites it: the copy holds the pages qpdf's own copy holds, counted as
// qpdf counts them and read by pdftotext alike. A tree whose nodes each list the next one twice is
// counted by its objects, not by its 2^40 paths.
TEST_F(PdfCompress, APageTreeThatLoopsOrRepeatsIsTakenAsQpdfCopiesIt) {
  struct Tree {
    const char* name;
    std::string root_kids, node_kids;
    int count;
  };
  // 1 catalog, 2 the root node, 3 a font, 4 and 5 page one and its content, 6 a node, 7 and 8 page two.
  const Tree trees[] = {
      {"loop to the root", "4 0 R 6 0 R", "7 0 R 2 0 R", 2},
      {"loop to itself", "4 0 R 6 0 R", "7 0 R 6 0 R", 2},
      {"node twice", "6 0 R 6 0 R 4 0 R", "7 0 R", 3},
      {"page twice", "4 0 R 6 0 R 4 0 R", "7 0 R", 3},
  };
  for (const auto& t : trees) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", t.root_kids, t.count));
    b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (const auto& [parent, content, words] : {std::tuple{2, 5, "Page one"}, std::tuple{6, 8, "Page two"}}) {
      if (parent == 6) b.add(fmt::format("<< /Type /Pages /Parent 2 0 R /Kids [{}] /Count 1 >>", t.node_kids));
      b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                        "/Resources << /Font << /F1 3 0 R >> >> >>",
                        parent, content));
      b.add_stream("", fmt::format("BT /F1 12 Tf 72 700 Td ({}) Tj ET", words));
    }
    const fs::path source = dir() / (std::string(t.name) + ".pdf"), theirs = dir() / (std::string(t.name) + " qpdf.pdf");
    write_file(source, b.finish(1));
    ASSERT_EQ(run_command_line(fmt::format("qpdf --object-streams=generate --recompress-flate --compression-level=9 {} {} 2>&1",
                                           q(source), q(theirs)))
                  .status,
              0)
        << t.name;
    const std::string qpdf_pages = run_command(fmt::format("qpdf --show-npages {}", q(theirs)));
    EXPECT_EQ(qpdf_pages, std::to_string(t.count) + "\n") << t.name;
    auto opened = open_pdf_for_compress(source, std::nullopt);
    ASSERT_TRUE(opened.ok()) << t.name << ": " << opened.error();
    EXPECT_EQ(*opened, static_cast<std::uint64_t>(t.count)) << t.name;
    auto out = compress(source);
    ASSERT_TRUE(out.ok()) << t.name << ": " << out.error();
    EXPECT_EQ(run_command(fmt::format("qpdf --show-npages {}", q(*out))), qpdf_pages) << t.name;
    EXPECT_EQ(run_command(fmt::format("pdftotext {} - 2>/dev/null", q(*out))),
              run_command(fmt::format("pdftotext {} - 2>/dev/null", q(theirs))))
        << t.name;
  }

  PdfBuilder dag;
  dag.add("<< /Type /Catalog /Pages 2 0 R >>");
  constexpr int kLevels = 40;
  for (int level = 0; level < kLevels; ++level) {
    const int self = 2 + level, next = self + 1;
    dag.add(fmt::format("<< /Type /Pages {} /Kids [{} 0 R {} 0 R] /Count {} >>",
                        level ? fmt::format("/Parent {} 0 R", self - 1) : "", next, next, 1ull << (kLevels - level)));
  }
  const int page = dag.add("");  // what the last node lists twice
  const int content = dag.add_stream("", "0 0 10 10 re f");
  dag.set(page, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R >>", page - 1, content));
  write_file(dir() / "doubling.pdf", dag.finish(1));
  auto counted = open_pdf_for_compress(dir() / "doubling.pdf", std::nullopt);
  ASSERT_TRUE(counted.ok()) << counted.error();
  EXPECT_EQ(*counted, 1ull << kLevels);
  auto doubled = compress(dir() / "doubling.pdf");
  ASSERT_TRUE(doubled.ok()) << doubled.error();
  EXPECT_EQ(run_command(fmt::format("qpdf --show-npages {}", q(*doubled))), std::to_string(1ull << kLevels) + "\n");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

// One read of the source and one write: a PDF in object streams and encrypted, with pictures,
// duplicate pictures and duplicate page content, compressed with a qpdf program that only fails.
// The copy holds the source's pages, text and pictures, the twins merged, the picture shrunk, the
// encryption kept; and a PDF of text comes out no larger than qpdf's own packing of it.
TEST_F(PdfCompress, OneReadAndOneWriteKeepWhatTheSourceHolds) {
  make("vips black %t/logo.v 64 64 && vips linear %t/logo.v %t/grey.v 1 90 --uchar && vips jpegsave %t/grey.v %t/logo.jpg");
  PdfBuilder b;
  const int catalog = b.add(""), pages = b.add("");
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const std::string photo_entries = "/Type /XObject /Subtype /Image /Width 2000 /Height 1500 /ColorSpace /DeviceRGB "
                                    "/BitsPerComponent 8 /Filter /DCTDecode";
  const int photo1 = b.add_stream(photo_entries, read_file(photo_)), photo2 = b.add_stream(photo_entries, read_file(photo_));
  const int logo = b.add_stream("/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                                "/BitsPerComponent 8 /Filter /DCTDecode",
                                read_file(home_.tmp() / "logo.jpg"));
  const std::string shown = "q 288 0 0 216 36 36 cm /Im0 Do Q BT /F1 12 Tf 72 700 Td (Photo page) Tj ET";
  const std::pair<int, std::string> page_specs[] = {
      {photo1, shown}, {photo2, shown}, {logo, "q 64 0 0 64 36 36 cm /Im0 Do Q BT /F1 12 Tf 72 700 Td (Logo page) Tj ET"}};
  std::string kids;
  for (const auto& [image, text] : page_specs) {
    const int c = b.add_stream("", text);
    kids += fmt::format("{} 0 R ", b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                                                     "/Resources << /Font << /F1 {} 0 R >> /XObject << /Im0 {} 0 R >> >> >>",
                                                     pages, c, font, image)));
  }
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
  b.set(pages, fmt::format("<< /Type /Pages /Kids [{}] /Count 3 >>", kids));
  write_file(home_.tmp() / "loose.pdf", b.finish(catalog));
  const auto source = dir() / "album.pdf";
  ASSERT_EQ(run_command_line(fmt::format("qpdf --object-streams=generate --encrypt u o 256 -- {} {} 2>&1",
                                         q(home_.tmp() / "loose.pdf"), q(source)))
                .status,
            0);

  // The driver with a vendor folder whose qpdf program writes down that it ran, and fails.
  const auto vendor = home_.tmp() / "vendor";
  fs::create_directories(vendor);
  for (const auto& entry : fs::directory_iterator(fs::path(QUORLA_BINARY_DIR) / "vendor"))
    if (entry.path().filename() != "qpdf") fs::create_directory_symlink(entry.path(), vendor / entry.path().filename());
  fs::create_directories(vendor / "qpdf");
  write_file(vendor / "qpdf" / "qpdf", fmt::format("#!/bin/sh\necho \"$@\" >> {}\nexit 2\n", q(home_.tmp() / "qpdf ran")));
  fs::permissions(vendor / "qpdf" / "qpdf", fs::perms::owner_all);
  home_.set("QUORLA_VENDOR", vendor);
  write_file(home_.tmp() / "params.json", json{{"password", "u"}}.dump());
  auto run = run_driver(home_, "--section tools --params " + q(home_.tmp() / "params.json") + " Compress " + q(source));
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_FALSE(fs::exists(home_.tmp() / "qpdf ran")) << read_file(home_.tmp() / "qpdf ran");
  const auto out = dir() / "album compressed.pdf";
  ASSERT_TRUE(fs::exists(out));

  EXPECT_EQ(run_command(fmt::format("qpdf --password=u --show-npages {}", q(out))), "3\n");
  EXPECT_EQ(run_command(fmt::format("pdftotext -upw u {} -", q(out))), run_command(fmt::format("pdftotext -upw u {} -", q(source))));
  std::vector<std::vector<std::string>> rows;
  std::istringstream list(run_command(fmt::format("pdfimages -upw u -list {} 2>/dev/null", q(out))));
  std::string line;
  for (int skip = 0; skip < 2 && std::getline(list, line); ++skip) {
  }
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    rows.emplace_back();
    for (std::string f; fields >> f;) rows.back().push_back(f);
  }
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][3] + "x" + rows[0][4] + " " + rows[0][8], "600x450 jpeg");
  EXPECT_EQ(rows[0][10], rows[1][10]);  // the twins are one picture
  EXPECT_EQ(rows[2][3] + "x" + rows[2][4] + " " + rows[2][5], "64x64 gray");
  const auto json_text = run_command(fmt::format("qpdf --password=u --json --json-key=pages {} 2>/dev/null", q(out)));
  auto pages_json = json::parse(json_text)["pages"];
  ASSERT_EQ(pages_json.size(), 3u);
  EXPECT_EQ(pages_json[0]["contents"], pages_json[1]["contents"]);  // and so is their content
  const std::string encryption = run_command(fmt::format("qpdf --show-encryption --password=o {} 2>&1", q(out)));
  EXPECT_NE(encryption.find("R = 6"), std::string::npos) << encryption;
  EXPECT_NE(encryption.find("Supplied password is owner password"), std::string::npos) << encryption;
  EXPECT_NE(run_command(fmt::format("qpdf --password=u --show-xref {}", q(out))).find("compressed"), std::string::npos);
  EXPECT_EQ(run_command_line(fmt::format("qpdf --password=u --check {} >/dev/null 2>&1", q(out))).status, 0);

  const auto text = dir() / "text.pdf", theirs = home_.tmp() / "text qpdf.pdf";
  write_pdf(text, numbered_pages(40));
  ASSERT_EQ(run_command_line(fmt::format("qpdf --object-streams=generate --recompress-flate --compression-level=9 {} {} 2>&1",
                                         q(text), q(theirs)))
                .status,
            0);
  auto packed = run_driver(home_, "--section tools Compress " + q(text));
  ASSERT_EQ(packed.code, 0) << packed.out << packed.err;
  EXPECT_LE(fs::file_size(dir() / "text compressed.pdf"), fs::file_size(theirs));
  EXPECT_EQ(run_command(fmt::format("pdftotext {} -", q(dir() / "text compressed.pdf"))), run_command(fmt::format("pdftotext {} -", q(text))));
  EXPECT_FALSE(fs::exists(home_.tmp() / "qpdf ran"));
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfCompress, EncryptionIsKeptAndCancelLeavesNothing) {
  const auto plain = photo_pdf("plain.pdf", {{288, 216}});
  const auto locked = dir() / "locked.pdf";
  ASSERT_EQ(encrypt_pdf(plain, locked, "u", "o"), 0);
  EXPECT_EQ(compress(locked).error(), "This PDF has a password.");
  auto out = compress(locked, {{"password", "u"}});
  ASSERT_TRUE(out.ok()) << out.error();
  for (const char* pw : {"u", "o"}) {
    auto shown = run_command(fmt::format("qpdf --show-encryption --password={} {} 2>&1", pw, q(*out)));
    EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
  }
  fs::remove(*out);

  // RC4 comes out AES-256 with the source's permissions. Opened with the user password, the owner
  // password is made up; with the owner password, both stay; a file that opens without a password
  // still does.
  struct Weak {
    const char* name;
    std::string encrypt;
    PdfPassword given;
    std::vector<std::pair<std::string, std::string>> opens;  // password, "user" or "owner"
  };
  const Weak weak[] = {
      {"rc4 user", "u o 128 --use-aes=n --modify=none", "u", {{"u", "user"}}},
      {"rc4 owner", "u o 128 --use-aes=n --modify=none", "o", {{"u", "user"}, {"o", "owner"}}},
      {"rc4 open", "'' o 40 --print=n", std::nullopt, {{"", "user"}}},
  };
  for (const auto& w : weak) {
    const auto rc4 = dir() / (std::string(w.name) + ".pdf");
    ASSERT_EQ(run_command_line(fmt::format("qpdf --allow-weak-crypto --encrypt {} -- {} {} 2>&1", w.encrypt, q(plain), q(rc4))).status, 0)
        << w.name;
    auto r = compress(rc4, w.given ? json{{"password", *w.given}} : json::object());
    ASSERT_TRUE(r.ok()) << w.name << ": " << r.error();
    for (const auto& [pw, as] : w.opens) {
      auto shown = run_command(fmt::format("qpdf --show-encryption {} {} 2>&1", pw.empty() ? "" : "--password=" + pw, q(*r)));
      EXPECT_NE(shown.find("R = 6"), std::string::npos) << w.name << " / " << pw << ": " << shown;
      EXPECT_NE(shown.find("Supplied password is " + as + " password"), std::string::npos) << w.name << " / " << pw << ": " << shown;
      EXPECT_NE(shown.find(w.encrypt.find("--print=n") != std::string::npos ? "print low resolution: not allowed"
                                                                             : "modify other: not allowed"),
                std::string::npos)
          << w.name << ": " << shown;
    }
    if (w.opens.size() == 1 && w.given) {
      EXPECT_NE(run_command_line(fmt::format("qpdf --show-npages --password=o {} >/dev/null 2>&1", q(*r))).status, 0)
          << w.name;
    }
    const std::string open_with = !w.given ? "" : *w.given == "o" ? "-opw o" : "-upw " + *w.given;
    EXPECT_NE(run_command(fmt::format("pdftotext {} {} -", open_with, q(*r))).find("Photo page"), std::string::npos) << w.name;
  }

  auto flag = make_cancel_flag();
  JobContext sink{{[&](float f) {
                      if (f >= 0.10f) flag->store(true);  // the file is open: the pass sees it
                    },
                    flag}};
  EXPECT_EQ(run_pdf_tool({"Compress", {plain}, nullptr, std::nullopt}, sink).error(), "Cancelled.");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir() / "plain compressed.pdf"));
  // Cancelled while the copy is written: nothing is placed either.
  auto late = make_cancel_flag();
  JobContext writing{{[&](float f) {
                        if (f > 0.75f) late->store(true);
                      },
                      late}};
  EXPECT_EQ(run_pdf_tool({"Compress", {plain}, nullptr, std::nullopt}, writing).error(), "Cancelled.");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir() / "plain compressed.pdf"));
}

}  // namespace
}  // namespace quorla
