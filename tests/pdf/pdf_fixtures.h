// Test support of the PDF tests: small PDF files written from a few lines of PDF text (pages of a
// given size with Helvetica lines, an optional red mark, rotation), and the shell helpers around
// the independent checkers (qpdf, pdftotext, vipsheader, exiftool).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/command.h"
#include "support/test_env.h"

namespace quorla::testing {

struct FixturePage {
  double width = 612;
  double height = 792;
  std::vector<std::string> lines;  // drawn top-down in 12 pt Helvetica from (72, height - 72)
  bool red_mark = false;
  int rotate = 0;
};

inline std::string pdf_literal(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + ")";
}

// A PDF written object by object: bodies are added in order (object numbers from 1), streams get
// their Length; `finish` writes the cross-reference table and the trailer.
struct PdfBuilder {
  std::vector<std::string> bodies;
  int add(std::string body) {
    bodies.push_back(std::move(body));
    return static_cast<int>(bodies.size());
  }
  int add_stream(const std::string& entries, const std::string& data) {
    return add(fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, data.size(), data));
  }
  // Sets the body of an object added earlier (for objects that refer to later ones).
  void set(int number, std::string body) { bodies[static_cast<std::size_t>(number - 1)] = std::move(body); }
  std::string finish(int root, const std::string& extra_trailer = "") const {
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      offsets.push_back(out.size());
      out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, bodies[i]);
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", bodies.size() + 1);
    for (auto off : offsets) out += fmt::format("{:010} 00000 n \n", off);
    out += fmt::format("trailer\n<< /Size {} /Root {} 0 R {}>>\nstartxref\n{}\n%%EOF\n", bodies.size() + 1, root,
                       extra_trailer, xref);
    return out;
  }
};

// One letter page of 3,000 small squares: enough objects that pdfium asks several times, while it
// draws, whether to stop.
inline std::string make_squares_pdf() {
  std::string squares;
  for (int i = 0; i < 3'000; ++i) squares += fmt::format("{} {} 8 8 re f\n", i % 60 * 10, i / 60 * 10);
  PdfBuilder b;
  b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  b.add_stream("", squares);
  return b.finish(1);
}

// A complete PDF file: catalog, page tree, one font, and per page its dictionary and content.
inline std::string make_pdf(const std::vector<FixturePage>& pages) {
  PdfBuilder b;
  const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
  const int tree = b.add("");
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::string kids;
  for (const auto& p : pages) {
    std::string content;
    double y = p.height - 72;
    for (const auto& line : p.lines) {
      content += fmt::format("BT /F1 12 Tf 72 {} Td {} Tj ET\n", y, pdf_literal(line));
      y -= 14;
    }
    if (p.red_mark) content += "1 0 0 rg 20 20 30 30 re f\n";
    const int stream = b.add_stream("", content);
    std::string rotate = p.rotate ? fmt::format(" /Rotate {}", p.rotate) : std::string();
    kids += fmt::format("{} 0 R ", b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 {} {}]{} /Resources << "
                                                      "/Font << /F1 {} 0 R >> >> /Contents {} 0 R >>",
                                                      tree, p.width, p.height, rotate, font, stream)));
  }
  b.set(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  return b.finish(catalog);
}

// A one-page application form: the line "Application form", and a text field "name" whose
// appearance is a blue box showing "Ada Lovelace" (at 20..280 x 100..130 of a 300 x 200 page).
// With `looping_kids` above 0 the form also holds an unnamed parent of that many named fields,
// each of which lists the parent again among its kids, as a damaged form generator wrote them.
inline std::string make_form_pdf(int looping_kids) {
  PdfBuilder b;
  const int catalog = b.add("");
  const int tree = b.add("");
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const int look = b.add_stream(
      fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 260 30] /Resources << /Font << /Helv {} 0 R >> >>", font),
      "/Tx BMC q 0 0 1 rg 0 0 260 30 re f Q BT /Helv 12 Tf 1 g 4 10 Td (Ada Lovelace) Tj ET EMC");
  const int name = b.add(fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada Lovelace) "
                                     "/DA (/Helv 12 Tf 0 g) /Rect [20 100 280 130] /F 4 /AP << /N {} 0 R >> >>",
                                     look));
  std::string fields = fmt::format("{} 0 R", name), annots = fields;
  if (looping_kids > 0) {
    const int parent = b.add("");
    std::string kids;
    for (int i = 0; i < looping_kids; ++i) {
      const int kid = b.add(fmt::format("<< /Type /Annot /Subtype /Widget /Parent {0} 0 R /T (part{1}) /Kids [{0} 0 R] "
                                        "/Rect [20 {2} 120 {3}] >>",
                                        parent, i, 20 + 20 * i, 35 + 20 * i));
      kids += fmt::format("{} 0 R ", kid);
    }
    b.set(parent, fmt::format("<< /FT /Tx /Kids [{}] >>", kids));
    fields += fmt::format(" {} 0 R", parent);
    annots += " " + kids;
  }
  const int content = b.add_stream("", "BT /F1 14 Tf 20 170 Td (Application form) Tj ET");
  const int page = b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 300 200] /Resources << /Font << "
                                     "/F1 {} 0 R >> >> /Contents {} 0 R /Annots [{}] >>",
                                     tree, font, content, annots));
  b.set(tree, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", page));
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R /AcroForm << /Fields [{}] /DA (/Helv 12 Tf 0 g) "
                             "/DR << /Font << /Helv {} 0 R >> >> >> >>",
                             tree, fields, font));
  return b.finish(catalog);
}

