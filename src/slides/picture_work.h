// What a run of slide pictures will take, reckoned once the presentation is loaded and before any
// slide is drawn: the pixels of every picture to write and how much of each slide pictures cover
// (a PNG of a photo takes four times what a PNG of text does to encode), shared among the picture
// workers. A run past what fits in a job's time answers at once in plain words instead of being
// stopped at the limit with nothing saved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "slides/presentation.h"

namespace quorla {

// The share of a slide that raster pictures cover (its own, its layout's and its master's, a picture
// background the whole slide), 0 to 1.
double slide_picture_cover(const PresentationInfo& info, std::string_view slide_path);

struct PictureRunWork {
  double seconds = 0;        // on `workers` picture workers
  std::uint64_t fitting = 0; // of the slides, how many fit in kSlidePictureRunSeconds
};

// `png`: PNG pictures, else JPEG; `rows`: the height of each picture at kSlidePictureWidth.
PictureRunWork estimate_picture_run(const PresentationInfo& info, const std::vector<SlideRef>& slides, bool png,
                                    std::uint32_t rows, unsigned workers);

// Success when the run fits; else the message: "This presentation is too long to convert to PNG in
// one go.\n..." with how many of its slides fit.
Status check_picture_run(const PictureRunWork& work, std::uint64_t slides, bool png);

}  // namespace quorla
