#include "core/vision/openmp_pin.h"

#include "core/vision/vision_loader.h"

namespace quorla {

// The runtime comes with Tesseract, inside the vision module: the module sets it.
bool pin_openmp_threads() {
  auto module = vision_module();
  return module && (*module)->pin_openmp_threads();
}

}  // namespace quorla
