// The program's icon file: written where the tray's host and the autostart entry look for it, left
// alone while it holds the same bytes, replaced (not written through) when it differs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/paths.h"
#include "desktop/app_icon.h"
#include "support/test_env.h"

namespace quorla::testing {
namespace {

ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(AppIcon, WrittenOnceThenKeptAndReplacedWhenItDiffers) {
  TestHome home;
  home.set("XDG_DATA_HOME", home.root() / "data");
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><circle r="4"/></svg>)";
  auto file = install_app_icon(svg);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file, home.root() / "data/icons/hicolor/scalable/apps/quorla.svg");
  EXPECT_EQ(read_file(*file), svg);
  ino_t first = inode_of(*file);

  ASSERT_TRUE(install_app_icon(svg).ok());
  EXPECT_EQ(inode_of(*file), first) << "the same bytes are not written again";

  // A stale icon of an older version, and a link planted in its place: both are replaced, and the
  // link's target is never written.
  write_file(home.root() / "elsewhere.svg", "keep me");
  std::filesystem::remove(*file);
  std::filesystem::create_symlink(home.root() / "elsewhere.svg", *file);
  ASSERT_TRUE(install_app_icon(svg).ok());
  EXPECT_FALSE(std::filesystem::is_symlink(*file));
  EXPECT_EQ(read_file(*file), svg);
  EXPECT_EQ(read_file(home.root() / "elsewhere.svg"), "keep me");

  EXPECT_FALSE(install_app_icon("").ok()) << "a build without an icon writes nothing";
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(file->parent_path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "no temporary file is left";
}

}  // namespace
}  // namespace quorla::testing
