// Compress with the window's settings and the Metadata tool's edits, through the developer driver,
// with a temp folder whose path holds a blank; outputs read back by vipsheader, exiftool and heif-info.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "image/image_test_util.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// Python: the bytes from the first SOS marker to the end of the picture, as hex.
constexpr const char* kCompressJpegScan = R"(import sys
d = open(sys.argv[1], 'rb').read(); p = 2
while d[p+1] != 0xDA: p += 2 + d[p+2] * 256 + d[p+3]
e = d.index(b'\xff\xd9', p)
sys.stdout.write(d[p:e+2].hex()))";

// Tests build inputs with make, call run, then judge the files in dir_ and the stderr text in
// last_. Each run replaces last_, so runs_of must be read before the next run. The photos folder
// is not emptied between runs, so the number in a later output name depends on how many runs came
// before.
class ToolDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
    fs::create_directories(home_.root() / "tmp with blank");
    // The folder has to exist before the driver starts. Its name holds blanks, so a command that
    // split this path at blanks would look for files that are not there.
    home_.set("TMPDIR", home_.root() / "tmp with blank");
    // runs_of counts operation names in the driver's stderr, so the trace is switched on for every
    // run of this fixture.
    home_.set("QUORLA_TRACE", std::string("1"));
  }
  // The driver's last line.
  json run(const std::string& label, const fs::path& file, const json& settings) {
    // Rewritten on each run, and kept outside dir_ so that names() does not list it. Null settings
    // are still passed, as a file holding the word null.
    const fs::path params = home_.root() / "p.json";
    write_text(params, settings.dump());
    last_ = run_driver(home_, "--section tools --params " + q(params) + " " + q(label) + " " + q(file));
    // The search starts at the second to last character to step over the closing newline. For
    // "a\n{}\n", five characters, it starts at index 3, finds the newline at 1, and the text from
    // index 2 is parsed.
    auto end = last_.out.find_last_of('\n', last_.out.size() >= 2 ? last_.out.size() - 2 : 0);
    // Without an earlier newline the whole output is parsed. Text that is not JSON gives a
    // discarded value instead of throwing, so the test goes on to its own checks.
    return json::parse(last_.out.substr(end == std::string::npos ? 0 : end + 1), nullptr, false);
  }
  // Counts matches in the stderr of the latest run. The needle holds both quotes, so a longer
  // operation name that merely begins with the one asked for is not counted.
  int runs_of(const std::string& operation) const {
    int n = 0;
    const std::string needle = "Some(\"" + operation + "\")";
    for (auto at = last_.err.find(needle); at != std::string::npos; at = last_.err.find(needle, at + 1)) ++n;
    return n;
  }
  // Directory iteration has no fixed order, so the names are sorted before two listings are
  // compared.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Looks in two places: the per-user folder under the temp root, and the photos folder for names
  // starting with ".~quorla-". The recursive walk yields folders too, so an empty leftover
  // subfolder also counts, while the per-user folder itself may stay.
  std::vector<std::string> scratch_left() const {
    std::vector<std::string> left;
    const fs::path temp = home_.root() / "tmp with blank" / ("Quorla-" + std::to_string(::getuid()));
    // Iterating a folder that does not exist would throw, and a run that was refused early may not
    // have created it.
    if (fs::exists(temp))
      for (const auto& e : fs::recursive_directory_iterator(temp)) left.push_back(e.path().string());
    for (const auto& n : names())
      if (n.starts_with(".~quorla-")) left.push_back(n);
    return left;
  }
  // In the commands %d becomes the photos folder and %t the temp folder, so sources go to %d and
  // intermediates to %t, where names() does not see them.
  void make(const std::string& command) { make_fixture(command, dir_, home_.tmp()); }

  TestHome home_;
  fs::path dir_;
  DriverRun last_;
};

