// The frame and keyframe times of a video, and one picture of it written to a file. Shared by the
// frame query of the tool pages and the video tools that cut or save frames.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "av/helper_text.h"
#include "av/media_info.h"
#include "core/progress.h"

namespace quorla {

// Reads the packet list of the main picture stream with ffprobe. Messages: "This file has no
// picture.", "This video could not be read.\n<tail>", the locator's and the runner's.
Result<KeyframeScan> scan_keyframe_times(const std::filesystem::path& input, const MediaInfo& info,
                                         const ProgressSink& sink);

// Writes the picture at `time` (on the same timeline) to `output` as a PNG, or as a JPEG with `jpeg`;
// `filter` follows the tone mapping an HDR stream gets. Messages: "This file has no picture.",
// "This frame could not be read.\n<tail>", the runner's. On failure `output` is gone.
Status grab_video_frame(const std::filesystem::path& input, const MediaInfo& info, double time,
                        const std::filesystem::path& output, std::optional<std::string_view> filter, bool jpeg,
                        const ProgressSink& sink);

}  // namespace quorla
