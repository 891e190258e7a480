// The working-plane arena and its large-page buffers.
#include "image/cutout/plane_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace quorla {
namespace {

// Hands out float memory in layers: a pool of equal blocks, an arena that cuts blocks into planes,
// and pieces cut from planes. Pool and arena look for returned memory before they make more.
// Planes and pieces are plain pointers into blocks the arena owns, so they must be gone before the
// arena, and the arena before the pool that gets its blocks back.
constexpr std::size_t kLargePage = std::size_t(2) << 20;

}  // namespace

void advise_large_pages(void* data, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Rounds the start up and the end down, so the advice stays inside the buffer: 5 MB starting 1
  // MB past a boundary leaves the 4 MB between 2 MB and 6 MB.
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
    // aligned_alloc wants a size that is a multiple of the alignment: 3 MB becomes 4 MB, while
    // size() still tells the n asked for.
    const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    values_.reset(static_cast<float*>(std::aligned_alloc(kLargePage, rounded)));
    if (values_) advise_large_pages(values_.get(), rounded);
  }
  if (!values_) throw std::bad_alloc();
}

void FloatBuffer::Free::operator()(float* p) const { std::free(p); }

FloatBuffer BlockPool::take() {
  if (!idle_.empty()) {
    FloatBuffer block = std::move(idle_.back());
    idle_.pop_back();
    return block;
  }
  ++made_;
  return FloatBuffer(block_size_);
}

void BlockPool::give_back(FloatBuffer block) {
  try {
    idle_.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    // The list could not grow: the block is simply freed.
  }
}

Plane::Plane(Plane&& other) noexcept
    : arena_(std::exchange(other.arena_, nullptr)),
      values_(std::exchange(other.values_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

Plane& Plane::operator=(Plane&& other) noexcept {
  if (this != &other) {
    release();
    arena_ = std::exchange(other.arena_, nullptr);
    values_ = std::exchange(other.values_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Plane::~Plane() { release(); }

void Plane::release() {
  if (arena_ && values_) arena_->give_back(values_);
  arena_ = nullptr;
  values_ = nullptr;
  size_ = 0;
}

// A pool whose blocks are smaller than a plane is ignored. The stride rounds up to 16 floats, so
// planes of 100 floats start 112 apart.
PlaneArena::PlaneArena(std::size_t plane_size, BlockPool* pool)
    : plane_size_(plane_size),
      stride_((plane_size + 15) / 16 * 16),
      pool_(pool && pool->block_size() >= plane_size ? pool : nullptr) {}

PlaneArena::~PlaneArena() {
  if (!pool_) return;
  for (FloatBuffer& block : blocks_) pool_->give_back(std::move(block));
}

void PlaneArena::give_back(float* values) {
  try {
    idle_.push_back(values);
  } catch (const std::bad_alloc&) {
    // Not kept for reuse; its block still frees it with the arena.
  }
}

Plane PlaneArena::take() {
  if (!idle_.empty()) {
    float* values = idle_.back();
    idle_.pop_back();
    return Plane(this, values, plane_size_);
  }
  // Compares with the plane's size, not the stride, so a block of exactly one plane is enough; the
  // step below is then cut to what is left. A rest too small for a plane stays unused. Growing
  // blocks_ moves the owners, not their memory, so planes already handed out stay valid.
  if (left_ < plane_size_ || next_ == nullptr) {
    blocks_.push_back(pool_ ? pool_->take() : FloatBuffer(plane_size_));
    next_ = blocks_.back().data();
    left_ = blocks_.back().size();
  }
  float* values = next_;
  const std::size_t step = std::min(stride_, left_);
  next_ += step;
  left_ -= step;
  ++made_;
  return Plane(this, values, plane_size_);
}

float* PlanePieces::take(std::size_t count) {
  if (count > arena_.plane_size()) throw std::bad_alloc();
  // The rest of the current plane is given up when a piece does not fit; planes_ keeps the old
  // plane, so earlier pieces stay valid.
  if (count > left_ || next_ == nullptr) {
    planes_.push_back(arena_.take());
    next_ = planes_.back().data();
    left_ = planes_.back().size();
  }
  // Each piece starts on a cache line of its own.
  const std::size_t step = std::min(left_, (count + 15) / 16 * 16);
  float* piece = next_;
  next_ += step;
  left_ -= step;
  return piece;
}

}  // namespace quorla
