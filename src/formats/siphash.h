// SipHash with a 128-bit key, fed incrementally. SipHash-1-3 (one compression round, three
// finalisation rounds) keys the caches that must stay the same across runs of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorla {

// Computes a 64-bit keyed hash over bytes that may arrive in pieces of any size. write gathers
// them into an 8-byte little-endian word and mixes each full word into the four state words;
// finish adds the leftover bytes and the length. Only the byte sequence counts, not how it was
// split between calls, so callers that need field boundaries must write them.
template <int CRounds, int DRounds>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ull),
        v1_(k1 ^ 0x646f72616e646f6dull),
        v2_(k0 ^ 0x6c7967656e657261ull),
        v3_(k1 ^ 0x7465646279746573ull) {}

  void write(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      tail_ |= std::uint64_t{b} << (8 * ntail_);
      ++length_;
      if (++ntail_ == 8) {
        compress(v0_, v1_, v2_, v3_, tail_);
        tail_ = 0;
        ntail_ = 0;
      }
    }
  }
  void write(std::string_view text) { write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())); }
  // Little-endian bytes.
  void write_u64(std::uint64_t value) {
    // Shifting out each byte makes the hash the same on hosts of either byte order.
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    write(bytes);
  }

  std::uint64_t finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // At most 7 bytes wait in tail_, so its top byte is free for the length modulo 256. After 11
    // bytes, one word has been mixed, 3 bytes remain and the top byte is 11. The work is done on
    // copies, so more can be written afterwards.
    compress(v0, v1, v2, v3, (length_ << 56) | tail_);
    v2 ^= 0xff;
    for (int i = 0; i < DRounds; ++i) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  static void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  static void compress(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3, std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < CRounds; ++i) round(v0, v1, v2, v3);
    v0 ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

}  // namespace quorla
