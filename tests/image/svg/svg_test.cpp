// SVG loading, the render size, drawing to pixels, tool scenes with their picture cache, and SVG to PDF.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "image/svg.h"
#include "support/command.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;

// A 2 x 2 red PNG.
constexpr std::array<std::uint8_t, 73> kRedPng = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFD, 0xD4, 0x9A, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49,
    0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x44, 0x0C, 0x10, 0x0A, 0x00, 0x1F, 0xEE, 0x03, 0xFD,
    0x63, 0x5E, 0xBB, 0x5B, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

std::span<const std::uint8_t> svg_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string svg(std::string_view size, std::string_view body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + std::string(size) +
         ">" + std::string(body) + "</svg>";
}

SvgTree load(std::string_view text) {
  auto tree = load_svg_tree(svg_bytes(text));
  EXPECT_TRUE(tree) << tree.error();
  if (!tree) std::abort();
  return std::move(tree).value();
}

std::string load_error(std::string_view text) {
  auto tree = load_svg_tree(svg_bytes(text));
  return tree ? std::string() : tree.error();
}

std::array<int, 4> pixel(const PixelImage& image, std::uint64_t x, std::uint64_t y) {
  const std::uint8_t* p = image.pixels.data() + (y * image.width + x) * image.bands;
  return {p[0], p[1], p[2], image.bands == 4 ? p[3] : 255};
}

bool any_red(const PixelImage& image) {
  for (std::uint64_t i = 0; i < image.width * image.height; ++i) {
    const std::uint8_t* p = image.pixels.data() + i * image.bands;
    if (p[0] > 200 && p[1] < 50 && p[2] < 50 && (image.bands == 3 || p[3] > 0)) return true;
  }
  return false;
}

using testing::run_command;

TEST(SvgLoad, RefusedFilesGetTheirMessages) {
  std::string gzipped = "\x1f\x8b";
  gzipped += svg("width=\"10\" height=\"10\"", "");
  EXPECT_EQ(load_error(gzipped), "This SVG file could not be read.\ncompressed SVG is not supported");
  EXPECT_EQ(load_error("\x1f").rfind("This SVG file could not be read.\n", 0), 0u);
  const std::string latin1 = svg("", "<text>caf\xE9</text>");
  EXPECT_EQ(load_error(latin1), fmt::format("This SVG file could not be read.\ninvalid UTF-8 at byte {}", latin1.find('\xE9')));

  EXPECT_EQ(load_error(svg("width=\"0\" height=\"10\"", "<rect width=\"5\" height=\"5\"/>")),
            "This SVG file could not be read.\nthe drawing has no size");

  std::string deep;
  for (int i = 0; i < 129; ++i) deep += "<g>";
  EXPECT_EQ(load_error(svg("", deep)), "This SVG is too complex to open.\ndepth 129, elements 129");

  std::string laughs = "<!DOCTYPE svg [<!ENTITY a \"" + std::string(1000, 'a') + "\">";
  for (int i = 1; i <= 4; ++i) {
    laughs += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 20; ++j) laughs += i == 1 ? "&a;" : "&a" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>" + svg("", "<text>&a4;</text>");
  EXPECT_EQ(load_error(laughs), "This SVG is too complex to open.\nentities expand to more than 52428800 bytes");
}