// A JPEG 2000 codestream of a `width` x `height` picture of `components` 8-bit components in one
// tile, every packet empty: a few dozen bytes that decode to mid grey at the full size.
inline std::string jpx_codestream(std::uint32_t width, std::uint32_t height, int components) {
  std::string out;
  auto u16 = [&](unsigned v) { out.push_back(static_cast<char>(v >> 8)), out.push_back(static_cast<char>(v & 0xFF)); };
  auto u32 = [&](std::uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); };
  const int levels = 5;
  u16(0xFF4F);
  u16(0xFF51), u16(38 + 3 * components), u16(0), u32(width), u32(height), u32(0), u32(0), u32(width), u32(height);
  u32(0), u32(0), u16(components);
  for (int c = 0; c < components; ++c) out += std::string("\x07\x01\x01", 3);
  u16(0xFF52), u16(12), out += std::string("\0\0", 2), u16(1), out += std::string("\0\x05\x04\x04\0\x01", 6);
  u16(0xFF5C), u16(3 + 3 * levels + 1), out.push_back('\x40'), out += std::string(3 * levels + 1, '\x40');
  const std::string packets((levels + 1) * components, '\0');
  u16(0xFF90), u16(10), u16(0), u32(static_cast<std::uint32_t>(14 + packets.size())), out.push_back(0), out.push_back(1);
  u16(0xFF93);
  out += packets;
  u16(0xFFD9);
  return out;
}

// The data of a Coons patch mesh (8-bit coordinates over the page, RGB corners) of `n` patches,
// each over most of a Letter page with black and white corners, a little apart: pdfium splits
// each into thousands of pieces.
inline std::string coons_patch_data(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const int j = i % 16, x0 = j, y0 = 15 - j, x1 = 240 + j, y1 = 255 - j;
    const int pts[12][2] = {{x0, y0}, {x0, y0 + 80}, {x0, y1 - 80}, {x0, y1}, {x0 + 80, y1}, {x1 - 80, y1},
                            {x1, y1}, {x1, y1 - 80}, {x1, y0 + 80}, {x1, y0}, {x1 - 80, y0}, {x0 + 80, y0}};
    out.push_back(0);
    for (const auto& p : pts) out.push_back(static_cast<char>(p[0])), out.push_back(static_cast<char>(p[1]));
    for (int c = 0; c < 4; ++c) out += std::string(3, c % 2 ? '\xFF' : '\0');
  }
  return out;
}

inline const char* kCoonsShadingEntries =
    "/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
    "/Decode [0 612 0 792 0 1 0 1 0 1]";

// `n` Letter pages, page k holding the line "Page k".
inline std::vector<FixturePage> numbered_pages(int n) {
  std::vector<FixturePage> pages(n);
  for (int i = 0; i < n; ++i) pages[i].lines = {fmt::format("Page {}", i + 1)};
  return pages;
}

inline void write_pdf(const fs::path& path, const std::vector<FixturePage>& pages) { write_file(path, make_pdf(pages)); }

inline std::string q(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// qpdf's AES-256 encryption with user password `user` and owner password `owner`; extra flags
// (such as "--print=none") go before the closing "--".
inline int encrypt_pdf(const fs::path& in, const fs::path& out, const std::string& user, const std::string& owner,
                       const std::string& flags = "") {
  return run_command_line(fmt::format("qpdf --encrypt {} {} 256 {} -- {} {} 2>&1", user, owner, flags, q(in), q(out)))
      .status;
}

inline std::string trim_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// vipsheader's value of one field ("width", "bands", ...).
inline std::string header_field(const fs::path& file, const std::string& field) {
  return trim_line(run_command(fmt::format("vipsheader -f {} {} 2>/dev/null", field, q(file))));
}

// exiftool's value of one tag; `flags` such as "-n" for the number form.
inline std::string exif_field(const fs::path& file, const std::string& tag, const std::string& flags = "") {
  return trim_line(run_command(fmt::format("exiftool -s3 {} -{} {} 2>/dev/null", flags, tag, q(file))));
}

// Every name under `dir` (files and folders, recursively), sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  if (fs::exists(dir, ec))
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A private home and a folder of the test's own PDFs.
class PdfTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir()); }
  fs::path dir() const { return home_.root() / "pdfs"; }
  fs::path temp_root() const { return home_.tmp() / ("Quorla-" + std::to_string(::getuid())); }
  // Scratch names left beside the sources or in the private temp folder.
  std::vector<std::string> scratch_left() const {
    std::vector<std::string> left;
    for (const auto& n : names_in(dir()))
      if (n.starts_with(".~quorla-")) left.push_back(n);
    for (const auto& n : names_in(temp_root())) left.push_back(n);
    return left;
  }

  TestHome home_;
};

}  // namespace quorla::testing
