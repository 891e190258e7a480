// Building sessions and the device choice of a model's first load.
#include "image/onnx/session.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text.h"
#include "core/env.h"
#include "image/onnx/engine.h"

namespace quorla {

// Turns a model file into a session and decides whether it lives on the graphics card or the
// processor. load_model_session tries the builder held in this seam first and falls back to the
// processor, both through build_model_session. The record it returns keeps the path, messages and
// level, so that run_with_fallback can later rebuild the session without the caller's help.
constinit Seam<AiCard> g_ai_card;

void write_ai_line(const std::string& text) {
  // The newline is joined on first so that the whole line goes out in one write.
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Result<ort::Session> build_model_session(const std::filesystem::path& model, const std::string& missing_message,
                                         const std::string& start_message, int level, bool on_card) {
  // Tested before the model file, so an engine failure wins over an absent model. The choice of
  // message hangs on the word "missing" in the engine's text.
  if (const auto& failure = ai_engine_failure()) {
    if (failure->find("missing") != std::string::npos) return fail(fmt::format("{}\n{}", missing_message, *failure));
    return fail(*failure);
  }
  std::error_code ec;
  if (!std::filesystem::exists(model, ec)) {
    return fail(fmt::format("{}\nFile at `{}` does not exist", start_message, path_text(model)));
  }
  Result<ort::Session> session = fail("");
  if (on_card) {
    auto card = g_ai_card.get();
    if (!card->build) return fail(fmt::format("{}\nthere is no graphics card provider", start_message));
    session = card->build(model, level);
  } else {
    session = ort::create_session(model, ort::SessionSettings{level});
  }
  if (!session) return fail(fmt::format("{}\n{}", start_message, session.error()));
  return session;
}

Result<ModelSession> load_model_session(const std::filesystem::path& model, const std::string& missing_message,
                                        const std::string& start_message, int level) {
  // Filled by position: the two false values are on_card and card_fail, in the order the struct
  // declares them.
  ModelSession loaded{{}, model, missing_message, start_message, false, false, level};
  // Without a card provider (always so on Linux) the model goes to the processor at once.
  if (!env_override("AI_CPU") && g_ai_card.get()->build) {
    auto card = build_model_session(model, missing_message, start_message, level, true);
    if (card) {
      loaded.session = std::move(*card);
      loaded.on_card = true;
    } else {
      write_ai_line(fmt::format("ai: the graphics card could not load {}, using the processor: {}", path_text(model),
                                card.error()));
    }
  }
  if (!loaded.on_card) {
    auto processor = build_model_session(model, missing_message, start_message, level, false);
    // If the card failed as well, its error is only in the line written above; the caller gets the
    // processor's.
    if (!processor) return processor.take_error();
    loaded.session = std::move(*processor);
  }
  loaded.card_fail = env_override("AI_CARD_FAIL").has_value();
  return loaded;
}

}  // namespace quorla
