// The text of one subtitle cue line carried between SRT, WebVTT and plain text: override blocks
// ("{\an8}"), character references, markup escapes and the b/i/u/font tags. Nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorla {

struct StrippedLine {
  std::string text;
  std::optional<int> alignment;  // the digit after "\an" of the last block that had one
};

StrippedLine strip_override_blocks(std::string_view text);
std::string decode_entities(std::string_view text);
std::string escape_markup(std::string_view text);

// WebVTT text to SRT.
std::string srt_cue_line(std::string_view line);
// SRT text to WebVTT, with the alignment digit of its override blocks.
StrippedLine vtt_cue_line(std::string_view line);
// Any cue text to plain text (may be empty).
std::string plain_cue_line(std::string_view line);

}  // namespace quorla
