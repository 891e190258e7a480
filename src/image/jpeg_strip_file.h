// "Remove metadata" of a JPEG without holding the photo in memory.
#pragma once

#include <cstddef>
#include <string>

namespace quorla {

// The cleaned JPEG of `strip_jpeg_metadata` written from the open file `source` to `out`: the head
// is read in growing steps, the scans are walked through a buffer of `window` bytes and then copied
// file to file. `unrecognised` when the structure cannot be walked or EOI is missing (nothing is
// written then).
struct JpegStripWrite {
  enum Outcome { written, unrecognised, read_failed, write_failed } outcome = written;
  std::string error;  // the OS error text of a failed read or write
};
JpegStripWrite write_stripped_jpeg(int source, int out, std::size_t window = 256u << 10);

}  // namespace quorla
