#include "core/vision/openmp_pin.h"

#include <dlfcn.h>

namespace quorla {
namespace {

using SetLevels = void (*)(int);
using GetLevels = int (*)();

// The runtime comes with Tesseract; its functions are looked up rather than linked, so that the
// program need not be built for OpenMP itself.
template <class F>
F runtime_function(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace

bool pin_openmp_threads() {
  static const SetLevels set = runtime_function<SetLevels>("omp_set_max_active_levels");
  static const GetLevels get = runtime_function<GetLevels>("omp_get_max_active_levels");
  if (!set || !get) return false;
  set(0);
  return get() == 0;
}

}  // namespace quorla
