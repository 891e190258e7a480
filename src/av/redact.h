// Redact: boxes of a video filled with a colour or pixelated and blurred, each for its own stretch
// of time, in one filter graph; the copy is re-encoded without the source's metadata and chapters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/job_context.h"

namespace quorla {

// One kept box, in whole pixels of the displayed picture and seconds of the stream's own time line.
struct RedactBox {
  std::string colour;  // "0x000000"
  double start = 0;
  double end = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool blur = false;
};

std::string build_redact_graph(const std::vector<RedactBox>& boxes);

// Messages: "Add at least one box.", "A box is not valid.", "The boxes are outside the picture.",
// "This file has no picture.", the readers', and "This video could not be redacted.\n<detail>".
ConverterResult redact_video(const std::filesystem::path& source, const nlohmann::json& settings,
                             const JobContext& job);

}  // namespace quorla
