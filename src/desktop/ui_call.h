// Running a piece of work on the UI thread and waiting for its answer, from any thread (on the UI
// thread itself it simply runs).
#pragma once

#include <functional>
#include <future>
#include <memory>

#include "base/result.h"
#include "desktop/shell.h"

namespace quorla {

inline constexpr const char* kUiNotRunning = "Something went wrong.\nthe window system is not running";

// `R` is a Result or Status; when the shell does not run (or stops before the work ran) the
// answer is the failure `not_running`.
template <class R>
R call_on_ui(std::function<R()> work, const char* not_running = kUiNotRunning) {
  if (on_ui_thread()) return work();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  // The queued task holds the only reference to the promise: dropped unrun, it breaks it.
  bool queued = run_on_ui([promise = std::move(promise), work = std::move(work)]() mutable {
    promise->set_value(work());
  });
  if (!queued) return R(fail(not_running));
  try {
    return future.get();
  } catch (...) {
    return R(fail(not_running));
  }
}

}  // namespace quorla
