// What every ffmpeg and ffprobe run is told before a file a user dropped: it may open local files
// and pipes only, never a network address, and only with a demuxer that reads the file itself. A
// playlist, a concat list, a streaming manifest or a session description names other files or
// addresses; named .mp4 it would make the helper open them, so those demuxers are refused
// ("Format not on whitelist") before any of them reads a line. The list of the demuxers allowed
// is asked of the helper once per binary (helper_fact). Safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/process.h"

namespace quorla {

// "-protocol_whitelist file,pipe -format_whitelist <every demuxer but those that follow what a file
// names>", to go before one input. The demuxers are those of the vendor folder's ffprobe, which
// comes from the same build as its ffmpeg.
Result<std::vector<std::string>> media_input_options();

// `args` with those options before every "-i" whose input is an absolute path (a file; not a lavfi
// graph or a pipe). An input whose demuxer the caller names with "-f" (the concat list a join
// writes) keeps that one allowed too.
Result<std::vector<std::string>> with_media_input_options(std::vector<std::string> args);

// Whether a helper's standard error says it refused an input by that rule.
bool refused_as_list_of_files(std::string_view stderr_text);

// The detail of that refusal: "it is a playlist or a list of other files, not a media file".
inline constexpr const char* kListOfFilesText = "it is a playlist or a list of other files, not a media file";

// ffmpeg's and ffprobe's standard error as a user reads it: each line without the "[demuxer @ 0x...]"
// prefix that names a heap address, each `names` path (first) replaced by its text (second), then the
// last `keep` lines that hold anything, joined with "\n".
std::string clean_helper_lines(std::string_view text,
                               const std::vector<std::pair<std::string, std::string>>& names, std::size_t keep = 6);

// How the absolute paths of a command line appear in what the user reads: a file it read ("-i" and
// the path) by its name (a scratch or temp file: "a temporary file"), any other (what it wrote) as
// "the new file".
std::vector<std::pair<std::string, std::string>> shown_paths(const std::vector<std::string>& args);
// The last lines of a failed ffmpeg or ffprobe run as the user reads them: ffmpeg's reason without
// its "[demuxer @ 0x...]" prefix, a file it read ("-i" and an absolute path) named by its name (a
// scratch or temp file: "a temporary file"), and any other path of `args` (what it wrote) as "the
// new file".
std::string helper_failure_text(const ConverterOutput& run, const std::vector<std::string>& args);

}  // namespace quorla
