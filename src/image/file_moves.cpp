// Rename, else copy.
#include "image/file_moves.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "base/os_error.h"
#include "core/output.h"

namespace quorla {

Status copy_after_failed_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec.message());
  // Runs only after a complete copy, so a failed one leaves the source in place; a failed removal
  // is not reported.
  remove_file_quietly(from);
  return {};
}

Result<bool> copy_file_bytes(int from, std::uint64_t offset, std::uint64_t length, int to) {
  constexpr std::size_t kStep = 1u << 30;
  bool in_kernel = true;
  std::vector<std::uint8_t> buffer;
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kStep));
    ssize_t n;
    if (in_kernel) {
      // A copy of the offset, so the kernel advances neither `offset` nor the file position of
      // `from`; the loop moves on by n itself.
      auto at = static_cast<off_t>(offset);
      n = ::copy_file_range(from, &at, to, nullptr, want, 0);
      // These errors mean the kernel cannot copy between this pair. Nothing was copied by the
      // failing call, so the buffered way resumes at the same byte and is kept for the rest.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        in_kernel = false;
        continue;
      }
    } else {
      // Allocated only on the fallback, at most 1 MiB a step.
      buffer.resize(std::min<std::size_t>(want, 1u << 20));
      n = ::pread(from, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n > 0) {
        if (auto st = write_all(to, buffer.data(), static_cast<std::size_t>(n)); !st) return st.take_error();
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    // The end of `from` came before `length` ran out.
    if (n == 0) return false;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

std::string message_with_error(std::string_view first_line, std::string_view error) {
  return fmt::format("{}\n{}", first_line, error);
}

}  // namespace quorla
