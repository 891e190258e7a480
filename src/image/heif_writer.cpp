// Writes HEIC files around the HEVC stream of the tile encoder: one coded picture per tile, a grid
// item that crops the padding away, and boxes laid out so every offset is known before writing.
#include "image/heif_writer.h"

#include <algorithm>

#include "formats/span_reader.h"

namespace quorla {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each message has a general first line and a detail after the line break. This one is for data
// that ends too early, the next for values that cannot be used.
constexpr const char* kCutShort = "Could not make the HEIC file.\nthe encoder's SPS is cut short";
constexpr const char* kNotValid = "Could not make the HEIC file.\nthe encoder's SPS is not valid";

void put_u8(Bytes& out, std::uint32_t v) { out.push_back(static_cast<std::uint8_t>(v)); }
void put_u16(Bytes& out, std::uint32_t v) { SpanWriter(out).u16(static_cast<std::uint16_t>(v)); }
void put_u32(Bytes& out, std::uint32_t v) { SpanWriter(out).u32(v); }
// The result is always 4 bytes, since box parsing depends on it: a shorter type is padded with
// spaces and a longer one is cut.
void put_type(Bytes& out, std::string_view type) {
  for (std::size_t i = 0; i < 4; ++i) out.push_back(i < type.size() ? static_cast<std::uint8_t>(type[i]) : ' ');
}
void put_bytes(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The type is the six bits below the top bit of the first header byte, so 0x42 gives 33, an SPS.
// The unit must not be empty.
int nal_type(std::span<const std::uint8_t> unit) { return (unit[0] >> 1) & 63; }

// The RBSP of a NAL unit: emulation-prevention bytes (an 03 after two zeros) left out.
Bytes raw_bits_of(std::span<const std::uint8_t> unit) {
  Bytes out;
  out.reserve(unit.size());
  int zeros = 0;
  for (std::uint8_t b : unit) {
    // The bytes 00 00 03 01 become 00 00 01. The zero count restarts, because the dropped 03
    // separates the zeros before it from those after it.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// The inverse: an 03 goes in wherever two zeros are followed by a byte of 3 or less.
Bytes with_emulation_prevention(std::span<const std::uint8_t> raw) {
  Bytes out;
  out.reserve(raw.size() + raw.size() / 64 + 1);
  int zeros = 0;
  for (std::uint8_t b : raw) {
    // The bytes 00 00 01 become 00 00 03 01, so payload can never look like a start code. The
    // current byte is then counted afresh as the possible start of a new run.
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Most significant bit first over the RBSP of an SPS.
struct SpsCursor {
  // This is a view, so the bytes it was made from must outlive the cursor and not be reallocated.
  std::span<const std::uint8_t> bytes;
  std::size_t bit = 0;

  std::size_t size_bits() const { return bytes.size() * 8; }
};

Result<std::uint32_t> read_sps_bit(SpsCursor& c) {
  if (c.bit >= c.size_bits()) return fail(kCutShort);
  // Bit 0 is the top bit of byte 0, so bit 10 is taken from byte 1 with a shift of 5.
  const std::uint32_t v = (c.bytes[c.bit / 8] >> (7 - c.bit % 8)) & 1;
  ++c.bit;
  return v;
}

Status skip_sps_bits(SpsCursor& c, std::size_t count) {
  if (c.bit + count > c.size_bits()) return fail(kCutShort);
  c.bit += count;
  return {};
}

// Unsigned Exp-Golomb: z leading zeros, a one, then z bits.
Result<std::uint32_t> read_sps_ue(SpsCursor& c) {
  int zeros = 0;
  for (;;) {
    auto b = read_sps_bit(c);
    if (!b) return b.take_error();
    if (*b) break;
    // At most 31 leading zeros are accepted, which keeps the largest result, 2^32 - 2, within 32
    // bits.
    if (++zeros >= 32) return fail(kNotValid);
  }
  std::uint64_t value = 0;
  for (int i = 0; i < zeros; ++i) {
    auto b = read_sps_bit(c);
    if (!b) return b.take_error();
    value = value << 1 | *b;
  }
  // For the bits 00101 there are two zeros and the bits after the one are 01, so the result is 3 +
  // 1 = 4.
  return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + value);
}

// Where the fields this file needs sit in an SPS.
struct SpsFields {
  // This includes the 2-byte NAL header, and the bit positions below count from its first bit.
  // They do not fit the escaped bytes of the original unit.
  Bytes raw;
  std::uint8_t max_sub_layers_minus1 = 0;
  std::uint8_t temporal_id_nesting = 0;
  std::uint32_t chroma_format_idc = 0;
  std::uint32_t bit_depth_luma_minus8 = 0;
  std::uint32_t bit_depth_chroma_minus8 = 0;
  std::size_t window_flag_bit = 0;  // the conformance_window_flag
  std::size_t after_window_bit = 0;  // the first bit after the window offsets
  std::uint32_t window[4] = {0, 0, 0, 0};  // left, right, top, bottom, in chroma units
};

Result<SpsFields> read_sps_fields(std::span<const std::uint8_t> sps) {
  SpsFields f;
  f.raw = raw_bits_of(sps);
  // The fixed part is 15 bytes: 2 of NAL header, 1 with the layer fields, and 12 of general
  // profile, tier and level.
  if (f.raw.size() < 15) return fail(kCutShort);
  f.max_sub_layers_minus1 = (f.raw[2] >> 1) & 7;
  f.temporal_id_nesting = f.raw[2] & 1;
  // Bit 120 is the first one after those 15 bytes. The cursor looks into f.raw, which must not
  // change while it is in use.
  SpsCursor c{f.raw, 120};
  const int sub_layers = f.max_sub_layers_minus1;
  // The presence flags of all sub-layers come before any of their data, so they have to be
  // collected first.
  std::vector<std::uint32_t> profile_present(sub_layers), level_present(sub_layers);
  for (int i = 0; i < sub_layers; ++i) {
    auto p = read_sps_bit(c);
    if (!p) return p.take_error();
    auto l = read_sps_bit(c);
    if (!l) return l.take_error();
    profile_present[i] = *p;
    level_present[i] = *l;
  }
  // The flags are padded to eight pairs when there is any sub-layer. With 2 sub-layers, 4 flag
  // bits and 12 bits of padding make 16.
  if (sub_layers > 0)
    if (auto st = skip_sps_bits(c, 2 * (8 - sub_layers)); !st) return st.take_error();
  for (int i = 0; i < sub_layers; ++i) {
    // A sub-layer profile takes 88 bits and a level 8 bits, each present only if its flag was set.
    // Skipping the wrong amount would misread every later field.
    if (profile_present[i])
      if (auto st = skip_sps_bits(c, 88); !st) return st.take_error();
    if (level_present[i])
      if (auto st = skip_sps_bits(c, 8); !st) return st.take_error();
  }
  // A null target reads a value just to move past it, since Exp-Golomb fields have no fixed length
  // to skip.
  auto next_ue = [&c](std::uint32_t* out) -> Status {
    auto v = read_sps_ue(c);
    if (!v) return v.take_error();
    if (out) *out = *v;
    return {};
  };
  if (auto st = next_ue(nullptr); !st) return st.take_error();  // sps_seq_parameter_set_id
  if (auto st = next_ue(&f.chroma_format_idc); !st) return st.take_error();
  // This flag exists only for 4:4:4, so reading it for other formats would shift everything after
  // it by one bit.
  if (f.chroma_format_idc == 3)
    if (auto b = read_sps_bit(c); !b) return b.take_error();  // separate_colour_plane_flag
  if (auto st = next_ue(nullptr); !st) return st.take_error();  // pic_width_in_luma_samples
  if (auto st = next_ue(nullptr); !st) return st.take_error();  // pic_height_in_luma_samples
  // The position is taken before the flag is read, because crop_sps_output replaces the flag
  // together with the offsets.
  f.window_flag_bit = c.bit;
  auto window_flag = read_sps_bit(c);
  if (!window_flag) return window_flag.take_error();
  if (*window_flag)
    for (auto& offset : f.window)
      if (auto st = next_ue(&offset); !st) return st.take_error();
  // Without a window this is the bit right after the flag, so the same copy in crop_sps_output
  // works in both cases.
  f.after_window_bit = c.bit;
  if (auto st = next_ue(&f.bit_depth_luma_minus8); !st) return st.take_error();
  if (auto st = next_ue(&f.bit_depth_chroma_minus8); !st) return st.take_error();
  return f;
}

// Appends bits most significant first, for rewriting an SPS.
struct BitWriter {
  Bytes bytes;
  std::size_t bits = 0;

  void bit(std::uint32_t b) {
    // A zero byte is added at every byte boundary, so only set bits need writing, and unused bits
    // of the last byte are 0.
    if (bits % 8 == 0) bytes.push_back(0);
    if (b) bytes.back() |= static_cast<std::uint8_t>(0x80 >> (bits % 8));
    ++bits;
  }
  void ue(std::uint32_t value) {
    // The sum is made in 64 bits, so that the largest 32-bit value does not wrap to 0.
    const std::uint64_t v = std::uint64_t{value} + 1;
    int length = 0;
    while ((v >> (length + 1)) != 0) ++length;
    for (int i = 0; i < length; ++i) bit(0);
    // The value plus one is written from its leading one down. For 4 that is 5, or 101 in binary,
    // after two zeros: 00101, which read_sps_ue turns back into 4.
    for (int i = length; i >= 0; --i) bit((v >> i) & 1);
  }
};

// There is no range check here, so the index must be below 8 times the byte count.
std::uint32_t bit_at(std::span<const std::uint8_t> bytes, std::size_t index) {
  return (bytes[index / 8] >> (7 - index % 8)) & 1;
}

}  // namespace

Result<HevcStream> split_hevc_pictures(std::span<const std::uint8_t> stream) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos + 3 <= stream.size();) {
    if (stream[pos] == 0 && stream[pos + 1] == 0 && stream[pos + 2] == 1) {
      pos += 3;
      // The position after the 3-byte start code is stored, so a unit ends 3 bytes before the next
      // stored position.
      starts.push_back(pos);
    } else {
      ++pos;
    }
  }
  HevcStream out;
  bool have[3] = {false, false, false};
  Bytes* sets[3] = {&out.vps, &out.sps, &out.pps};
  for (std::size_t i = 0; i < starts.size(); ++i) {
    std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 3 : stream.size();
    while (end > starts[i] && stream[end - 1] == 0) --end;  // trailing zeros, or a 4-byte start code's first byte
    // A usable unit has its 2-byte header and at least one more byte, which the slice test below
    // reads.
    if (end - starts[i] < 3) continue;
    const auto unit = stream.subspan(starts[i], end - starts[i]);
    const int type = nal_type(unit);
    // Types 32, 33 and 34 are VPS, SPS and PPS, so subtracting 32 gives the index into both
    // arrays.
    if (type >= 32 && type <= 34) {
      Bytes& kept = *sets[type - 32];
      if (!have[type - 32]) {
        kept.assign(unit.begin(), unit.end());
        have[type - 32] = true;
      } else if (!std::equal(unit.begin(), unit.end(), kept.begin(), kept.end())) {
        return fail("Could not make the HEIC file.\nthe encoder changed its parameter sets between tiles");
      }
    } else if (type < 32) {
      // The first bit after the NAL header is set on the first slice of a picture, so it opens a
      // new one, and later slices join it. Units with types above 34 are left out.
      if ((unit[2] & 0x80) != 0 || out.pictures.empty()) out.pictures.emplace_back();
      out.pictures.back().emplace_back(unit.begin(), unit.end());
    }
  }
  if (!have[0] || !have[1] || !have[2] || out.pictures.empty())
    return fail("Could not make the HEIC file.\nthe encoder output has no pictures");
  return out;
}

Result<Bytes> hevc_decoder_configuration(const HevcStream& stream) {
  auto sps = read_sps_fields(stream.sps);
  if (!sps) return sps.take_error();
  Bytes r;
  put_u8(r, 1);  // configurationVersion
  // These are the 12 bytes that read_sps_fields has checked to be present, taken without
  // emulation-prevention bytes.
  r.insert(r.end(), sps->raw.begin() + 3, sps->raw.begin() + 15);  // general profile, tier and level
  put_u16(r, 0xF000);  // min_spatial_segmentation_idc 0
  put_u8(r, 0xFC);     // parallelismType 0
  // The reserved upper bits are ones, with the value below them: 4:2:0 has format 1 and gives
  // 0xFD.
  put_u8(r, 0xFC | (sps->chroma_format_idc & 3));
  put_u8(r, 0xF8 | (sps->bit_depth_luma_minus8 & 7));
  put_u8(r, 0xF8 | (sps->bit_depth_chroma_minus8 & 7));
  put_u16(r, 0);  // avgFrameRate
  // The low 3 stands for 4-byte unit lengths and must agree with the lengths assemble_heic_grid
  // writes before each unit. One temporal layer with nesting set gives 8 + 4 + 3 = 0x0F.
  put_u8(r, ((sps->max_sub_layers_minus1 + 1u) << 3) | (sps->temporal_id_nesting << 2u) | 3u);
  put_u8(r, 3);  // numOfArrays
  // Each head byte is 0x80, for a complete array, plus the NAL type, so 0xA1 is 0x80 + 33 for the
  // SPS.
  const std::pair<std::uint8_t, const Bytes*> arrays[] = {{0xA0, &stream.vps}, {0xA1, &stream.sps}, {0xA2, &stream.pps}};
  for (const auto& [head, unit] : arrays) {
    put_u8(r, head);
    put_u16(r, 1);
    put_u16(r, static_cast<std::uint32_t>(unit->size()));
    put_bytes(r, *unit);
  }
  return r;
}

Result<Bytes> crop_sps_output(std::span<const std::uint8_t> sps, std::uint32_t right, std::uint32_t bottom) {
  auto f = read_sps_fields(sps);
  if (!f) return f.take_error();
  // The window counts in chroma samples: 4:2:0 and 4:2:2 halve the width, and only 4:2:0 halves
  // the height. Cropping 16 luma columns in 4:2:0 therefore adds 8.
  const std::uint32_t sub_width = (f->chroma_format_idc == 1 || f->chroma_format_idc == 2) ? 2 : 1;
  const std::uint32_t sub_height = f->chroma_format_idc == 1 ? 2 : 1;
  // An amount between two chroma samples cannot be expressed, so it is refused instead of being
  // rounded.
  if (right % sub_width != 0 || bottom % sub_height != 0) return fail(kNotValid);
  // The stop bit is the last set bit; everything between the window and it is copied as it is.
  std::size_t stop = f->raw.size() * 8;
  while (stop > f->after_window_bit && bit_at(f->raw, stop - 1) == 0) --stop;
  if (stop <= f->after_window_bit) return fail(kCutShort);
  // The index now points at the stop bit itself. The copy below ends before it, and a new stop bit
  // is written after the copied fields.
  --stop;
  BitWriter w;
  for (std::size_t i = 0; i < f->window_flag_bit; ++i) w.bit(bit_at(f->raw, i));
  // The flag is set even when the SPS had no window. The old offsets are then 0, so only the new
  // cropping counts.
  w.bit(1);
  w.ue(f->window[0]);
  // The new cropping is added to the old offsets on the right and bottom, while left and top are
  // kept, so existing cropping is not lost.
  w.ue(f->window[1] + right / sub_width);
  w.ue(f->window[2]);
  w.ue(f->window[3] + bottom / sub_height);
  for (std::size_t i = f->after_window_bit; i < stop; ++i) w.bit(bit_at(f->raw, i));
  w.bit(1);
  while (w.bits % 8 != 0) w.bit(0);
  // The rewritten fields shift all later bits, so the places that need an 03 are worked out again
  // over the whole unit.
  return with_emulation_prevention(w.bytes);
}

Bytes write_box(std::string_view type, std::span<const std::uint8_t> payload) {
  Bytes out;
  out.reserve(8 + payload.size());
  // The size field counts its own 8 header bytes, so an empty box has size 8.
  put_u32(out, static_cast<std::uint32_t>(8 + payload.size()));
  put_type(out, type);
  put_bytes(out, payload);
  return out;
}

Bytes write_full_box(std::string_view type, std::uint8_t version, std::uint8_t flags,
                     std::span<const std::uint8_t> payload) {
  Bytes out;
  // The header is 8 bytes of size and type plus 4 of version and flags. Only the lowest of the
  // three flag bytes can be set here.
  out.reserve(12 + payload.size());
  put_u32(out, static_cast<std::uint32_t>(12 + payload.size()));
  put_type(out, type);
  put_u8(out, version);
  put_u8(out, 0);
  put_u8(out, 0);
  put_u8(out, flags);
  put_bytes(out, payload);
  return out;
}

Bytes write_infe_box(std::uint16_t item_id, std::string_view item_type, std::uint8_t flags) {
  Bytes p;
  put_u16(p, item_id);
  put_u16(p, 0);  // item_protection_index
  put_type(p, item_type);
  put_u8(p, 0);  // empty name
  // Version 2 matches the 16-bit id written above. Flag 1 marks an item as hidden, which the grid
  // uses for its tiles.
  return write_full_box("infe", 2, flags, p);
}

Bytes write_ispe_box(std::uint32_t width, std::uint32_t height) {
  Bytes p;
  put_u32(p, width);
  put_u32(p, height);
  return write_full_box("ispe", 0, 0, p);
}

Bytes heif_box_writer(std::span<const std::uint8_t> head, std::span<const HeifItemExtent> items,
                      std::uint32_t first_offset, std::span<const std::uint8_t> tail) {
  Bytes iloc;
  // Each entry takes 14 bytes: 2 each for the id, data reference and extent count, and 4 each for
  // offset and length.
  iloc.reserve(4 + items.size() * 14);
  put_u8(iloc, 0x44);  // offset size 4, length size 4
  put_u8(iloc, 0x00);  // base offset size 0
  put_u16(iloc, static_cast<std::uint32_t>(items.size()));
  std::uint32_t offset = first_offset;
  for (const auto& item : items) {
    put_u16(iloc, item.item_id);
    put_u16(iloc, 0);  // data_reference_index
    put_u16(iloc, 1);  // one extent
    put_u32(iloc, offset);
    put_u32(iloc, item.length);
    // Offsets are running sums, so the data must follow in the same order without gaps. Lengths 8
    // and 100 from offset 500 give 500 and 508.
    offset += item.length;
  }
  Bytes children;
  children.reserve(head.size() + iloc.size() + 12 + tail.size());
  put_bytes(children, head);
  put_bytes(children, write_full_box("iloc", 0, 0, iloc));
  put_bytes(children, tail);
  return write_full_box("meta", 0, 0, children);
}

Result<Bytes> assemble_heic_grid(const HeicTileLayout& layout, const HevcStream& stream, const std::optional<Bytes>& exif,
                                 const std::optional<Bytes>& icc) {
  const bool grid = layout.uses_grid;
  const std::size_t tiles = stream.pictures.size();
  // The primary item is always 1: the grid if there is one, otherwise the picture itself.
  const std::uint16_t first_tile_id = grid ? 2 : 1;
  // The Exif item takes the id after the last tile. A grid with 4 tiles uses 2 to 5 for them and 6
  // for Exif.
  const std::uint16_t exif_id = static_cast<std::uint16_t>(first_tile_id + tiles);

  // Item data lengths first: the size limit is checked before anything is built.
  const bool large = layout.width > 65535 || layout.height > 65535;
  // The grid data is 4 bytes of version, flags, rows and columns, then width and height in 2 or 4
  // bytes each.
  const std::uint64_t grid_length = grid ? (large ? 12 : 8) : 0;
  std::vector<std::uint64_t> tile_lengths;
  tile_lengths.reserve(tiles);
  std::uint64_t mdat_size = 8 + grid_length;
  for (const auto& picture : stream.pictures) {
    std::uint64_t length = 0;
    // Every unit is stored behind a 4-byte length instead of a start code, so the prefix belongs
    // to the item's length.
    for (const auto& unit : picture) length += 4 + unit.size();
    tile_lengths.push_back(length);
    mdat_size += length;
  }
  if (exif) mdat_size += 4 + exif->size();
  // The sum is kept in 64 bits, and this limit is what lets the later casts of sizes and lengths
  // to 32 bits keep their values.
  if (mdat_size > 2147483647u) return fail("This picture is too large for HEIC.\nthe file would pass 2 GB");

  // The order is grid, tiles, Exif. It must match the order in which the data is written after
  // "mdat", because offsets are derived from it.
  std::vector<HeifItemExtent> extents;
  if (grid) extents.push_back({1, static_cast<std::uint32_t>(grid_length)});
  for (std::size_t k = 0; k < tiles; ++k)
    extents.push_back({static_cast<std::uint16_t>(first_tile_id + k), static_cast<std::uint32_t>(tile_lengths[k])});
  if (exif) extents.push_back({exif_id, static_cast<std::uint32_t>(4 + exif->size())});

  Bytes ftyp_payload;
  put_type(ftyp_payload, "heic");
  put_u32(ftyp_payload, 0);
  put_type(ftyp_payload, "mif1");
  put_type(ftyp_payload, "heic");
  const Bytes ftyp = write_box("ftyp", ftyp_payload);

  Bytes head;
  {
    Bytes hdlr;
    put_u32(hdlr, 0);  // pre_defined
    put_type(hdlr, "pict");
    for (int i = 0; i < 3; ++i) put_u32(hdlr, 0);
    put_u8(hdlr, 0);  // empty name
    put_bytes(head, write_full_box("hdlr", 0, 0, hdlr));
    Bytes pitm;
    put_u16(pitm, 1);
    put_bytes(head, write_full_box("pitm", 0, 0, pitm));
  }

  auto hvcc = hevc_decoder_configuration(stream);
  if (!hvcc) return hvcc.take_error();

  Bytes tail;
  {
    Bytes iinf;
    // There is one extent per item, so the number of extents is also the number of "infe" boxes
    // that follow.
    put_u16(iinf, static_cast<std::uint32_t>(extents.size()));
    if (grid) put_bytes(iinf, write_infe_box(1, "grid", 0));
    // The tiles of a grid are hidden, so a viewer shows the assembled picture and not its parts. A
    // picture without a grid stays visible.
    for (std::size_t k = 0; k < tiles; ++k)
      put_bytes(iinf, write_infe_box(static_cast<std::uint16_t>(first_tile_id + k), "hvc1", grid ? 1 : 0));
    if (exif) put_bytes(iinf, write_infe_box(exif_id, "Exif", 0));
    put_bytes(tail, write_full_box("iinf", 0, 0, iinf));
  }
  if (grid || exif) {
    Bytes refs;
    if (grid) {
      Bytes dimg;
      put_u16(dimg, 1);
      put_u16(dimg, static_cast<std::uint32_t>(tiles));
      // The order of these ids decides where each tile lands in the grid, so it follows the order
      // of the encoded pictures.
      for (std::size_t k = 0; k < tiles; ++k) put_u16(dimg, static_cast<std::uint32_t>(first_tile_id + k));
      put_bytes(refs, write_box("dimg", dimg));
    }
    if (exif) {
      Bytes cdsc;
      // The reference goes from the Exif item to item 1, which is how find_heif_exif_item
      // recognises metadata of the primary picture.
      put_u16(cdsc, exif_id);
      put_u16(cdsc, 1);
      put_u16(cdsc, 1);
      put_bytes(refs, write_box("cdsc", cdsc));
    }
    put_bytes(tail, write_full_box("iref", 0, 0, refs));
  }
  {
    // Boxes are numbered by their order here: 1 "hvcC", 2 tile size, 3 "nclx", 4 "pixi", then the
    // profile if present, then the grid size. Adding or moving one means changing the index lists
    // below.
    Bytes ipco;
    put_bytes(ipco, write_box("hvcC", *hvcc));
    put_bytes(ipco, write_ispe_box(layout.tile_width, layout.tile_height));
    Bytes nclx;
    put_type(nclx, "nclx");
    put_u16(nclx, icc ? 2 : 1);   // primaries: unspecified with a profile, else BT.709
    put_u16(nclx, icc ? 2 : 13);  // transfer: unspecified with a profile, else sRGB
    put_u16(nclx, 6);             // matrix: BT.601
    put_u8(nclx, 0);              // limited range
    put_bytes(ipco, write_box("colr", nclx));
    const std::uint8_t pixi[] = {3, 8, 8, 8};
    put_bytes(ipco, write_full_box("pixi", 0, 0, pixi));
    if (icc) {
      Bytes prof;
      put_type(prof, "prof");
      put_bytes(prof, *icc);
      put_bytes(ipco, write_box("colr", prof));
    }
    if (grid) put_bytes(ipco, write_ispe_box(layout.width, layout.height));

    Bytes ipma;
    put_u32(ipma, static_cast<std::uint32_t>((grid ? 1 : 0) + tiles));
    if (grid) {
      put_u16(ipma, 1);
      // The grid size is property 6 when a profile holds 5, and 5 otherwise. The grid gets no
      // "hvcC", as only its tiles are coded.
      if (icc) {
        put_u8(ipma, 4);
        for (std::uint8_t a : {6, 3, 5, 4}) put_u8(ipma, a);
      } else {
        put_u8(ipma, 3);
        for (std::uint8_t a : {5, 3, 4}) put_u8(ipma, a);
      }
    }
    for (std::size_t k = 0; k < tiles; ++k) {
      put_u16(ipma, static_cast<std::uint32_t>(first_tile_id + k));
      if (icc) {
        put_u8(ipma, 5);
        // The value 0x81 is index 1 with the essential bit set: a reader that does not understand
        // "hvcC" must not decode the tile.
        for (std::uint8_t a : {0x81, 0x02, 0x03, 0x05, 0x04}) put_u8(ipma, a);
      } else {
        put_u8(ipma, 4);
        for (std::uint8_t a : {0x81, 0x02, 0x03, 0x04}) put_u8(ipma, a);
      }
    }
    Bytes iprp = write_box("ipco", ipco);
    put_bytes(iprp, write_full_box("ipma", 0, 0, ipma));
    put_bytes(tail, write_box("iprp", iprp));
  }

  // "iloc" has fixed-width fields, so a first build with offset 0 gives the size of "meta".
  const std::size_t meta_size = heif_box_writer(head, extents, 0, tail).size();
  // Data starts after the file type box, "meta" and the 8-byte "mdat" header. With 24 and 400
  // bytes for the first two, the first offset is 432.
  const auto first_offset = static_cast<std::uint32_t>(ftyp.size() + meta_size + 8);
  const Bytes meta = heif_box_writer(head, extents, first_offset, tail);

  Bytes file;
  file.reserve(ftyp.size() + meta.size() + mdat_size);
  put_bytes(file, ftyp);
  put_bytes(file, meta);
  put_u32(file, static_cast<std::uint32_t>(mdat_size));
  put_type(file, "mdat");
  if (grid) {
    put_u8(file, 0);  // version
    put_u8(file, large ? 1 : 0);
    // Rows and columns are stored less one, so a count of 1 is written as 0 and neither may be 0.
    put_u8(file, layout.rows - 1);
    put_u8(file, layout.columns - 1);
    if (large) {
      put_u32(file, layout.width);
      put_u32(file, layout.height);
    } else {
      put_u16(file, layout.width);
      put_u16(file, layout.height);
    }
  }
  for (const auto& picture : stream.pictures)
    for (const auto& unit : picture) {
      // The length does not count its own 4 bytes, while the item length computed above does
      // include them.
      put_u32(file, static_cast<std::uint32_t>(unit.size()));
      put_bytes(file, unit);
    }
  if (exif) {
    // With a count of 0 the TIFF block follows at once, and read_heif_exif finds it at byte 4.
    put_u32(file, 0);  // offset of the TIFF header
    put_bytes(file, *exif);
  }
  return file;
}

}  // namespace quorla
