// The single-instance lock and the open-settings socket: who runs, how a later start reaches the
// running one, how bursts merge, and that another user's connection is no signal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "base/thread.h"
#include "desktop/single_instance.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;
using testing::TestHome;

TEST(InstanceLock, OnlyTheFirstClaimRunsAndAnUnusableLockFileStillRuns) {
  TestHome home;
  auto lock = instance_lock_path();
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_EQ(lock->parent_path(), home.root() / "run/quorla");
  struct stat st {};
  ASSERT_EQ(::stat(lock->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // flock belongs to the open file, so a second open in this process is a second start.
  EXPECT_EQ(claim_single_instance(*lock), InstanceRole::First);
  EXPECT_EQ(claim_single_instance(*lock), InstanceRole::Second);
  // A lock that cannot be taken at all (here: a folder in its place) lets the start run.
  std::filesystem::create_directories(home.root() / "run/elsewhere.lock");
  EXPECT_EQ(claim_single_instance(home.root() / "run/elsewhere.lock"), InstanceRole::First);
}

TEST(InstanceLock, WithoutRuntimeFolderAPrivateFolderOutsideTheScratchRootHoldsTheLock) {
  TestHome home;
  home.unset("XDG_RUNTIME_DIR");
  auto lock = instance_lock_path();
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_EQ(lock->parent_path(), home.state() / "run");
  struct stat st {};
  ASSERT_EQ(::stat(lock->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto socket = instance_socket_path();
  ASSERT_TRUE(socket.ok());
  EXPECT_EQ(socket->parent_path(), home.state() / "run");
}

// Runs the listener on a thread of its own; `fire` is called for each merged signal.
struct Served {
  std::atomic<int> code{-1};
  Thread thread;
  Served(InstanceListener listener, std::function<void()> fire) {
    auto shared = std::make_shared<InstanceListener>(std::move(listener));
    thread = std::move(spawn_thread("test-listener", kDefaultStack, [this, shared, fire] {
      code = shared->serve(fire);
    }).value());
  }
};

TEST(InstanceSocket, ASignalReachesAListenerThatAppearsWithinThePatience) {
  TestHome home;
  auto socket = instance_socket_path().value();
  std::atomic<int> fired{0};
  std::optional<Served> served;
  auto later = std::thread([&] {
    std::this_thread::sleep_for(300ms);
    auto listener = InstanceListener::bind(socket);
    ASSERT_TRUE(listener.ok()) << listener.error();
    served.emplace(std::move(listener).value(), [&] { ++fired; });
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(signal_instance_socket(socket, 3000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  later.join();
  EXPECT_TRUE(testing::eventually([&] { return fired.load() == 1; }));
  served->thread.detach();
}

TEST(InstanceSocket, NoListenerMeansNotSignalledOnceThePatienceIsUsedUp) {
  TestHome home;
  auto socket = instance_socket_path().value();
  // A socket file of an ended instance is there, but nobody listens on it.
  { auto stale = InstanceListener::bind(socket); ASSERT_TRUE(stale.ok()); }
  ASSERT_TRUE(std::filesystem::exists(socket));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(signal_instance_socket(socket, 400ms, 50ms));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 1500ms);
  // The next lock holder replaces the stale file and is reachable at once.
  auto listener = InstanceListener::bind(socket);
  ASSERT_TRUE(listener.ok()) << listener.error();
  EXPECT_TRUE(signal_instance_socket(socket, 0ms));
}

TEST(InstanceSocket, SignalsDuringAHandledOneMergeIntoOneMore) {
  TestHome home;
  auto socket = instance_socket_path().value();
  std::mutex mu;
  std::condition_variable cv;
  int fired = 0;
  bool release = false;
  Served served(InstanceListener::bind(socket).value(), [&] {
    std::unique_lock lock(mu);
    ++fired;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  ASSERT_TRUE(signal_instance_socket(socket, 1000ms));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return fired == 1; }));
  }
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(signal_instance_socket(socket, 1000ms));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  std::this_thread::sleep_for(500ms);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(fired, 2) << "five signals while the first was handled count as one";
  }
  served.thread.detach();
}

TEST(InstanceSocket, AnotherUsersConnectionIsNoSignal) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TestHome home;
  // A folder anyone may enter, so only the credentials check can refuse the peer.
  auto open_dir = home.root() / "open";
  std::filesystem::create_directories(open_dir);
  ::chmod(home.root().c_str(), 0755);
  ::chmod(open_dir.c_str(), 0777);
  auto socket = open_dir / "quorla.sock";
  auto listener = InstanceListener::bind(socket);
  ASSERT_TRUE(listener.ok()) << listener.error();
  ::chmod(socket.c_str(), 0777);
  std::atomic<int> fired{0};
  Served served(std::move(listener).value(), [&] { ++fired; });

  int code = testing::run_in_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
    return signal_instance_socket(socket, 1000ms) ? 0 : 1;
  });
  ASSERT_EQ(code, 0) << "the other user's connection itself must go through";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fired.load(), 0);
  // This user's signal still fires.
  ASSERT_TRUE(signal_instance_socket(socket, 1000ms));
  EXPECT_TRUE(testing::eventually([&] { return fired.load() == 1; }));
  served.thread.detach();
}

}  // namespace
}  // namespace quorla
