// Presentation benchmark: a 40-slide deck made by LibreOffice Impress (text, shapes, a table and a
// picture on every slide), converted to PDF through the
// developer driver with our own renderer (`quorla-convert --no-office PDF deck.pptx`) against
// `soffice --headless --convert-to pdf` of the same file with a warmed private profile, alternating,
// in one run. Prints both medians and their ratio. The same for a 42-slide deck of charts made by
// pptxgenjs (bench/slides/make_chart_deck.js), for 20 slides on a full-slide 1920 x 1080 background
// (a JPEG, then a PNG) and for the decks whose pictures are JPEGs drawn cropped, shrunk or turned
// (made by pptxgenjs and by LibreOffice), with both PDFs' sizes; then 500 slides that show the same
// 8 MB PNG and the same JPEG (same500.pptx), ours with its peak memory and its PDF's size, and the
// same slides with both pictures grey. Then
// pictures of the slides (PNG, JPEG): ours beside pdftoppm drawing LibreOffice's PDF of the deck;
// last, decks past the picture store and the job's time on two cores.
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
using quorla::bench::measure_with_helpers;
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

// A flat ODP document of 16:9 pages without margins: `namespaces` beyond the common ones, the
// automatic `styles` after the page layout, and the `pages`.
std::string flat_presentation(const std::string& namespaces, const std::string& styles, const std::string& pages) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") +
         R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
         R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
         R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
         R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
         R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
         R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
         R"(xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" )" +
         namespaces + R"(xmlns:xlink="http://www.w3.org/1999/xlink" )"
         R"(office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">)"
         R"(<office:styles/><office:automatic-styles>)"
         R"(<style:page-layout style:name="PM1"><style:page-layout-properties fo:margin-top="0cm" )"
         R"(fo:margin-bottom="0cm" fo:margin-left="0cm" fo:margin-right="0cm" fo:page-width="33.867cm" fo:page-height="19.05cm" )"
         R"(style:print-orientation="landscape"/></style:page-layout>)" +
         styles + R"(<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1"/>)"
         R"(</office:master-styles><office:body><office:presentation>)" +
         pages + "</office:presentation></office:body></office:document>";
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
  return flat_presentation(R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )",
         R"(<style:style style:name="gr1" style:family="graphic"><style:graphic-properties draw:fill="solid" )"
         R"(draw:fill-color="#4472c4"/></style:style>)"
         R"(<style:style style:name="gr2" style:family="graphic"><style:graphic-properties draw:fill="solid" )"
         R"(draw:fill-color="#ed7d31"/></style:style></office:automatic-styles>)",
                           pages);
}

