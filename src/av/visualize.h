// Visualize: an MP4 that shows a sound file as a moving waveform, moving bars or one still picture
// of the whole waveform, in one colour over a plain background, wide, tall or square.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/job_context.h"

namespace quorla {

// The graph of the moving styles ("bars", else the wave) for a W x H frame and a source rate.
std::string build_visualizer_graph(std::string_view style, std::uint32_t width, std::uint32_t height,
                                   std::string_view colour, std::string_view background, std::uint32_t rate);
// The graph of the still picture.
std::string build_waveform_still_graph(std::uint32_t width, std::uint32_t height, std::string_view colour,
                                       std::string_view background);

// Messages: the readers', probe_media's, "This file has no sound.", "The length of this file could not
// be read.", "The visualizer video could not be made.\n<detail>".
ConverterResult make_visualizer_video(const std::filesystem::path& source, const nlohmann::json& settings,
                                      const JobContext& job);

}  // namespace quorla
