// Detached start: the program runs in a session of its own with none of our descriptors, and a
// program that cannot run is reported, never handed to a shell.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/spawn.h"
#include "support/files.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace quorla::testing {
namespace {

TEST(SpawnDetached, RunsInItsOwnSessionWithoutOurDescriptors) {
  TestHome home;
  auto out = home.root() / "seen";
  int ours = ::open("/dev/null", O_RDONLY);  // not close-on-exec: still must not reach the program
  ASSERT_GE(ours, 0);
  Status started = spawn_detached(
      {"python3", "-c",
       "import os,sys; fds=sorted(int(f) for f in os.listdir('/proc/self/fd')); "
       "open(sys.argv[1]+'.tmp','w').write(f'{os.getsid(0)==os.getpid()} {fds}'); os.rename(sys.argv[1]+'.tmp', sys.argv[1])",
       out.string()});
  ::close(ours);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(wait_for_file(out));
  // Its own session; descriptors 0-2 plus the one listdir opens.
  EXPECT_EQ(read_text(out), "True [0, 1, 2, 3]");
}

TEST(SpawnDetached, ReportsWhatCannotStart) {
  TestHome home;
  auto script = home.root() / "no-shebang";
  write_text(script, "touch " + (home.root() / "ran").string() + "\n");
  ::chmod(script.c_str(), 0700);
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  } cases[] = {
      {{"quorla-no-such-program-here"}, "quorla-no-such-program-here: No such file or directory"},
      {{script.string()}, script.string() + ": Exec format error"},
      {{}, "nothing to start"},
  };
  for (const auto& c : cases) {
    Status started = spawn_detached(c.argv);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(home.root() / "ran"));  // never through a shell
}

}  // namespace
}  // namespace quorla::testing
