// A streaming decoder of Deflate64 ("enhanced deflate", zip method 9), which zlib does not offer:
// deflate with a 64 KiB window, length code 285 carrying 16 extra bits, and distance codes 30 and
// 31. The same decoder reads plain deflate when asked (the tests compare it with zlib that way).
// Untrusted bytes: compressed input arrives through a callback, output goes into the caller's
// buffer, and the only memory held is the 64 KiB window and two code tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/result.h"

namespace quorla {

class Deflate64Decoder {
 public:
  // `more` gives the next piece of compressed input; an empty piece means the input has ended.
  // An error from it is handed on by read(). The piece must stay valid until `more` is called again.
  using InputSource = std::function<Result<std::span<const std::uint8_t>>()>;

  explicit Deflate64Decoder(InputSource more, bool deflate64 = true);
  ~Deflate64Decoder();
  Deflate64Decoder(Deflate64Decoder&&) noexcept;
  Deflate64Decoder& operator=(Deflate64Decoder&&) noexcept;

  // Fills `out` with decoded bytes and gives their count; fewer than asked only at the end of the
  // stream, and 0 once the final block has ended. A damaged stream gives an error that begins
  // "invalid Deflate64 data" (or "invalid deflate data" in deflate mode), and so does every later call.
  Result<std::size_t> read(std::span<std::uint8_t> out);

  // True once the final block has been decoded completely.
  bool finished() const;
  // Compressed bytes handed over by `more` that lie after the end of the stream.
  std::size_t unused_input() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quorla