TEST_F(ToolDriver, CompressPresetsTargetsAndFormats) {
  // The first band is x times 0.15, just under 240 at the right edge, plus noise; the other two
  // are the constants 40 and 90. Noise compresses badly, which keeps a 1600 by 1250 JPEG far above
  // 1024 bytes. The later make calls reuse rgb8.v, so this one must come first.
  make("vips xyz %t/xy.v 1600 1250 && vips extract_band %t/xy.v %t/x.v 0 && vips linear %t/x.v %t/xl.v 0.15 0 && "
       "vips gaussnoise %t/n.v 1600 1250 && vips add %t/xl.v %t/n.v %t/s.v && vips bandjoin_const %t/s.v %t/rgb.v '40 90' && "
       "vips cast %t/rgb.v %t/rgb8.v uchar && vips jpegsave %t/rgb8.v %d/photo.jpg --Q 95");

  run("Compress", dir_ / "photo.jpg", {{"preset", "strong"}});
  ASSERT_TRUE(fs::exists(dir_ / "photo compressed.jpg")) << last_.out << last_.err;
  // A plain JPEG is turned and written by one vips run, without an intermediate.
  EXPECT_EQ(runs_of("autorot"), 1) << last_.err;
  EXPECT_EQ(runs_of("jpegsave") + runs_of("copy"), 0) << last_.err;

  // A target no quality can reach: quality 5 is tried, does not fit, and is kept.
  run("Compress", dir_ / "photo.jpg", {{"target", {{"mode", "size"}, {"value", 1024}}}});
  // The strong run above already took the plain name, so this result gets the number 2.
  const fs::path tiny = dir_ / "photo compressed (2).jpg";
  ASSERT_TRUE(fs::exists(tiny)) << last_.out << last_.err;
  EXPECT_EQ(runs_of("jpegsave"), 1) << last_.err;
  // A size above 1024 proves that the target was missed and the file placed all the same; the next
  // check puts it below the strong preset's result.
  EXPECT_GT(fs::file_size(tiny), 1024u);
  EXPECT_LT(fs::file_size(tiny), fs::file_size(dir_ / "photo compressed.jpg"));

  // A large photo: the sampled search, then a file at most half the size of the source.
  make("vips resize %t/rgb8.v %t/big.v 2.5 && vips jpegsave %t/big.v %d/big.jpg --Q 95");
  // Enlarged 2.5 times, the photo is 4000 by 3125, or 12.5 million pixels. That is well past the 4
  // million that make_compress_sample still copies whole in compress_test.cpp.
  run("Compress", dir_ / "big.jpg", {{"target", {{"mode", "percent"}, {"value", 50}}}});
  const fs::path half = dir_ / "big compressed.jpg";
  ASSERT_TRUE(fs::exists(half)) << last_.out << last_.err;
  EXPECT_LE(fs::file_size(half), fs::file_size(dir_ / "big.jpg") / 2);
  // The full width is kept, so the target was met through quality and not by shrinking the photo.
  EXPECT_EQ(vips_field(half, "width"), "4000");

  // HEIC without settings: one encode at 80 through the HEIC writer, not the fixed path.
  make("vips resize %t/rgb8.v %t/small.v 0.1 && vips jpegsave %t/small.v %t/h.jpg && heif-enc -q 95 %t/h.jpg -o %d/pic.heic >/dev/null");
  run("Compress", dir_ / "pic.heic", nullptr);
  ASSERT_TRUE(fs::exists(dir_ / "pic compressed.heic")) << last_.out << last_.err;
  EXPECT_EQ(shell("heif-info " + q(dir_ / "pic compressed.heic") + " >/dev/null", true).status, 0);
  // A tenth of 1600, the size of the source: without a max_side setting nothing is resized.
  EXPECT_EQ(vips_field(dir_ / "pic compressed.heic", "width"), "160");

  // A TIFF with a longest side: resized, deflate, the source's EXIF back.
  make("vips tiffsave %t/rgb8.v %d/scan.tif && exiftool -q -overwrite_original -Make=Acme %d/scan.tif");
  // The longest side is the width, so 1600 becomes 400 and the height follows at the same ratio.
  run("Compress", dir_ / "scan.tif", {{"max_side", 400}});
  const fs::path tiff = dir_ / "scan compressed.tif";
  ASSERT_TRUE(fs::exists(tiff)) << last_.out << last_.err;
  EXPECT_EQ(vips_field(tiff, "width"), "400");
  EXPECT_EQ(exif_tag(tiff, "Make"), "Acme");
  // 8 is the TIFF code for Adobe deflate.
  EXPECT_EQ(exif_tag(tiff, "Compression"), "8");

  make("ffmpeg -v error -f lavfi -i color=c=red:s=8x8 -frames:v 1 %d/pic.bmp");
  run("Compress", dir_ / "pic.bmp", {{"preset", "strong"}});
  EXPECT_NE(last_.out.find("BMP files cannot be compressed. Convert to PNG instead."), std::string::npos) << last_.out;
  EXPECT_EQ(runs_of("jpegsave") + runs_of("copy"), 0);
  // Nothing clears the folders between runs, so this one check covers leftovers of every run in
  // the test, the refused BMP included.
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(ToolDriver, StrongCompressOfTurnedJpegs) {
  // Turned photos: one plain (one vips run straight into the result), one whose XMP names the
  // orientation and one with an EXIF thumbnail (both decoded first, so that the XMP is reset and the
  // thumbnail dropped). Every result is upright with orientation 1, its Make and profile kept.
  make("vips black %t/b.v 64 48 --bands 3 && vips draw_rect %t/b.v '250 0 0' 0 0 16 12 --fill && "
       "vips icc_transform %t/b.v %d/plain.jpg[Q=95] srgb --input-profile srgb && "
       "exiftool -q -overwrite_original -Orientation#=6 -Make=Acme %d/plain.jpg && "
       "cp %d/plain.jpg %d/xmp.jpg && exiftool -q -overwrite_original -XMP-tiff:Orientation#=6 %d/xmp.jpg && "
       "vips jpegsave %t/b.v %t/thumb.jpg && cp %d/plain.jpg %d/thumb.jpg && "
       "exiftool -q -overwrite_original '-ThumbnailImage<=%t/thumb.jpg' %d/thumb.jpg");
  // The number is the sum of autorot, jpegsave and copy runs: one for the direct path, two where
  // the picture is decoded first. The sum leaves open which two operations ran.
  const std::tuple<const char*, int> cases[] = {{"plain", 1}, {"xmp", 2}, {"thumb", 2}};
  for (const auto& [name, vips_runs] : cases) {
    run("Compress", dir_ / (std::string(name) + ".jpg"), {{"preset", "strong"}});
    const fs::path out = dir_ / (std::string(name) + " compressed.jpg");
    ASSERT_TRUE(fs::exists(out)) << name << "\n" << last_.out << last_.err;
    EXPECT_EQ(runs_of("autorot") + runs_of("jpegsave") + runs_of("copy"), vips_runs) << name << "\n" << last_.err;
    EXPECT_EQ(vips_field(out, "width"), "48") << name;
    EXPECT_EQ(vips_field(out, "height"), "64") << name;
    // Orientation 6 is shown by a quarter turn clockwise. The red block, 16 by 12 at the top left
    // of a 64 by 48 picture, lands in columns 36 to 47 and rows 0 to 15 of the 48 by 64 result, so
    // (44, 4) lies inside it. stoi reads the first number, red, and 200 leaves room for JPEG loss
    // from 250.
    EXPECT_GT(std::stoi(vips_point(out, 44, 4)), 200) << name << ": the red corner turns to the top right";
    EXPECT_EQ(exif_tag(out, "Orientation"), "1") << name;
    // The tag exists in xmp.jpg alone; for the other two the empty text proves that the tool adds
    // none.
    EXPECT_EQ(exif_tag(out, "XMP-tiff:Orientation"), std::string(name) == "xmp" ? "1" : "") << name;
    EXPECT_EQ(exif_tag(out, "Make"), "Acme") << name;
    EXPECT_EQ(exif_tag(out, "ThumbnailLength"), "") << name;
    EXPECT_NE(exif_tag(out, "ProfileDescription"), "") << name;
  }
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(ToolDriver, MetadataSetsDateTakenInEveryContainer) {
  make("vips xyz %t/xy.v 64 48 && vips extract_band %t/xy.v %t/x.v 0 && vips bandjoin_const %t/x.v %t/rgb.v '40 200' && "
       "vips cast %t/rgb.v %t/rgb8.v uchar && vips jpegsave %t/rgb8.v %d/photo.jpg && "
       "exiftool -q -overwrite_original -Make=Acme -GPSLatitude=48.8582 -GPSLatitudeRef=N -XMP-dc:Title=T %d/photo.jpg && "
       "vips pngsave %t/rgb8.v %d/pic.png && vips webpsave %t/rgb8.v %d/pic.webp && "
       "heif-enc -q 60 %d/photo.jpg -o %d/pic.heic >/dev/null");
  // The date is deliberately loose: no leading zeros and no seconds. It has to be stored as
  // 2024:05:06 07:08:00, the fixed form EXIF uses.
  const json settings = {{"set", {{"exif:0x9003", "2024-5-6 7:08"}, {"exif:0x013B", "Ann"}}}, {"remove", {"gps"}}};
  // The PNG and WebP are saved from rgb8.v and never had GPS tags, so removing the group must also
  // succeed where there is nothing to remove.
  for (const char* name : {"photo.jpg", "pic.png", "pic.webp", "pic.heic"}) {
    run("Metadata", dir_ / name, settings);
    const fs::path out = dir_ / (fs::path(name).stem().string() + " clean" + fs::path(name).extension().string());
    ASSERT_TRUE(fs::exists(out)) << name << "\n" << last_.out << last_.err;
    EXPECT_EQ(exif_tag(out, "DateTimeOriginal"), "2024:05:06 07:08:00") << name;
    EXPECT_EQ(exif_tag(out, "Artist"), "Ann") << name;
    EXPECT_EQ(exif_tag(out, "GPSLatitude"), "") << name;
    // Warnings from the validation are accepted; the word Error in its output fails the test.
    EXPECT_EQ(shell("exiftool -validate -warning -s3 " + q(out), true).out.find("Error"), std::string::npos) << name;
  }
  EXPECT_EQ(exif_tag(dir_ / "photo clean.jpg", "Make"), "Acme");
  EXPECT_EQ(exif_tag(dir_ / "photo clean.jpg", "Title"), "T");
  write_text(home_.root() / "scan.py", kCompressJpegScan);
  const std::string scan = "/usr/bin/python3 " + q(home_.root() / "scan.py") + " ";
  // Equal bytes from the first scan header to the end marker mean that the picture data was
  // carried over and not encoded again.
  EXPECT_EQ(shell(scan + q(dir_ / "photo clean.jpg"), true).out, shell(scan + q(dir_ / "photo.jpg"), true).out);

  // XMP edited in place; null settings remove everything, as "Remove metadata" does.
  run("Metadata", dir_ / "photo.jpg", {{"set", {{"xmp:dc:title", "A & B"}}}});
  // An ampersand must be escaped inside the XML of the packet, so reading back "A & B" checks the
  // escaping too.
  EXPECT_EQ(exif_tag(dir_ / "photo clean (2).jpg", "Title"), "A & B") << last_.err;
  run("Metadata", dir_ / "photo.jpg", nullptr);
  EXPECT_EQ(exif_tag(dir_ / "photo clean (3).jpg", "Make"), "");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(ToolDriver, MetadataRefusalsPlaceNothing) {
  make("vips black %t/b.v 16 16 --bands 3 && vips tiffsave %t/b.v %d/scan.tif && "
       "exiftool -q -overwrite_original -XMP-dc:Title=T -Make=Acme %d/scan.tif && "
       "ffmpeg -v error -f lavfi -i color=c=red:s=8x8 -frames:v 1 %d/pic.bmp");
  // Taken after the fixtures are made, so the later comparison catches an added file as well as a
  // missing source.
  const auto before = names();
  struct Case {
    const char* file;
    json settings;
    const char* message;
    bool vips_ran;
  };
  // The TIFF title is refused after vips has already saved a copy, so that row also tests the
  // clean-up of half-done work. The other three are refused without a tiffsave.
  const Case cases[] = {
      {"scan.tif", {{"set", {{"xmp:dc:title", "New"}}}}, "XMP fields in TIFF files cannot be changed one by one. Remove all XMP instead.", true},
      {"scan.tif", {{"set", json::array()}, {"remove", json::array()}}, "There is nothing to change.", false},
      {"scan.tif", {{"remove", {"exif:0x0112"}}}, "The orientation decides which way up the photo shows, so it stays.", false},
      {"pic.bmp", {{"set", {{"exif:0x010E", "x"}}}}, "BMP files carry no metadata.", false},
  };
  for (const auto& c : cases) {
    run("Metadata", dir_ / c.file, c.settings);
    // The message is searched as a JSON string with its quotes, so a longer text that merely
    // contains it does not match.
    EXPECT_NE(last_.out.find(json(std::string(c.message)).dump()), std::string::npos) << c.message << "\n" << last_.out;
    EXPECT_EQ(runs_of("tiffsave") == 1, c.vips_ran) << c.message << "\n" << last_.err;
  }
  EXPECT_EQ(names(), before);
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});

  // A TIFF whose XMP stays: the EXIF change is merged into what vips saved.
  run("Metadata", dir_ / "scan.tif", {{"set", {{"exif:0x010F", "Other"}}}});
  // The name carries no number because none of the refused runs above placed a file.
  ASSERT_TRUE(fs::exists(dir_ / "scan clean.tif")) << last_.out << last_.err;
  EXPECT_EQ(exif_tag(dir_ / "scan clean.tif", "Make"), "Other");
  EXPECT_EQ(exif_tag(dir_ / "scan clean.tif", "Title"), "T");
}

}  // namespace
}  // namespace quorla
