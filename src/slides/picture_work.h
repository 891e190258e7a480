// What a run of slide pictures will take, reckoned once the presentation is loaded and before any
// slide is drawn: the drawing and encoding of every slide (a PNG of a noisy photo takes some five
// times what a PNG of text does, a smooth picture little more), and each picture's decoding at its
// own size, counted as the picture store will decode it (once, unless what is kept between two of
// its showings has pushed it out), on the job thread or the picture workers as the store does it.
// A run past what fits in the job's time answers at once in plain words instead of being stopped at
// the limit with nothing saved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "slides/presentation.h"

namespace quorla {

// A picture a slide shows: its part, and the frame it is shown in (EMU; a picture background the
// whole slide).
struct ShownPicture {
  std::string part;
  double width = 0, height = 0;
};

// The raster pictures a slide shows, its own, its layout's and its master's, and its picture
// background; one without a part of its own is left out.
std::vector<ShownPicture> slide_shown_pictures(const PresentationInfo& info, std::string_view slide_path);

// The share of a slide that raster pictures cover, 0 to 1.
double slide_picture_cover(const PresentationInfo& info, std::string_view slide_path);

struct PictureRunWork {
  double seconds = 0;          // from the start of the run, on the processors it may use
  std::uint64_t fitting = 0;   // of the slides, how many are done within the limit
  double job_thread = 0;       // processor seconds of the job thread (the drawing, large pictures)
  double workers = 0;          // processor seconds of the picture workers
  std::uint64_t decodes = 0;   // pictures decoded, each decoding counted
};

// `png`: PNG pictures, else JPEG; `rows`: the height of each picture at kSlidePictureWidth; `cores`:
// the processors the job may run on; `workers`: the picture workers (with no more processors than
// workers the job thread shares them with the workers); `limit`: the seconds the run may take.
PictureRunWork estimate_picture_run(const PresentationInfo& info, const std::vector<SlideRef>& slides, bool png,
                                    std::uint32_t rows, unsigned cores, unsigned workers = 4,
                                    double limit = kSlidePictureRunSeconds);

// How much slower than its reckoning the run will go on a machine busy with other work: the wall
// time over the processor time of the job thread while it loaded the deck (work of one thread on one
// processor, nothing of ours beside it), at least 1, and 1 when the loading took less than a
// twentieth of a second. A job that may run on every processor of the machine meets all of its load:
// at least the load average of the last minute over the processors online. Tests set it (0 puts the
// measure back).
double processor_contention(double wall_seconds, double thread_seconds, bool whole_machine);
void set_processor_contention_for_tests(double contention);

// Success when the run fits in `limit`; else the message: "This presentation is too long to convert
// to PNG in one go.\n..." with how many of its slides fit.
Status check_picture_run(const PictureRunWork& work, std::uint64_t slides, bool png,
                         double limit = kSlidePictureRunSeconds);

}  // namespace quorla
