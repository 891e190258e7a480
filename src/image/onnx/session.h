// Model sessions: a loaded model with what a rebuild needs, built on the graphics card when one is
// offered (Linux offers none; the tests put a stand-in card in the seam below) and on the processor
// otherwise, and the run wrapper that moves a model to the processor for good when a run on the
// card fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/seam.h"
#include "core/progress.h"
#include "image/onnx/ort.h"

namespace quorla {

struct ModelSession {
  ort::Session session;
  std::filesystem::path model_path;
  std::string missing_message;  // "Quorla's photo enlarger is missing. Reinstall Quorla."
  std::string start_message;    // "Quorla's photo enlarger could not start."
  bool on_card = false;
  bool card_fail = false;  // AI_CARD_FAIL at load: every run on the card fails
  int optimization_level = 99;
};

// The graphics card's session builder. None on Linux: models go to the processor at once, as
// under AI_CPU. Tests set one that builds processor sessions flagged as card sessions.
struct AiCard {
  std::function<Result<ort::Session>(const std::filesystem::path& model, int level)> build;
};
extern Seam<AiCard> g_ai_card;

// The engine's failure becomes "{missing}\n{text}" when it says "missing", else stays as it is.
Result<ort::Session> build_model_session(const std::filesystem::path& model, const std::string& missing_message,
                                         const std::string& start_message, int level, bool on_card);
Result<ModelSession> load_model_session(const std::filesystem::path& model, const std::string& missing_message,
                                        const std::string& start_message, int level);

// One run with the card fallback: `attempt(session)` runs the model once.
template <class T>
Result<T> run_with_fallback(ModelSession& model, const std::function<Result<T>(ModelSession&)>& attempt);

// The "ai: " line of a run that failed on the card, written to standard error.
void write_ai_line(const std::string& text);

template <class T>
Result<T> run_with_fallback(ModelSession& model, const std::function<Result<T>(ModelSession&)>& attempt) {
  Result<T> result = attempt(model);
  if (result || !model.on_card || result.error() == kCancelledText) return result;
  write_ai_line("ai: a run on the graphics card failed, using the processor from now on: " + result.error());
  auto rebuilt = build_model_session(model.model_path, model.missing_message, model.start_message,
                                     model.optimization_level, false);
  if (!rebuilt) return rebuilt.take_error();
  model.session = std::move(*rebuilt);
  model.on_card = false;
  return attempt(model);
}

}  // namespace quorla
