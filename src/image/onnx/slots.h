// Model slots: each model is loaded once per process on its first use and kept, behind a lock of
// its own that serialises its runs, or its load failure is kept and given to every later use.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "image/onnx/session.h"

namespace quorla {

// A loaded record with its slot's lock held for as long as this lives.
template <class T>
class LockedModel {
 public:
  LockedModel(std::unique_lock<std::mutex> lock, T& record) : lock_(std::move(lock)), record_(&record) {}
  T& operator*() const { return *record_; }
  T* operator->() const { return record_; }

 private:
  std::unique_lock<std::mutex> lock_;
  T* record_;
};

template <class T>
class ModelSlot {
 public:
  // Fills the slot with `load` when it is empty (other first users wait); then the record behind
  // its lock, or a copy of the kept failure.
  Result<LockedModel<T>> acquire(const std::function<Result<T>()>& load) {
    if (auto filled = fill(load); !filled) return filled.take_error();
    return LockedModel<T>(std::unique_lock(mu_), *record_);
  }
  // Only the filling, without the lock: a caller that must take a lock of its own first asks here
  // whether the model loads, then acquires.
  Status fill(const std::function<Result<T>()>& load) {
    std::call_once(once_, [&] {
      auto loaded = load();
      if (loaded) record_.emplace(std::move(*loaded));
      else failure_ = loaded.error();
    });
    if (!record_) return fail(failure_);
    return {};
  }

 private:
  std::once_flag once_;
  std::optional<T> record_;
  std::string failure_;
  std::mutex mu_;
};

struct LoadedUpscaleModel {
  ModelSession session;
  std::string input_name;
};

// "realesr-general-x4v3.onnx" in the vendor folder's "upscale".
Result<LoadedUpscaleModel> load_upscale_model();
ModelSlot<LoadedUpscaleModel>& upscale_model_slot();

}  // namespace quorla