// Nothing outside the SVG's own bytes is ever read: pictures, uses, includes and style sheets that
// name files on disk are simply left out.
TEST(SvgLoad, FilesOnDiskAreNeverRead) {
  testing::TestHome home;
  const fs::path dir = home.tmp();
  std::ofstream(dir / "red.png", std::ios::binary).write(reinterpret_cast<const char*>(kRedPng.data()), kRedPng.size());
  std::ofstream(dir / "red.svg") << svg("width=\"10\" height=\"10\"", "<rect id=\"r\" width=\"10\" height=\"10\" fill=\"red\"/>");
  std::ofstream(dir / "red.css") << "rect { fill: red }";
  std::ofstream(dir / "secret.txt") << "SECRETWORD";
  const std::string d = dir.string();
  const std::string text = svg(
      "xmlns:xi=\"http://www.w3.org/2001/XInclude\" width=\"100\" height=\"100\"",
      "<style>@import url(\"file://" + d + "/red.css\"); @import url(\"red.css\");</style>"
      "<rect width=\"100\" height=\"100\" fill=\"white\"/>"
      "<image href=\"" + d + "/red.png\" width=\"20\" height=\"20\"/>"
      "<image href=\"red.png\" x=\"20\" width=\"20\" height=\"20\"/>"
      "<image xlink:href=\"file://" + d + "/red.png\" x=\"40\" width=\"20\" height=\"20\"/>"
      "<use href=\"file://" + d + "/red.svg#r\" y=\"40\"/><use href=\"red.svg#r\" x=\"20\" y=\"40\"/>"
      "<text y=\"90\" font-size=\"8\"><xi:include href=\"" + d + "/secret.txt\" parse=\"text\"/>"
      "<xi:include href=\"secret.txt\" parse=\"text\"/>visible</text>");
  const SvgTree tree = load(text);
  auto image = render_svg_to_pixels(tree, 100, 100);
  ASSERT_TRUE(image) << image.error();
  EXPECT_FALSE(any_red(*image));

  auto pdf = svg_tree_to_pdf(tree);
  ASSERT_TRUE(pdf) << pdf.error();
  std::ofstream(dir / "out.pdf", std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), pdf->size());
  const std::string words = run_command("pdftotext " + (dir / "out.pdf").string() + " -");
  EXPECT_NE(words.find("visible"), std::string::npos);
  EXPECT_EQ(words.find("SECRETWORD"), std::string::npos);
}

TEST(SvgRender, SizeRule) {
  struct Case {
    std::string size;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {"width=\"100\" height=\"50\"", 1024, 512},
      {"width=\"20000\" height=\"10000\"", 16384, 8192},
      {"width=\"2000\" height=\"1000\"", 2000, 1000},
      {"width=\"15000\" height=\"15000\"", 15000, 15000},
      {"width=\"30000\" height=\"30000\"", 16384, 16384},
      {"viewBox=\"0 0 300 150\"", 1024, 512},
      {"width=\"100%\" height=\"100%\" viewBox=\"0 0 40 10\"", 1024, 256},
      {"width=\"1in\" height=\"0.5in\"", 1024, 512},
      {"width=\"4096\" height=\"1\"", 4096, 1},
      {"width=\"100000\" height=\"1\"", 16384, 1},  // the short side is raised to 1
      {"", 1024, 352},  // no size: what it draws, from the origin (320 x 110)
  };
  for (const Case& c : cases) {
    const auto [w, h] = svg_render_size(load(svg(c.size, "<rect x=\"20\" y=\"10\" width=\"300\" height=\"100\"/>")));
    EXPECT_EQ(w, c.w) << c.size;
    EXPECT_EQ(h, c.h) << c.size;
  }
}

TEST(SvgRender, PixelLimits) {
  const SvgTree tree = load(svg("width=\"10\" height=\"10\"", "<rect width=\"10\" height=\"10\" fill=\"#08f\"/>"));
  struct Case {
    std::uint32_t w, h;
  };
  for (const Case& c : {Case{20000, 10001}, Case{65536, 1}, Case{0, 5}, Case{5, 0}, Case{15000, 15000}}) {
    auto image = render_svg_to_pixels(tree, c.w, c.h);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), fmt::format("This picture is too large to make.\n{}x{}", c.w, c.h));
  }
  // Exactly 200,000,000 pixels is allowed, and sides above 32767 are drawn (in tiles).
  auto largest = render_svg_to_pixels(tree, 20000, 10000);
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(largest->bands, 3u);
  EXPECT_EQ(pixel(*largest, 19999, 9999), (std::array<int, 4>{0, 136, 255, 255}));
}

TEST(SvgRender, BandsAndStraightAlpha) {
  const SvgTree opaque = load(svg("width=\"4\" height=\"2\"", "<rect width=\"4\" height=\"2\" fill=\"#f80\"/>"));
  auto three = render_svg_to_pixels(opaque, 4, 2);
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->bands, 3u);
  EXPECT_FALSE(three->sixteen_bit);
  EXPECT_FALSE(three->meta_block);
  EXPECT_EQ(three->pixels.size(), 4u * 2 * 3);
  EXPECT_EQ(pixel(*three, 3, 1), (std::array<int, 4>{255, 136, 0, 255}));

  // One uncovered pixel makes the whole picture RGBA; colours are no longer premultiplied.
  const SvgTree partly = load(svg("width=\"4\" height=\"2\"",
                                  "<rect width=\"4\" height=\"1\" fill=\"red\" fill-opacity=\"0.5\"/>"
                                  "<rect y=\"1\" width=\"3\" height=\"1\" fill=\"#f80\"/>"));
  auto four = render_svg_to_pixels(partly, 4, 2);
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(four->bands, 4u);
  EXPECT_EQ(four->pixels.size(), 4u * 2 * 4);
  EXPECT_EQ(pixel(*four, 0, 0), (std::array<int, 4>{255, 0, 0, 128}));
  EXPECT_EQ(pixel(*four, 2, 1), (std::array<int, 4>{255, 136, 0, 255}));
  EXPECT_EQ(pixel(*four, 3, 1), (std::array<int, 4>{0, 0, 0, 0}));
}

