// FNV-1a over bytes, 64-bit: a small deterministic hash for cache names and ids (not for secrets).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorla {

class Fnv1a64 {
 public:
  static constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
  static constexpr std::uint64_t kPrime = 0x100000001b3ULL;

  explicit Fnv1a64(std::uint64_t start = kOffsetBasis) : state_(start) {}

  Fnv1a64& add(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) state_ = (state_ ^ b) * kPrime;
    return *this;
  }
  Fnv1a64& add(std::string_view text) {
    return add(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // The eight bytes of `value`, least significant first.
  Fnv1a64& add_u64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) state_ = (state_ ^ ((value >> (8 * i)) & 0xFF)) * kPrime;
    return *this;
  }
  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_;
};

}  // namespace quorla
