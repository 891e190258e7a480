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

class PlaneArena;

class Plane {
 public:
  Plane() = default;
  Plane(Plane&& other) noexcept;
  Plane& operator=(Plane&& other) noexcept;
  ~Plane();

  float* data() { return values_.data(); }
  const float* data() const { return values_.data(); }
  std::size_t size() const { return values_.size(); }
  float& operator[](std::size_t i) { return values_.data()[i]; }
  float operator[](std::size_t i) const { return values_.data()[i]; }
  operator std::span<float>() { return {data(), size()}; }
  operator std::span<const float>() const { return {data(), size()}; }
  std::span<const float> view() const { return {data(), size()}; }

  // Gives the plane back to its arena now.
  void release();

 private:
  friend class PlaneArena;
  Plane(PlaneArena* arena, FloatBuffer values) : arena_(arena), values_(std::move(values)) {}

  PlaneArena* arena_ = nullptr;
  FloatBuffer values_;
};

class PlaneArena {
 public:
  explicit PlaneArena(std::size_t plane_size) : plane_size_(plane_size) {}
  PlaneArena(const PlaneArena&) = delete;
  PlaneArena& operator=(const PlaneArena&) = delete;

  // A plane of plane_size() floats, not initialised.
  Plane take();
  std::size_t plane_size() const { return plane_size_; }
  // Planes made so far (taken or waiting for reuse).
  std::size_t made() const { return made_; }

 private:
  friend class Plane;
  void give_back(FloatBuffer values);

  std::size_t plane_size_;
  std::size_t made_ = 0;
  std::vector<FloatBuffer> idle_;
};

}  // namespace quorla
