// The vision module's table, and the OpenMP pin that belongs with the engine that brings OpenMP.
#include <dlfcn.h>

#include "core/vision/module/entries.h"

namespace quorla::vision {

namespace {

using SetLevels = void (*)(int);
using GetLevels = int (*)();

// The runtime comes with Tesseract; its functions are looked up rather than linked, so that the
// module need not be built for OpenMP itself. Looked up from here, RTLD_DEFAULT searches the
// module's own dependencies too, where the runtime is when the module was opened locally.
template <class F>
F runtime_function(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace

bool pin_openmp_threads() noexcept {
  static const SetLevels set = runtime_function<SetLevels>("omp_set_max_active_levels");
  static const GetLevels get = runtime_function<GetLevels>("omp_get_max_active_levels");
  if (!set || !get) return false;
  set(0);
  return get() == 0;
}

}  // namespace quorla::vision

extern "C" __attribute__((visibility("default"))) const quorla::vision::Module* quorla_vision_module() {
  using namespace quorla::vision;
  static const Module table{
      kModuleVersion, sizeof(Module), &decode, &face_detector_ready, &find_faces, &ocr_engine_ready, &read_words,
      &pin_openmp_threads,
  };
  return &table;
}
