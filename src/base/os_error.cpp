#include "base/os_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quorla {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace quorla
