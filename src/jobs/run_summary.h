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
};

struct RunSummary {
  std::string message;  // first line
  bool ok = false;
  std::string detail;   // the failure's further lines, or the output path
};

// Failures win: the first error's first line ("{} of {} failed: {}" for more than one job). For one
// saved file "already small" wins over the edge hint; for several the edge hint wins.
RunSummary compose_run_summary(const RunCounts& counts, const std::optional<std::string>& error,
                               const std::optional<std::filesystem::path>& output);

// UTF-8 bytes percent-encoded: letters, digits and "-._~" stay, every other byte is %XX (upper case).
std::string percent_encode(std::string_view text);

}  // namespace quorla
