// Rename, else copy.
#include "image/file_moves.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/output.h"

namespace quorla {

Status copy_after_failed_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(ec.message());
  remove_file_quietly(from);
  return {};
}

std::string message_with_error(std::string_view first_line, std::string_view error) {
  return fmt::format("{}\n{}", first_line, error);
}

}  // namespace quorla
