// The unpacking guard and the archive messages.
#include "data/archive_guard.h"

#include <sys/stat.h>

#include <cmath>

#include <fmt/format.h>

namespace quorla {

std::uint64_t archive_size_of(const std::filesystem::path& path) {
  struct stat st {};
  // Never 0, because archive_progress divides by this size.
  if (::stat(path.c_str(), &st) != 0 || st.st_size <= 0) return 1;
  return static_cast<std::uint64_t>(st.st_size);
}

// Adds the chunk before testing the limit, so the chunk that crosses it is already refused.
// Cancelling is tested first and wins when both apply.
Status archive_progress(ArchiveGuard& guard, std::uint64_t n) {
  guard.unpacked_total += n;
  if (is_cancelled(guard.sink)) return fail(kCancelledText);
  if (unpacked_too_big(guard.unpacked_total, guard.archive_size)) return fail(kTooBigText);
  double quotient = static_cast<double>(*guard.consumed) / static_cast<double>(guard.archive_size);
  // Capped at 0.99, which leaves 1.0 to the job once its result is placed. With 500 of 1000
  // archive bytes consumed the fraction is 0.5.
  float fraction = static_cast<float>(std::isnan(quotient) || quotient > 0.99 ? 0.99 : quotient);
  // Reports steps of at least half a percent. `last_fraction` starts at -1, so the first call
  // reports even at 0.
  if (fraction - guard.last_fraction >= 0.005f) {
    guard.last_fraction = fraction;
    guard.sink.report(fraction);
  }
  return {};
}

std::string archive_error_message(std::string_view text, std::string_view prefix) {
  // These texts are complete messages and pass without the prefix.
  if (text == kCancelledText || text == kPasswordText || text == kTooBigText) return std::string(text);
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Other wordings, such as "Wrong Password", become the one password message; the search ignores
  // ASCII case.
  if (lower.find("password") != std::string::npos) return kPasswordText;
  return fmt::format("{}\n{}", prefix, text);
}

std::string archive_io_error_text(std::string_view error_text) { return fmt::format("{}\n{}", kArchivePrefix, error_text); }
std::string zip_error_text(std::string_view zip_error) { return fmt::format("{}\n{}", kArchivePrefix, zip_error); }
std::string zip_error_message(std::string_view zip_error) { return archive_error_message(zip_error, kArchivePrefix); }
std::string file_read_error_text(std::string_view error_text) {
  return fmt::format("This file could not be read.\n{}", error_text);
}

Result<std::size_t> GuardedReader::read(std::span<std::uint8_t> out) {
  auto n = inner_.read(out);
  if (!n) return n;
  if (auto s = archive_progress(guard_, *n); !s) return s.take_error();
  return n;
}

Result<std::uint64_t> copy_entry_data(ByteReader& reader, ByteWriter& writer, std::span<std::uint8_t> buffer,
                                      std::string_view prefix) {
  std::uint64_t total = 0;
  for (;;) {
    auto n = reader.read(buffer);
    // Read errors get the archive's prefix, write errors the saving text, so the user can tell
    // which side failed.
    if (!n) return fail(archive_error_message(n.error(), prefix));
    // An empty read is the end of the data, so `buffer` must not be empty itself.
    if (*n == 0) return total;
    if (auto w = writer.write(buffer.first(*n)); !w) return fail(fmt::format("Could not save the file.\n{}", w.error()));
    total += *n;
  }
}

Result<std::uint64_t> EntryDataCopier::copy_into(ByteWriter& writer) {
  std::vector<std::uint8_t> buffer(262144);
  return copy_entry_data(reader_, writer, buffer, kArchivePrefix);
}

}  // namespace quorla
