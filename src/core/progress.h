// What a job hands to its converter and what the converter gives back.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.h"

namespace quorla {

// The text of every cancelled operation.
inline constexpr const char* kCancelledText = "Cancelled.";

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Every converter and tool receives one for the length of one call. `progress` may be called from
// any thread, any number of times, with a fraction from 0 to 1; `cancel_flag` is set by other
// threads (tray cancel, the watchdog, a closing tool window) and tested at the converter's checkpoints.
struct ProgressSink {
  std::function<void(float)> progress;
  CancelFlag cancel_flag;

  void report(float fraction) const {
    if (progress) progress(fraction);
  }
};

// Never blocks, takes no lock. A converter that sees true ends with kCancelledText.
inline bool is_cancelled(const ProgressSink& sink) {
  return sink.cancel_flag && sink.cancel_flag->load(std::memory_order_relaxed);
}

// A sink that reports nowhere and is never cancelled (queries, tests).
inline ProgressSink null_progress_sink() { return ProgressSink{nullptr, make_cancel_flag()}; }

// Success: the file or folder that was written. Failure: the message ("first line\ndetail").
using ConverterResult = Result<std::filesystem::path>;

}  // namespace quorla
