// The start-up sweep: what an interrupted process left is removed, nothing else, and no link is followed.
#include "core/output.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_env.h"

namespace quorla {
namespace {

using testing::read_file;
using testing::run_in_child;
using testing::TestHome;
using testing::write_file;

TEST(CleanupLeftovers, RemovesWhatAKilledProcessLeft) {
  TestHome home;
  fs::path docs = home.root() / "docs";
  fs::path outside = home.root() / "outside";
  write_file(outside / "precious.txt", "keep");
  fs::path source = docs / "photo.heic";
  fs::create_directories(docs);

  // A converter process registers scratch names, fills them and dies without cleaning up.
  int code = run_in_child([&] {
    auto file = make_temp_output_path(source, "png", null_job_context());
    auto folder = make_temp_output_folder(source, null_job_context());
    auto link = make_temp_output_path(source, "jpg", null_job_context());
    if (!file || !folder || !link) return 1;
    write_file(*file, "half");
    write_file(*folder / "page1.png", "x");
    fs::create_directory_symlink(outside, *folder / "escape");
    fs::create_symlink(outside / "precious.txt", *link);
    register_temp_path(outside / "precious.txt");  // listed, but not a scratch name
    auto temp = make_temp_path("v");
    if (!temp) return 2;
    write_file(*temp, "intermediate");
    fs::create_directories(temp->parent_path() / "sub");
    fs::create_symlink(outside / "precious.txt", temp->parent_path() / "link");
    ::raise(SIGKILL);
    return 3;
  });
  ASSERT_EQ(code, 128 + SIGKILL);
  // This process's own scratch stays: it may be in use.
  auto own = make_temp_output_path(source, "png", null_job_context());
  ASSERT_TRUE(own.ok());
  write_file(*own, "in use");
  fs::path temp_root = home.tmp() / ("Quorla-" + std::to_string(::getuid()));
  ASSERT_EQ(std::distance(fs::directory_iterator(docs), fs::directory_iterator()), 4);

  // scratch file, scratch folder, scratch link, temp file, temp link
  EXPECT_EQ(cleanup_leftovers(), 5u);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(docs)) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{*own});
  EXPECT_EQ(read_file(outside / "precious.txt"), "keep");
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_TRUE(fs::is_directory(temp_root / "sub"));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_root), fs::directory_iterator()), 1);
  // This process still runs: its entry stays listed for a sweep after it has ended.
  EXPECT_EQ(read_file(home.state() / "temps.txt"), own->string() + "\n");

  // A second start finds nothing.
  EXPECT_EQ(cleanup_leftovers(), 0u);
  EXPECT_TRUE(fs::exists(*own));
}

TEST(CleanupLeftovers, KeepsWhatARunningProcessUsesUntilItEnds) {
  TestHome home;
  fs::path docs = home.root() / "docs";
  fs::create_directories(docs);
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    // Another conversion process: scratch beside the source and in the temp folder, then it waits.
    auto file = make_temp_output_path(docs / "photo.jpg", "png", null_job_context());
    auto temp = make_temp_path("v");
    if (file && temp) {
      write_file(*file, "half");
      write_file(*temp, "intermediate");
    }
    char c = 1;
    [[maybe_unused]] auto w = ::write(ready[1], &c, 1);
    [[maybe_unused]] auto r = ::read(hold[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  fs::path temp_root = home.tmp() / ("Quorla-" + std::to_string(::getuid()));
  auto count = [](const fs::path& dir) { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); };
  ASSERT_EQ(count(docs), 1);
  ASSERT_EQ(count(temp_root), 1);

  EXPECT_EQ(cleanup_leftovers(), 0u);  // a start while the other conversion runs
  EXPECT_EQ(count(docs), 1);
  EXPECT_EQ(count(temp_root), 1);

  ::close(hold[1]);  // the other process ends
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(cleanup_leftovers(), 2u);
  EXPECT_EQ(count(docs), 0);
  EXPECT_EQ(count(temp_root), 0);
  EXPECT_EQ(read_file(home.state() / "temps.txt"), "");
  ::close(ready[0]);
}

TEST(CleanupLeftovers, IgnoresRelativeLinesAndARegisterItDoesNotOwn) {
  TestHome home;
  fs::path victim = home.root() / ".~quorla-1-1.png";
  write_file(victim, "x");
  fs::path cwd = fs::current_path();
  fs::current_path(home.root());
  write_file(home.state() / "temps.txt", ".~quorla-1-1.png\r\n\n");
  EXPECT_EQ(cleanup_leftovers(), 0u);
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(victim));

  fs::path real = home.root() / "real.txt";
  write_file(real, victim.string() + "\n");
  fs::remove(home.state() / "temps.txt");
  fs::create_symlink(real, home.state() / "temps.txt");  // a link in place of the register is never read
  EXPECT_EQ(cleanup_leftovers(), 0u);
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_EQ(read_file(real), victim.string() + "\n");
}

}  // namespace
}  // namespace quorla
