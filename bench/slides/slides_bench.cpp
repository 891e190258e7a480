// Presentation benchmark: a 40-slide deck made by LibreOffice Impress (text, shapes, a table and a
// picture on every slide), converted to PDF through the
// developer driver with our own renderer (`quorla-convert --no-office PDF deck.pptx`) against
// `soffice --headless --convert-to pdf` of the same file with a warmed private profile, alternating,
// in one run. Prints both medians and their ratio. The same for a 42-slide deck of charts made by
// pptxgenjs (bench/slides/make_chart_deck.js).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../bench_run.h"

namespace fs = std::filesystem;

namespace {

using quorla::bench::measure;
using quorla::bench::Measured;
using quorla::bench::median;
using quorla::bench::run;
using quorla::bench::seconds_of;

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// 40 slides of 16:9, each with a title, a bulleted text box, two filled shapes, a small table and
// a picture (`picture`: base64 PNG).
std::string flat_deck(const std::string& picture) {
  std::string pages;
  for (int i = 1; i <= 40; ++i) {
    pages += fmt::format(
        R"(<draw:page draw:name="s{0}" draw:master-page-name="Default">)"
        R"(<draw:frame svg:x="1.5cm" svg:y="1cm" svg:width="30cm" svg:height="3cm"><draw:text-box>)"
        R"(<text:p>Quarterly review, part {0}</text:p></draw:text-box></draw:frame>)"
        R"(<draw:frame svg:x="1.5cm" svg:y="4.5cm" svg:width="18cm" svg:height="12cm"><draw:text-box>)"
        R"(<text:list><text:list-item><text:p>Revenue grew in every region this quarter</text:p></text:list-item>)"
        R"(<text:list-item><text:p>Costs stayed within the plan agreed in spring</text:p></text:list-item>)"
        R"(<text:list-item><text:p>Three new teams started work on item {0}</text:p></text:list-item></text:list>)"
        R"(</draw:text-box></draw:frame>)"
        R"(<draw:custom-shape svg:x="21cm" svg:y="5cm" svg:width="10cm" svg:height="5cm" draw:style-name="gr1">)"
        R"(<draw:enhanced-geometry draw:type="rectangle"/></draw:custom-shape>)"
        R"(<draw:custom-shape svg:x="22cm" svg:y="11cm" svg:width="8cm" svg:height="6cm" draw:style-name="gr2">)"
        R"(<draw:enhanced-geometry draw:type="ellipse"/></draw:custom-shape>)"
        R"(<draw:frame svg:x="1.5cm" svg:y="13cm" svg:width="12cm" svg:height="4cm"><table:table>)"
        R"(<table:table-column/><table:table-column/><table:table-column/>)"
        R"(<table:table-row><table:table-cell><text:p>Region</text:p></table:table-cell><table:table-cell><text:p>Q{0}</text:p>)"
        R"(</table:table-cell><table:table-cell><text:p>Change</text:p></table:table-cell></table:table-row>)"
        R"(<table:table-row><table:table-cell><text:p>North</text:p></table:table-cell><table:table-cell><text:p>1{0}0</text:p>)"
        R"(</table:table-cell><table:table-cell><text:p>+4%</text:p></table:table-cell></table:table-row></table:table></draw:frame>)"
        R"(<draw:frame svg:x="14cm" svg:y="13cm" svg:width="6cm" svg:height="4cm"><draw:image><office:binary-data>{1})"
        R"(</office:binary-data></draw:image></draw:frame></draw:page>)",
        i, picture);
  }
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") +
         R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
         R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
         R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
         R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
         R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
         R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
         R"(xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" )"
         R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" )"
         R"(office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">)"
         R"(<office:styles/><office:automatic-styles>)"
         R"(<style:page-layout style:name="PM1"><style:page-layout-properties fo:margin-top="0cm" )"
         R"(fo:margin-bottom="0cm" fo:margin-left="0cm" fo:margin-right="0cm" fo:page-width="33.867cm" fo:page-height="19.05cm" )"
         R"(style:print-orientation="landscape"/></style:page-layout>)"
         R"(<style:style style:name="gr1" style:family="graphic"><style:graphic-properties draw:fill="solid" )"
         R"(draw:fill-color="#4472c4"/></style:style>)"
         R"(<style:style style:name="gr2" style:family="graphic"><style:graphic-properties draw:fill="solid" )"
         R"(draw:fill-color="#ed7d31"/></style:style></office:automatic-styles>)"
         R"(<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1"/>)"
         R"(</office:master-styles><office:body><office:presentation>)" +
         pages + "</office:presentation></office:body></office:document>";
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quorla-bench-slides-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path decks = root / "decks";
  fs::create_directories(decks);
  fs::create_directories(root / "tmp");
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);

  // A 320 x 240 photo-like PNG, made by vips.
  if (run({"vips", "xyz", (root / "xy.v").string(), "320", "240"}) != 0 ||
      run({"vips", "cast", (root / "xy.v").string(), (root / "picture.png").string(), "uchar"}) != 0) {
    std::fprintf(stderr, "bench_slides: vips could not make the picture\n");
    return 1;
  }
  std::ifstream picture_file(root / "picture.png", std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(picture_file)), std::istreambuf_iterator<char>());
  std::ofstream(root / "deck.fodp") << flat_deck(base64(png));
  const std::string profile = "-env:UserInstallation=file://" + (root / "profile").string();
  // The first start makes the profile (and may exit 81 once); the conversion is then repeated.
  run({"soffice", profile, "--headless", "--convert-to", "pptx", "--outdir", decks.string(), (root / "deck.fodp").string()});
  if (run({"soffice", profile, "--headless", "--convert-to", "pptx", "--outdir", decks.string(),
           (root / "deck.fodp").string()}) != 0 ||
      !fs::exists(decks / "deck.pptx")) {
    std::fprintf(stderr, "bench_slides: LibreOffice could not make the deck\n");
    return 1;
  }
  const std::string driver = fs::path(QUORLA_BINARY_DIR) / "bin" / "quorla-convert";
  const fs::path office_out = root / "office";
  // Both converters of one deck to PDF, alternating, three times each; the medians and our peak memory.
  auto compare = [&](const fs::path& source, const char* title) {
    std::vector<double> office, ours, peak;
    for (int i = 0; i < 3; ++i) {
      office.push_back(seconds_of({"soffice", profile, "--headless", "--convert-to", "pdf", "--outdir",
                                   office_out.string(), source.string()}));
      const Measured m = measure({driver, "--no-office", "PDF", source.string()});
      if (m.code != 0) {
        std::fprintf(stderr, "bench_slides: quorla-convert failed on %s\n", source.c_str());
        std::exit(1);
      }
      ours.push_back(m.seconds);
      peak.push_back(m.peak_mb);
      for (const auto& e : fs::directory_iterator(source.parent_path()))
        if (e.path() != source) fs::remove_all(e.path());
      fs::remove_all(office_out);
    }
    const double o = median(office), q = median(ours);
    std::printf("%s -> PDF, median of 3\n", title);
    std::printf("  soffice --convert-to pdf:        %.2f s\n", o);
    std::printf("  quorla-convert --no-office PDF:  %.2f s (peak %.0f MB)\n", q, median(peak));
    std::printf("  ratio:                           %.2f\n", q / o);
  };
  compare(decks / "deck.pptx", "40-slide deck");

  // 42 chart slides made by pptxgenjs (the top-level package's test-only packages).
  const fs::path charts = root / "charts";
  fs::create_directories(charts);
  if (run({"sh", "-c", "cd '" QUORLA_SOURCE_DIR "' && node bench/slides/make_chart_deck.js '" + (charts / "charts.pptx").string() + "'"}) != 0) {
    std::fprintf(stderr, "bench_slides: pptxgenjs could not make the chart deck (npm packages installed?)\n");
    return 1;
  }
  compare(charts / "charts.pptx", "42-slide chart deck");
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
