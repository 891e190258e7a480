// The photo enlarger's loader and slot.
#include "image/onnx/slots.h"

#include <system_error>

#include <fmt/format.h>

#include "base/path_text.h"
#include "core/vendor.h"

namespace quorla {

// Finds the photo enlarger's model in the vendor folder, loads it and notes the name of its first
// input, which run_upscale_model needs for its tensor. It has the form of the `load` function that
// a ModelSlot calls once, so through the slot below a failure returned here is kept until the
// process ends.
Result<LoadedUpscaleModel> load_upscale_model() {
  constexpr const char* kMissing = "Quorla's photo enlarger is missing. Reinstall Quorla.";
  constexpr const char* kStart = "Quorla's photo enlarger could not start.";
  const auto vendor = vendor_dir();
  if (!vendor) return fail(kMissing);
  const std::filesystem::path model = *vendor / "upscale" / "realesr-general-x4v3.onnx";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model, ec)) return fail(fmt::format("{}\nnot found: {}", kMissing, path_text(model)));
  auto session = load_model_session(model, kMissing, kStart, 3);
  if (!session) return session.take_error();
  if (session->session.input_names().empty()) return fail(fmt::format("{}\nthe model has no input", kStart));
  std::string input = session->session.input_names().front();
  return LoadedUpscaleModel{std::move(*session), std::move(input)};
}

ModelSlot<LoadedUpscaleModel>& upscale_model_slot() {
  // Built on the first call, and returned by reference because its mutex and once flag cannot be
  // copied.
  static ModelSlot<LoadedUpscaleModel> slot;
  return slot;
}

}  // namespace quorla
