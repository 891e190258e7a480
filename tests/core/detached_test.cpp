// Detached programs: started in the folder asked for, with nothing of ours open, never our child.
#include "core/detached.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/files.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

TEST(StartDetached, RunsInTheFolderWithOnlyTheStandardDescriptors) {
  testing::TestHome home;
  auto report = home.tmp() / "report.txt";
  int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaked, 3);
  auto script = home.tmp() / "probe.sh";
  testing::write_file(script, fmt::format("#!/bin/sh\n{{ pwd; readlink /proc/$$/fd/0; [ -e /proc/$$/fd/{} ] && echo leaked; }}"
                                          " > '{}.part'\nmv '{}.part' '{}'\n",
                                          leaked, report.string(), report.string(), report.string()));
  fs::permissions(script, fs::perms::owner_all);
  auto work = home.tmp() / "a;b";
  fs::create_directories(work);

  auto pid = start_detached({script.string(), "x"}, work);
  ::close(leaked);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_GT(*pid, 0);
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(report); }));
  EXPECT_EQ(read_file(report), work.string() + "\n/dev/null\n") << "stdin is /dev/null and nothing of ours leaks";
  // Not our child: there is nothing for us to reap.
  EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(StartDetached, SaysWhyAProgramCannotStart) {
  testing::TestHome home;
  auto missing = start_detached({"quorla-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "quorla-no-such-program: No such file or directory (os error 2)");
  auto bad_folder = start_detached({"/bin/true"}, home.tmp() / "gone");
  ASSERT_FALSE(bad_folder);
  EXPECT_EQ(bad_folder.error(), "/bin/true: No such file or directory (os error 2)");
}

// The failed program and the process that started it both report; whichever runs first, the
// answer is the same. A few hundred starts meet both orders on one core or many (a suite of its
// own, so repeating StartDetached.* many times stays quick).
TEST(DetachedReports, AFailedStartReadsTheSameWhicheverProcessRunsFirst) {
  testing::TestHome home;
  int wrong = 0;
  std::string first_wrong;
  for (int i = 0; i < 500; ++i) {
    auto started = start_detached({"/bin/true"}, home.tmp() / "gone");
    std::string said = started ? "started" : started.error();
    if (said != "/bin/true: No such file or directory (os error 2)" && wrong++ == 0) first_wrong = said;
  }
  EXPECT_EQ(wrong, 0) << "first: " << first_wrong;
}

}  // namespace
}  // namespace quorla
