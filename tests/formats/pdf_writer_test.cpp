// The PDF object writer and the one-picture-per-page layout: page sizes, object numbering, offsets,
// and write errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <fmt/format.h>
#include <string>

#include "formats/pdf_writer.h"
#include "support/test_env.h"

namespace quorla {
namespace {

class MemoryWriter : public ByteWriter {
 public:
  Status write(std::span<const std::uint8_t> bytes) override {
    // Writes are counted only once a limit is set, because the first test short-circuits. With a
    // limit of 3 the writes numbered 0, 1 and 2 succeed, and the fourth and all later ones fail
    // without adding to data.
    if (fail_after_ >= 0 && writes_++ >= fail_after_) return fail("No space left on device");
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  void fail_after(int writes) { fail_after_ = writes; }

  std::string data;

 private:
  // A negative limit means that no write fails; 0 would fail the very first one.
  int fail_after_ = -1;
  int writes_ = 0;
};

PdfImagePage fake_page(std::uint32_t w, std::uint32_t h, std::uint8_t components = 3, bool profile = false) {
  PdfImagePage page;
  // Only the JPEG start and end markers around two filler bytes, so no decoder could read it. Its
  // size of six is what the "/Length 6" check expects.
  page.jpeg = {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
  // Forty filler bytes, matching the "/Length 40" expected of the profile's stream.
  if (profile) page.icc_profile = std::vector<std::uint8_t>(40, 7);
  page.width = w;
  page.height = h;
  page.components = components;
  return page;
}

std::string write_pages(const std::vector<PdfImagePage>& pages) {
  MemoryWriter out;
  // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
  EXPECT_TRUE(write_image_pdf(pages, out));
  return out.data;
}

// Checks that every cross-reference entry points at its "N 0 obj" line and startxref at "xref";
// gives the table's size.
int check_cross_references(const std::string& pdf) {
  // Searches from the end, so the same words inside an earlier stream are not taken for the real
  // ones.
  const std::size_t startxref = pdf.rfind("startxref\n");
  EXPECT_NE(startxref, std::string::npos);
  const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
  EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  // Skips the five characters of "xref\n" and the "0 " that opens the subsection line, so "0 6"
  // gives 6.
  const int size = std::stoi(pdf.substr(xref + 7));
  std::size_t entry = pdf.find('\n', xref + 7) + 1;
  // Entry 0 is the head of the free list and no object. Every entry is exactly 20 bytes, space and
  // newline included, which lets the loop step by 20.
  EXPECT_EQ(pdf.substr(entry, 20), "0000000000 65535 f \n");
  // The size counts entry 0 too, so a table of 6 describes objects 1 to 5.
  for (int object = 1; object < size; ++object) {
    entry += 20;
    const std::string line = pdf.substr(entry, 20);
    EXPECT_EQ(line.substr(10), " 00000 n \n");
    const std::size_t offset = std::stoul(line.substr(0, 10));
    // The 6 is the length of " 0 obj"; for object 12 this compares the eight bytes "12 0 obj".
    EXPECT_EQ(pdf.compare(offset, std::to_string(object).size() + 6, std::to_string(object) + " 0 obj"), 0)
        << "object " << object;
  }
  EXPECT_NE(pdf.find(fmt::format("trailer\n<< /Size {} /Root 1 0 R >>", size)), std::string::npos);
  return size;
}

TEST(PdfWriter, PageSizeFollowsThePictureUpTo14400Units) {
  struct Case {
    std::uint32_t w, h;
    std::string box, content;
  };
  // The longer side is capped at 14400 and the other is scaled by the same factor: 14400 / 20000 =
  // 0.72 makes 10000 into 7200, and 14400 / 30000 = 0.48 makes 7 into 3.36.
  const Case cases[] = {
      {4000, 3000, "[0 0 4000 3000]", "q 4000 0 0 3000 0 0 cm /Im0 Do Q"},
      {20000, 10000, "[0 0 14400 7200]", "q 14400 0 0 7200 0 0 cm /Im0 Do Q"},
      {30000, 7, "[0 0 14400 3.36]", "q 14400 0 0 3.36 0 0 cm /Im0 Do Q"},
  };
  for (const Case& c : cases) {
    const std::string pdf = write_pages({fake_page(c.w, c.h)});
    EXPECT_NE(pdf.find("/MediaBox " + c.box), std::string::npos) << c.w;
    EXPECT_NE(pdf.find(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", c.content.size(), c.content)), std::string::npos)
        << c.w;
    // Scaling touches only the page; the image keeps its size in pixels.
    EXPECT_NE(pdf.find(fmt::format("/Width {} /Height {} ", c.w, c.h)), std::string::npos);
  }
}

TEST(PdfWriter, ObjectsAndCrossReferences) {
  const std::string plain = write_pages({fake_page(10, 10)});
  EXPECT_EQ(plain.substr(0, 15), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
  // Entry 0, two objects for the whole document and three for the page make 6. A profile adds one
  // more, hence the 7 below.
  EXPECT_EQ(check_cross_references(plain), 6);
  EXPECT_NE(plain.find("/ColorSpace /DeviceRGB "), std::string::npos);
  // The picture's bytes sit unchanged between "stream\n" and "\nendstream".
  EXPECT_NE(plain.find("/Length 6 >>\nstream\n\xFF\xD8\x01\x02\xFF\xD9\nendstream\nendobj\n"), std::string::npos);
  EXPECT_EQ(plain.substr(plain.size() - 6), "%%EOF\n");

  const std::string grey = write_pages({fake_page(10, 10, 1, true)});
  EXPECT_EQ(check_cross_references(grey), 7);
  EXPECT_NE(grey.find("/ColorSpace [/ICCBased 6 0 R] "), std::string::npos);
  EXPECT_NE(grey.find("6 0 obj\n<< /N 1 /Alternate /DeviceGray /Length 40 >>\nstream\n"), std::string::npos);

  // A page with a profile takes four objects, so the next page starts at 7.
  const std::string two = write_pages({fake_page(10, 10, 3, true), fake_page(5, 5, 1)});
  // 1 + 2 + 4 + 3: the first page has a profile and the second has none.
  EXPECT_EQ(check_cross_references(two), 10);
  EXPECT_NE(two.find("/Kids [3 0 R 7 0 R] /Count 2"), std::string::npos);
  EXPECT_NE(two.find("<< /N 3 /Alternate /DeviceRGB"), std::string::npos);
  EXPECT_NE(two.find("8 0 obj\n<< /Type /XObject /Subtype /Image /Width 5 /Height 5 /ColorSpace /DeviceGray"),
            std::string::npos);
}

TEST(PdfWriter, StopsAtTheFirstWriteError) {
  MemoryWriter out;
  out.fail_after(3);
  auto written = write_image_pdf(std::vector{fake_page(10, 10)}, out);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No space left on device");
  // The three writes before the failure remain, so the error came midway and not at the start.
  EXPECT_FALSE(out.data.empty());
}

TEST(PdfWriter, NumbersHaveAtMostThreeDecimals) {
  // Rounding comes first and trailing zeros go after it: 841.88976 becomes 841.890 and then
  // 841.89, while 1.9996 becomes 2.000 and then 2.
  const std::pair<double, std::string_view> cases[] = {
      {612.0, "612"}, {841.88976, "841.89"}, {0.5, "0.5"}, {3.36, "3.36"}, {1.9996, "2"}, {0.0004, "0"}, {14400, "14400"}};
  for (auto [value, text] : cases) EXPECT_EQ(format_pdf_number(value), text) << value;
}

// A real JPEG made by cjpeg: the file passes qpdf's check and the picture comes back out unchanged.
TEST(PdfWriter, RealJpegGivesAValidFile) {
  testing::TestHome home;
  const auto dir = home.tmp();
  {
    // The inner block closes the stream, so the whole picture is on disk before cjpeg opens it.
    std::ofstream ppm(dir / "p.ppm", std::ios::binary);
    ppm << "P6\n64 32\n255\n";
    // The largest values are 63 * 4 = 252 and 31 * 8 = 248, so each sample fits in one byte.
    for (int i = 0; i < 64 * 32; ++i) ppm << char(i % 64 * 4) << char(i / 64 * 8) << char(90);
  }
  const std::string jpg = (dir / "p.jpg").string();
  ASSERT_EQ(std::system(("cjpeg -quality 80 -outfile " + jpg + " " + (dir / "p.ppm").string()).c_str()), 0);
  std::ifstream in(jpg, std::ios::binary);
  PdfImagePage page;
  page.jpeg.assign(std::istreambuf_iterator<char>(in), {});
  page.width = 64;
  page.height = 32;
  const std::string pdf = write_pages({page});
  // The temporary stream is closed at the end of this statement, before qpdf reads the file.
  std::ofstream(dir / "p.pdf", std::ios::binary) << pdf;
  ASSERT_EQ(std::system(("qpdf --check " + (dir / "p.pdf").string() + " > /dev/null").c_str()), 0);
  // With -j pdfimages saves JPEG data as it is stored instead of decoding it, which makes the byte
  // comparison below meaningful.
  ASSERT_EQ(std::system(("cd " + dir.string() + " && pdfimages -j p.pdf out").c_str()), 0);
  std::ifstream back(dir / "out-000.jpg", std::ios::binary);
  const std::vector<std::uint8_t> extracted(std::istreambuf_iterator<char>(back), {});
  EXPECT_EQ(extracted, page.jpeg);
}

}  // namespace
}  // namespace quorla
