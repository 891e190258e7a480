// From a cut-out back to its photo: the name rules of the lookup, and writing an edited cut-out
// back over its file, across file systems too.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "image/cutout/original.h"
#include "support/test_env.h"
#include "support/files.h"

namespace quorla {
namespace {

using namespace quorla::testing;

TEST(CutoutOriginal, FindsThePhotoByItsStem) {
  TestHome home;
  const fs::path dir = home.root() / "pics";
  fs::create_directories(dir);
  for (const char* name : {"cat.jpg", "Cat.JPEG", "a.jpg", "dog.gif", "dog.svg", "b (no background).png",
                           "cat (no background).png", "cat (no background) 2.png", "a (no background) (no background).png",
                           "dog (no background).png", "cat.png"})
    write_text(dir / name, "x");
  using namespace std::chrono_literals;
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir / "cat.jpg", now - 100s);
  fs::last_write_time(dir / "cat.png", now - 50s);
  fs::last_write_time(dir / "Cat.JPEG", now - 10s);
  struct Case {
    const char* cutout;
    std::optional<const char*> photo;
  };
  const Case cases[] = {
      {"cat (no background).png", "Cat.JPEG"},  // the newest of the stem's photos, case ignored
      {"cat (no background) 2.png", "Cat.JPEG"},
      {"a (no background) (no background).png", std::nullopt},  // the prefix is "a (no background)"
      {"dog (no background).png", std::nullopt},                // GIF and SVG are not photos
      {"b (no background).png", std::nullopt},                  // only the cut-out itself
      {"cat.png", std::nullopt},                                // no marker
      {"(no background).png", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = find_cutout_source(dir / c.cutout);
    if (c.photo) EXPECT_EQ(found, dir / *c.photo) << c.cutout;
    else EXPECT_EQ(found, std::nullopt) << c.cutout;
  }
  EXPECT_EQ(find_cutout_source(home.root() / "gone" / "cat (no background).png"), std::nullopt);
}

TEST(CutoutOriginal, ReplaceTheCutoutFile) {
  TestHome home;
  const fs::path dir = home.root() / "pics";
  fs::create_directories(dir);
  const fs::path cutout = dir / "cat (no background).png";
  write_text(cutout, "old");
  write_text(home.tmp() / "edited.png", "new");
  ASSERT_TRUE(replace_cutout_file(home.tmp() / "edited.png", cutout));
  EXPECT_EQ(read_text(cutout), "new");
  EXPECT_FALSE(fs::exists(home.tmp() / "edited.png"));

  // From another file system: the rename fails, the copy beside the cut-out takes its place, and
  // no scratch file stays; the finished file is left to its job.
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) == 0 && ::stat(dir.c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
    const fs::path other = fs::path("/dev/shm") / ("quorla-cutout-" + std::to_string(::getpid()) + ".png");
    write_text(other, "newer");
    auto replaced = replace_cutout_file(other, cutout);
    EXPECT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(read_text(cutout), "newer");
    EXPECT_TRUE(fs::exists(other));
    fs::remove(other);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"cat (no background).png"});
  }

  // Nothing to move: the copy fails and says so.
  auto missing = replace_cutout_file(home.tmp() / "gone.png", cutout);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not save the cut-out.\n" + cutout.string() + ": No such file or directory");
}

}  // namespace
}  // namespace quorla
