// The picture check of each kind, over bytes in a window (the file entry is picture_file_check.cpp).
#include "image/picture_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/os_error.h"
#include "core/budgets.h"
#include "core/file_kinds.h"
#include "image/heif_reader.h"
#include "image/jpeg_scan.h"
#include "image/png_check.h"

namespace quorla {

namespace {

using Fault = std::optional<std::string_view>;

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

Fault jpeg_fault(ByteWindow& bytes) {
  switch (walk_jpeg(bytes).outcome) {
    case JpegWalk::whole: return std::nullopt;
    case JpegWalk::cut_short: return kPictureCutShort;
    case JpegWalk::damaged: return kPictureDamaged;
    case JpegWalk::unsupported: return kPictureUnsupported;
  }
  return std::nullopt;
}

std::optional<std::string> png_fault(ByteWindow& bytes) {
  std::uint64_t at = 0;
  return png_data_fault([&](std::uint8_t* out, std::size_t size) -> std::size_t {
    const auto w = bytes(at, size);
    const std::size_t n = std::min(size, w.size());
    if (n > 0) std::memcpy(out, w.data(), n);
    at += n;
    return n;
  });
}

// libwebp's demuxer wants the whole RIFF the header declares, chunks that stay inside it, and a
// picture among them.
Fault webp_fault(ByteWindow& bytes) {
  const std::uint64_t declared = std::uint64_t{le32(bytes(0, 12), 4)} + 8;
  if (declared < 20) return kPictureDamaged;
  if (declared > bytes.size()) return kPictureCutShort;
  bool picture = false;
  for (std::uint64_t pos = 12; declared - pos >= 8;) {
    const auto w = bytes(pos, 8);
    if (w.size() < 8) return kPictureCutShort;
    const bool image = std::memcmp(w.data(), "VP8 ", 4) == 0 || std::memcmp(w.data(), "VP8L", 4) == 0 ||
                       std::memcmp(w.data(), "ANMF", 4) == 0;
    const std::uint64_t end = pos + 8 + le32(w, 4);
    if (end > declared) return kPictureDamaged;
    picture = picture || image;
    pos = end + (end & 1 ? 1 : 0);
    if (pos > declared) break;
  }
  return picture ? Fault() : Fault(kPictureDamaged);
}

// libtiff reads a page's directory and then its strips or tiles where the directory says they are:
// all of them must lie inside the file. A later page whose directory is not there ends the pages,
// as libtiff counts them.
class TiffWalk {
 public:
  explicit TiffWalk(ByteWindow& bytes) : bytes_(bytes) {}

  Fault run() {
    const auto w = bytes_(0, 8);
    if (w.size() < 8) return kPictureCutShort;
    little_ = w[0] == 'I';
    if (u16(w, 2) != 42) return std::nullopt;  // BigTIFF and others: the decoder decides
    std::uint64_t offset = u32(w, 4);
    std::unordered_set<std::uint64_t> seen;
    for (std::uint32_t page = 0; offset != 0 && page < kPictureCheckTiffPages; ++page) {
      if (!seen.insert(offset).second) break;
      const auto count_bytes = bytes_(offset, 2);
      if (count_bytes.size() < 2) return page == 0 ? Fault(kPictureCutShort) : Fault();
      const std::size_t entries = u16(count_bytes, 0);
      const std::size_t length = 2 + 12 * entries + 4;
      const auto dir = bytes_(offset, length);
      if (dir.size() < length) return page == 0 ? Fault(kPictureCutShort) : Fault();
      std::array<Entry, 4> found{};  // strip offsets and counts, tile offsets and counts
      for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = 2 + 12 * i;
        const std::uint16_t tag = u16(dir, at);
        const int slot = tag == 273 ? 0 : tag == 279 ? 1 : tag == 324 ? 2 : tag == 325 ? 3 : -1;
        if (slot >= 0) found[std::size_t(slot)] = {true, u16(dir, at + 2), u32(dir, at + 4), u32(dir, at + 8), offset + at + 8};
      }
      const std::uint64_t next = u32(dir, 2 + 12 * entries);
      for (std::size_t pair : {std::size_t{0}, std::size_t{2}})
        if (auto fault = check_pieces(found[pair], found[pair + 1])) return fault;
      offset = next;
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    bool present = false;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t field = 0;         // the value, or its offset
    std::uint64_t field_at = 0;      // where the field stands in the file
  };

  std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) const {
    return little_ ? std::uint16_t(b[at] | b[at + 1] << 8) : std::uint16_t(b[at] << 8 | b[at + 1]);
  }
  std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) const { return little_ ? le32(b, at) : be32(b, at); }

