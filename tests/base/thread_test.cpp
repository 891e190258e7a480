// Named threads: names, stacks, and the catch-all edge.
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace quorla {
namespace {

// Threads started through spawn_thread hand their results back through locals captured by
// reference, or through the two strings below, which capture fills when the panic hook calls it.
// The tests join a thread before reading what it left.
std::mutex g_mu;
std::string g_thread, g_info;
void capture(const std::string& thread, const std::string& info) {
  std::lock_guard lock(g_mu);
  g_thread = thread;
  g_info = info;
}

TEST(SpawnThread, KeepsFullNameAndStack) {
  std::string seen, kernel;
  size_t stack = 0;
  auto t = spawn_thread("quorla-serial-job-12", kJobStack, [&] {
    seen = current_thread_name();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    kernel = buf;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(t.ok()) << t.error();
  t->join();
  EXPECT_EQ(seen, "quorla-serial-job-12");
  // Linux keeps 15 bytes of a thread name plus a terminator, so the 20-character name is cut here,
  // while current_thread_name still gives it whole.
  EXPECT_EQ(kernel, "quorla-serial-j");
  EXPECT_GE(stack, kJobStack);
}

TEST(SpawnThread, EscapingExceptionReachesHookAndEndsOnlyThatThread) {
  set_panic_hook(&capture);
  auto t = spawn_thread("quorla-boom", kDefaultStack, [] { throw Panic("it broke"); });
  ASSERT_TRUE(t.ok());
  t->join();
  {
    std::lock_guard lock(g_mu);
    EXPECT_EQ(g_thread, "quorla-boom");
    EXPECT_EQ(g_info.rfind("panicked at ", 0), 0u);
    EXPECT_NE(g_info.find("thread_test.cpp:"), std::string::npos);
    EXPECT_NE(g_info.find(":\nit broke"), std::string::npos);
  }
  auto u = spawn_thread("quorla-other", kDefaultStack, [] { throw 42; });
  ASSERT_TRUE(u.ok());
  u->join();
  std::lock_guard lock(g_mu);
  EXPECT_EQ(g_thread, "quorla-other");
  // A thrown int carries neither message nor place, so the text has placeholders and no second
  // line.
  EXPECT_EQ(g_info, "panicked at unknown:0:0");
  // The hook outlives the test unless cleared, and later panics would still reach capture.
  set_panic_hook(nullptr);
}

TEST(SpawnThread, UnnamedOutsideTheHelper) {
  std::string seen;
  std::thread([&] { seen = current_thread_name(); }).join();
  EXPECT_EQ(seen, "unnamed");
}

}  // namespace
}  // namespace quorla