// 12 slides of 16:9 made in Impress, each with its title and the photo (`photo`: base64 JPEG) twice:
// cropped by the frame (fo:clip) and shrunk into a small frame of another shape.
std::string photo_deck(const std::string& photo) {
  std::string pages;
  for (int i = 1; i <= 12; ++i) {
    pages += fmt::format(
        R"(<draw:page draw:name="p{0}" draw:master-page-name="Default">)"
        R"(<draw:frame svg:x="1.5cm" svg:y="1cm" svg:width="30cm" svg:height="2.5cm"><draw:text-box>)"
        R"(<text:p>Site visit, photo {0}</text:p></draw:text-box></draw:frame>)"
        R"(<draw:frame draw:style-name="crop" svg:x="1.5cm" svg:y="4cm" svg:width="18cm" svg:height="12cm">)"
        R"(<draw:image><office:binary-data>{1}</office:binary-data></draw:image></draw:frame>)"
        R"(<draw:frame svg:x="21cm" svg:y="4cm" svg:width="9cm" svg:height="4cm"><draw:image><office:binary-data>{1})"
        R"(</office:binary-data></draw:image></draw:frame></draw:page>)",
        i, photo);
  }
  return flat_presentation("",
         R"x(<style:style style:name="crop" style:family="graphic"><style:graphic-properties )x"
         R"x(fo:clip="rect(2cm, 6cm, 3cm, 4cm)"/></style:style></office:automatic-styles>)x",
                           pages);
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
  auto compare = [&](const fs::path& source, const std::string& title) {
    std::vector<double> office, ours, peak;
    std::uintmax_t office_size = 0, our_size = 0;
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
      std::error_code size_error;
      office_size = fs::file_size(office_out / source.filename().replace_extension("pdf"), size_error);
      our_size = fs::file_size(fs::path(source).replace_extension("pdf"), size_error);
      // Our PDF goes beside the deck, which shares its folder with other decks.
      for (const auto& e : fs::directory_iterator(source.parent_path()))
        if (e.path().extension() == ".pdf") fs::remove_all(e.path());
      fs::remove_all(office_out);
    }
    const double o = median(office), q = median(ours);
    std::printf("%s -> PDF, median of 3\n", title.c_str());
    std::printf("  soffice --convert-to pdf:        %.2f s, %.0f KB\n", o, double(office_size) / 1024);
    std::printf("  quorla-convert --no-office PDF:  %.2f s (peak %.0f MB), %.0f KB\n", q, median(peak),
                double(our_size) / 1024);
    std::printf("  ratio:                           %.2f (size %.2f)\n", q / o,
                office_size ? double(our_size) / double(office_size) : 0.0);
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

  // Picture decks: a 1920 x 1080 photo (JPEG), the same size as a photo-like PNG and an 8 MB PNG,
  // made by ffmpeg; the decks by pptxgenjs (tests/slides/make_picture_decks.js) and by Impress.
  const fs::path art = root / "art";
  fs::create_directories(art);
  const std::string ffmpeg = "ffmpeg -loglevel error -y -f lavfi -i ";
  if (run({"sh", "-c",
           "cd '" + art.string() + "' && " + ffmpeg + "mandelbrot=s=1920x1080 -frames:v 1 -q:v 3 photo.jpg && " + ffmpeg +
               "mandelbrot=s=1920x1080 -vf noise=alls=12:allf=u -frames:v 1 background.png && " + ffmpeg +
               "mandelbrot=s=2400x1350 -vf noise=alls=12:allf=u -frames:v 1 big.png && " + ffmpeg +
               "\"testsrc2=s=400x300,format=rgba,geq=r='r(X,Y)':a='X/2'\" -frames:v 1 glass.png"}) != 0) {
    std::fprintf(stderr, "bench_slides: ffmpeg could not make the pictures\n");
    return 1;
  }
  auto make_decks = [&](const std::string& folder, const std::string& background, const std::string& opaque,
                        const std::string& more = "") {
    fs::create_directories(root / folder);
    return run({"sh", "-c", "cd '" QUORLA_SOURCE_DIR "' && node tests/slides/make_picture_decks.js '" +
                                (root / folder).string() + "' '" + (art / background).string() + "' '" +
                                (art / "glass.png").string() + "' '" + (art / opaque).string() + "' " + more +
                                " >/dev/null"}) == 0;
  };
  // Four 12-megapixel camera photos, shown side by side on one slide (collage.pptx).
  std::string cameras;
  for (int i = 0; i < 4; ++i) {
    const std::string name = (art / fmt::format("camera{}.jpg", i)).string();
    if (run({"sh", "-c", ffmpeg + "testsrc2=s=4000x3000 -vf hue=h=" + std::to_string(i * 90) + " -frames:v 1 -q:v 4 '" +
                             name + "'"}) != 0) {
      std::fprintf(stderr, "bench_slides: ffmpeg could not make the camera photos\n");
      return 1;
    }
    cameras += " '" + name + "'";
  }
  if (!make_decks("jpeg", "photo.jpg", "big.png") || !make_decks("png", "background.png", "background.png") ||
      !make_decks("photos", "photo.jpg", "photo.jpg", cameras)) {
    std::fprintf(stderr, "bench_slides: pptxgenjs could not make the picture decks\n");
    return 1;
  }
  compare(root / "jpeg" / "master.pptx", "20 slides on a 1920 x 1080 JPEG background");
  compare(root / "png" / "master.pptx", "20 slides on a 1920 x 1080 PNG background");
  compare(root / "photos" / "cropped.pptx", "3 slides of a JPEG cropped, shrunk and turned (pptxgenjs)");
  compare(root / "photos" / "collage.pptx", "1 slide of four 12-megapixel JPEGs shown small (pptxgenjs)");
  std::ofstream(root / "photos.fodp") << photo_deck(base64(read_whole(art / "photo.jpg")));
  if (run({"soffice", profile, "--headless", "--convert-to", "pptx", "--outdir", decks.string(),
           (root / "photos.fodp").string()}) != 0 ||
      !fs::exists(decks / "photos.pptx")) {
    std::fprintf(stderr, "bench_slides: LibreOffice could not make the photo deck\n");
    return 1;
  }
  compare(decks / "photos.pptx", "12 slides of a JPEG cropped and shrunk (Impress)");

  // 500 slides of one 8 MB PNG and one JPEG: ours three times (LibreOffice takes minutes: once).
  const fs::path same = root / "jpeg" / "same500.pptx";
  if (run({"python3", QUORLA_SOURCE_DIR "/tests/slides/repeat_slides.py", (root / "jpeg" / "one.pptx").string(),
           same.string(), "500"}) != 0) {
    std::fprintf(stderr, "bench_slides: could not make same500.pptx\n");
    return 1;
  }
  std::vector<double> ours, peak;
  std::uintmax_t pdf_size = 0;
  for (int i = 0; i < 3; ++i) {
    const Measured m = measure({driver, "--no-office", "PDF", same.string()});
    if (m.code != 0) {
      std::fprintf(stderr, "bench_slides: quorla-convert failed on %s\n", same.c_str());
      return 1;
    }
    ours.push_back(m.seconds);
    peak.push_back(m.peak_mb);
    pdf_size = fs::file_size(fs::path(same).replace_extension("pdf"));
    fs::remove(fs::path(same).replace_extension("pdf"));
  }
  const double office = seconds_of({"soffice", profile, "--headless", "--convert-to", "pdf", "--outdir",
                                     office_out.string(), same.string()});
  std::printf("same500.pptx (%.1f MB) -> PDF\n", double(fs::file_size(same)) / 1048576);
  std::printf("  soffice --convert-to pdf, once:  %.2f s\n", office);
  std::printf("  quorla-convert --no-office PDF:  %.2f s (peak %.0f MB), %.1f MB\n", median(ours), median(peak),
              double(pdf_size) / 1048576);

  // The same 500 slides with both pictures grey (grey500.pptx): each made grey once. Once each.
  const fs::path grey = root / "jpeg" / "grey500.pptx";
  if (run({"sh", "-c", "python3 '" QUORLA_SOURCE_DIR "/tests/slides/tone_pictures.py' '" + same.string() + "' '" +
                           grey.string() + "' grey"}) != 0) {
    std::fprintf(stderr, "bench_slides: could not make grey500.pptx\n");
    return 1;
  }
  const double office_grey = seconds_of({"soffice", profile, "--headless", "--convert-to", "pdf", "--outdir",
                                          office_out.string(), grey.string()});
  const Measured grey_pdf = measure({driver, "--no-office", "PDF", grey.string()});
  std::printf("grey500.pptx -> PDF, once\n  soffice --convert-to pdf:        %.2f s\n", office_grey);
  std::printf("  quorla-convert --no-office PDF:  %.2f s (peak %.0f MB)%s\n", grey_pdf.seconds, grey_pdf.peak_mb,
              grey_pdf.code == 0 ? "" : " FAILED");
  fs::remove_all(office_out);

  // Pictures of the slides, one 1920 pixels wide a slide: ours beside poppler's pdftoppm drawing
  // LibreOffice's PDF of the deck at the same width (the PDF made beforehand and not timed), PNG and
  // JPEG at quality 90 as ours; `runs` times each, alternating.
  auto compare_pictures = [&](const fs::path& source, const std::string& title, int runs) {
    run({"soffice", profile, "--headless", "--convert-to", "pdf", "--outdir", office_out.string(), source.string()});
    const fs::path pdf = office_out / fs::path(source.filename()).replace_extension("pdf");
    const fs::path ours_out = source.parent_path() / source.stem();
    for (const std::string kind : {"PNG", "JPG"}) {
      std::vector<double> theirs, ours, peak;
      for (int i = 0; i < runs; ++i) {
        const fs::path pages = root / "pages";
        fs::create_directories(pages);
        theirs.push_back(seconds_of({"pdftoppm", kind == "PNG" ? "-png" : "-jpeg", "-jpegopt", "quality=90",
                                     "-scale-to-x", "1920", "-scale-to-y", "-1", pdf.string(), (pages / "p").string()}));
        fs::remove_all(pages);
        const Measured m = measure({driver, "--no-office", kind, source.string()});
        if (m.code != 0) {
          std::fprintf(stderr, "bench_slides: quorla-convert failed on %s\n", source.c_str());
          std::exit(1);
        }
        ours.push_back(m.seconds);
        peak.push_back(m.peak_mb);
        fs::remove_all(ours_out);
      }
      const double t = median(theirs), q = median(ours);
      std::printf("%s -> %s, median of %d\n", title.c_str(), kind.c_str(), runs);
      std::printf("  pdftoppm of LibreOffice's PDF:   %.2f s\n", t);
      std::printf("  quorla-convert --no-office %s:  %.2f s (peak %.0f MB)\n", kind.c_str(), q, median(peak));
      std::printf("  ratio:                           %.2f\n", q / t);
    }
    fs::remove_all(office_out);
  };
  compare_pictures(root / "jpeg" / "master.pptx", "20 slides on a 1920 x 1080 JPEG background", 3);
  compare_pictures(root / "png" / "master.pptx", "20 slides on a 1920 x 1080 PNG background", 3);
  const fs::path same100 = root / "jpeg" / "same100.pptx";
  if (run({"python3", QUORLA_SOURCE_DIR "/tests/slides/repeat_slides.py", (root / "jpeg" / "one.pptx").string(),
           same100.string(), "100"}) != 0) {
    std::fprintf(stderr, "bench_slides: could not make same100.pptx\n");
    return 1;
  }
  compare_pictures(same100, "100 slides of the 8 MB PNG and the JPEG", 1);
  // same500 to pictures: ours once each (pdftoppm would take some ten minutes for the PNGs).
  for (const std::string kind : {"PNG", "JPG"}) {
    const Measured m = measure({driver, "--no-office", kind, same.string()});
    std::printf("same500.pptx -> %s, once\n  quorla-convert --no-office %s:  %.2f s (peak %.0f MB)%s\n", kind.c_str(),
                kind.c_str(), m.seconds, m.peak_mb, m.code == 0 ? "" : " FAILED");
    fs::remove_all(same.parent_path() / same.stem());
  }
  // Decks past the picture store and the job's time, on two cores (taskset -c 0,1) as a small machine
  // runs them: 600 slides turning through 30 distinct 8000 x 4000 PNGs, 500 slides of a noisy
  // 1920 x 1080 photo, 5,000 slides of text, each beside LibreOffice's PDF of the deck (its time and
  // its peak) drawn by pdftoppm on the same two cores; and 5,000 slides of the photo, which our run
  // answers at once. Once each: LibreOffice and pdftoppm take minutes on these.
  const fs::path big = root / "big";
  fs::create_directories(big);
  std::string cycle_pictures;
  for (int i = 0; i < 30; ++i) {
    const std::string name = (big / fmt::format("p{}.png", i)).string();
    if (run({"sh", "-c", ffmpeg + "mandelbrot=s=1600x800:start_scale=" + std::to_string(3.0 - i * 0.08) +
                             " -vf scale=8000:4000:flags=bicubic -frames:v 1 '" + name + "'"}) != 0) {
      std::fprintf(stderr, "bench_slides: ffmpeg could not make the 8000 x 4000 pictures\n");
      return 1;
    }
    cycle_pictures += " '" + name + "'";
  }
  const std::string deck_script = "python3 '" QUORLA_SOURCE_DIR "/tests/slides/picture_cycle_deck.py' ";
  if (run({"sh", "-c", ffmpeg + "mandelbrot=s=1920x1080 -vf noise=alls=30:allf=u -frames:v 1 -q:v 1 -qmin 1 '" +
                           (big / "photo.jpg").string() + "' && " + deck_script + "'" + (big / "turning600.pptx").string() +
                           "' 600" + cycle_pictures + " && " + deck_script + "'" + (big / "photo500.pptx").string() +
                           "' 500 '" + (big / "photo.jpg").string() + "' && " + deck_script + "'" +
                           (big / "photo5000.pptx").string() + "' 5000 '" + (big / "photo.jpg").string() + "' && " +
                           deck_script + "'" + (big / "text5000.pptx").string() + "' 5000"}) != 0) {
    std::fprintf(stderr, "bench_slides: could not make the decks past the store\n");
    return 1;
  }
  const std::vector<std::string> two_cores{"taskset", "-c", "0,1"};
  auto on_two_cores = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), two_cores.begin(), two_cores.end());
    return argv;
  };
  auto folder_bytes = [](const fs::path& folder) {
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (const auto& e : fs::recursive_directory_iterator(folder, error))
      if (e.is_regular_file()) bytes += e.file_size();
    return bytes;
  };
  auto compare_on_two_cores = [&](const fs::path& source, const std::string& title, const std::vector<std::string>& kinds) {
    // LibreOffice within 8 GiB and 15 minutes: on the 30 large pictures it passed 16 GB in 8 minutes.
    const Measured office = measure_with_helpers({"timeout", "900", "prlimit", "--data=8589934592", "soffice", profile,
                                                  "--headless", "--convert-to", "pdf", "--outdir", office_out.string(),
                                                  source.string()});
    const fs::path pdf = office_out / fs::path(source.filename()).replace_extension("pdf");
    std::printf("%s\n  soffice --convert-to pdf:        %.1f s (peak %.0f MB)%s\n", title.c_str(), office.seconds,
                office.helpers_peak_mb, fs::exists(pdf) ? "" : " NO PDF");
    for (const std::string& kind : kinds) {
      const fs::path pages = root / "pages", ours_out = root / "ours";
      fs::create_directories(pages);
      if (fs::exists(pdf)) {
        const Measured theirs = measure(on_two_cores({"pdftoppm", kind == "PNG" ? "-png" : "-jpeg", "-jpegopt", "quality=90",
                                                      "-scale-to-x", "1920", "-scale-to-y", "-1", pdf.string(),
                                                      (pages / "p").string()}));
        std::printf("  pdftoppm %s, two cores:          %.1f s (peak %.0f MB), %.0f MB written\n", kind.c_str(),
                    theirs.seconds, theirs.peak_mb, double(folder_bytes(pages)) / 1048576);
      }
      fs::remove_all(pages);
      fs::create_directories(ours_out);
      const Measured ours = measure(on_two_cores({driver, "--no-office", "--save-to", ours_out.string(), kind, source.string()}));
      std::printf("  quorla-convert %s, two cores:    %.1f s (peak %.0f MB), %.0f MB written%s\n", kind.c_str(), ours.seconds,
                  ours.peak_mb, double(folder_bytes(ours_out)) / 1048576, ours.code == 0 ? "" : " FAILED");
      fs::remove_all(ours_out);
    }
    fs::remove_all(office_out);
  };
  compare_on_two_cores(big / "turning600.pptx", "600 slides turning through 30 distinct 8000 x 4000 PNGs", {"PNG", "JPG"});
  compare_on_two_cores(big / "photo500.pptx", "500 slides of a 1920 x 1080 photo (3 MB JPEG)", {"PNG"});
  compare_on_two_cores(big / "text5000.pptx", "5,000 slides of text", {"PNG"});
  const Measured refused = measure(on_two_cores({driver, "--no-office", "PNG", (big / "photo5000.pptx").string()}));
  std::printf("5,000 slides of the photo -> PNG, two cores\n  quorla-convert PNG answers in:   %.2f s (exit %d)\n",
              refused.seconds, refused.code);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