  // Where the entry's values stand, or nothing for a type that holds no offsets.
  std::optional<std::uint64_t> values_at(const Entry& e) const {
    const std::uint64_t size = e.type == 3 ? 2 : e.type == 4 ? 4 : 0;
    if (size == 0) return std::nullopt;
    return std::uint64_t{e.count} * size <= 4 ? e.field_at : std::uint64_t{e.field};
  }

  // Every piece (strip or tile) with bytes must end inside the file.
  Fault check_pieces(const Entry& offsets, const Entry& counts) {
    if (!offsets.present || !counts.present || offsets.count != counts.count) return std::nullopt;
    const auto offsets_at = values_at(offsets), counts_at = values_at(counts);
    if (!offsets_at || !counts_at) return std::nullopt;
    const std::size_t offset_size = offsets.type == 3 ? 2 : 4, count_size = counts.type == 3 ? 2 : 4;
    if (*offsets_at + std::uint64_t{offsets.count} * offset_size > bytes_.size() ||
        *counts_at + std::uint64_t{counts.count} * count_size > bytes_.size())
      return kPictureCutShort;
    constexpr std::uint32_t kBlock = 4096;
    std::vector<std::uint64_t> starts;
    for (std::uint32_t first = 0; first < offsets.count; first += kBlock) {
      const std::uint32_t n = std::min(kBlock, offsets.count - first);
      starts.clear();
      auto w = bytes_(*offsets_at + std::uint64_t{first} * offset_size, n * offset_size);
      if (w.size() < n * offset_size) return kPictureCutShort;
      for (std::uint32_t i = 0; i < n; ++i) starts.push_back(offset_size == 2 ? u16(w, i * 2) : u32(w, i * 4));
      w = bytes_(*counts_at + std::uint64_t{first} * count_size, n * count_size);
      if (w.size() < n * count_size) return kPictureCutShort;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t length = count_size == 2 ? u16(w, i * 2) : u32(w, i * 4);
        if (length > 0 && starts[i] + length > bytes_.size()) return kPictureCutShort;
      }
    }
    return std::nullopt;
  }

  ByteWindow& bytes_;
  bool little_ = true;
};

// libheif reads the top-level boxes up to "meta", and refuses a file when an item's data (the
// picture, its tiles, its EXIF) lies past its end where "iloc" puts it.
Fault heif_fault(ByteWindow& bytes) {
  std::uint64_t pos = 0, meta_start = 0, meta_end = 0;
  bool meta = false;
  while (!meta && bytes.size() - pos >= 8) {
    const auto w = bytes(pos, 16);
    if (w.size() < 8) return kPictureCutShort;
    std::uint64_t box = be32(w, 0), header = 8;
    if (box == 1) {
      if (w.size() < 16) return kPictureCutShort;
      box = std::uint64_t{be32(w, 8)} << 32 | be32(w, 12);
      header = 16;
    } else if (box == 0) {
      box = bytes.size() - pos;
    }
    if (box < header) return kPictureDamaged;
    if (box > bytes.size() - pos) return kPictureCutShort;
    meta = std::memcmp(w.data() + 4, "meta", 4) == 0;
    meta_start = pos;
    meta_end = pos + box;
    pos = meta_end;
  }
  if (!meta) return kPictureDamaged;
  if (meta_end - meta_start > kPictureCheckHeifMeta) return std::nullopt;
  const auto length = static_cast<std::size_t>(meta_end - meta_start);
  const auto w = bytes(meta_start, length);
  if (w.size() < length) return kPictureCutShort;
  // Parsed on its own: the items' places are offsets in the file, not in the box.
  const std::vector<std::uint8_t> box(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(length));
  const auto info = parse_heif(box);
  if (!info) return std::nullopt;  // what our reader does not know is the decoder's to judge
  for (const auto& item : info->items)
    for (const auto& extent : item.extents)
      if (extent.length > 0 && (extent.offset > bytes.size() || extent.length > bytes.size() - extent.offset))
        return kPictureCutShort;
  return std::nullopt;
}

// ffmpeg's BMP decoder wants every row of an uncompressed picture, with or without the padding that
// ends each row; compressed rows are left to it.
Fault bmp_fault(ByteWindow& bytes) {
  const auto w = bytes(0, 34);
  if (w.size() < 26) return kPictureCutShort;
  const std::uint32_t data = le32(w, 10), info = le32(w, 14);
  std::int64_t width = 0, height = 0;
  std::uint32_t bits = 0, compression = 0;
  if (info == 12) {
    width = w[18] | w[19] << 8;
    height = w[20] | w[21] << 8;
    bits = w[24] | w[25] << 8;
  } else if (info >= 40) {
    if (w.size() < 34) return kPictureCutShort;
    width = static_cast<std::int32_t>(le32(w, 18));
    height = static_cast<std::int32_t>(le32(w, 22));
    bits = w[28] | w[29] << 8;
    compression = le32(w, 30);
  } else {
    return std::nullopt;
  }
  if (compression != 0 && compression != 3 && compression != 6) return std::nullopt;
  if (width <= 0 || height == 0 || bits == 0 || bits > 32) return std::nullopt;
  const std::uint64_t row = (static_cast<std::uint64_t>(width) * bits + 7) / 8;
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  if (data > bytes.size() || row * rows > bytes.size() - data) return kPictureCutShort;
  return std::nullopt;
}

