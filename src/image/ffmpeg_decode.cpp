// Placeholder of the BMP and HEIF input readers until they are built: the input is refused with
// the usual unreadable-file message.
#include "image/ffmpeg_decode.h"

namespace quorla {

Result<DecodedFrame> decode_with_ffmpeg(const std::filesystem::path& input, const ProgressSink&, ImageJob&,
                                        const HeifSource*) {
  return fail(make_unreadable_file_error(input, "this build has no reader for this format yet"));
}

Result<std::optional<DecodedFrame>> decode_heif_input(const std::filesystem::path& input, const ProgressSink&,
                                                      ImageJob&) {
  return fail(make_unreadable_file_error(input, "this build has no reader for this format yet"));
}

}  // namespace quorla
