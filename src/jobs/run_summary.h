// The one line the user reads when a batch of the menu or a tool window's job has ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorla {

// What a run or a batch did. Runs use the first five counters; the last two are counted per batch.
struct RunCounts {
  std::uint64_t total = 0;          // jobs registered
  std::uint64_t finished = 0;       // jobs ended, whatever their outcome
  std::uint64_t saved = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;        // inputs of another kind than the first
  std::uint64_t already_small = 0;  // "Compress" outputs not smaller than their input
  std::uint64_t fix_edges = 0;      // "Remove background" cut-outs in doubt
  std::uint64_t noted = 0;          // saved results that came with a note (entries renamed or left out)
};

// The first saved result of a batch that came with a note: its name and the note.
struct NotedResult {
  std::string name;
  std::string note;
};

struct RunSummary {
  std::string message;  // first line
  bool ok = false;
  std::string detail;   // the failure's further lines, or the output path
};

// Failures win: the first error's first line ("{} of {} failed: {}" for more than one job). For one
// saved file "already small" wins over the edge hint; for several the edge hint wins. A note follows
// the line: "Saved photos. 2 entries renamed (...)." for one file, "Saved 3 files. photos: ..." (and
// "{} more like it.") for several.
RunSummary compose_run_summary(const RunCounts& counts, const std::optional<std::string>& error,
                               const std::optional<std::filesystem::path>& output,
                               const std::optional<NotedResult>& noted = std::nullopt);

// UTF-8 bytes percent-encoded: letters, digits and "-._~" stay, every other byte is %XX (upper case).
std::string percent_encode(std::string_view text);

}  // namespace quorla
