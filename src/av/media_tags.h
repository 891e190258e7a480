// "Metadata" and "Remove metadata" on audio, video and GIF files: a copy with tags, pictures,
// chapters or stream tags changed or removed, placed beside the source under " clean". Audio files
// the tag library reads are edited in a byte copy; everything else is a stream copy by ffmpeg.
// Nothing is re-encoded and the source is only read. Runs on the job's worker thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "av/details.h"
#include "av/media_info.h"
#include "core/job_context.h"

namespace quorla {

// The settings of the metadata tools.
struct MetadataEdit {
  bool remove_all = false;
  std::vector<std::string> remove;                       // field keys, in the order given
  std::vector<std::pair<std::string, std::string>> set;  // (key, value), in byte order of the keys
};

// `remove_all` from the caller ("Remove metadata"), else from the settings; null settings strip
// everything. "The metadata settings are not valid.\n<reason>".
Result<MetadataEdit> read_metadata_edit(const nlohmann::json& settings, bool remove_all);

// The ffmpeg muxer that rewrites a file of this extension ("m4a" -> "ipod"), or nothing.
std::optional<std::string_view> tag_copy_container(std::string_view extension);
// The same for a probed file: "mp4" for an M4A holding a codec "ipod" does not.
std::optional<std::string_view> tag_copy_container(std::string_view extension, const MediaInfo& info);

// The output arguments of the stream-copy road. Messages: "This file has nothing Quorla can keep.",
// "Unknown field \"<key>\".", "The field \"<key>\" cannot be changed.".
Result<std::vector<std::string>> build_tag_copy_args(const MediaInfo& info, const FfprobeDetails& details,
                                                     const MetadataEdit& edit, std::string_view container);

ConverterResult edit_media_tags(const std::filesystem::path& path, const nlohmann::json& settings, bool remove_all,
                                const JobContext& job);

}  // namespace quorla
