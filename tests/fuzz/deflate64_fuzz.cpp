// Fuzz target of the Deflate64 decoder: the bytes as a Deflate64 stream, and as a deflate stream
// whose every decoded byte must match what zlib makes of it.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "formats/deflate64.h"

using namespace quorla;

namespace {

constexpr std::size_t kCap = 1 << 14;

// Decoded bytes up to the cap; `ok` false when the decoder reported an error.
std::vector<std::uint8_t> decode(std::span<const std::uint8_t> input, bool deflate64, bool& ok) {
  std::size_t fed = 0;
  Deflate64Decoder decoder(
      [&]() -> Result<std::span<const std::uint8_t>> {
        const std::size_t n = std::min<std::size_t>(input.size() - fed, 100);
        auto piece = input.subspan(fed, n);
        fed += n;
        return piece;
      },
      deflate64);
  std::vector<std::uint8_t> out;
  std::uint8_t buf[4096];
  ok = true;
  while (out.size() < kCap) {
    auto n = decoder.read(buf);
    if (!n) {
      ok = false;
      break;
    }
    if (*n == 0) break;
    out.insert(out.end(), buf, buf + *n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  bool ok = false;
  decode(input, true, ok);

  const auto ours = decode(input, false, ok);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  std::vector<std::uint8_t> theirs(kCap + 4096);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = theirs.data();
  z.avail_out = static_cast<uInt>(theirs.size());
  const int rc = inflate(&z, Z_FINISH);
  theirs.resize(z.total_out);
  inflateEnd(&z);
  // Whatever both decoded must agree; a stream zlib finishes must finish here with the same bytes.
  const std::size_t common = std::min(ours.size(), theirs.size());
  if (!std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(common), theirs.begin())) std::abort();
  if (rc == Z_STREAM_END && theirs.size() < kCap && (!ok || ours.size() != theirs.size())) std::abort();
  return 0;
}
