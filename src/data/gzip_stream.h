// Gzip decompression over a byte reader (zlib, 32 KiB input buffer), members one after another as
// gzip itself reads them, with the first member's stored name and time when its header was read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "formats/byte_io.h"

namespace quorla {

class GzipReader : public ByteReader {
 public:
  explicit GzipReader(ByteReader& source);
  ~GzipReader() override;
  Result<std::size_t> read(std::span<std::uint8_t> out) override;

  // Once the first member's header has been read: the name it stores (at most 4 KiB of it) and its
  // modification time (0 when none).
  bool header_read() const;
  std::optional<std::string> stored_name() const;
  std::uint32_t stored_time() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace quorla
