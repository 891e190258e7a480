// Pictures in the slides PDF stored once: decks made by pptxgenjs at test time (a JPEG photo on the
// master of 20 slides; a half-transparent PNG shown twice on each slide; the photo cropped, shrunk
// and turned and an opaque PNG cropped; one slide of both pictures repeated 500 times) through the
// developer driver without the Office road, checked with pdfimages, qpdf, poppler's rendering
// against our own slide pictures, and LibreOffice's PDF of the same deck.
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "formats/base64.h"
#include "slides/pdf_picture_read.h"
#include "slides/pdf_pictures.h"

#include "support/driver.h"
#include "support/files.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::q;

struct ListedPicture {
  int page = 0;
  std::string type, encoding, object;
  int width = 0;
};

// pdfimages -list: one row per picture drawn on a page.
std::vector<ListedPicture> list_pictures(const fs::path& pdf) {
  std::istringstream rows(testing::run_command_line("pdfimages -list " + q(pdf) + " | tail -n +3").out);
  std::vector<ListedPicture> out;
  std::string line;
  while (std::getline(rows, line)) {
    std::istringstream f(line);
    ListedPicture p;
    std::string num, height, colour, comp, bpc, interp, generation;
    f >> p.page >> num >> p.type >> p.width >> height >> colour >> comp >> bpc >> p.encoding >> interp >> p.object;
    out.push_back(p);
  }
  return out;
}