// Pictures wider than a cairo surface are drawn in tiles that must meet without a seam.
TEST(SvgRender, WidePicturesHaveNoSeams) {
  const SvgTree tree = load(svg("width=\"400\" height=\"1\"",
                                "<rect width=\"400\" height=\"1\" fill=\"blue\" fill-opacity=\"0.5\"/>"
                                "<rect x=\"150\" width=\"100\" height=\"1\" fill=\"lime\"/>"));
  auto image = render_svg_to_pixels(tree, 40000, 2);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->bands, 4u);
  for (std::uint64_t x : {0, 14999, 25000, 32767, 32768, 39999}) {
    EXPECT_EQ(pixel(*image, x, 1), (std::array<int, 4>{0, 0, 255, 128})) << x;
  }
  for (std::uint64_t x : {15000, 16383, 16384, 24999}) EXPECT_EQ(pixel(*image, x, 0), (std::array<int, 4>{0, 255, 0, 255})) << x;
}

TEST(SvgPictures, KindsByTheirFirstBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<PictureKind> kind;
  };
  std::vector<std::uint8_t> webp13 = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 0};
  const Case cases[] = {
      {{0x89, 'P', 'N', 'G'}, PictureKind::png},
      {{0xFF, 0xD8, 0x00}, PictureKind::jpeg},
      {{0xFF, 0xD8, 0xFF, 0xE0}, PictureKind::jpeg},
      {{'G', 'I', 'F', '8', '9', 'a'}, PictureKind::gif},
      {webp13, PictureKind::webp},
      {std::vector<std::uint8_t>(webp13.begin(), webp13.end() - 1), std::nullopt},
      {{0xFF}, std::nullopt},
      {{'<', 's', 'v', 'g'}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto picture = detect_picture_kind(c.bytes);
    ASSERT_EQ(picture.has_value(), c.kind.has_value());
    if (picture) {
      const auto& raster = std::get<RasterPicture>(*picture);
      EXPECT_EQ(raster.kind, *c.kind);
      EXPECT_EQ(*raster.bytes, c.bytes);
    }
  }
}

TEST(SvgPictures, SceneRefsAreListedOnce) {
  const std::string scene = svg("", "<image href=\"input:a\"/><g><image xlink:href=\"cache:b\"/></g><image href=\"input:a\"/>"
                                    "<rect href=\"input:c\"/><image href=\"input:a\"/>");
  EXPECT_EQ(collect_scene_picture_refs(scene), (std::vector<std::string>{"input:a", "cache:b"}));
  EXPECT_TRUE(collect_scene_picture_refs("<svg").empty());
}

TEST(SvgPictures, ScenesDrawCachedPicturesOnly) {
  PictureCache cache;
  cache.insert_or_assign("input:red", *detect_picture_kind({kRedPng.begin(), kRedPng.end()}));
  cache.insert_or_assign("cache:green",
                         load(svg("width=\"2\" height=\"2\"", "<rect width=\"2\" height=\"2\" fill=\"lime\"/>")));
  const std::string scene = svg("width=\"30\" height=\"10\"",
                                "<image href=\"input:red\" width=\"10\" height=\"10\"/>"
                                "<image href=\"cache:green\" x=\"10\" width=\"10\" height=\"10\"/>"
                                "<image href=\"input:missing\" x=\"20\" width=\"10\" height=\"10\"/>");
  auto tree = build_markup_scene(scene, std::move(cache));
  ASSERT_TRUE(tree) << tree.error();
  auto image = render_svg_to_pixels(*tree, 30, 10);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(pixel(*image, 5, 5), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*image, 15, 5), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(*image, 25, 5)[3], 0);

  auto broken = build_markup_scene("<svg", {});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("The picture could not be built.\n", 0), 0u);
}

