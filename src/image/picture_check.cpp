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

// The bytes of one value of a TIFF field type; 0 for a type libtiff does not know.
std::uint64_t tiff_type_size(std::uint16_t type) {
  static constexpr std::uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < std::size(kSizes) ? kSizes[type] : 0;
}

// libtiff reads a page's directory and then its strips or tiles where the directory says they are:
// all of them must lie inside the file. A later page whose directory is not there ends the pages,
// as libtiff counts them. One strip whose byte count cannot be right is sized as libtiff sizes it.
class TiffWalk {
 public:
  explicit TiffWalk(ByteWindow& bytes) : bytes_(bytes) {}

  // The fault of the first `pages` pages (the check's own limit at most); `counted` gets the
  // number of pages walked.
  Fault run(std::uint32_t pages = kPictureCheckTiffPages, std::uint32_t* counted = nullptr) {
    std::uint32_t page = 0;
    auto fault = walk(std::min(pages, kPictureCheckTiffPages), page);
    if (counted) *counted = page;
    return fault;
  }

 private:
  struct Entry {
    bool present = false;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t field = 0;         // the value, or its offset
    std::uint64_t field_at = 0;      // where the field stands in the file
  };
  // The tags of a directory the walk reads.
  enum Slot : std::size_t {
    strip_offsets, strip_counts, tile_offsets, tile_counts, width, length, bits, compression, photometric,
    samples, rows_per_strip, planar, subsampling, kSlots
  };
  static int slot_of(std::uint16_t tag) {
    switch (tag) {
      case 273: return strip_offsets;
      case 279: return strip_counts;
      case 324: return tile_offsets;
      case 325: return tile_counts;
      case 256: return width;
      case 257: return length;
      case 258: return bits;
      case 259: return compression;
      case 262: return photometric;
      case 277: return samples;
      case 278: return rows_per_strip;
      case 284: return planar;
      case 530: return subsampling;
      default: return -1;
    }
  }
  using Entries = std::array<Entry, kSlots>;

