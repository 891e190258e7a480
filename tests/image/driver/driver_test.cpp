// Images dropped on a convert item, end to end through the job system and the developer driver;
// every output is checked by vipsheader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "image/image_test_util.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// These tests build pictures with vips and exiftool, drop them on a convert label, and check the
// exit status, the JSON result and the headers of the files made. The fixture gives each test its
// own home, with sources and outputs side by side in the photos folder. This listing goes through
// subfolders, leaves out the folders themselves and returns sorted names. A folder that does not
// exist gives an empty list, so the checks for leftovers pass whether the temporary root was
// emptied or is not there.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  if (fs::exists(dir))
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (!e.is_directory()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ImageDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.root() / "photos";
    fs::create_directories(dir_);
  }
  // The folder name ends in the user id, so the path has to be built at run time.
  fs::path temp_root() const { return home_.tmp() / ("Quorla-" + std::to_string(::getuid())); }

  TestHome home_;
  fs::path dir_;
};

TEST_F(ImageDriver, EveryInputConvertsToEveryVipsTarget) {
  const fs::path base = home_.tmp() / "base.v";
  // The linear step computes 0 * 1 + 90, giving an even grey of 90 in three bands, kept as 8-bit
  // by --uchar.
  ASSERT_EQ(shell("vips black " + q(home_.tmp() / "b.v") + " 64 48 --bands 3 && vips linear " + q(home_.tmp() / "b.v") + " " +
                  q(base) + " 1 90 --uchar").status, 0);
  const std::pair<const char*, const char*> inputs[] = {{"jpg", "jpegsave"}, {"png", "pngsave"}, {"webp", "webpsave"},
                                                        {"tiff", "tiffsave"}, {"avif", "heifsave"}};
  // The PNG input carries transparency, which the JPG target flattens onto white.
  const fs::path with_alpha = home_.tmp() / "alpha.v";
  ASSERT_EQ(shell("vips bandjoin_const " + q(base) + " " + q(with_alpha) + " 128").status, 0);
  for (auto [ext, saver] : inputs) {
    // The heifsave saver covers more than one codec, so AV1 has to be named for the file to be an
    // AVIF.
    const std::string extra = std::string(ext) == "avif" ? " --compression av1" : "";
    const fs::path from = std::string(ext) == "png" ? with_alpha : base;
    ASSERT_EQ(shell(std::string("vips ") + saver + " " + q(from) + " " + q(dir_ / (std::string("in-") + ext + "." + ext)) + extra).status, 0)
        << ext;
  }
  const std::pair<const char*, const char*> targets[] = {
      {"JPG", "jpegload"}, {"PNG", "pngload"}, {"WEBP", "webpload"}, {"TIFF", "tiffload"}, {"AVIF", "heifload"}};
  for (auto [ext, saver] : inputs) {
    const fs::path source = dir_ / (std::string("in-") + ext + "." + ext);
    for (auto [label, loader] : targets) {
      // The labels are C strings; wrapping one side in std::string compares their text and not
      // their addresses.
      std::string out_ext = label == std::string("JPG") ? "jpg" : label == std::string("TIFF") ? "tiff" : label == std::string("PNG") ? "png"
                          : label == std::string("WEBP") ? "webp" : "avif";
      // Five inputs times five targets, less the five pairs of one format, leaves 20 conversions.
      if (out_ext == ext) continue;
      auto d = drop_on(label, source, home_.tmp());
      ASSERT_EQ(d.status, 0) << ext << " -> " << label << ": " << d.result.dump() << "\n" << d.log;
      EXPECT_EQ(d.result.value("ok", false), true);
      // The input's format is part of the stem, so in-jpg.png and in-webp.png cannot collide in
      // the shared folder, nor can an output land on the source in-png.png.
      const fs::path out = dir_ / (std::string("in-") + ext + "." + out_ext);
      ASSERT_TRUE(fs::exists(out)) << out;
      const std::string header = shell("vipsheader " + q(out), true).out;
      EXPECT_NE(header.find("64x48"), std::string::npos) << ext << " -> " << label << ": " << header;
      // The loader is chosen by the file's content, so this catches an output that has the right
      // extension but the wrong format inside.
      EXPECT_NE(header.find(loader), std::string::npos) << ext << " -> " << label << ": " << header;
    }
  }
  EXPECT_EQ(names_in(temp_root()), std::vector<std::string>{});
  // Directory iteration lists dot files too, so a hidden scratch file beside the outputs would be
  // seen.
  for (const auto& name : names_in(dir_)) EXPECT_FALSE(name.starts_with(".~quorla-")) << name;
}

