// Fuzz target of the readers of what ffprobe and ffmpeg print (packet lists and sizes, astats peak lines, the
// loudness summary) and of SubRip text: whatever comes in, they read it without fault, and cues
// written by us read back as the same number of cues.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "av/helper_text.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  parse_packet_lines(text, 0.5);
  read_peak_lines(text, 6);
  read_peak_lines(text, 2, 8);
  find_summary_number(text, "I:");
  sum_packet_size_lines(text);
  auto cues = parse_srt_cues(text);
  for (auto& c : cues) {
    // What we write keeps its own shape: one line of times per cue, text without blank lines.
    c.text = "x";
    if (!(c.start >= 0 && c.start < 1e9)) c.start = 0;
    if (!(c.end >= 0 && c.end < 1e9)) c.end = 0;
  }
  if (parse_srt_cues(format_srt_cues(cues)).size() != cues.size()) std::abort();
  return 0;
}
