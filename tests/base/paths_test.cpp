// Folders from the environment and the private temp root.
#include "base/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_env.h"

namespace quorla {
namespace {

using testing::TestHome;

TEST(Paths, FollowTheEnvironment) {
  TestHome home;
  EXPECT_EQ(state_dir(), home.state());
  EXPECT_EQ(config_dir(), home.config());
  home.unset("XDG_STATE_HOME");
  home.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(state_dir(), home.home() / ".local/state/Quorla");
  EXPECT_EQ(config_dir(), home.home() / ".config/Quorla");
  home.set("XDG_STATE_HOME", std::string("relative/ignored"));
  EXPECT_EQ(state_dir(), home.home() / ".local/state/Quorla");
  home.unset("HOME");
  EXPECT_EQ(state_dir().parent_path(), home.tmp());
}

TEST(Paths, TempRootIsPrivate) {
  TestHome home;
  auto root = temp_root();
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(*root, home.tmp() / ("Quorla-" + std::to_string(getuid())));
  struct stat st {};
  ASSERT_EQ(::lstat(root->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A loose mode is tightened.
  ::chmod(root->c_str(), 0777);
  ASSERT_TRUE(temp_root().ok());
  ::lstat(root->c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, TempRootRefusesALink) {
  TestHome home;
  fs::create_directories(home.root() / "elsewhere");
  fs::create_directory_symlink(home.root() / "elsewhere", home.tmp() / ("Quorla-" + std::to_string(getuid())));
  auto root = temp_root();
  ASSERT_FALSE(root.ok());
  EXPECT_NE(root.error().find("not a folder"), std::string::npos) << root.error();
}

// Without XDG_RUNTIME_DIR the lock and socket must not sit in the scratch root, which every start
// empties: a folder of the state folder stands in.
TEST(Paths, RuntimeDirFallsBackToAFolderNoSweepReaches) {
  TestHome home;
  auto run = runtime_dir();
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(*run, home.root() / "run/quorla");
  home.unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(*runtime_dir(), state_dir() / "run");
  EXPECT_NE(*runtime_dir(), *temp_root());
}

}  // namespace
}  // namespace quorla
