#include "core/utf8_lossy.h"

#include <cstddef>
#include <cstdint>

namespace quorla {
namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the longest
// prefix of a well-formed sequence found there (at least 1): the Unicode "maximal subpart" that
// one replacement character stands for.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) need = 2;
  else if (c == 0xE0) { need = 3; lo = 0xA0; }
  else if (c == 0xED) { need = 3; hi = 0x9F; }
  else if (c >= 0xE1 && c <= 0xEF) need = 3;
  else if (c == 0xF0) { need = 4; lo = 0x90; }
  else if (c == 0xF4) { need = 4; hi = 0x8F; }
  else if (c >= 0xF1 && c <= 0xF3) need = 4;
  else return 0;
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return 0;
    std::uint8_t t = b(i + k);
    bool ok = (k == 1) ? (t >= lo && t <= hi) : (t >= 0x80 && t <= 0xBF);
    if (!ok) return 0;
    bad = k + 1;
  }
  return need;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    std::size_t n = sequence_at(bytes, i, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // The byte that broke the sequence is not consumed: it may start the next one.
      i += bad;
    }
  }
  return out;
}

}  // namespace quorla
