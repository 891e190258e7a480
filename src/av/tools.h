// The audio and video tools: the dispatcher the job system reaches through run_media_tool_shim,
// and the steps the tools share (format labels, placement, bitrate steps, padded names). Every
// tool runs on the job's worker thread and places its result beside the source (or in the job's
// chosen folder) under its own suffix, never over an existing file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "av/ffmpeg.h"
#include "av/media_info.h"
#include "core/job_context.h"
#include "core/tool_request.h"

namespace quorla {

// Checks the request and the output folder, then runs the tool the label names for the first input's kind.
ConverterResult run_media_tool(const ToolRequest& request, const JobContext& job);

// The text a tool appends to its output's stem (" trimmed", " muted", ...); " edited" for any other label.
std::string_view media_output_suffix(std::string_view label);

// ("MP3", "mp3") from the file's extension. "Quorla cannot edit this kind of audio file." / "... video.".
Result<std::pair<std::string, std::string>> audio_label_of_file(const std::filesystem::path& path);
Result<std::pair<std::string, std::string>> video_label_of_file(const std::filesystem::path& path);

// "<failure>\n<error>": a scratch path that cannot be used.
Error failure_with_error(std::string_view failure, const std::error_code& error);
// A hidden scratch file for one of the source's outputs, made absolute; "<failure>\n<error>" when it cannot be.
Result<std::filesystem::path> make_tool_scratch(const std::filesystem::path& source, std::string_view extension,
                                                std::string_view failure, const JobContext& job);
// Runs the plan from `input` into a scratch file (progress low..1) and places it under the suffix.
ConverterResult run_tool_into_place(const FfmpegArgs& plan, const std::filesystem::path& source,
                                    const std::filesystem::path& input, std::string_view extension,
                                    std::string_view suffix, std::string_view failure, float low,
                                    const JobContext& job);

// Places a finished scratch output; 1.0 is reported once it is in place.
ConverterResult place_tool_output(const std::filesystem::path& scratch, const std::filesystem::path& source,
                                  std::string_view suffix, std::string_view extension, const JobContext& job);

// A lower rate than the tool's default when the source's own is lower (capped per label); nothing otherwise.
std::optional<std::uint64_t> keep_source_audio_bitrate(std::string_view label, const MediaStream& stream,
                                                       std::optional<std::uint64_t> container_rate, bool scale,
                                                       std::uint32_t target_channels);

// "<stem> <n>.<ext>" with n = index + 1 padded to the digits of `count`.
std::string format_padded_number(std::string_view stem, std::uint64_t index, std::uint64_t count,
                                  std::string_view extension);

}  // namespace quorla
