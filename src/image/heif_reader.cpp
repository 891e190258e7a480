// The HEIF container reader: the box layout of the ISO base media file format as HEIF pictures use
// it, read from untrusted bytes. Every read is checked against the bytes present; counts in the file
// are never trusted for allocation, only walked while the bytes last.
#include "image/heif_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/path_text.h"

namespace quorla {

namespace {

using ByteSpan = std::span<const std::uint8_t>;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// True when [pos, pos + width) lies inside a buffer of `size` bytes.
bool fits(std::uint64_t size, std::uint64_t pos, std::uint64_t width) {
  // The width is compared with size - pos, because pos + width could wrap around for huge file
  // values. With size 10, pos 8 and width 4, 4 <= 2 is false; a width of 0 at pos 10 still fits.
  return pos <= size && width <= size - pos;
}

// A big-endian unsigned field of 1 to 8 bytes.
std::optional<std::uint64_t> read_be(ByteSpan bytes, std::uint64_t pos, unsigned width) {
  if (!fits(bytes.size(), pos, width)) return std::nullopt;
  std::uint64_t v = 0;
  // Each step shifts the earlier bytes up and puts the next one below, so 01 02 reads as 0x0102.
  // More than 8 bytes would push the first ones out of the 64 bits.
  for (unsigned i = 0; i < width; ++i) v = v << 8 | bytes[pos + i];
  return v;
}

std::optional<FourCC> read_fourcc(ByteSpan bytes, std::uint64_t pos) {
  if (!fits(bytes.size(), pos, 4)) return std::nullopt;
  FourCC code;
  std::memcpy(code.data(), bytes.data() + pos, 4);
  return code;
}

// An iloc field of 0, 4 or 8 bytes at the cursor, which moves past it; width 0 reads as 0.
std::optional<std::uint64_t> read_sized_uint(ByteSpan bytes, std::uint64_t& cursor, unsigned width) {
  // A field of width 0 is absent from the file, so it succeeds even when the cursor stands at the
  // end of the buffer.
  if (width == 0) return 0;
  if (width != 4 && width != 8) return std::nullopt;
  auto v = read_be(bytes, cursor, width);
  // The cursor stays put on a failed read, so callers must stop on an empty result instead of
  // reading on.
  if (v) cursor += width;
  return v;
}

// A string ending at a NUL byte or at `limit`, whichever comes first; the cursor moves past the NUL.
std::string read_nul_string(ByteSpan bytes, std::uint64_t& cursor, std::uint64_t limit) {
  limit = std::min<std::uint64_t>(limit, bytes.size());
  // A cursor already at the limit gives an empty string and does not move, which is how an omitted
  // trailing string reads.
  if (cursor >= limit) return {};
  const auto* begin = bytes.data() + cursor;
  const auto* stop = bytes.data() + limit;
  const auto* nul = std::find(begin, stop, std::uint8_t{0});
  std::string text = lossy_utf8(std::string_view(reinterpret_cast<const char*>(begin), std::size_t(nul - begin)));
  // With "ab" and a NUL at bytes 10 to 12 the cursor ends at 13. Without a NUL it ends at the
  // limit, so a following call gives an empty string.
  cursor = nul == stop ? limit : std::uint64_t(nul - bytes.data()) + 1;
  return text;
}

// The largest value lies beyond every buffer size, so a sum that saturates is later refused by
// fits(), even for an extent of length 0.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kU64Max - a ? kU64Max : a + b; }

// The pointer goes into the caller's vector, which must outlive it and stay unchanged.
const HeifBox* first_of(const std::vector<HeifBox>& boxes, FourCC type) {
  for (const auto& box : boxes)
    if (box.box_type == type) return &box;
  return nullptr;
}

// When several items share an id the first one wins, here and in the overload below, so lookups
// agree with each other.
const HeifItem* item_by_id(const HeifInfo& info, std::uint32_t id) {
  for (const auto& item : info.items)
    if (item.id == id) return &item;
  return nullptr;
}

HeifItem* item_by_id(HeifInfo& info, std::uint32_t id) {
  for (auto& item : info.items)
    if (item.id == id) return &item;
  return nullptr;
}

// References are kept in file order, so for a grid this gives the link to its first listed tile.
const HeifReference* first_dimg(const HeifInfo& info, std::uint32_t from) {
  for (const auto& ref : info.references)
    if (ref.from_item == from && ref.ref_type == fourcc("dimg")) return &ref;
  return nullptr;
}

// The match is a case-sensitive search for a part of the type, so "application/rdf+xml" counts as
// XMP.
bool is_xmp_item(const HeifItem& item) {
  return item.item_type == fourcc("mime") && item.content_type.find("xml") != std::string::npos;
}

// Each reader of a meta child gives false when a field runs past the buffer (the whole reading fails).

bool read_items(ByteSpan bytes, const HeifBox& iinf, HeifInfo& info) {
  // Items come first in the parse, because read_locations later attaches extents to the entries
  // made here.
  auto version = read_be(bytes, iinf.payload_start, 1);
  if (!version) return false;
  const unsigned count_width = *version == 0 ? 2 : 4;
  // The entry count is read only to prove that the field is present. The walk below is driven by
  // the boxes themselves, so a wrong count changes nothing.
  if (!read_be(bytes, iinf.payload_start + 4, count_width)) return false;
  for (const auto& infe : read_box_list(bytes, iinf.payload_start + 4 + count_width, iinf.end)) {
    if (infe.box_type != fourcc("infe")) continue;
    auto infe_version = read_be(bytes, infe.payload_start, 1);
    if (!infe_version) return false;
    // Entries of version 0 and 1 do not have the item type field at this place, so they are passed
    // over and never become items.
    if (*infe_version < 2) continue;
    HeifItem item;
    std::uint64_t type_pos;
    // Version 2 has a 2-byte id, so the 2-byte protection index sits at 6 and the type at 8. Later
    // versions have a 4-byte id, which moves these to 8 and 10.
    if (*infe_version == 2) {
      auto id = read_be(bytes, infe.payload_start + 4, 2);
      if (!id || !read_be(bytes, infe.payload_start + 6, 2)) return false;
      item.id = std::uint32_t(*id);
      type_pos = infe.payload_start + 8;
    } else {
      auto id = read_be(bytes, infe.payload_start + 4, 4);
      if (!id || !read_be(bytes, infe.payload_start + 8, 2)) return false;
      item.id = std::uint32_t(*id);
      type_pos = infe.payload_start + 10;
    }
    auto type = read_fourcc(bytes, type_pos);
    if (!type) return false;
    item.item_type = *type;
    // The position is kept so that blank_item can overwrite the type in the file without parsing
    // it again.
    item.type_field_offset = type_pos;
    std::uint64_t cursor = type_pos + 4;
    read_nul_string(bytes, cursor, infe.end);  // item_name
    // The content type directly follows the name, so this read relies on the cursor that the
    // discarded name read has moved.
    if (item.item_type == fourcc("mime")) item.content_type = read_nul_string(bytes, cursor, infe.end);
    info.items.push_back(std::move(item));
  }
  return true;
}

bool read_references(ByteSpan bytes, const HeifBox& iref, HeifInfo& info) {
  // A box without room for version and flags counts as an empty reference list, not as a failure.
  if (iref.end - iref.payload_start < 4) return true;
  auto version = read_be(bytes, iref.payload_start, 1);
  if (!version) return false;
  const unsigned id_width = *version == 0 ? 2 : 4;
  // The type of each child box is itself the kind of reference, so it is stored as it is, known or
  // not.
  for (const auto& child : read_box_list(bytes, iref.payload_start + 4, iref.end)) {
    auto from = read_be(bytes, child.payload_start, id_width);
    auto count = read_be(bytes, child.payload_start + id_width, 2);
    if (!from || !count) return false;
    std::uint64_t pos = child.payload_start + id_width + 2;
    // The loop also stops at the end of the child box, so an overstated count gives just the ids
    // that fit. One box with three targets becomes three separate references with the same source.
    for (std::uint64_t i = 0; i < *count && pos + id_width <= child.end; ++i, pos += id_width) {
      auto to = read_be(bytes, pos, id_width);
      if (!to) return false;
      info.references.push_back({std::uint32_t(*from), child.box_type, std::uint32_t(*to)});
    }
  }
  return true;
}

bool read_associations(ByteSpan bytes, const HeifBox& ipma, HeifInfo& info) {
  auto version = read_be(bytes, ipma.payload_start, 1);
  auto flags = read_be(bytes, ipma.payload_start + 1, 3);
  auto entries = read_be(bytes, ipma.payload_start + 4, 4);
  if (!version || !flags || !entries) return false;
  const unsigned id_width = *version == 0 ? 2 : 4;
  // Bit 0 of the flags selects 2-byte property indices for the whole box, otherwise each takes one
  // byte.
  const bool wide_index = (*flags & 1) != 0;
  std::uint64_t pos = ipma.payload_start + 8;
  // Every entry takes at least 3 bytes, so a count the buffer cannot hold ends in a failed read.
  for (std::uint64_t e = 0; e < *entries; ++e) {
    auto item = read_be(bytes, pos, id_width);
    auto count = read_be(bytes, pos + id_width, 1);
    if (!item || !count) return false;
    pos += id_width + 1;
    HeifAssociation association{std::uint32_t(*item), {}};
    for (std::uint64_t a = 0; a < *count; ++a) {
      auto index = read_be(bytes, pos, wide_index ? 2 : 1);
      if (!index) return false;
      pos += wide_index ? 2 : 1;
      // The top bit marks a property as essential and is no part of the index, so 0x81 is stored
      // as 1 and a wide 0x8003 as 3.
      association.property_indices.push_back(std::uint16_t(wide_index ? *index & 0x7FFF : *index & 0x7F));
    }
    info.associations.push_back(std::move(association));
  }
  return true;
}

bool read_locations(ByteSpan bytes, const HeifBox& iloc, const HeifBox* idat, HeifInfo& info) {
  // The fixed part up to the size nibbles takes 6 bytes. This check lets the lines below index the
  // buffer directly, as read_box_list never gives a box that ends beyond it.
  if (iloc.end - iloc.payload_start < 6) return false;
  const std::uint64_t p = iloc.payload_start;
  const auto version = bytes[p];
  // Each size is one half of a byte, so 0x44 means offsets and lengths of 4 bytes each.
  const unsigned offset_size = bytes[p + 4] >> 4;
  const unsigned length_size = bytes[p + 4] & 0x0F;
  const unsigned base_offset_size = bytes[p + 5] >> 4;
  // Version 0 has no extent index, so those four bits are ignored there.
  const unsigned index_size = version >= 1 ? bytes[p + 5] & 0x0F : 0;
  const unsigned id_width = version >= 2 ? 4 : 2;
  auto item_count = read_be(bytes, p + 6, id_width);
  if (!item_count) return false;
  // An empty table succeeds before the widths are looked at, so unusual widths matter only when
  // there are entries to read.
  if (*item_count == 0) return true;
  for (unsigned width : {offset_size, length_size, base_offset_size, index_size})
    if (width != 0 && width != 4 && width != 8) return false;

  std::uint64_t cursor = p + 6 + id_width;
  // Extent records may take no bytes at all (every width 0), so their number is held to the size of
  // the file: a real file cannot have more extents than bytes, and a forged one cannot make us hold
  // more records than it has bytes.
  std::uint64_t extents_seen = 0;
  for (std::uint64_t n = 0; n < *item_count; ++n) {
    auto id = read_be(bytes, cursor, id_width);
    if (!id) return false;
    cursor += id_width;
    // Version 0 has no construction method field, and its offsets count from the start of the
    // file, which is what method 0 means.
    unsigned method = 0;
    if (version >= 1) {
      auto field = read_be(bytes, cursor, 2);
      if (!field) return false;
      method = unsigned(*field & 0x0F);
      cursor += 2;
    }
    if (!read_be(bytes, cursor, 2)) return false;  // data_reference_index
    cursor += 2;
    auto base = read_sized_uint(bytes, cursor, base_offset_size);
    // A failed base offset leaves the extent count empty as well, so the one check below covers
    // both reads.
    auto extent_count = base ? read_be(bytes, cursor, 2) : std::nullopt;
    if (!extent_count) return false;
    cursor += 2;
    // Method 1 offsets count from the payload of "idat", so without that box the entry has no
    // meaning and the whole parse fails.
    if (method == 1 && !idat) return false;

    std::vector<HeifExtent> extents;
    std::optional<HeifSingleExtent> single;
    extents_seen += *extent_count;
    // The sum runs over all items, not per item, and is checked before the extents of this entry
    // are stored.
    if (extents_seen > bytes.size()) return false;
    for (std::uint64_t x = 0; x < *extent_count; ++x) {
      // The extent index is not used, but it has to be read so the cursor reaches the offset.
      if (!read_sized_uint(bytes, cursor, index_size)) return false;
      // Both field positions are noted before their reads move the cursor, because patching later
      // needs the start of each field.
      const std::uint64_t offset_pos = cursor;
      auto offset = read_sized_uint(bytes, cursor, offset_size);
      if (!offset) return false;
      const std::uint64_t length_pos = cursor;
      auto length = read_sized_uint(bytes, cursor, length_size);
      if (!length) return false;
      // An offset that overflows points nowhere, so reading it fails instead of wrapping around.
      if (method == 0) {
        // Extents are stored with absolute offsets, so a base of 1000 and an offset of 24 give
        // 1024 and later code needs no base.
        extents.push_back({saturating_add(*base, *offset), *length});
        // Only an item with one extent can be moved by changing a single offset and length pair,
        // so the positions are kept for that case alone.
        if (*extent_count == 1)
          single = HeifSingleExtent{offset_pos, length_pos, *base, std::uint8_t(offset_size),
                                    std::uint8_t(length_size)};
      } else if (method == 1) {
        // The data is found through the start of "idat". Methods other than 0 and 1 add no extent,
        // which leaves the item without data.
        extents.push_back({saturating_add(saturating_add(idat->payload_start, *base), *offset), *length});
      }
    }
    // An entry for an unknown id has still been read in full, which keeps the cursor right for the
    // next one. If an id occurs twice, the later entry replaces the earlier.
    if (HeifItem* item = item_by_id(info, std::uint32_t(*id))) {
      item->extents = std::move(extents);
      item->single_extent = single;
    }
  }
  return true;
}

// Writes `value` big-endian into a field of `width` bytes; false when it cannot.
bool patch_field(std::vector<std::uint8_t>& out, std::uint64_t pos, unsigned width, std::uint64_t value) {
  // A width of 0 means the field is absent from the file, so there is nothing to patch and the
  // caller has to give up.
  if (width != 4 && width != 8) return false;
  if (width == 4 && value > 0xFFFFFFFFu) return false;
  if (!fits(out.size(), pos, width)) return false;
  // The highest byte goes first: 0x1234 in a 4-byte field is written as 00 00 12 34.
  for (unsigned i = 0; i < width; ++i) out[pos + i] = std::uint8_t(value >> (8 * (width - 1 - i)));
  return true;
}

void blank_item(const HeifItem& item, std::span<std::uint8_t> bytes) {
  // The type is overwritten in place and no box changes size, so every stored offset in the file
  // stays right.
  if (fits(bytes.size(), item.type_field_offset, 4)) std::memcpy(bytes.data() + item.type_field_offset, "skip", 4);
  // An extent that does not lie wholly inside the buffer is left alone, while the other extents
  // are still cleared.
  for (const auto& extent : item.extents)
    if (fits(bytes.size(), extent.offset, extent.length))
      std::fill_n(bytes.begin() + std::ptrdiff_t(extent.offset), extent.length, std::uint8_t{0});
}

}  // namespace

std::vector<HeifBox> read_box_list(ByteSpan bytes, std::uint64_t start, std::uint64_t end) {
  std::vector<HeifBox> boxes;
  // Clamping here means that every box returned ends inside the buffer, which the readers above
  // rely on.
  end = std::min<std::uint64_t>(end, bytes.size());
  std::uint64_t pos = start;
  // Testing pos < end first keeps end - pos from wrapping when start lies beyond end. With 8 bytes
  // left, the two reads below cannot come back empty.
  while (pos < end && end - pos >= 8) {
    std::uint64_t size = *read_be(bytes, pos, 4);
    const FourCC type = *read_fourcc(bytes, pos + 4);
    std::uint64_t header = 8;
    // Size 0 means the box runs to the end of the enclosing range, so it is the last one in the
    // list.
    if (size == 0) {
      size = end - pos;
    } else if (size == 1) {
      if (end - pos < 16) break;
      size = *read_be(bytes, pos + 8, 8);
      if (size < 16) break;
      header = 16;
    } else if (size < 8) {
      break;
    }
    if (size > end - pos) break;
    boxes.push_back({pos + header, type, pos + size});
    // The size is at least 8 here, so the walk always advances and ends.
    pos += size;
  }
  return boxes;
}

std::optional<HeifInfo> parse_heif(ByteSpan bytes) {
  const auto top = read_box_list(bytes, 0, bytes.size());
  const HeifBox* meta = first_of(top, fourcc("meta"));
  if (!meta) return std::nullopt;
  // The children of "meta" start after its 4 bytes of version and flags, unlike those of "iprp"
  // and "ipco", which begin right at the payload.
  const auto children = read_box_list(bytes, meta->payload_start + 4, meta->end);

  HeifInfo info;
  const HeifBox* pitm = first_of(children, fourcc("pitm"));
  if (!pitm) return std::nullopt;
  auto pitm_version = read_be(bytes, pitm->payload_start, 1);
  if (!pitm_version) return std::nullopt;
  auto primary = read_be(bytes, pitm->payload_start + 4, *pitm_version == 0 ? 2 : 4);
  if (!primary) return std::nullopt;
  info.primary_item = std::uint32_t(*primary);

  const HeifBox* iinf = first_of(children, fourcc("iinf"));
  if (!iinf || !read_items(bytes, *iinf, info)) return std::nullopt;

  if (const HeifBox* iref = first_of(children, fourcc("iref")))
    if (!read_references(bytes, *iref, info)) return std::nullopt;

  if (const HeifBox* iprp = first_of(children, fourcc("iprp"))) {
    for (const auto& child : read_box_list(bytes, iprp->payload_start, iprp->end)) {
      if (child.box_type == fourcc("ipco")) {
        // Every child is kept, even of an unknown type, because associations refer to properties
        // by position and a dropped box would shift all later indices.
        info.properties = read_box_list(bytes, child.payload_start, child.end);
      } else if (child.box_type == fourcc("ipma")) {
        // Each "ipma" box adds to the same list, so the associations of several boxes are
        // combined.
        if (!read_associations(bytes, child, info)) return std::nullopt;
      }
    }
  }

  const HeifBox* idat = first_of(children, fourcc("idat"));
  // This must follow read_items, since locations are attached to existing items. Without "iloc"
  // the parse succeeds and the items have no extents.
  if (const HeifBox* iloc = first_of(children, fourcc("iloc")))
    if (!read_locations(bytes, *iloc, idat, info)) return std::nullopt;
  return info;
}

FourCC find_heif_primary_codec(const HeifInfo& info) {
  constexpr FourCC unknown = fourcc("????");
  // Without references there is no derivation to follow, so the primary item's own type is the
  // answer.
  if (info.references.empty()) {
    const HeifItem* primary = item_by_id(info, info.primary_item);
    return primary ? primary->item_type : unknown;
  }
  std::uint32_t id = info.primary_item;
  // The primary item and up to three "dimg" steps are looked at, which also ends a cycle of
  // references. For a grid 1 with tile 2, level 0 sees "grid" and level 1 returns "hvc1".
  for (int level = 0; level <= 3; ++level) {
    const HeifItem* item = item_by_id(info, id);
    if (!item) return unknown;
    if (item->item_type == fourcc("av01") || item->item_type == fourcc("hvc1")) return item->item_type;
    const HeifReference* dimg = first_dimg(info, id);
    // An item derived from nothing else ends the chain, and its own type is returned even when it
    // is no known codec.
    if (!dimg) return item->item_type;
    id = dimg->to_item;
  }
  return unknown;
}

std::optional<std::vector<std::uint8_t>> read_heif_item_data(ByteSpan bytes, const std::vector<HeifExtent>& extents) {
  // The extents of a real item are distinct parts of the file, so together they never hold more bytes
  // than the file; forged extents that repeat one range many times are refused rather than copied.
  std::uint64_t total = 0;
  for (const auto& extent : extents) {
    if (!fits(bytes.size(), extent.offset, extent.length)) return std::nullopt;
    // The sum cannot wrap: the length has passed fits() and the earlier total was held to the
    // buffer size, so it is at most twice that size.
    total += extent.length;
    if (total > bytes.size()) return std::nullopt;
  }
  std::vector<std::uint8_t> data;
  data.reserve(total);
  for (const auto& extent : extents)
    data.insert(data.end(), bytes.begin() + std::ptrdiff_t(extent.offset),
                bytes.begin() + std::ptrdiff_t(extent.offset + extent.length));
  return data;
}

const HeifItem* find_heif_exif_item(const HeifInfo& info) {
  const HeifItem* first = nullptr;
  for (const auto& item : info.items) {
    if (item.item_type != fourcc("Exif")) continue;
    // The first Exif item is remembered as a fallback for files where none refers to the primary
    // picture.
    if (!first) first = &item;
    for (const auto& ref : info.references)
      if (ref.from_item == item.id && ref.ref_type == fourcc("cdsc") && ref.to_item == info.primary_item)
        return &item;
  }
  return first;
}

const HeifItem* find_heif_xmp_item(const HeifInfo& info) {
  for (const auto& item : info.items)
    if (is_xmp_item(item)) return &item;
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> read_heif_exif(const HeifInfo& info, ByteSpan bytes) {
  const HeifItem* item = find_heif_exif_item(info);
  if (!item) return std::nullopt;
  auto data = read_heif_item_data(bytes, item->extents);
  if (!data || data->size() < 4) return std::nullopt;
  // The item begins with a 4-byte count of the bytes between this field and the TIFF header. With
  // a count of 6 the start is 10, just past the "Exif" marker and its two zeros.
  const std::uint64_t skip = *read_be(*data, 0, 4);
  std::uint64_t start = 4 + skip;
  if (start > data->size()) return std::nullopt;
  static constexpr std::uint8_t kMarker[6] = {'E', 'x', 'i', 'f', 0, 0};
  // Some data has a count of 0 and still places the marker before the TIFF header, so the marker
  // is stepped over wherever the count leads to it.
  if (data->size() - start >= 6 && std::equal(kMarker, kMarker + 6, data->begin() + std::ptrdiff_t(start)))
    start += 6;
  if (data->size() - start < 2) return std::nullopt;
  const std::uint8_t a = (*data)[start], b = (*data)[start + 1];
  // A TIFF block opens with its byte order, "II" or "MM". Anything else is refused rather than
  // handed on as Exif.
  if (!((a == 'I' && b == 'I') || (a == 'M' && b == 'M'))) return std::nullopt;
  return std::vector<std::uint8_t>(data->begin() + std::ptrdiff_t(start), data->end());
}

std::vector<HeifBox> heif_item_properties(const HeifInfo& info, std::uint32_t item_id) {
  std::vector<HeifBox> boxes;
  for (const auto& association : info.associations) {
    if (association.item != item_id) continue;
    for (std::uint16_t index : association.property_indices)
      if (index != 0 && index <= info.properties.size()) boxes.push_back(info.properties[index - 1]);
  }
  return boxes;
}

std::vector<HeifBox> heif_colour_boxes(const HeifInfo& info) {
  // The order of candidates sets the priority: the first tile is consulted only when the primary
  // item has no usable colour box.
  std::vector<std::uint32_t> candidates{info.primary_item};
  if (const HeifReference* dimg = first_dimg(info, info.primary_item)) candidates.push_back(dimg->to_item);
  for (std::uint32_t id : candidates) {
    std::vector<HeifBox> colr;
    // The 4-byte minimum guarantees a colour type in every returned box, so the readers below can
    // subtract it from the box length.
    for (const auto& box : heif_item_properties(info, id))
      if (box.box_type == fourcc("colr") && box.end >= box.payload_start && box.end - box.payload_start >= 4)
        colr.push_back(box);
    if (!colr.empty()) return colr;
  }
  return {};
}

std::optional<std::vector<std::uint8_t>> read_heif_icc_profile(const HeifInfo& info, ByteSpan bytes) {
  for (const auto& box : heif_colour_boxes(info)) {
    auto type = read_fourcc(bytes, box.payload_start);
    // A picture may have an "nclx" box next to its profile, so other colour types are passed over
    // and the search goes on.
    if (!type || (*type != fourcc("prof") && *type != fourcc("rICC"))) continue;
    if (box.end > bytes.size()) return std::nullopt;
    // The profile begins after the 4-byte colour type and fills the rest of the box.
    return std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(box.payload_start + 4),
                                     bytes.begin() + std::ptrdiff_t(box.end));
  }
  return std::nullopt;
}

std::optional<HeifNclx> read_heif_nclx(const HeifInfo& info, ByteSpan bytes) {
  for (const auto& box : heif_colour_boxes(info)) {
    auto type = read_fourcc(bytes, box.payload_start);
    if (!type || *type != fourcc("nclx")) continue;
    // The fields take 11 bytes: 4 for the type, three 2-byte codes and one byte for the range
    // flag. A shorter box ends the search with nothing.
    if (box.end - box.payload_start < 11 || box.end > bytes.size()) return std::nullopt;
    const std::uint64_t p = box.payload_start;
    // The range flag is the top bit of the last byte, and the other seven bits are ignored.
    return HeifNclx{std::uint16_t(*read_be(bytes, p + 4, 2)), std::uint16_t(*read_be(bytes, p + 6, 2)),
                    std::uint16_t(*read_be(bytes, p + 8, 2)), (bytes[p + 10] & 0x80) != 0};
  }
  return std::nullopt;
}

std::size_t blank_heif_metadata_items(const HeifInfo& info, std::span<std::uint8_t> bytes) {
  std::size_t count = 0;
  for (const auto& item : info.items) {
    if (item.item_type != fourcc("Exif") && !is_xmp_item(item)) continue;
    // Only the bytes change. The info still lists the item with its old type, so callers that need
    // the new state must parse again.
    blank_item(item, bytes);
    ++count;
  }
  return count;
}

bool blank_heif_xmp_item(const HeifInfo& info, std::span<std::uint8_t> bytes) {
  const HeifItem* item = find_heif_xmp_item(info);
  if (!item) return false;
  blank_item(*item, bytes);
  return true;
}

std::optional<std::vector<std::uint8_t>> replace_heif_metadata_item(const HeifInfo& info, ByteSpan bytes,
                                                                    HeifMetadataKind kind, ByteSpan content) {
  const HeifItem* item = kind == HeifMetadataKind::Exif ? find_heif_exif_item(info) : find_heif_xmp_item(info);
  // Only method 0 items with one extent have the field positions that the patches below need.
  if (!item || !item->single_extent || item->extents.empty()) return std::nullopt;
  const HeifSingleExtent& fields = *item->single_extent;
  const HeifExtent old = item->extents.front();
  if (!fits(bytes.size(), old.offset, old.length)) return std::nullopt;

  std::vector<std::uint8_t> payload;
  // The prefix is the one read_heif_exif understands: a count of 6, then the 6-byte marker, so the
  // TIFF block starts at byte 10.
  if (kind == HeifMetadataKind::Exif) payload = {0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), content.begin(), content.end());
  const std::uint64_t length = payload.size();

  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  auto old_begin = out.begin() + std::ptrdiff_t(old.offset);
  // The old data is cleared in both cases, so nothing of it remains behind shorter content or
  // after the item has moved.
  std::fill_n(old_begin, old.length, std::uint8_t{0});
  // When the content fits, the offset stays and only the length is patched. Replacing 100 bytes
  // with 60 leaves 40 zero bytes that belong to no item.
  if (length <= old.length) {
    std::copy(payload.begin(), payload.end(), old_begin);
    if (!patch_field(out, fields.length_field_pos, fields.length_size, length)) return std::nullopt;
    return out;
  }
  // The new data follows the 8-byte header of the appended box, so in a file of 1000 bytes it
  // starts at 1008.
  const std::uint64_t new_offset = std::uint64_t(bytes.size()) + 8;
  // The stored offset is relative to the base, so a base beyond the new place cannot express it.
  // The appended box has a 32-bit size, which limits the content.
  if (new_offset < fields.base_offset || length + 8 > 0xFFFFFFFFu) return std::nullopt;
  // Both fields lie in the copied part of the file, so appending afterwards does not move them. A
  // failed patch drops the whole copy, never a half-changed file.
  if (!patch_field(out, fields.offset_field_pos, fields.offset_size, new_offset - fields.base_offset) ||
      !patch_field(out, fields.length_field_pos, fields.length_size, length))
    return std::nullopt;
  const std::uint64_t box_size = length + 8;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(box_size >> shift));
  out.insert(out.end(), {'m', 'd', 'a', 't'});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace quorla
