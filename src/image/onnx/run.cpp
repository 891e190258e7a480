// The attempt frame shared by the four model kinds, and each kind's inputs and output check.
#include "image/onnx/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "base/thread.h"
#include "image/pixels/planes.h"

namespace quorla {
namespace {

// Runs a loaded model of one of the four kinds and copies output 0 into a vector of its own. The
// run functions at the end hand an attempt to run_with_fallback, which may call it a second time
// on the processor after a card failure. An attempt goes through run_model_attempt, which keeps a
// CancelWatcher alive around the run; inside it the caller's spans become input tensors,
// first_output runs the model and read_output checks the type and gives a view of the result. That
// view points into the output value, so the numbers are copied before the attempt's lambda
// returns.
constexpr const char* kSimulatedCardFailure = "the graphics card failed (QUORLA_AI_CARD_FAIL)";

// Stops the run through its options within 25 ms of the job's cancel; ends when the run is done.
class CancelWatcher {
 public:
  CancelWatcher(const ProgressSink& sink, const ort::RunOptions& options) {
    // The thread uses `this`, so the watcher must stay where it was built until the destructor has
    // joined it; sink and options are captured as copies.
    auto started = spawn_thread("quorla-ai-watch", kDefaultStack, [this, sink, options] {
      std::unique_lock lock(mu_);
      while (!done_) {
        if (is_cancelled(sink)) {
          options.terminate();
          return;
        }
        // The wait gives up mu_ while it sleeps, so the destructor can set done_. A timeout or a
        // stray wake-up only leads to another cancel test.
        wake_.wait_for(lock, std::chrono::milliseconds(25));
      }
    });
    // When no thread could be started, thread_ stays empty, the destructor skips the join and the
    // run goes on unwatched.
    if (started) thread_ = std::move(*started);
  }
  ~CancelWatcher() {
    {
      std::lock_guard lock(mu_);
      // Set under mu_ so that it cannot fall between the watcher's test of done_ and its wait; the
      // notify would then be lost and the join could take up to 25 ms longer.
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool done_ = false;
  Thread thread_;
};

// The frame: cancel test, run options, the simulated card failure, the watcher around `execute`,
// and any failure under a set cancel flag turned into "Cancelled.".
template <class T>
Result<T> run_model_attempt(ModelSession& model, const ProgressSink& sink,
                            const std::function<Result<T>(const ort::RunOptions&)>& execute) {
  if (is_cancelled(sink)) return fail(kCancelledText);
  auto options = ort::RunOptions::create();
  if (!options) return fail(fmt::format("{}\n{}", model.start_message, options.error()));
  // Stands as the result when `execute` is skipped below. run_with_fallback then clears on_card,
  // so its second attempt does run the model.
  Result<T> result = fail(kSimulatedCardFailure);
  {
    CancelWatcher watcher(sink, *options);
    if (!(model.on_card && model.card_fail)) result = execute(*options);
  }
  // A terminated run comes back with the runtime's own text. Replacing it with kCancelledText is
  // what lets run_with_fallback tell a cancel from a card failure and not rebuild the session. A
  // run that succeeded in spite of a late cancel keeps its result.
  if (!result && is_cancelled(sink)) return fail(kCancelledText);
  return result;
}

template <class T>
ort::InputTensor tensor(std::string name, ort::ElementType type, std::vector<std::int64_t> shape, std::span<const T> data) {
  return {std::move(name), type, std::move(shape), data.data(), data.size_bytes()};
}

// Output 0 of a run, or the run's failure.
Result<ort::Value> first_output(const ModelSession& model, std::span<const ort::InputTensor> inputs,
                                const ort::RunOptions& options) {
  auto outputs = ort::run(model.session, inputs, options);
  if (!outputs) return outputs.take_error();
  if (outputs->empty()) return fail("the model gave no output");
  return std::move(outputs->front());
}

// The output's dims and values when its element type is `want`.
template <class T>
Result<std::pair<std::vector<std::int64_t>, std::span<const T>>> read_output(const ort::Value& value, ort::ElementType want) {
  // The type is tested before the raw pointer is cast to T. The span in the result does not own
  // its memory, so `value` must outlive it.
  auto type = value.element_type();
  if (!type) return type.take_error();
  if (*type != static_cast<int>(want)) return fail(fmt::format("the output's element type is {}", *type));
  auto dims = value.dims();
  if (!dims) return dims.take_error();
  auto count = value.element_count();
  if (!count) return count.take_error();
  auto data = value.raw_data();
  if (!data) return data.take_error();
  return std::pair{std::move(*dims), std::span(static_cast<const T*>(*data), *count)};
}

template <class T>
Result<std::vector<T>> erase_attempt(ModelSession& model, const ProgressSink& sink, const EraseModelInputs<T>& in,
                                     ort::ElementType type) {
  return run_model_attempt<std::vector<T>>(model, sink, [&](const ort::RunOptions& options) -> Result<std::vector<T>> {
    auto failed = [](const std::string& detail) { return fail(fmt::format("Quorla could not erase this.\n{}", detail)); };
    const ort::InputTensor inputs[] = {tensor<T>("image", type, {1, 3, 512, 512}, in.image),
                                       tensor<T>("mask", type, {1, 1, 512, 512}, in.mask)};
    auto out = first_output(model, inputs, options);
    if (!out) return failed(out.error());
    auto read = read_output<T>(*out, type);
    if (!read) return failed(read.error());
    // Only the number of values is tested, not the shape: with the default pixel_count it must be
    // 3 * 262144 = 786432, and the dims serve just for the error text.
    if (read->second.size() != 3 * in.pixel_count) return failed("output shape " + format_dims(read->first));
    return std::vector<T>(read->second.begin(), read->second.end());
  });
}

}  // namespace

std::string format_dims(std::span<const std::int64_t> dims) {
  std::string text = "[";
  // The separator goes before each number but the first, so {1, 3} gives "[1, 3]" and an empty
  // list gives "[]".
  for (std::size_t i = 0; i < dims.size(); ++i) text += (i ? ", " : "") + std::to_string(dims[i]);
  return text + "]";
}

Result<std::vector<float>> run_lama_model(ModelSession& model, const ProgressSink& sink, const EraseModelInputs<float>& in) {
  // The result type is spelled out because it cannot be deduced from a lambda passed as a
  // std::function.
  return run_with_fallback<std::vector<float>>(
      model, [&](ModelSession& m) { return erase_attempt<float>(m, sink, in, ort::ElementType::f32); });
}

Result<std::vector<std::uint8_t>> run_migan_model(ModelSession& model, const ProgressSink& sink,
                                                  const EraseModelInputs<std::uint8_t>& in) {
  return run_with_fallback<std::vector<std::uint8_t>>(
      model, [&](ModelSession& m) { return erase_attempt<std::uint8_t>(m, sink, in, ort::ElementType::u8); });
}

Result<std::vector<float>> run_upscale_model(ModelSession& model, const ProgressSink& sink, const UpscaleModelInputs& in) {
  auto attempt = [&](ModelSession& m) {
    return run_model_attempt<std::vector<float>>(m, sink, [&](const ort::RunOptions& options) -> Result<std::vector<float>> {
      auto failed = [](const std::string& detail) {
        return fail(fmt::format("The photo could not be upscaled.\n{}", detail));
      };
      const std::int64_t h = static_cast<std::int64_t>(in.tile_height), w = static_cast<std::int64_t>(in.tile_width);
      const ort::InputTensor input = tensor<float>(in.input_name, ort::ElementType::f32, {1, 3, h, w}, in.pixels);
      auto out = first_output(m, std::span(&input, 1), options);
      if (!out) return failed(out.error());
      auto read = read_output<float>(*out, ort::ElementType::f32);
      if (!read) return failed(read.error());
      const auto& dims = read->first;
      // The enlarged tile has 4 times the height and width, so 16 times the pixels in 3 planes: a
      // 128x128 tile must give [1, 3, 512, 512] and 3 * 16 * 128 * 128 = 786432 values.
      if (dims != std::vector<std::int64_t>{1, 3, 4 * h, 4 * w} || read->second.size() != std::size_t(3 * 16 * h * w)) {
        return failed(fmt::format("output shape {} for a {}x{} tile", format_dims(dims), w, h));
      }
      std::vector<float> values(read->second.begin(), read->second.end());
      for (float& v : values) v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;  // a NaN stays NaN
      return values;
    });
  };
  return run_with_fallback<std::vector<float>>(model, attempt);
}

Result<CutoutModelOutput> run_cutout_model(ModelSession& model, const ProgressSink& sink, const CutoutModelInputs& in) {
  auto attempt = [&](ModelSession& m) {
    return run_model_attempt<CutoutModelOutput>(m, sink, [&](const ort::RunOptions& options) -> Result<CutoutModelOutput> {
      auto failed = [](const std::string& detail) {
        return fail(fmt::format("The background could not be removed.\n{}", detail));
      };
      const std::int64_t s = static_cast<std::int64_t>(in.side);
      const ort::InputTensor input = tensor<float>(in.input_name, ort::ElementType::f32, {1, 3, s, s}, in.pixels);
      auto out = first_output(m, std::span(&input, 1), options);
      if (!out) return failed(out.error());
      std::vector<std::int64_t> dims;
      std::vector<float> values;
      // A failure here is not reported: the output is read again as half floats, and if that fails
      // too, the second error is the one the user sees.
      if (auto f32 = read_output<float>(*out, ort::ElementType::f32)) {
        dims = f32->first;
        values.assign(f32->second.begin(), f32->second.end());
      } else {
        auto f16 = read_output<std::uint16_t>(*out, ort::ElementType::f16);
        if (!f16) return failed(f16.error());
        dims = f16->first;
        values.reserve(f16->second.size());
        for (std::uint16_t h : f16->second) values.push_back(half_to_float(h));
      }
      if (dims.size() < 2) return failed("output shape " + format_dims(dims));
      const std::int64_t height = dims[dims.size() - 2], width = dims[dims.size() - 1];
      // The signs are tested first, since a negative dim would turn into a huge number in the
      // unsigned product.
      if (height <= 0 || width <= 0 || values.size() < std::uint64_t(height) * std::uint64_t(width)) {
        return failed("output shape " + format_dims(dims));
      }
      // Leading dims are ignored and the first plane is kept: [1, 2, 320, 320] holds 204800
      // values, of which the first 102400 remain.
      values.resize(std::size_t(height) * std::size_t(width));
      return CutoutModelOutput{std::uint64_t(height), std::uint64_t(width), std::move(values)};
    });
  };
  return run_with_fallback<CutoutModelOutput>(model, attempt);
}

}  // namespace quorla
