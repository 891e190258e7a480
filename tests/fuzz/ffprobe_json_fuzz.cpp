// Fuzz target of the ffprobe report reader: the media record, the stream tag rows, the chapters and
// the details' tags of whatever ffprobe (or a damaged file's odd metadata) may print.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "av/media_info.h"
#include "av/time_lists.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto info = parse_ffprobe_json(text);
  if (info) {
    find_video_stream(*info);
    find_cover_art_stream(*info);
    list_audio_streams(*info);
    video_start_delay(*info);
    timeline_duration(*info);
  }
  parse_ffprobe_details(text);
  auto root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_object()) {
    collect_stream_tag_rows(root.contains("streams") ? &root["streams"] : nullptr);
    collect_chapters(root.contains("chapters") ? &root["chapters"] : nullptr, 0.5);
  }
  return 0;
}