// An SVG embedded as data is a nested document: one that fails the complexity scan is left out,
// the rest of the drawing stays.
TEST(SvgPictures, NestedSvgDataMustPassTheScan) {
  auto as_data = [](const std::string& nested) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < nested.size(); i += 3) {
      const std::uint32_t v = std::uint8_t(nested[i]) << 16 | std::uint8_t(nested[i + 1]) << 8 | std::uint8_t(nested[i + 2]);
      for (int s : {18, 12, 6, 0}) out += kAlphabet[v >> s & 63];
    }
    if (i + 1 == nested.size()) {
      const std::uint32_t v = std::uint8_t(nested[i]) << 16;
      out += kAlphabet[v >> 18 & 63];
      out += kAlphabet[v >> 12 & 63];
      out += "==";
    } else if (i + 2 == nested.size()) {
      const std::uint32_t v = std::uint8_t(nested[i]) << 16 | std::uint8_t(nested[i + 1]) << 8;
      for (int s : {18, 12, 6}) out += kAlphabet[v >> s & 63];
      out += "=";
    }
    return "data:image/svg+xml;base64," + out;
  };
  std::string open, close;
  for (int i = 0; i < 129; ++i) open += "<g>", close += "</g>";
  const std::string too_deep =
      svg("width=\"2\" height=\"2\"", open + "<rect width=\"2\" height=\"2\" fill=\"red\"/>" + close);
  const std::string fine = svg("width=\"2\" height=\"2\"", "<rect width=\"2\" height=\"2\" fill=\"lime\"/>");
  const SvgTree tree = load(svg("width=\"20\" height=\"10\"",
                                "<image href=\"" + as_data(too_deep) + "\" width=\"10\" height=\"10\"/>"
                                "<image xlink:href='" + as_data(fine) + "' x=\"10\" width=\"10\" height=\"10\"/>"));
  auto image = render_svg_to_pixels(tree, 20, 10);
  ASSERT_TRUE(image) << image.error();
  EXPECT_FALSE(any_red(*image));
  EXPECT_EQ(pixel(*image, 15, 5), (std::array<int, 4>{0, 255, 0, 255}));
}

struct PdfFacts {
  std::string text, fonts, info;
  int check = -1;
};

PdfFacts pdf_facts(const SvgTree& tree, const fs::path& dir) {
  PdfFacts facts;
  auto pdf = svg_tree_to_pdf(tree);
  EXPECT_TRUE(pdf) << pdf.error();
  if (!pdf) return facts;
  const std::string path = (dir / "drawing.pdf").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), pdf->size());
  facts.text = run_command("pdftotext " + path + " -");
  facts.fonts = run_command("pdffonts " + path);
  facts.info = run_command("pdfinfo " + path);
  facts.check = std::system(("qpdf --check " + path + " > /dev/null").c_str());
  return facts;
}

// Text stays text, in the stand-ins of the families it names; the default family is the one for
// text that names none. Drawn on a fresh thread, as a job would.
TEST(SvgPdf, KeepsTextInTheStandInFonts) {
  testing::TestHome home;
  PdfFacts facts;
  std::thread job([&] {
    const SvgTree tree = load(svg("width=\"300\" height=\"200\"",
                                  "<text x=\"10\" y=\"30\">Plain words</text>"
                                  "<text x=\"10\" y=\"60\" font-family=\"monospace\">Fixed words</text>"
                                  "<text x=\"10\" y=\"90\" font-family=\"Arial\">Arial words</text>"
                                  "<rect y=\"100\" width=\"50\" height=\"50\" fill=\"teal\"/>"));
    facts = pdf_facts(tree, home.tmp());
  });
  job.join();
  EXPECT_EQ(facts.check, 0);
  EXPECT_NE(facts.info.find("300 x 200 pts"), std::string::npos) << facts.info;
  for (const char* words : {"Plain words", "Fixed words", "Arial words"}) {
    EXPECT_NE(facts.text.find(words), std::string::npos) << facts.text;
  }
  for (const char* font : {"DejaVuSans", "LiberationMono", "LiberationSans"}) {
    EXPECT_NE(facts.fonts.find(font), std::string::npos) << facts.fonts;
  }

  // A family named on the root takes the place of the default.
  const PdfFacts named = pdf_facts(load(svg("width=\"100\" height=\"50\" font-family=\"Consolas\"",
                                            "<text x=\"5\" y=\"30\">Named</text>")),
                                   home.tmp());
  EXPECT_NE(named.fonts.find("LiberationMono"), std::string::npos) << named.fonts;
  EXPECT_EQ(named.fonts.find("DejaVuSans"), std::string::npos) << named.fonts;
}

}  // namespace
}  // namespace quorla
