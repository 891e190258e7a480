// Line handlers for run_converter_process that turn a helper's progress lines into job progress.
// Reports are always finite: a line that gives no usable number reports nothing.
#pragma once

#include <functional>
#include <optional>

#include "core/process.h"

namespace quorla {

// ffmpeg "-progress pipe:1": "out_time_us=N" maps N / duration onto [low, high), never reaching
// high. A duration that is absent, zero, negative or not finite is unknown: nothing is reported.
LineHandler out_time_progress(std::optional<double> duration, std::function<void(float)> progress, float low,
                              float high);

// "frame=N" of an encode of `total_frames` frames maps onto 0.05 .. 0.9.
LineHandler frame_progress(std::function<void(float)> progress, float total_frames);

}  // namespace quorla
