// The metadata cleaner of JPEG files working file to file.
#include "image/jpeg_strip_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"
#include "base/os_error.h"
#include "image/byte_window.h"
#include "image/container.h"
#include "image/file_moves.h"
#include "image/jpeg.h"
#include "image/jpeg_scan.h"

namespace quorla {

// Writes a JPEG's rebuilt head to the output and then copies its scan data across unchanged.
// Everything that can end in unrecognised comes before the first write. A read error is checked
// before the walk's outcome, so a failing disk is not reported as an unrecognised picture.
JpegStripWrite write_stripped_jpeg(int source, int out, std::size_t window) {
  using enum JpegStripWrite::Outcome;
  auto head = read_jpeg_head(source);
  if (!head) return {unrecognised, {}};
  struct stat info {};
  if (::fstat(source, &info) != 0) return {read_failed, os_error_text(errno)};
  FileWindow file(source, static_cast<std::uint64_t>(info.st_size), window);
  const JpegWalk walk = walk_jpeg(file);
  if (file.error()) return {read_failed, os_error_text(file.error())};
  if (walk.outcome != JpegWalk::whole) return {unrecognised, {}};
  auto cleaned = jpeg_strip_head(head->bytes, head->segments);
  if (!cleaned) return {unrecognised, {}};
  if (auto st = write_all(out, cleaned->data(), cleaned->size()); !st) return {write_failed, st.error()};
  const std::size_t scan_start = head->segments.scan_start;
  // Copies from the first scan up to walk.end, so bytes after the end marker are left out. A false
  // result means the source ran out.
  auto copied = copy_file_bytes(source, scan_start, walk.end - scan_start, out);
  if (!copied) return {write_failed, copied.error()};
  if (!*copied) return {read_failed, "the file ended early"};
  return {written, {}};
}

}  // namespace quorla
