// Bounded reading and writing of fixed-size fields in either byte order. A SpanReader walks a span
// and can never read past its end: every read gives nothing once the bytes run out, and offsets and
// lengths from the file are checked before they are used, never trusted for an allocation. TIFF and
// EXIF name their byte order in the header ("II" little, "MM" big); JPEG segments, PNG chunks and
// HEIF boxes are big-endian, vips files little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/borrowed.h"

namespace quorla {

enum class ByteOrder : std::uint8_t { big, little };

class SpanReader {
 public:
  SpanReader() = default;
  explicit SpanReader(std::span<const std::uint8_t> bytes, ByteOrder order = ByteOrder::big)
      : bytes_(bytes), order_(order) {}
  // The reader borrows its bytes: never from a temporary.
  template <OwningTemporary T>
  explicit SpanReader(T&&, ByteOrder = ByteOrder::big) = delete;

  std::size_t size() const { return bytes_.size(); }
  std::size_t offset() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }
  ByteOrder order() const { return order_; }
  void set_order(ByteOrder order) { order_ = order; }
  std::span<const std::uint8_t> whole() const { return bytes_; }

  // Moves to `offset` (the end included); false, and the position unchanged, past the end.
  bool seek(std::size_t offset) {
    if (offset > bytes_.size()) return false;
    pos_ = offset;
    return true;
  }
  bool skip(std::size_t count) {
    if (count > remaining()) return false;
    pos_ += count;
    return true;
  }

  std::optional<std::uint8_t> u8() { return take<std::uint8_t>(1); }
  std::optional<std::uint16_t> u16() { return take<std::uint16_t>(2); }
  std::optional<std::uint32_t> u32() { return take<std::uint32_t>(4); }
  std::optional<std::uint64_t> u64() { return take<std::uint64_t>(8); }
  // The next `count` bytes (borrowed from the span), or nothing when fewer are left.
  std::optional<std::span<const std::uint8_t>> bytes(std::size_t count) {
    if (count > remaining()) return std::nullopt;
    auto out = bytes_.subspan(pos_, count);
    pos_ += count;
    return out;
  }

  // Reads at an absolute offset without moving.
  std::optional<std::uint16_t> u16_at(std::size_t offset) const { return load<std::uint16_t>(offset, 2); }
  std::optional<std::uint32_t> u32_at(std::size_t offset) const { return load<std::uint32_t>(offset, 4); }
  std::optional<std::span<const std::uint8_t>> bytes_at(std::size_t offset, std::size_t count) const {
    if (offset > bytes_.size() || count > bytes_.size() - offset) return std::nullopt;
    return bytes_.subspan(offset, count);
  }
  // A reader over [offset, offset + count) in the same byte order, or nothing when that runs past the end.
  std::optional<SpanReader> sub(std::size_t offset, std::size_t count) const {
    auto part = bytes_at(offset, count);
    if (!part) return std::nullopt;
    return SpanReader(*part, order_);
  }

 private:
  template <class T>
  std::optional<T> load(std::size_t offset, std::size_t width) const {
    if (offset > bytes_.size() || width > bytes_.size() - offset) return std::nullopt;
    T v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      std::size_t at = order_ == ByteOrder::little ? width - 1 - i : i;
      v = static_cast<T>((v << 8) | bytes_[offset + at]);
    }
    return v;
  }
  template <class T>
  std::optional<T> take(std::size_t width) {
    auto v = load<T>(pos_, width);
    if (v) pos_ += width;
    return v;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  ByteOrder order_ = ByteOrder::big;
};

// Overwrites a field inside `bytes`; false (nothing changed) when it does not lie inside.
inline bool patch_field(std::span<std::uint8_t> bytes, std::size_t offset, std::uint64_t v, std::size_t width,
                        ByteOrder order) {
  if (offset > bytes.size() || width > bytes.size() - offset) return false;
  for (std::size_t i = 0; i < width; ++i)
    bytes[offset + (order == ByteOrder::little ? i : width - 1 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
  return true;
}
inline bool patch_u16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t v, ByteOrder order) {
  return patch_field(bytes, offset, v, 2, order);
}
inline bool patch_u32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t v, ByteOrder order) {
  return patch_field(bytes, offset, v, 4, order);
}

// Appends fixed-size fields to a byte vector in one byte order; patches fields written earlier
// (lengths and offsets known only later).
class SpanWriter {
 public:
  explicit SpanWriter(std::vector<std::uint8_t>& out, ByteOrder order = ByteOrder::big) : out_(out), order_(order) {}

  std::size_t size() const { return out_.size(); }
  ByteOrder order() const { return order_; }

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void bytes(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
  void zeros(std::size_t count) { out_.insert(out_.end(), count, 0); }

  // Overwrites a field already written; false (nothing changed) when it does not lie inside.
  bool patch_u16(std::size_t offset, std::uint16_t v) { return patch_field(out_, offset, v, 2, order_); }
  bool patch_u32(std::size_t offset, std::uint32_t v) { return patch_field(out_, offset, v, 4, order_); }

 private:
  void put(std::uint64_t v, std::size_t width) {
    out_.resize(out_.size() + width);
    patch_field(out_, out_.size() - width, v, width, order_);
  }

  std::vector<std::uint8_t>& out_;
  ByteOrder order_;
};

}  // namespace quorla
