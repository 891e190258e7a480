// The picture route of "Mark up" and "Collage": an SVG scene from the tool window, its picture
// references resolved (the prepared photo with its boxes hidden, the inputs of a collage, pictures
// the window keeps in its cache folder), drawn at the asked size and saved without metadata.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "core/job_context.h"
#include "core/tool_request.h"
#include "image/job.h"
#include "image/pix.h"
#include "image/svg.h"

namespace quorla {

enum class PictureMode { markup, collage };

Result<std::filesystem::path> run_picture_route(const ToolRequest& request, const JobContext& context,
                                                PictureMode mode);

// A cache file of the tool window as a picture: name rules, the file inside the folder itself (links
// followed), a regular file of at most 200 MiB; a BMP converted to PNG through ffmpeg first.
Result<Picture> resolve_cache_picture(const std::optional<std::filesystem::path>& cache_folder, std::string_view name,
                                      const ProgressSink& sink, ImageJob& job);

// "input:" followed by an unsigned decimal (an optional "+"), fitting in 64 bits.
std::optional<std::uint64_t> parse_input_reference(std::string_view rest);

}  // namespace quorla