class SlidePdfPictures : public ::testing::Test {
 protected:
  testing::TestHome home;
  fs::path folder;
  static constexpr const char* kKinds[] = {"pal8", "gray16be", "rgb48be", "interlaced", "short"};
  std::string kinds() const {
    std::string list;
    for (const char* kind : kKinds) list += " " + q(folder / (std::string(kind) + ".png"));
    return list;
  }
  void SetUp() override {
    folder = home.tmp() / "decks";
    fs::create_directories(folder);
    auto made = testing::run_command_line(
        "cd " + q(folder) + " && ffmpeg -loglevel error -y -f lavfi -i 'mandelbrot=s=1920x1080' -frames:v 1 -q:v 3 photo.jpg" +
        " && ffmpeg -loglevel error -y -f lavfi -i \"testsrc2=s=400x300,format=rgba,geq=r='r(X,Y)':a='X/2'\" -frames:v 1 "
        "glass.png && ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=1920x1080 -frames:v 1 opaque.png" +
        // PNGs of every kind the PDF stores differently, and one cut short.
        " && for kind in pal8 gray16be rgb48be; do ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=320x240 -frames:v 1 "
        "-pix_fmt $kind $kind.png; done && ffmpeg -loglevel error -y -f lavfi -i \"testsrc2=s=320x240,format=rgba,"
        "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*Y/H'\" -frames:v 1 alpha.png && vips copy alpha.png "
        "interlaced.png[interlace] && ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=320x240 -frames:v 1 whole.png && "
        "head -c 30000 whole.png > short.png && cd '" + std::string(QUORLA_SOURCE_DIR) +
        "' && node tests/slides/make_picture_decks.js " + q(folder) + " " + q(folder / "photo.jpg") + " " +
        q(folder / "glass.png") + " " + q(folder / "opaque.png") + " " + kinds() + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  fs::path convert(const std::string& name) {
    auto run = testing::run_driver(home, "--no-office PDF " + q(folder / (name + ".pptx")));
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const fs::path pdf = folder / (name + ".pdf");
    // Clean: no error and no warning (a picture named twice in one dictionary was one).
    auto check = testing::run_command_line("qpdf --check " + q(pdf) + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
    return pdf;
  }
};

// The pixels of a picture file, decoded by ffmpeg, as one checksum.
std::string pixel_sum(const fs::path& picture) {
  return testing::run_command_line("ffmpeg -loglevel error -i " + q(picture) + " -f rawvideo -pix_fmt rgb24 - | md5sum").out;
}

// The mean difference (0..255) of two pictures of the same size, by vips.
double mean_difference(const fs::path& a, const fs::path& b, const fs::path& scratch) {
  auto run = testing::run_command_line("vips subtract " + q(a) + " " + q(b) + " " + q(scratch / "d.v") + " && vips abs " +
                                       q(scratch / "d.v") + " " + q(scratch / "a.v") + " && vips avg " + q(scratch / "a.v"));
  return run.status == 0 ? std::stod(run.out) : 255;
}

// Our own picture of each slide of a deck beside poppler's rendering of our PDF of it: the pictures
// are where the slides put them.
void expect_pages_like_slides(const testing::TestHome& home, const fs::path& folder, const std::string& deck,
                              const fs::path& pdf, std::size_t count) {
  auto pages = testing::run_command_line("cd " + q(folder) + " && pdftoppm -png -scale-to-x 1920 -scale-to-y 1080 " +
                                         q(pdf) + " " + deck + "-page 2>&1");
  ASSERT_EQ(pages.status, 0) << pages.out;
  auto drawn = testing::run_driver(home, "--no-office PNG " + q(folder / (deck + ".pptx")));
  ASSERT_EQ(drawn.code, 0) << drawn.out << drawn.err;
  std::vector<fs::path> slides;  // one slide is one picture, more a folder of them
  if (count == 1) slides.push_back(folder / (deck + ".png"));
  else
    for (const auto& e : fs::directory_iterator(folder / deck)) slides.push_back(e.path());
  std::sort(slides.begin(), slides.end());
  ASSERT_EQ(slides.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path page = folder / (count == 1 ? deck + "-page-1.png" : fmt::format("{}-page-{}.png", deck, i + 1));
    EXPECT_LT(mean_difference(page, slides[i], folder), 3.0) << slides[i];
  }
}

TEST_F(SlidePdfPictures, AMasterPhotoIsOneJpegForEveryPage) {
  const fs::path pdf = convert("master");
  const auto pictures = list_pictures(pdf);
  ASSERT_EQ(pictures.size(), 20u);
  std::set<std::string> objects;
  for (const auto& p : pictures) {
    objects.insert(p.object);
    EXPECT_EQ(p.encoding, "jpeg") << p.page;
  }
  EXPECT_EQ(objects.size(), 1u);
  // The photo's own bytes, not a copy re-encoded.
  auto extracted = testing::run_command_line("cd " + q(folder) + " && pdfimages -j -f 1 -l 1 " + q(pdf) +
                                             " got && cmp got-000.jpg photo.jpg && echo same");
  EXPECT_EQ(extracted.out, "same\n");
  EXPECT_NE(testing::run_command_line("pdftotext " + q(pdf) + " -").out.find("Quarterly review, part 20"),
            std::string::npos);

  // No more than twice what LibreOffice makes of the deck.
  const std::string soffice = "cd " + q(folder) + " && soffice --headless -env:UserInstallation=file://" +
                              (folder / "profile").string() + " --convert-to pdf --outdir office master.pptx >/dev/null 2>&1";
  testing::run_command_line(soffice + " || " + soffice);
  ASSERT_TRUE(fs::exists(folder / "office" / "master.pdf"));
  EXPECT_LE(fs::file_size(pdf), 2 * fs::file_size(folder / "office" / "master.pdf"));
}

TEST_F(SlidePdfPictures, APictureShownTwiceIsStoredOnceWithItsMask) {
  const fs::path pdf = convert("twice");
  const auto pictures = list_pictures(pdf);
  ASSERT_EQ(pictures.size(), 12u);  // on each of 3 pages: the picture and its mask, twice
  std::set<std::string> images, masks;
  for (const auto& p : pictures) (p.type == "smask" ? masks : images).insert(p.object);
  EXPECT_EQ(images.size(), 1u);
  EXPECT_EQ(masks.size(), 1u);
}

TEST_F(SlidePdfPictures, ACroppedShrunkOrTurnedJpegIsItsOwnJpegAndAPngStaysLossless) {
  const fs::path pdf = convert("cropped");
  const auto pictures = list_pictures(pdf);
  ASSERT_EQ(pictures.size(), 4u);  // the cropped photo; the small and the turned one; the cropped PNG
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pictures[i].encoding, "jpeg") << i;
  // The deck holds the photo twice, under two names: one object. Shown 1.6 inches wide it has more
  // than four times the pixels 300 dpi needs: that one is a smaller JPEG, no more than a quarter
  // wider than 480 pixels.
  EXPECT_EQ(pictures[0].object, pictures[2].object);
  EXPECT_EQ(pictures[0].width, 1920);
  EXPECT_EQ(pictures[1].width, 600);
  EXPECT_EQ(pictures[3].encoding, "image");
  auto extracted = testing::run_command_line("cd " + q(folder) + " && pdfimages -j -png " + q(pdf) + " got 2>&1");
  ASSERT_EQ(extracted.status, 0) << extracted.out;
  EXPECT_EQ(testing::run_command_line("cmp " + q(folder / "got-000.jpg") + " " + q(folder / "photo.jpg")).status, 0);
  EXPECT_EQ(pixel_sum(folder / "got-003.png"), pixel_sum(folder / "opaque.png"));

  // The crop, the scale and the turn are the page's: poppler's page looks like our own picture of
  // the slide, drawn from the pictures themselves.
  expect_pages_like_slides(home, folder, "cropped", pdf, 3);
}

TEST_F(SlidePdfPictures, PngsOfEveryKindKeepTheirPixels) {
  const fs::path pdf = convert("kinds");
  const auto pictures = list_pictures(pdf);
  ASSERT_EQ(pictures.size(), 6u);  // the interlaced one has its mask
  auto extracted = testing::run_command_line("cd " + q(folder) + " && pdfimages -png " + q(pdf) + " kind 2>&1");
  ASSERT_EQ(extracted.status, 0) << extracted.out;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pictures[i].encoding, "image") << kKinds[i];  // as their own rows
  EXPECT_EQ(pixel_sum(folder / "kind-000.png"), pixel_sum(folder / "pal8.png"));
  // pdfimages takes 16 bits down to 8: the stream's samples beside ffmpeg's, both at 16 bits.
  for (int i = 1; i < 3; ++i) {
    const std::string samples = testing::run_command_line("qpdf --show-object=" + pictures[i].object +
                                                          " --filtered-stream-data " + q(pdf) + " | md5sum").out;
    EXPECT_EQ(samples, testing::run_command_line("ffmpeg -loglevel error -i " + q(folder / (std::string(kKinds[i]) + ".png")) +
                                                 " -f rawvideo -pix_fmt " + kKinds[i] + " - | md5sum").out)
        << kKinds[i];
  }
  EXPECT_EQ(pictures[4].type, "smask");
  expect_pages_like_slides(home, folder, "kinds", pdf, 5);  // the one cut short as the renderer shows it
}

TEST_F(SlidePdfPictures, CameraPhotosSideBySideAreJpegsOfTheSizeTheyAreShown) {
  // Four 12-megapixel photos on one slide, each 2.2 inches wide: more than the renderer decodes for a
  // slide at full size, and 6 times the 300 dpi their frames need.
  const fs::path photos = folder / "photos";
  fs::create_directories(photos);
  std::string list;
  for (int i = 0; i < 4; ++i) {
    const std::string name = fmt::format("camera{}.jpg", i);
    auto made = testing::run_command_line("ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=4000x3000 -vf hue=h=" +
                                          std::to_string(i * 90) + " -frames:v 1 -q:v 4 " + q(photos / name) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    list += " " + q(photos / name);
  }
  auto made = testing::run_command_line("cd '" + std::string(QUORLA_SOURCE_DIR) + "' && node tests/slides/make_picture_decks.js " +
                                        q(photos) + " " + q(folder / "photo.jpg") + " " + q(folder / "glass.png") + " " +
                                        q(folder / "opaque.png") + list + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  auto run = testing::run_driver(home, "--no-office PDF " + q(photos / "collage.pptx"));
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const auto pictures = list_pictures(photos / "collage.pdf");
  ASSERT_EQ(pictures.size(), 4u);
  std::set<std::string> objects;
  for (const auto& p : pictures) {
    EXPECT_EQ(p.encoding, "jpeg");
    EXPECT_EQ(p.width, 750);  // 645 pixels make 300 dpi
    objects.insert(p.object);
  }
  EXPECT_EQ(objects.size(), 4u);
  EXPECT_LT(fs::file_size(photos / "collage.pdf"), fs::file_size(photos / "camera0.jpg"));
  expect_pages_like_slides(home, photos, "collage", photos / "collage.pdf", 1);
}

TEST_F(SlidePdfPictures, OnePictureOnFiveHundredSlidesIsStoredOnce) {
  auto made = testing::run_command_line("python3 '" + std::string(QUORLA_SOURCE_DIR) + "/tests/slides/repeat_slides.py' " +
                                        q(folder / "one.pptx") + " " + q(folder / "same500.pptx") + " 500 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  const fs::path pdf = convert("same500");
  EXPECT_EQ(testing::run_command_line("pdfinfo " + q(pdf) + " | awk '/^Pages:/ {print $2}'").out, "500\n");
  const auto pictures = list_pictures(pdf);
  ASSERT_EQ(pictures.size(), 1000u);
  std::set<std::string> objects;
  for (const auto& p : pictures) objects.insert(p.object + " " + p.encoding);
  EXPECT_EQ(objects.size(), 2u);  // the PNG, losslessly, and the photo as its JPEG
  // Each picture once, and the pages' own few hundred bytes each.
  EXPECT_LT(fs::file_size(pdf), fs::file_size(folder / "opaque.png") + fs::file_size(folder / "photo.jpg") + 500 * 600);
  auto extracted = testing::run_command_line("cd " + q(folder) + " && pdfimages -png -f 500 -l 500 " + q(pdf) + " last 2>&1");
  ASSERT_EQ(extracted.status, 0) << extracted.out;
  EXPECT_EQ(pixel_sum(folder / "last-000.png"), pixel_sum(folder / "opaque.png"));
}

// A PNG written chunk by chunk: the header's size, type and depth, and the rows as given.
std::string png_of(std::uint32_t width, std::uint32_t height, int depth, int type, const std::string& rows,
                   const std::string& palette = "") {
  auto chunk = [](std::string& out, const std::string& kind, const std::string& data) {
    auto be = [&](std::uint32_t v) { for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s); };
    be(static_cast<std::uint32_t>(data.size()));
    const std::string body = kind + data;
    out += body;
    be(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string header;
  for (std::uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) header += static_cast<char>(v >> s);
  header += static_cast<char>(depth);
  header += static_cast<char>(type);
  header += std::string(3, '\0');
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
           static_cast<uLong>(rows.size()));
  packed.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  if (!palette.empty()) chunk(png, "PLTE", palette);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

// The PNG with the header of a `width` x `height` picture of its kind added again, before its rows
// or before its end.
std::string second_header(const std::string& png, std::uint32_t width, std::uint32_t height, bool before_rows = false) {
  const std::string other = png_of(width, height, static_cast<unsigned char>(png[24]), static_cast<unsigned char>(png[25]), "");
  const std::string header = other.substr(8, 25);
  std::string out = png;
  out.insert(before_rows ? 33 : out.size() - 12, header);
  return out;
}

std::string png_uri(const std::string& png) {
  return "data:image/png;base64," +
         encode_base64_padded(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
}

// What reaches the PDF as it is, and what is left to the renderer: pictures whose header and rows
// disagree, or that say more than they hold, are never stored.
TEST(SlidePdfPictureStore, StoresOnlyPicturesThatHoldWhatTheirHeaderSays) {
  const std::string rgb_rows = std::string("\0", 1) + "abcdefghi" + std::string("\1", 1) + "jklmnopqr";  // 3 x 2
  const std::string index_rows = std::string("\0\0\1\2\0\2\1\0", 8);                         // 3 x 2
  struct Case {
    const char* what;
    std::string png;
    bool stored;
  } cases[] = {
      {"RGB rows", png_of(3, 2, 8, 2, rgb_rows), true},
      {"palette rows", png_of(3, 2, 8, 3, index_rows, std::string("\xff\0\0\0\xff\0\0\0\xff", 9)), true},
      {"a row missing", png_of(3, 3, 8, 2, rgb_rows), false},
      {"a row too many", png_of(3, 1, 8, 2, rgb_rows), false},
      {"a filter PNG does not know", png_of(3, 2, 8, 2, std::string("\7", 1) + rgb_rows.substr(1)), false},
      {"a palette picture without its palette", png_of(3, 2, 8, 3, index_rows), false},
      {"a header of 65536 x 65536", png_of(65536, 65536, 8, 2, rgb_rows), false},
      {"a chunk past the end", png_of(3, 2, 8, 2, rgb_rows).substr(0, 40), false},
      // libpng reads the first header; one that says more after the rows is not believed either.
      {"a second, larger header after the rows", second_header(png_of(1, 1, 8, 6, std::string("\0abcd", 5)), 2048, 2048), false},
      {"a second header before the rows", second_header(png_of(1, 1, 8, 6, std::string("\0abcd", 5)), 2048, 2048, true), false},
  };
  PdfPictureSharing pictures;
  std::deque<std::string> uris;  // as the presentation's pictures, alive while the store is used
  for (const auto& c : cases) EXPECT_EQ(pictures.stand_in(uris.emplace_back(png_uri(c.png))) != nullptr, c.stored) << c.what;
  // The same picture under two names is one stand-in; another picture another.
  const std::string a = png_uri(cases[0].png), b = png_uri(cases[0].png), other = png_uri(cases[1].png);
  ASSERT_NE(pictures.stand_in(a), nullptr);
  EXPECT_EQ(*pictures.stand_in(a), *pictures.stand_in(b));
  EXPECT_NE(*pictures.stand_in(a), *pictures.stand_in(other));
  EXPECT_EQ(pictures.stand_in("data:image/gif;base64,R0lGODlhAQABAAAAACw="), nullptr);
}

// A JPEG made smaller is decoded whole: one that holds more scans than encoders write, or whose data
// ends before its rows do, costs what its header claims and is not made smaller (the renderer's own
// reader is left to refuse it). vips writes the progressive picture; its last scan is repeated.
TEST(SlidePdfPictureStore, ShrinksNoJpegOfEndlessScansOrCutShort) {
  testing::TestHome home;
  const fs::path photo = home.tmp() / "black.jpg";
  auto made = testing::run_command_line("vips black " + q(home.tmp() / "b.v") + " 1024 768 --bands 3 && vips jpegsave " +
                                        q(home.tmp() / "b.v") + " " + q(photo) + " --interlace 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  const auto bytes = testing::read_bytes(photo);
  // The last scan: from the last start-of-scan marker to the end-of-picture one.
  std::size_t last = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) last = i;
  ASSERT_GT(last, 0u);
  auto repeated = [&](int times) {
    std::vector<std::uint8_t> out(bytes.begin(), bytes.end() - 2);
    for (int n = 1; n < times; ++n) out.insert(out.end(), bytes.begin() + std::ptrdiff_t(last), bytes.end() - 2);
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> jpeg;
    bool made;
  } cases[] = {
      {"as vips wrote it", bytes, true},
      {"its last scan 50 times", repeated(50), true},
      {"its last scan 600 times", repeated(600), false},
      {"cut short", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2)), false},
  };
  for (const auto& c : cases) {
    auto smaller = slide_pdf::store_smaller_jpeg(c.jpeg, 200, 150);
    EXPECT_EQ(smaller.has_value(), c.made) << c.what;
    if (smaller) {
      EXPECT_EQ(smaller->width, 224u) << c.what;  // 7/8 of a quarter: the least that covers 200 x 150
    }
    // The JPEG as it is only has its header read: the PDF reader decodes it.
    EXPECT_TRUE(slide_pdf::store_jpeg(c.jpeg).has_value()) << c.what;
  }
}

}  // namespace
}  // namespace quorla