// The decoders read a GIF up to its first frame; that frame's data must be whole.
Fault gif_fault(ByteWindow& bytes) {
  auto w = bytes(0, 13);
  if (w.size() < 13) return kPictureCutShort;
  std::uint64_t pos = 13 + (w[10] & 0x80 ? 3u << ((w[10] & 7) + 1) : 0);
  // Past sub-blocks (a length byte, that many bytes) up to the empty one.
  auto skip_blocks = [&]() {
    while (true) {
      const auto b = bytes(pos, 1);
      if (b.empty()) return false;
      pos += 1 + b[0];
      if (b[0] == 0) return true;
    }
  };
  while (true) {
    w = bytes(pos, 10);
    if (w.empty()) return kPictureCutShort;
    if (w[0] == 0x3B) return kPictureDamaged;  // the trailer before any frame
    if (w[0] == 0x21) {
      pos += 2;
      if (w.size() < 2 || !skip_blocks()) return kPictureCutShort;
    } else if (w[0] == 0x2C) {
      if (w.size() < 10) return kPictureCutShort;
      pos += 10 + (w[9] & 0x80 ? 3u << ((w[9] & 7) + 1) : 0) + 1;  // the frame, its colours, the code size
      if (!skip_blocks() || pos > bytes.size()) return kPictureCutShort;
      return std::nullopt;
    } else {
      return kPictureDamaged;
    }
  }
}

// The extensions of the pictures the image roads decode themselves: those of the kind image but
// the camera RAW ones, which LibRaw reads. SVG drawings have their own check; a file of another kind
// is refused by its name.
bool is_checked_extension(std::string_view ext) {
  const auto raw = camera_raw_extensions();
  if (std::find(raw.begin(), raw.end(), ext) != raw.end()) return false;
  const auto images = extensions_of_kind(FileKind::image);
  return std::find(images.begin(), images.end(), ext) != images.end();
}

}  // namespace

PictureFormat sniff_picture_format(std::span<const std::uint8_t> h) {
  auto starts = [&](std::string_view text, std::size_t at = 0) {
    return h.size() >= at + text.size() && std::memcmp(h.data() + at, text.data(), text.size()) == 0;
  };
  if (starts("\xFF\xD8\xFF")) return PictureFormat::jpeg;
  if (starts(std::string_view("\x89PNG\r\n\x1A\n", 8))) return PictureFormat::png;
  if (starts("RIFF") && starts("WEBP", 8)) return PictureFormat::webp;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return PictureFormat::tiff;
  if (starts("ftyp", 4)) return PictureFormat::heif;
  if (starts("BM")) return PictureFormat::bmp;
  if (starts("GIF87a") || starts("GIF89a")) return PictureFormat::gif;
  return PictureFormat::other;
}

std::optional<std::string> picture_fault(ByteWindow& bytes, std::string_view extension) {
  if (!is_checked_extension(extension)) return std::nullopt;
  const auto w = bytes(0, 16);
  std::array<std::uint8_t, 16> head{};
  const std::size_t got = std::min(w.size(), head.size());
  if (got > 0) std::memcpy(head.data(), w.data(), got);
  Fault fault;
  std::optional<std::string> png;
  switch (sniff_picture_format(std::span(head.data(), got))) {
    case PictureFormat::jpeg: fault = jpeg_fault(bytes); break;
    case PictureFormat::png:
      png = png_fault(bytes);
      if (png) fault = *png;
      break;
    case PictureFormat::webp: fault = webp_fault(bytes); break;
    case PictureFormat::tiff: fault = TiffWalk(bytes).run(); break;
    case PictureFormat::heif: fault = heif_fault(bytes); break;
    case PictureFormat::bmp: fault = bmp_fault(bytes); break;
    case PictureFormat::gif: fault = gif_fault(bytes); break;
    case PictureFormat::other: break;
  }
  if (bytes.error()) return os_error_text(bytes.error());
  if (!fault) return std::nullopt;
  return std::string(*fault);
}

}  // namespace quorla
