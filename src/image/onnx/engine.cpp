// Loading the AI engine: find the runtime library, switch the runtime's telemetry off through its
// environment variable, load it and create its one environment. Linux has no DirectML library to
// load first.
#include "image/onnx/engine.h"

#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text.h"
#include "core/vendor.h"
#include "image/onnx/ort.h"

namespace quorla {
namespace {

constexpr const char* kEngineMissing = "Quorla's AI engine is missing. Reinstall Quorla.";

std::atomic<std::uint32_t> g_loads{0};

std::optional<std::string> load_ai_engine() {
  g_loads.fetch_add(1);
  const auto vendor = vendor_dir();
  if (!vendor) return std::string(kEngineMissing);
  const std::filesystem::path runtime = ai_runtime_path(*vendor);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(runtime, ec)) return fmt::format("{}\nnot found: {}", kEngineMissing, path_text(runtime));
  ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
  if (auto loaded = ort::load_runtime(runtime, "quorla"); !loaded) {
    return fmt::format("Quorla's AI engine could not start.\n{}", loaded.error());
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path ai_runtime_path(const std::filesystem::path& vendor) {
  return vendor / "onnxruntime" / "libonnxruntime.so.1";
}

const std::optional<std::string>& ai_engine_failure() {
  static const std::optional<std::string> outcome = load_ai_engine();
  return outcome;
}

std::uint32_t ai_engine_loads() { return g_loads.load(); }

}  // namespace quorla
