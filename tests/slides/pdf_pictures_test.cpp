// Pictures in the slides PDF stored once: decks made by pptxgenjs at test time (a JPEG photo on the
// master of 20 slides; a half-transparent PNG shown twice on each slide) through the developer driver
// without the Office road, checked with pdfimages, qpdf and LibreOffice's PDF of the same deck.
#include <unistd.h>

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/driver.h"
#include "support/files.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::q;

struct ListedPicture {
  int page = 0;
  std::string type, encoding, object;
};

// pdfimages -list: one row per picture drawn on a page.
std::vector<ListedPicture> list_pictures(const fs::path& pdf) {
  std::istringstream rows(testing::run_command_line("pdfimages -list " + q(pdf) + " | tail -n +3").out);
  std::vector<ListedPicture> out;
  std::string line;
  while (std::getline(rows, line)) {
    std::istringstream f(line);
    ListedPicture p;
    std::string num, width, height, colour, comp, bpc, interp, generation;
    f >> p.page >> num >> p.type >> width >> height >> colour >> comp >> bpc >> p.encoding >> interp >> p.object;
    out.push_back(p);
  }
  return out;
}

class SlidePdfPictures : public ::testing::Test {
 protected:
  testing::TestHome home;
  fs::path folder;
  void SetUp() override {
    folder = home.tmp() / "decks";
    fs::create_directories(folder);
    auto made = testing::run_command_line(
        "cd " + q(folder) + " && ffmpeg -loglevel error -y -f lavfi -i 'mandelbrot=s=1920x1080' -frames:v 1 -q:v 3 photo.jpg" +
        " && ffmpeg -loglevel error -y -f lavfi -i \"testsrc2=s=400x300,format=rgba,geq=r='r(X,Y)':a='X/2'\" -frames:v 1 "
        "glass.png && cd '" + std::string(QUORLA_SOURCE_DIR) + "' && node tests/slides/make_picture_decks.js " +
        q(folder) + " " + q(folder / "photo.jpg") + " " + q(folder / "glass.png") + " 2>&1");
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

}  // namespace
}  // namespace quorla
