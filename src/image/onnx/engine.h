// The AI engine: the ONNX Runtime library from the vendor folder's "onnxruntime" subfolder, loaded
// on the first model use, once per process; its outcome (ready, or the failure message) is kept for
// the life of the process and never retried.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorla {

// Nothing when the engine is ready, else its failure message. The first caller loads the engine;
// concurrent first callers wait for it.
const std::optional<std::string>& ai_engine_failure();

// The runtime library's place inside a vendor folder.
std::filesystem::path ai_runtime_path(const std::filesystem::path& vendor);

// How many times the engine was loaded in this process (0 or 1; for the tests).
std::uint32_t ai_engine_loads();

}  // namespace quorla
