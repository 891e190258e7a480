// A thin C++ face of the ONNX Runtime library, which is loaded at run time (never linked): the
// runtime's C interface is declared by us in ort.cpp, and everything above uses only this header.
// Every failure is the runtime's own error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla::ort {

// The element types the models use (the runtime's own numbers).
enum class ElementType : int { f32 = 1, u8 = 2, f16 = 10 };

struct SessionData;
struct RunOptionsData;
struct ValueData;

// Loads the library at `path` (once; it is never unloaded) and creates the process's one runtime
// environment named `name` with telemetry off. Later calls give the first outcome.
Status load_runtime(const std::filesystem::path& path, const char* name);
// The version text of the loaded runtime ("1.31.1").
std::string runtime_version();

class Session {
 public:
  Session() = default;
  explicit Session(std::shared_ptr<SessionData> data) : data_(std::move(data)) {}
  bool valid() const { return data_ != nullptr; }
  const std::vector<std::string>& input_names() const;
  const std::vector<std::string>& output_names() const;
  SessionData* data() const { return data_.get(); }

 private:
  std::shared_ptr<SessionData> data_;
};

struct SessionSettings {
  int optimization_level = 99;
};

// Options: the optimisation level, the memory pattern off, the processor provider with its arena
// off (a failure to add it is ignored). Fails with the runtime's text.
Result<Session> create_session(const std::filesystem::path& model, const SessionSettings& settings);

class RunOptions {
 public:
  static Result<RunOptions> create();
  // Asks a run that uses these options to stop; safe from another thread.
  void terminate() const;
  RunOptionsData* data() const { return data_.get(); }

 private:
  std::shared_ptr<RunOptionsData> data_;
};

// A tensor over the caller's memory (not copied); the memory must outlive the run.
struct InputTensor {
  std::string name;
  ElementType type = ElementType::f32;
  std::vector<std::int64_t> shape;
  const void* data = nullptr;
  std::size_t bytes = 0;
};

class Value {
 public:
  explicit Value(std::shared_ptr<ValueData> data) : data_(std::move(data)) {}
  // The element type number and dimensions of a tensor output.
  Result<int> element_type() const;
  Result<std::vector<std::int64_t>> dims() const;
  Result<std::size_t> element_count() const;
  Result<const void*> raw_data() const;

 private:
  std::shared_ptr<ValueData> data_;
};

// Runs with every output requested, in the model's output order.
Result<std::vector<Value>> run(const Session& session, std::span<const InputTensor> inputs, const RunOptions& options);

// Whether a 64-bit little-endian ELF file of `file_size` bytes whose first bytes are `head` holds
// every loadable segment and its section table: a cut-off library would make the loader fault
// instead of fail. `head` needs the ELF header and program headers (kElfHeadBytes is enough for
// any sane library); gives the reason when the file is not complete.
inline constexpr std::size_t kElfHeadBytes = 64 + 4096 * 56;
Status check_elf_complete(std::span<const std::uint8_t> head, std::uint64_t file_size);

// Calls every declared entry of the runtime's table once (the tests' check that each index is
// right): gives the names of those that misbehaved, or nothing.
Result<std::vector<std::string>> check_declared_entries(const std::filesystem::path& any_model);

}  // namespace quorla::ort
