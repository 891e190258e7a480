// Byte streams: a reader that fills a buffer, a writer that takes one, and their file forms
// (buffered, retrying interrupted calls). Errors are the I/O error's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"

namespace quorla {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to out.size() bytes; 0 at the end.
  virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // All of the bytes, or the error.
  virtual Status write(std::span<const std::uint8_t> bytes) = 0;
};

// Reads until `out` is full or the data ends.
Result<std::size_t> read_until_full(ByteReader& reader, std::span<std::uint8_t> out);

// Opens for reading; the error side is the OS error text.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path);
// Creates or truncates for writing (0666 before the umask).
Result<UniqueFd> create_for_writing(const std::filesystem::path& path);

// Reads a file descriptor through a buffer of `buffer_size` bytes.
class FileReader : public ByteReader {
 public:
  explicit FileReader(int fd, std::size_t buffer_size = 8192) : fd_(fd), buf_(buffer_size) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override;
  // Drops what is buffered and moves the file position.
  Status seek(std::uint64_t offset);

 private:
  int fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t at_ = 0, end_ = 0;
};

// Writes to a file descriptor through an 8 KiB buffer; flush() hands on what is left.
class BufferedFileWriter : public ByteWriter {
 public:
  explicit BufferedFileWriter(int fd, std::size_t buffer_size = 8192) : fd_(fd) { buf_.reserve(buffer_size); }
  Status write(std::span<const std::uint8_t> bytes) override;
  Status flush();
  std::uint64_t written() const { return written_; }

 private:
  int fd_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t written_ = 0;
};

// A writer into memory.
class VectorWriter : public ByteWriter {
 public:
  Status write(std::span<const std::uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::vector<std::uint8_t> data;
};

}  // namespace quorla
