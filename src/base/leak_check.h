// The leak check of a sanitized build, for processes that leave through _Exit: that skips the check
// LeakSanitizer runs at exit, so they run it themselves and end with `kLeakExitCode` on a leak.
// Other builds never leak-check.
//
// A library call that loses some of what the library allocates for itself (a fault of the library,
// shown by a program of its own) runs inside a LibraryAllocationsUnchecked: what the calling thread
// allocates meanwhile is left out of the check. Code of ours that the library calls back meanwhile
// (a write callback) holds a CheckedCallback, and what it allocates is checked as always.
#pragma once

#include "base/thread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quorla {

inline constexpr int kLeakExitCode = 23;

// The check first waits for the threads still starting (a job's workers, started with its first
// job): what a thread being made holds is out of the check's sight until it runs, and was taken for
// lost (32 bytes, exit 23).
inline bool leaks_found() {
#if defined(__SANITIZE_ADDRESS__)
  wait_for_starting_threads(std::chrono::seconds(30));
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

#if defined(__SANITIZE_ADDRESS__)
namespace leak_check_detail {
inline thread_local int unchecked = 0;  // LibraryAllocationsUnchecked scopes open on this thread
}
#endif

class LibraryAllocationsUnchecked {
 public:
  LibraryAllocationsUnchecked() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
    ++leak_check_detail::unchecked;
#endif
  }
  ~LibraryAllocationsUnchecked() {
#if defined(__SANITIZE_ADDRESS__)
    --leak_check_detail::unchecked;
    __lsan_enable();
#endif
  }
  LibraryAllocationsUnchecked(const LibraryAllocationsUnchecked&) = delete;
  LibraryAllocationsUnchecked& operator=(const LibraryAllocationsUnchecked&) = delete;
};

class CheckedCallback {
 public:
  CheckedCallback() {
#if defined(__SANITIZE_ADDRESS__)
    depth_ = leak_check_detail::unchecked;
    leak_check_detail::unchecked = 0;
    for (int i = 0; i < depth_; ++i) __lsan_enable();
#endif
  }
  ~CheckedCallback() {
#if defined(__SANITIZE_ADDRESS__)
    for (int i = 0; i < depth_; ++i) __lsan_disable();
    leak_check_detail::unchecked = depth_;
#endif
  }
  CheckedCallback(const CheckedCallback&) = delete;
  CheckedCallback& operator=(const CheckedCallback&) = delete;

 private:
  [[maybe_unused]] int depth_ = 0;
};

}  // namespace quorla
