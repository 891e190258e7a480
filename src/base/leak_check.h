// The leak check of a sanitized build, for processes that leave through _Exit: that skips the check
// LeakSanitizer runs at exit, so they run it themselves and end with `kLeakExitCode` on a leak.
// Other builds never leak-check.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quorla {

inline constexpr int kLeakExitCode = 23;

inline bool leaks_found() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

}  // namespace quorla
