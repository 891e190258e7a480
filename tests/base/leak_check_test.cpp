// The leak check of a sanitized build: an unchecked library call leaves out only what the library
// allocates, not what our callback in it does.
#include "base/leak_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/test_env.h"

namespace quorla {
namespace {

using testing::run_in_child;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif

void* volatile g_lost_block = nullptr;

// A block lost for good: its only pointer is dropped.
[[gnu::noinline]] void lose_a_block() {
  g_lost_block = std::malloc(48);
  std::memset(g_lost_block, 1, 48);
  g_lost_block = nullptr;
}

int leak_check_result() { return leaks_found() ? 1 : 0; }

TEST(LeakCheck, AnUncheckedLibraryCallLeavesOutWhatTheLibraryLosesNotWhatOurCallbackLoses) {
  if (!kLeakChecked) GTEST_SKIP() << "only a sanitized build checks for leaks";
  struct Case {
    const char* what;
    void (*run)();
    int found;
  };
  const Case cases[] = {
      {"lost by the library", [] { LibraryAllocationsUnchecked library; lose_a_block(); }, 0},
      {"lost by our callback inside the call",
       [] {
         LibraryAllocationsUnchecked library;
         CheckedCallback ours;
         lose_a_block();
       },
       1},
      {"lost by the library after our callback returned",
       [] {
         LibraryAllocationsUnchecked library;
         { CheckedCallback ours; }
         lose_a_block();
       },
       0},
      {"lost after the call", [] { { LibraryAllocationsUnchecked library; } lose_a_block(); }, 1},
      {"lost by a callback outside any call", [] { CheckedCallback ours; lose_a_block(); }, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_in_child([&] {
                c.run();
                return leak_check_result();
              }),
              c.found)
        << c.what;
  }
}

}  // namespace
}  // namespace quorla