TEST_F(ImageDriver, RefusedLabelsAndFoldersRunNoHelper) {
  ASSERT_EQ(shell("vips black " + q(dir_ / "a.png") + " 8 8").status, 0);
  home_.set("QUORLA_TRACE", std::string());
  auto gif = drop_on("GIF", dir_ / "a.png", home_.tmp());
  EXPECT_EQ(gif.status, 1);
  // The default is true, so a result without "ok" cannot pass for a refusal.
  EXPECT_EQ(gif.result.value("ok", true), false);
  EXPECT_NE(gif.result.dump().find("Quorla cannot make GIF files from images."), std::string::npos) << gif.result.dump();
  EXPECT_EQ(gif.log.find("\"vips\""), std::string::npos) << gif.log;

  // A folder that cannot take the output: immutable for root, read-only otherwise.
  const bool root = ::geteuid() == 0;
  // Root ignores the permission bits, so mode 555 would not stop it and the immutable flag is
  // needed. Not every file system supports that flag; where setting it fails, this part is
  // skipped.
  const bool locked = root ? shell("chattr +i " + q(dir_)).status == 0 : shell("chmod 555 " + q(dir_)).status == 0;
  if (locked) {
    auto ro = drop_on("JPG", dir_ / "a.png", home_.tmp());
    // Unlocked before the checks, because the rest of the test writes into this folder and the
    // home has to be removable at the end.
    shell(root ? "chattr -i " + q(dir_) : "chmod 755 " + q(dir_));
    EXPECT_EQ(ro.status, 1);
    EXPECT_NE(ro.result.dump().find("Quorla cannot save into this folder."), std::string::npos) << ro.result.dump();
    EXPECT_EQ(ro.log.find("\"vips\""), std::string::npos) << ro.log;
  }

  // A failed job leaves no intermediate and no scratch file.
  write_text(dir_ / "broken.webp", "RIFF....WEBPVP8 not really");
  auto broken = drop_on("PNG", dir_ / "broken.webp", home_.tmp());
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.result.dump().find("This WEBP file could not be read."), std::string::npos) << broken.result.dump();
  // The exact list also shows that the refused GIF and JPG drops above left nothing behind.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"a.png", "broken.webp"}));
  EXPECT_EQ(names_in(temp_root()), std::vector<std::string>{});
}

TEST_F(ImageDriver, OrientationAndDepthReachTheOutputs) {
  // Orientation 6 means the picture is shown after a quarter turn, so the stored 40 x 20 is seen
  // as 20 x 40. The # makes exiftool take 6 as the raw number.
  ASSERT_EQ(shell("vips black " + q(home_.tmp() / "b.v") + " 40 20 --bands 3 && vips jpegsave " + q(home_.tmp() / "b.v") + " " +
                  q(dir_ / "turned.jpg") + " && exiftool -q -overwrite_original -Orientation#=6 " + q(dir_ / "turned.jpg")).status, 0);
  for (const char* label : {"PNG", "TIFF", "WEBP", "AVIF"}) {
    auto d = drop_on(label, dir_ / "turned.jpg", home_.tmp());
    ASSERT_EQ(d.status, 0) << label << d.log;
  }
  for (const char* name : {"turned.png", "turned.tiff", "turned.webp", "turned.avif"}) {
    const fs::path out = dir_ / name;
    // Width and tag are checked together: the pixels must be turned and the tag reset to 1, or a
    // viewer would turn the picture a second time.
    EXPECT_EQ(vips_field(out, "width"), "20") << name;
    EXPECT_EQ(exif_tag(out, "EXIF:Orientation"), "1") << name;
  }

  // The cast makes the samples 16-bit and the rgb16 interpretation marks them as such, so that
  // pngsave writes a 16-bit PNG.
  ASSERT_EQ(shell("vips black " + q(home_.tmp() / "c.v") + " 8 8 --bands 3 && vips cast " + q(home_.tmp() / "c.v") + " " +
                  q(home_.tmp() / "u.v") + " ushort && vips copy " + q(home_.tmp() / "u.v") + " " + q(home_.tmp() / "w.v") +
                  " --interpretation rgb16 && vips pngsave " + q(home_.tmp() / "w.v") + " " + q(dir_ / "deep.png")).status, 0);
  for (const char* label : {"TIFF", "JPG"}) ASSERT_EQ(drop_on(label, dir_ / "deep.png", home_.tmp()).status, 0) << label;
  // TIFF can hold 16-bit samples and must keep them, while the JPG has to come down to 8.
  EXPECT_NE(shell("vipsheader " + q(dir_ / "deep.tiff"), true).out.find("ushort"), std::string::npos);
  EXPECT_NE(shell("vipsheader " + q(dir_ / "deep.jpg"), true).out.find("uchar"), std::string::npos);
}

}  // namespace
}  // namespace quorla
