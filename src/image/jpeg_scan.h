// The walk through a JPEG from its start to the end of its first picture, marker by marker and
// through the scans' coded data, as libjpeg reads it: what the picture check judges a JPEG by and
// what the metadata cleaner copies up to, over a file or over bytes in memory.
#pragma once

#include <cstdint>

#include "image/byte_window.h"

namespace quorla {

struct JpegWalk {
  enum Outcome : std::uint8_t {
    whole,        // SOI, a frame, at least one scan and the EOI that ends them
    cut_short,    // the bytes end before the EOI (in a segment, in a scan, anywhere)
    damaged,      // no SOI, a second SOI or frame, a scan before the frame, no scan, a segment libjpeg refuses
    unsupported,  // a frame of a coding process or sample precision libjpeg does not decode
  } outcome = whole;
  std::uint64_t end = 0;  // with `whole`: one past the FF D9 that ends the picture; what follows is not read
};

// Between segments, bytes other than a marker are passed over as libjpeg passes them (with a
// warning), and so are fill bytes. Reads each byte at most once; needs no memory but the window's.
JpegWalk walk_jpeg(ByteWindow& bytes);

}  // namespace quorla
