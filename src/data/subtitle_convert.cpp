// The converter of the subtitle kind: read, parse, write one of the three formats into a scratch
// file beside the source, and place it.
#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include <fmt/format.h>

#include "core/file_kinds.h"
#include "core/output.h"
#include "data/subtitles.h"
#include "data/text.h"
#include "base/fd_io.h"
#include "base/os_error.h"

namespace quorla {
namespace {

// Hands the text to the file whenever 64 KiB have gathered; the first write error is kept and the
// rest of the text dropped.
class FileOut : public SubtitleOut {
 public:
  // The 4096 spare bytes let a cue that crosses the 64 KiB mark usually fit without the buffer
  // growing.
  explicit FileOut(int fd) : fd_(fd) { text.reserve(65536 + 4096); }
  void after_cue() override {
    if (text.size() >= 65536) spill();
  }
  // The text is cleared even after a failed write, so the remaining cues pass through without
  // piling up in memory.
  void spill() {
    if (!error && !text.empty()) {
      if (auto w = write_all(fd_, text.data(), text.size()); !w) error = w.error();
    }
    text.clear();
  }
  std::optional<std::string> error;

 private:
  int fd_;
};

}  // namespace

ConverterResult subtitles_convert(const std::filesystem::path& source, std::string_view target,
                                  const JobContext& job) {
  job.report(0.0f);
  auto text = read_text_file(source);
  if (!text) return text.take_error();

  // Decides whether cue lines are read as WebVTT markup and whether their settings count. The
  // extension is asked first, then the content, so an .srt file that opens with WEBVTT is still
  // handled as WebVTT.
  bool from_vtt = lowercase_extension(source) == "vtt";
  if (!from_vtt) {
    std::string_view t = *text;
    while (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
    from_vtt = t.starts_with("WEBVTT");
  }
  SubtitleCues parsed = parse_cues(*text);
  if (parsed.cues.empty()) return fail("This file has no subtitles in it.");
  if (is_cancelled(job)) return fail(kCancelledText);

  // The target is settled before the scratch file is made, so an unknown one leaves nothing to
  // remove.
  enum class Writer { srt, vtt, txt } writer;
  std::string_view extension;
  if (target == "SRT") writer = Writer::srt, extension = "srt";
  else if (target == "VTT") writer = Writer::vtt, extension = "vtt";
  else if (target == "TXT") writer = Writer::txt, extension = "txt";
  else return fail(fmt::format("Quorla cannot turn subtitles into {}.", target));

  auto scratch = make_temp_output_path(source, extension, job);
  if (!scratch) return scratch.take_error();
  int fd = ::open(scratch->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    // The error text is taken before the removal, which could overwrite errno.
    std::string why = last_os_error_text();
    remove_file_quietly(*scratch);
    return fail(fmt::format("Could not save here.\n{}", why));
  }
  FileOut out(fd);
  if (writer == Writer::srt) write_srt(parsed.cues, from_vtt, out);
  else if (writer == Writer::vtt) write_vtt(parsed.cues, from_vtt, out);
  else write_txt(parsed.cues, out);
  // The last cues, less than 64 KiB, are still in the buffer and must go out before the descriptor
  // closes.
  out.spill();
  // Closing can report a delayed write error. An earlier error is kept, since it came first.
  if (::close(fd) != 0 && !out.error) out.error = last_os_error_text();
  if (out.error) {
    remove_file_quietly(*scratch);
    return fail(fmt::format("Could not save here.\n{}", *out.error));
  }

  // Only a fully written and closed scratch file gets this far, so a partial one never takes the
  // final name.
  auto placed = place_output_file(*scratch, source, "", extension, job);
  if (!placed) return placed;
  job.report(1.0f);
  return placed;
}

}  // namespace quorla
