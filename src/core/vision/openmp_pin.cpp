#include "core/vision/openmp_pin.h"

#include <alloca.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace quorla {
namespace {

constexpr char kPinned[] = "OMP_THREAD_LIMIT=1";
constexpr std::size_t kNameLength = sizeof("OMP_THREAD_LIMIT=") - 1;

// Runs before libc and every library are initialised: only plain loops, the stack and execve.
void pin_openmp_threads(int, char** argv, char** envp) {
  std::size_t count = 0;
  bool pinned = false;
  for (char** e = envp; e && *e; ++e, ++count) {
    if (std::strncmp(*e, kPinned, kNameLength) == 0 && std::strcmp(*e, kPinned) == 0) pinned = true;
  }
  if (pinned || !argv || !argv[0]) return;
  char** fresh = static_cast<char**>(alloca((count + 2) * sizeof(char*)));
  std::size_t n = 0;
  for (char** e = envp; e && *e; ++e)
    if (std::strncmp(*e, kPinned, kNameLength) != 0) fresh[n++] = *e;
  fresh[n++] = const_cast<char*>(kPinned);
  fresh[n] = nullptr;
  ::execve("/proc/self/exe", argv, fresh);
  // Without /proc the program goes on as it is: text recognition then merely runs wider.
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const kPinEntry)(int, char**, char**) = pin_openmp_threads;

}  // namespace

bool openmp_threads_pinned() {
  const char* v = std::getenv("OMP_THREAD_LIMIT");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace quorla