  Fault walk(std::uint32_t pages, std::uint32_t& page) {
    const auto w = bytes_(0, 8);
    if (w.size() < 8) return kPictureCutShort;
    little_ = w[0] == 'I';
    if (u16(w, 2) != 42) return std::nullopt;  // BigTIFF and others: the decoder decides
    std::uint64_t offset = u32(w, 4);
    std::unordered_set<std::uint64_t> seen;
    for (; offset != 0 && page < pages; ++page) {
      if (!seen.insert(offset).second) break;
      const auto count_bytes = bytes_(offset, 2);
      if (count_bytes.size() < 2) return page == 0 ? Fault(kPictureCutShort) : Fault();
      const std::size_t entries = u16(count_bytes, 0);
      const std::size_t length = 2 + 12 * entries + 4;
      const auto dir = bytes_(offset, length);
      if (dir.size() < length) return page == 0 ? Fault(kPictureCutShort) : Fault();
      Entries found{};
      std::uint64_t out_of_line = 0;  // the bytes of values kept outside the directory
      for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = 2 + 12 * i;
        const std::uint16_t tag = u16(dir, at), type = u16(dir, at + 2);
        const std::uint32_t count = u32(dir, at + 4);
        const std::uint64_t size = std::uint64_t{count} * tiff_type_size(type);
        if (size > 4) out_of_line += size;
        const int slot = slot_of(tag);
        if (slot >= 0 && !found[std::size_t(slot)].present)
          found[std::size_t(slot)] = {true, type, count, u32(dir, at + 8), offset + at + 8};
      }
      const std::uint64_t next = u32(dir, 2 + 12 * entries);
      // What libtiff estimates a strip's size from: the file less its header, this directory and
      // the values it points to.
      const std::uint64_t used = 8 + length + out_of_line;
      const std::uint64_t rest = used < bytes_.size() ? bytes_.size() - used : 0;
      if (auto fault = check_pieces(found[strip_offsets], found[strip_counts], sole_strip_size(found, rest)))
        return fault;
      if (auto fault = check_pieces(found[tile_offsets], found[tile_counts], std::nullopt)) return fault;
      offset = next;
    }
    return std::nullopt;
  }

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

  // The entry's `index`th value of a SHORT or LONG entry, or `absent` when it has none.
  std::uint64_t number(const Entry& e, std::uint64_t absent, std::uint32_t index = 0) {
    const auto at = values_at(e);
    if (!e.present || !at || index >= e.count) return absent;
    const std::size_t size = e.type == 3 ? 2 : 4;
    const auto w = bytes_(*at + std::uint64_t{index} * size, size);
    if (w.size() < size) return absent;
    return size == 2 ? u16(w, 0) : u32(w, 0);
  }

  // The size libtiff gives the one strip of a page in place of a byte count that cannot be right
  // (none, one past the end of the file, or one short of the uncompressed picture), or nothing
  // when it takes the count as it stands. `rest`: the file's bytes besides the header and the
  // directory with its values.
  std::optional<std::uint64_t> sole_strip_size(const Entries& e, std::uint64_t rest) {
    const Entry &offsets = e[strip_offsets], &counts = e[strip_counts];
    if (!offsets.present || !counts.present || offsets.count != 1 || counts.count != 1 || e[tile_offsets].present)
      return std::nullopt;
    const std::uint64_t width_px = number(e[width], 0), length_px = number(e[length], 0);
    const std::uint64_t spp = number(e[samples], 1), rows = number(e[rows_per_strip], 0xFFFFFFFF);
    const bool contig = number(e[planar], 1) == 1;
    // A page of more than one strip in libtiff's own count, or one it does not open, is not judged here.
    if (width_px == 0 || length_px == 0 || rows < length_px || (!contig && spp != 1)) return std::nullopt;
    const std::uint64_t start = number(offsets, 0), count = number(counts, 0);
    if (start == 0) return std::nullopt;
    const std::uint64_t file = bytes_.size();
    const bool uncompressed = number(e[compression], 1) == 1;
    if (!uncompressed) {
      if (count != 0) return std::nullopt;
      // Compressed: the rest of the file, up to its end.
      return start >= file ? 0 : std::min(rest, file - start);
    }
    const std::uint64_t bps = number(e[bits], 1);
    std::uint64_t scanline = 0;
    if (contig && number(e[photometric], 0) == 6 && spp == 3) {
      const std::uint64_t h = number(e[subsampling], 2, 0), v = number(e[subsampling], 2, 1);
      if (h == 0 || v == 0) return std::nullopt;
      const std::uint64_t row_samples = (width_px + h - 1) / h * (h * v + 2);
      scanline = (row_samples * bps + 7) / 8 / v;
    } else {
      scanline = (width_px * (contig ? spp : 1) * bps + 7) / 8;
    }
    if (scanline == 0 || scanline > ~std::uint64_t{0} / length_px) return std::nullopt;
    const std::uint64_t picture = scanline * length_px;
    const bool bad = count == 0 || (start <= file && count > file - start) || count < picture;
    if (!bad) return std::nullopt;
    return picture;
  }

  // Every piece (strip or tile) with bytes must end inside the file. `sole`: the size of a page's
  // one strip, when libtiff sizes it itself.
  Fault check_pieces(const Entry& offsets, const Entry& counts, std::optional<std::uint64_t> sole) {
    if (!offsets.present || !counts.present || offsets.count != counts.count) return std::nullopt;
    const auto offsets_at = values_at(offsets), counts_at = values_at(counts);
    if (!offsets_at || !counts_at) return std::nullopt;
    if (sole) {
      const std::uint64_t start = number(offsets, 0);
      if (*sole == 0 || start > bytes_.size() || *sole > bytes_.size() - start) return kPictureCutShort;
      return std::nullopt;
    }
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

std::uint32_t count_tiff_pages(ByteWindow& bytes, std::uint32_t most) {
  const auto w = bytes(0, 16);
  if (sniff_picture_format(w.subspan(0, std::min<std::size_t>(w.size(), 16))) != PictureFormat::tiff) return 0;
  std::uint32_t pages = 0;
  TiffWalk(bytes).run(most, &pages);
  return bytes.error() ? 0 : pages;
}

}  // namespace quorla
