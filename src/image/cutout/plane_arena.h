// Working memory of one cut-out run. A plane comes uninitialised (its user writes every value
// before reading any) and goes back to its arena when its holder lets it go; the next plane taken
// reuses it. A run thus maps and faults in its working memory once, instead of a fresh zeroed
// buffer for every pass that the allocator hands back to the system when it is freed. Large
// buffers ask for 2 MB pages: a fault then maps 2 MB instead of 4 KB, and the faults, not the
// arithmetic, were most of the time of a big photo. An arena serves one thread; its planes must
// not outlive it.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace quorla {

// Asks the kernel to back the 2 MB-aligned part of [data, data + bytes) with 2 MB pages. A hint:
// when the kernel declines, the memory works as before.
void advise_large_pages(void* data, std::size_t bytes);

// v.reserve(n) with the hint for its storage, before anything touches it.
template <class T>
void reserve_with_large_pages(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  advise_large_pages(v.data(), n * sizeof(T));
}

// n floats, not initialised, 2 MB-aligned with the hint.
class FloatBuffer {
 public:
  FloatBuffer() = default;
  explicit FloatBuffer(std::size_t n);
  FloatBuffer(FloatBuffer&& other) noexcept : values_(std::move(other.values_)), size_(std::exchange(other.size_, 0)) {}
  FloatBuffer& operator=(FloatBuffer&& other) noexcept {
    values_ = std::move(other.values_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  float* data() const { return values_.get(); }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return values_ != nullptr; }

 private:
  struct Free {
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], Free> values_;
  std::size_t size_ = 0;
};

// Blocks of one size handed from one stage of a run to the next: the refinement cuts its working
// planes out of them, then the colour estimate takes them whole, so memory the first stage had
// faulted in serves the second. The pool frees its blocks when it goes.
class BlockPool {
 public:
  explicit BlockPool(std::size_t block_size) : block_size_(block_size) {}
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A block of block_size() floats, not initialised: a given-back one when there is one.
  FloatBuffer take();
  void give_back(FloatBuffer block);
  std::size_t block_size() const { return block_size_; }
  // Blocks made so far.
  std::size_t made() const { return made_; }

 private:
  std::size_t block_size_;
  std::size_t made_ = 0;
  std::vector<FloatBuffer> idle_;
};

class PlaneArena;

class Plane {
 public:
  Plane() = default;
  Plane(Plane&& other) noexcept;
  Plane& operator=(Plane&& other) noexcept;
  ~Plane();

  float* data() { return values_; }
  const float* data() const { return values_; }
  std::size_t size() const { return size_; }
  float& operator[](std::size_t i) { return values_[i]; }
  float operator[](std::size_t i) const { return values_[i]; }
  operator std::span<float>() { return {values_, size_}; }
  operator std::span<const float>() const { return {values_, size_}; }
  std::span<const float> view() const& { return {values_, size_}; }
  std::span<const float> view() const&& = delete;

  // Gives the plane back to its arena now.
  void release();

 private:
  friend class PlaneArena;
  Plane(PlaneArena* arena, float* values, std::size_t size) : arena_(arena), values_(values), size_(size) {}

  PlaneArena* arena_ = nullptr;
  float* values_ = nullptr;
  std::size_t size_ = 0;
};

// Planes of one size. They are cut from blocks of `pool` when it is given and its blocks hold at
// least one plane (the blocks go back to it when the arena goes), else each is a buffer of its own.
class PlaneArena {
 public:
  explicit PlaneArena(std::size_t plane_size, BlockPool* pool = nullptr);
  ~PlaneArena();
  PlaneArena(const PlaneArena&) = delete;
  PlaneArena& operator=(const PlaneArena&) = delete;

  // A plane of plane_size() floats, not initialised.
  Plane take();
  std::size_t plane_size() const { return plane_size_; }
  // Planes made so far (taken or waiting for reuse).
  std::size_t made() const { return made_; }

 private:
  friend class Plane;
  void give_back(float* values);

  std::size_t plane_size_;
  std::size_t stride_;  // plane_size_ rounded up to a cache line
  BlockPool* pool_;
  std::size_t made_ = 0;
  std::vector<FloatBuffer> blocks_;
  float* next_ = nullptr;  // the unused rest of the last block
  std::size_t left_ = 0;
  std::vector<float*> idle_;
};

// Pieces of working memory of any size up to a plane, cut one after the other from planes of an
// arena; the planes go back to it when the pieces go.
class PlanePieces {
 public:
  explicit PlanePieces(PlaneArena& arena) : arena_(arena) {}
  PlanePieces(const PlanePieces&) = delete;
  PlanePieces& operator=(const PlanePieces&) = delete;

  // `count` floats (at most the arena's plane size), not initialised.
  float* take(std::size_t count);

 private:
  PlaneArena& arena_;
  std::vector<Plane> planes_;
  float* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace quorla
