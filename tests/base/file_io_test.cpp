// The one descriptor owner closes exactly once and cannot be copied; the folder reader lists a
// folder without "." and ".." and leaves the caller's descriptor open.
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <type_traits>

#include "support/test_env.h"

namespace quorla {
namespace {

// A copy would close the descriptor twice: the second close could hit another thread's new file.
static_assert(!std::is_copy_constructible_v<UniqueFd> && !std::is_copy_assignable_v<UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFd> && std::is_nothrow_move_assignable_v<UniqueFd>);

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhateverWayItEnds) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int read_end = fds[0];
  UniqueFd write_end(fds[1]);
  {
    UniqueFd first(read_end);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), read_end);
    UniqueFd third;
    third = std::move(second);
    EXPECT_TRUE(is_open(read_end));  // two owners gone, neither closed it
  }
  EXPECT_FALSE(is_open(read_end));

  // The number comes back for the next descriptor; a moved-from owner must not close that one.
  UniqueFd again(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd taken(std::move(again));
  { UniqueFd gone(std::move(again)); }
  EXPECT_TRUE(is_open(taken.get()));

  const int number = taken.get();
  taken.reset(number);  // holding what it holds already closes nothing
  EXPECT_TRUE(is_open(number));
  taken.reset();
  EXPECT_FALSE(is_open(number));
  EXPECT_EQ(taken.get(), -1);
  const int released = write_end.release();
  EXPECT_TRUE(is_open(released));
  ::close(released);
}

TEST(FolderEntryNames, ListsTheFolderAndLeavesTheDescriptorOpen) {
  testing::TestHome home;
  const auto dir = home.root() / "listing";
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / ".hidden") << "h";
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);

  for (int pass = 0; pass < 2; ++pass) {  // a second read starts from the top again
    auto names = folder_entry_names(folder.get());
    ASSERT_TRUE(names.has_value());
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a.txt", "sub"}));
  }
  EXPECT_EQ(::unlinkat(folder.get(), "a.txt", 0), 0);  // still usable for the *at calls

  UniqueFd file(::open((dir / ".hidden").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(folder_entry_names(file.get()), std::nullopt);
  EXPECT_EQ(folder_entry_names(-1), std::nullopt);
}

}  // namespace
}  // namespace quorla
