// The working-plane arena and its large-page buffers.
#include "image/cutout/plane_arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace quorla {
namespace {

constexpr std::size_t kLargePage = std::size_t(2) << 20;

}  // namespace

void advise_large_pages(void* data, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kLargePage - 1) & ~std::uintptr_t(kLargePage - 1);
  const std::uintptr_t last = (start + bytes) & ~std::uintptr_t(kLargePage - 1);
  if (data != nullptr && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

FloatBuffer::FloatBuffer(std::size_t n) : size_(n) {
  if (n == 0) return;
  const std::size_t bytes = n * sizeof(float);
  // Small buffers come from the heap as usual; large ones start on a 2 MB boundary and are rounded
  // up to whole 2 MB pages.
  if (bytes < kLargePage) {
    values_.reset(static_cast<float*>(std::malloc(bytes)));
  } else {
    const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    values_.reset(static_cast<float*>(std::aligned_alloc(kLargePage, rounded)));
    if (values_) advise_large_pages(values_.get(), rounded);
  }
  if (!values_) throw std::bad_alloc();
}

void FloatBuffer::Free::operator()(float* p) const { std::free(p); }

Plane::Plane(Plane&& other) noexcept : arena_(other.arena_), values_(std::move(other.values_)) {
  other.arena_ = nullptr;
}

Plane& Plane::operator=(Plane&& other) noexcept {
  if (this != &other) {
    release();
    arena_ = other.arena_;
    values_ = std::move(other.values_);
    other.arena_ = nullptr;
  }
  return *this;
}

Plane::~Plane() { release(); }

void Plane::release() {
  if (arena_ && values_) arena_->give_back(std::move(values_));
  values_ = FloatBuffer();
  arena_ = nullptr;
}

void PlaneArena::give_back(FloatBuffer values) {
  try {
    idle_.push_back(std::move(values));
  } catch (const std::bad_alloc&) {
    // The list could not grow: the plane is simply freed.
  }
}

Plane PlaneArena::take() {
  if (!idle_.empty()) {
    FloatBuffer values = std::move(idle_.back());
    idle_.pop_back();
    return Plane(this, std::move(values));
  }
  ++made_;
  return Plane(this, FloatBuffer(plane_size_));
}

}  // namespace quorla
