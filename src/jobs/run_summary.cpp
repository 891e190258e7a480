/*
 * Turns the counts of an ended batch into its result line and detail, and holds a separate percent
 * encoder. The summary takes the failure path first and returns from it; otherwise it picks a
 * sentence by the number of saved files, then appends the skipped count and the note. It works on
 * its arguments alone and keeps no state.
 */
#include "jobs/run_summary.h"

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/result.h"
#include "jobs/records.h"

namespace quorla {

RunSummary compose_run_summary(const RunCounts& counts, const std::optional<std::string>& error,
                               const std::optional<std::filesystem::path>& output,
                               const std::optional<NotedResult>& noted) {
  std::string skipped = counts.skipped > 0 ? fmt::format(", {} skipped", counts.skipped) : std::string();

  if (counts.failed > 0) {
    std::string text = error ? *error : std::string("Something went wrong.");
    std::string first = message_headline(text);
    // With 2 failures among 5 jobs and 1 skipped input the line reads "2 of 5 failed: ", the
    // headline, then ", 1 skipped". Only the first error is quoted.
    std::string message =
        counts.total == 1 ? first : fmt::format("{} of {} failed: {}", counts.failed, counts.total, first);
    return {message + skipped, false, message_detail(text)};
  }

  std::string message;
  if (counts.saved == 1) {
    // Stays empty when there is no output or its path has no last component.
    std::string name;
    if (output) {
      if (auto component = last_component(output->native())) name = lossy_utf8(*component);
    }
    if (counts.already_small > 0) message = fmt::format("Already small. Saved {}", name);
    else if (counts.fix_edges > 0) message = fmt::format("Saved {}. Drop it on Erase to fix the edges.", name);
    else message = fmt::format("Saved {}", name);
  } else if (counts.fix_edges > 0) {
    message = fmt::format("Saved {} files. Fix the edges of {} in Erase.", counts.saved, counts.fix_edges);
  } else if (counts.already_small > 0) {
    message = fmt::format("Saved {} files, {} already small", counts.saved, counts.already_small);
  } else {
    message = fmt::format("Saved {} files", counts.saved);
  }
  message += skipped;
  if (noted && !noted->note.empty()) {
    // The edge hint already ends its sentence, so it needs only a space; "Saved 3 files" gets its
    // full stop here.
    message += message.ends_with('.') ? " " : ". ";
    if (counts.saved == 1) message += noted->note;
    else message += fmt::format("{}: {}", noted->name, noted->note);
    // The quoted note is one of those counted: `noted` at 3 adds "2 more like it."
    if (counts.saved > 1 && counts.noted > 1) message += fmt::format(" {} more like it.", counts.noted - 1);
  }
  return {message, true, output ? path_text(*output) : std::string()};
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up give a valid index: 0xC3 splits into 12 and 3 and becomes
  // "%C3".
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace quorla
