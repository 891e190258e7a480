// The HEIF container reader: files made by heif-enc and vips, and small hand-built containers for
// the structures those tools never write (odd box sizes, iloc forms, grids, forged fields).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "image/heif_reader.h"
#include "image/image_test_util.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using Bytes = std::vector<std::uint8_t>;

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
void put(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
// Big-endian writer: the lowest width bytes of v, highest first, so be(0x10002, 4) gives 00 01 00
// 02. Higher bits are dropped without notice, and be(0x10002, 2) gives 00 02. The i < 8 test is
// needed because shifting a 64-bit value by 64 or more is undefined.
Bytes be(std::uint64_t v, int width) {
  Bytes out;
  for (int i = width - 1; i >= 0; --i) out.push_back(i < 8 ? std::uint8_t(v >> (8 * i)) : 0);  // wider: zeros first
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) put(out, p);
  return out;
}
// The 32-bit size counts its own 8 header bytes: a 4-byte payload gives size 12. The type must be
// four characters long, as nothing here pads or checks it.
Bytes box(const std::string& type, const Bytes& payload) { return cat({be(payload.size() + 8, 4), str(type), payload}); }
// One version byte and 24 bits of flags come ahead of the payload and count in the size, so an
// empty full box takes 12 bytes.
Bytes full_box(const std::string& type, int version, std::uint32_t flags, const Bytes& payload) {
  return box(type, cat({be(version, 1), be(flags, 3), payload}));
}
Bytes cstr(const std::string& s) { return cat({str(s), Bytes{0}}); }

// Version 2 has a 16-bit id, other versions get 32 bits here. The two zero bytes are the
// protection index, then come the type and an empty name. A content type follows for mime items
// alone. Versions 0 and 1 are written in this same shape, which is enough for tests that expect no
// item from them.
Bytes infe(int version, std::uint32_t id, const std::string& type, const std::string& content_type = "") {
  Bytes p = version == 2 ? be(id, 2) : be(id, 4);
  put(p, be(0, 2));
  put(p, str(type));
  put(p, cstr(""));
  if (type == "mime") put(p, cstr(content_type));
  return full_box("infe", version, 0, p);
}

// A container of items whose data lives in one mdat, one extent each, with iloc version 0 and
// 4-byte offsets and lengths unless the caller rewrites the pieces.
struct Item {
  std::uint32_t id;
  std::string type;
  Bytes data;
  // Written to the file for items of type mime; for other types infe() ignores it.
  std::string content_type;
};

struct Container {
  // Written as 16 bits by build(), like the item ids, so larger ids need a hand-made pitm and
  // infe. It may name an item that does not exist.
  std::uint32_t primary = 1;
  std::vector<Item> items;
  // Reference type, the item it starts from, and the items it points to; each entry becomes one
  // child box of iref.
  std::vector<std::tuple<std::string, std::uint32_t, std::vector<std::uint32_t>>> refs;
  // Complete boxes, header included, in ipco order. An association index of 1 means the first of
  // them.
  std::vector<Bytes> properties;
  // In an index byte the top bit marks the property as essential and the low seven bits are the
  // index, so 0x83 is property 3.
  std::vector<std::pair<std::uint32_t, Bytes>> associations;  // item, 1-byte property indices

  // The iloc offsets count from the start of the file, yet they depend on the length of the boxes
  // before mdat. So the head is made twice: once to measure it and once with the real offsets.
  // This works because offsets have a fixed width of 4 bytes, which keeps both heads the same
  // length.
  Bytes build() const {
    auto make = [&](std::uint64_t data_base) {
      Bytes iinf_children;
      for (const auto& it : items) put(iinf_children, infe(2, it.id, it.type, it.content_type));
      // After the version and flags, hdlr holds 4 zero bytes, the handler type, 12 reserved bytes
      // and an empty name.
      Bytes meta_children = cat({full_box("hdlr", 0, 0, cat({be(0, 4), str("pict"), be(0, 12), cstr("")})),
                                 full_box("pitm", 0, 0, be(primary, 2)),
                                 full_box("iinf", 0, 0, cat({be(items.size(), 2), iinf_children}))});
      if (!refs.empty()) {
        Bytes children;
        // Version 0 of iref has 16-bit ids, and a 16-bit count stands before the targets.
        for (const auto& [type, from, to] : refs) {
          Bytes p = cat({be(from, 2), be(to.size(), 2)});
          for (auto t : to) put(p, be(t, 2));
          put(children, box(type, p));
        }
        put(meta_children, full_box("iref", 0, 0, children));
      }
      // Associations without properties still produce the boxes, so a test can point at indices
      // that do not exist.
      if (!properties.empty() || !associations.empty()) {
        Bytes ipco;
        for (const auto& p : properties) put(ipco, p);
        // With version 0 and flags 0, an ipma entry is a 16-bit item id, a one-byte count and one
        // byte per index. A wider index would need another flags value.
        Bytes ipma = be(associations.size(), 4);
        for (const auto& [item, indices] : associations) {
          put(ipma, be(item, 2));
          put(ipma, be(indices.size(), 1));
          put(ipma, indices);
        }
        put(meta_children, box("iprp", cat({box("ipco", ipco), full_box("ipma", 0, 0, ipma)})));
      }
      // The four half-bytes are the widths of offset, length, base offset and a last unused field:
      // 4, 4, 0 and 0.
      Bytes iloc = cat({Bytes{0x44, 0x00}, be(items.size(), 2)});
      std::uint64_t offset = data_base;
      for (const auto& it : items) {
        // Item id, data reference 0 (this same file), one extent, then its offset and length: 14
        // bytes per item.
        put(iloc, cat({be(it.id, 2), be(0, 2), be(1, 2), be(offset, 4), be(it.data.size(), 4)}));
        // Items lie back to back, so this loop must go through them in the same order as the one
        // that fills mdat below.
        offset += it.data.size();
      }
      put(meta_children, full_box("iloc", 0, 0, iloc));
      return cat({box("ftyp", cat({str("heic"), be(0, 4), str("mif1heic")})), full_box("meta", 0, 0, meta_children)});
    };
    Bytes head = make(0);
    // The added 8 is the mdat header. With a head of 200 bytes the first item's data starts at
    // 208.
    head = make(head.size() + 8);
    Bytes mdat;
    for (const auto& it : items) put(mdat, it.data);
    put(head, box("mdat", mdat));
    return head;
  }
};

// An Exif item starts with a 32-bit count of bytes to skip, measured from the end of that field,
// before the TIFF header.
Bytes exif_item_data(std::uint32_t skip, const Bytes& after) { return cat({be(skip, 4), after}); }
// The smallest TIFF header: byte order, the number 42 and the offset 8 of the first directory,
// which is not there. The two orders give different bytes, so a test can tell which block it got
// back.
Bytes tiff_stub(char order = 'M') { return order == 'M' ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 8} : Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}; }

std::string code(const FourCC& c) { return to_string(c); }

TEST(HeifBoxes, SizesZeroAndLargeAndOverrunningChildren) {
  // size 0 as the last box runs to the range end; a 64-bit size is read; an overrun ends the list.
  Bytes b = cat({box("aaaa", Bytes(4, 1)), be(1, 4), str("bbbb"), be(20, 8), Bytes(4, 2), be(0, 4), str("cccc"), Bytes(3, 3)});
  auto list = read_box_list(b, 0, b.size());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(code(list[1].box_type), "bbbb");
  // The first box takes 12 bytes. A 64-bit size makes the header 16 bytes long, so the payload
  // starts at 28, and the size of 20 counts that header, so the box ends at 32.
  EXPECT_EQ(list[1].payload_start, 12u + 16u);
  EXPECT_EQ(list[1].end, 12u + 20u);
  EXPECT_EQ(list[2].end, b.size());

  // The second box claims 100 bytes where 16 are left. The box before it is still returned.
  Bytes overrun = cat({box("aaaa", {}), be(100, 4), str("bbbb"), Bytes(8, 0)});
  EXPECT_EQ(read_box_list(overrun, 0, overrun.size()).size(), 1u);
  // A size of 5 is less than the 8-byte header itself, so it cannot be a box and the list ends
  // there.
  Bytes tiny = cat({box("aaaa", {}), be(5, 4), str("bbbb")});
  EXPECT_EQ(read_box_list(tiny, 0, tiny.size()).size(), 1u);
  // Here the 64-bit size of 12 is smaller than the 16-byte header that carries it.
  Bytes small64 = cat({be(1, 4), str("bbbb"), be(12, 8)});
  EXPECT_TRUE(read_box_list(small64, 0, small64.size()).empty());
}

TEST(HeifParse, RequiredBoxesAndFieldForms) {
  Container c;
  c.items = {{1, "hvc1", Bytes(10, 7), ""}};
  auto file = c.build();
  auto info = parse_heif(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->primary_item, 1u);
  ASSERT_EQ(info->items.size(), 1u);
  EXPECT_EQ(code(info->items[0].item_type), "hvc1");
  // The recorded offset counts from the start of the file and points straight at the four type
  // bytes, so the type can be changed in place.
  EXPECT_EQ(std::memcmp(file.data() + info->items[0].type_field_offset, "hvc1", 4), 0);
  ASSERT_EQ(info->items[0].extents.size(), 1u);
  EXPECT_EQ(*read_heif_item_data(file, info->items[0].extents), Bytes(10, 7));

  const Bytes hdlr = full_box("hdlr", 0, 0, Bytes(20, 0));
  // Version 1 of iinf has a 32-bit count. The last id, 0x10002, does not fit in 16 bits, so a
  // reader that cut it would report item 2.
  const Bytes iinf_v3 = full_box("iinf", 1, 0, cat({be(3, 4), infe(0, 9, "hvc1"), infe(1, 8, "hvc1"), infe(3, 0x10002, "av01")}));
  struct Case {
    const char* name;
    Bytes file;
    bool parses;
  };
  // The row that parses has no hdlr, which shows that hdlr is not required, while pitm and iinf
  // are. The row order matters: the checks after the loop take the fifth row by its index.
  const Case cases[] = {
      {"meta nested in another box", box("moov", full_box("meta", 0, 0, cat({full_box("pitm", 0, 0, be(1, 2)), iinf_v3}))), false},
      {"no pitm", full_box("meta", 0, 0, cat({hdlr, iinf_v3})), false},
      {"no iinf", full_box("meta", 0, 0, cat({full_box("pitm", 0, 0, be(1, 2))})), false},
      {"pitm cut after its version", cat({full_box("meta", 0, 0, cat({iinf_v3, box("pitm", Bytes{1})}))}), false},
      {"pitm version 1 and infe versions 0, 1 and 3", full_box("meta", 0, 0, cat({full_box("pitm", 1, 0, be(0x10002, 4)), iinf_v3})), true},
      {"infe cut inside its type", full_box("meta", 0, 0, cat({full_box("pitm", 0, 0, be(1, 2)), full_box("iinf", 0, 0, cat({be(1, 2), full_box("infe", 2, 0, cat({be(1, 2), be(0, 2), str("hv")}))}))})), false},
  };
  for (const auto& c2 : cases) {
    auto got = parse_heif(c2.file);
    EXPECT_EQ(bool(got), c2.parses) << c2.name;
  }
  // Index 4 is the row with pitm version 1; a new row must go after it or this index must change
  // too.
  auto v3 = parse_heif(cases[4].file);
  ASSERT_TRUE(v3);
  EXPECT_EQ(v3->primary_item, 0x10002u);
  ASSERT_EQ(v3->items.size(), 1u);  // versions 0 and 1 give no items
  EXPECT_EQ(v3->items[0].id, 0x10002u);
  EXPECT_EQ(code(find_heif_primary_codec(*v3)), "av01");
}

// An iloc box with the given header bytes and entries after the item count.
Bytes meta_with_iloc(int iloc_version, Bytes sizes, Bytes entries, std::uint32_t item_count, bool with_idat,
                     const Bytes& idat_payload = Bytes(16, 0xAB)) {
  // One item with id 1, which is also the primary. Its type does not matter here, as these tests
  // look at locations and not at the codec.
  Bytes iinf = full_box("iinf", 0, 0, cat({be(1, 2), infe(2, 1, "Exif")}));
  // The item count grows from 16 to 32 bits at version 2, and so do the item ids that the caller
  // puts in its entries.
  Bytes iloc = full_box("iloc", iloc_version, 0,
                        cat({sizes, iloc_version >= 2 ? be(item_count, 4) : be(item_count, 2), entries}));
  Bytes children = cat({full_box("pitm", 0, 0, be(1, 2)), iinf, iloc});
  // The idat box comes after iloc, so the reader has to resolve offsets into it whatever the order
  // of the two boxes.
  if (with_idat) put(children, box("idat", idat_payload));
  return full_box("meta", 0, 0, children);
}

TEST(HeifParse, ItemLocationForms) {
  // version 1, method 0, base offset 4 bytes, offset width 0: the extent starts at the base offset.
  {
    // Id, method 0, data reference, base offset 3, one extent, length 5. The size byte 0x04 means
    // no offset field and a 4-byte length; 0x40 means a 4-byte base offset. The extent's offset is
    // therefore 3 + 0.
    Bytes entry = cat({be(1, 2), be(0, 2), be(0, 2), be(3, 4), be(1, 2), be(5, 4)});
    auto file = meta_with_iloc(1, {0x04, 0x40}, entry, 1, false);
    auto info = parse_heif(file);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->items[0].extents.size(), 1u);
    EXPECT_EQ(info->items[0].extents[0].offset, 3u);
    EXPECT_EQ(info->items[0].extents[0].length, 5u);
    ASSERT_TRUE(info->items[0].single_extent);
    // The field widths are kept with the extent because a later edit must know whether there is a
    // field it can rewrite.
    EXPECT_EQ(info->items[0].single_extent->offset_size, 0u);
  }
  // method 1 is relative to the idat payload; without idat the reading fails.
  {
    // The 2 after the data reference is not a base offset, as its width is 0 here: after the
    // extent count come offset 2 and length 3, counted from the idat payload.
    Bytes entry = cat({be(1, 2), be(1, 2), be(0, 2), be(1, 2), be(2, 4), be(3, 4)});
    auto file = meta_with_iloc(1, {0x44, 0x00}, entry, 1, true);
    auto info = parse_heif(file);
    ASSERT_TRUE(info);
    auto data = read_heif_item_data(file, info->items[0].extents);
    EXPECT_EQ(*data, Bytes(3, 0xAB));
    // One extent alone is not enough: an item whose data lies in idat gets no single_extent.
    EXPECT_FALSE(info->items[0].single_extent);
    EXPECT_FALSE(parse_heif(meta_with_iloc(1, {0x44, 0x00}, entry, 1, false)));
  }
  // method 2: the extents are dropped.
  {
    // The second field is the construction method. With method 2 the item itself stays in the list
    // and the file still parses, but there is no data to read for it.
    Bytes entry = cat({be(1, 2), be(2, 2), be(0, 2), be(1, 2), be(2, 4), be(3, 4)});
    auto info = parse_heif(meta_with_iloc(1, {0x44, 0x00}, entry, 1, false));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->items[0].extents.empty());
  }
  // version 2 with 32-bit ids and 8-byte fields; two extents give no single extent.
  {
    // A 32-bit id, then two extents as pairs of 8-byte fields: offset 0 with length 4, and offset
    // 8 with length 2.
    Bytes entry = cat({be(1, 4), be(0, 2), be(0, 2), be(2, 2), be(0, 8), be(4, 8), be(8, 8), be(2, 8)});
    auto info = parse_heif(meta_with_iloc(2, {0x88, 0x00}, entry, 1, false));
    ASSERT_TRUE(info);
    ASSERT_EQ(info->items[0].extents.size(), 2u);
    EXPECT_EQ(info->items[0].extents[1].offset, 8u);
    EXPECT_FALSE(info->items[0].single_extent);
  }
  // widths other than 0, 4, 8, cut entries and an iloc payload under 6 bytes fail the reading.
  Bytes entry = cat({be(1, 2), be(0, 2), be(1, 2), be(0, 2), be(0, 2)});
  EXPECT_FALSE(parse_heif(meta_with_iloc(0, {0x24, 0x00}, entry, 1, false)));
  // The entry announces one extent and ends before the 8 bytes of its offset and length.
  EXPECT_FALSE(parse_heif(meta_with_iloc(0, {0x44, 0x00}, cat({be(1, 2), be(0, 2), be(1, 2)}), 1, false)));
  EXPECT_FALSE(parse_heif(full_box("meta", 0, 0, cat({full_box("pitm", 0, 0, be(1, 2)),
                                                       full_box("iinf", 0, 0, be(0, 2)), box("iloc", Bytes(5, 0))}))));
  // An extent reaching past the buffer parses but its data cannot be read.
  Bytes far = cat({be(1, 2), be(0, 2), be(1, 2), be(0xFFFFFFF0, 4), be(0x20, 4)});
  auto info = parse_heif(meta_with_iloc(0, {0x44, 0x00}, far, 1, false));
  ASSERT_TRUE(info);
  EXPECT_FALSE(read_heif_item_data(meta_with_iloc(0, {0x44, 0x00}, far, 1, false), info->items[0].extents));
}

TEST(HeifParse, ForgedCountsAreBoundedByTheBytes) {
  // Extent records of width 0 take no bytes: 65535 of them in a tiny file are refused, not stored.
  Bytes entry = cat({be(1, 2), be(0, 2), be(0, 2), be(0xFFFF, 2)});
  EXPECT_FALSE(parse_heif(meta_with_iloc(1, {0x00, 0x00}, entry, 1, false)));
  // Huge entry counts in iloc and ipma run out of bytes and fail instead of allocating.
  EXPECT_FALSE(parse_heif(meta_with_iloc(2, {0x44, 0x00}, {}, 0xFFFFFFFF, false)));
  // The count promises more than four billion associations and no byte follows it. The other boxes
  // are well formed, so the failure comes from ipma.
  Bytes ipma = full_box("ipma", 0, 0, be(0xFFFFFFFF, 4));
  Bytes meta = full_box("meta", 0, 0, cat({full_box("pitm", 0, 0, be(1, 2)), full_box("iinf", 0, 0, be(0, 2)),
                                           box("iprp", cat({box("ipco", {}), ipma}))}));
  EXPECT_FALSE(parse_heif(meta));
}

TEST(HeifCodec, PrimaryCodecThroughGridsAndChains) {
  // Builds and parses a container and returns only the parsed info. The file bytes are gone by the
  // time the codec is looked up, so the lookup must work from info alone. The result is
  // dereferenced unchecked, so the container must parse, which it does even when the primary item
  // is missing.
  auto info_of = [](std::vector<std::pair<std::uint32_t, std::string>> items,
                    std::vector<std::tuple<std::string, std::uint32_t, std::vector<std::uint32_t>>> refs,
                    std::uint32_t primary = 1) {
    Container c;
    c.primary = primary;
    for (auto& [id, type] : items) c.items.push_back({id, type, Bytes{1}, ""});
    c.refs = refs;
    return *parse_heif(c.build());
  };
  struct Case {
    const char* name;
    HeifInfo info;
    const char* codec;
  };
  const Case cases[] = {
      {"plain hvc1", info_of({{1, "hvc1"}}, {}), "hvc1"},
      {"no refs, primary missing", info_of({{1, "hvc1"}}, {}, 7), "????"},
      {"grid of hvc1 tiles", info_of({{1, "grid"}, {2, "hvc1"}, {3, "hvc1"}}, {{"dimg", 1, {2, 3}}}), "hvc1"},
      {"grid of av01 tiles", info_of({{1, "grid"}, {2, "av01"}}, {{"dimg", 1, {2}}, {"thmb", 2, {1}}}), "av01"},
      {"grid without tile refs", info_of({{1, "grid"}, {2, "hvc1"}}, {{"cdsc", 2, {1}}}), "grid"},
      {"tile missing", info_of({{1, "grid"}}, {{"dimg", 1, {5}}}), "????"},
      {"chain of four, last plain", info_of({{1, "iden"}, {2, "iovl"}, {3, "grid"}, {4, "jpeg"}},
                                            {{"dimg", 1, {2}}, {"dimg", 2, {3}}, {"dimg", 3, {4}}}),
       "jpeg"},
      {"chain deeper than four", info_of({{1, "iden"}, {2, "iovl"}, {3, "grid"}, {4, "grid"}, {5, "hvc1"}},
                                         {{"dimg", 1, {2}}, {"dimg", 2, {3}}, {"dimg", 3, {4}}, {"dimg", 4, {5}}}),
       "????"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(find_heif_primary_codec(c.info)), c.codec) << c.name;
}

TEST(HeifMetadata, ExifItemForms) {
  struct Case {
    const char* name;
    Bytes data;
    std::optional<Bytes> block;
  };
  // The skip count starts after its own 4 bytes, so 6 steps over "Exif" and two zeros. The third
  // row has the marker but a count of 0, and the block is still found. The returned block starts
  // at the byte order mark in each case that succeeds.
  const Case cases[] = {
      {"offset 0, MM", exif_item_data(0, tiff_stub('M')), tiff_stub('M')},
      {"offset 6 with marker", exif_item_data(6, cat({str("Exif"), Bytes{0, 0}, tiff_stub('I')})), tiff_stub('I')},
      {"offset 0 with marker", exif_item_data(0, cat({str("Exif"), Bytes{0, 0}, tiff_stub('I')})), tiff_stub('I')},
      {"offset past the end", exif_item_data(100, tiff_stub('M')), std::nullopt},
      {"no byte order", exif_item_data(0, str("XXXX")), std::nullopt},
      {"under 4 bytes", Bytes{0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    Container f;
    f.items = {{1, "hvc1", Bytes{1}, ""}, {2, "Exif", c.data, ""}};
    auto file = f.build();
    auto info = parse_heif(file);
    ASSERT_TRUE(info) << c.name;
    // No reference ties the Exif item to the picture here, so a lone Exif item is accepted without
    // a cdsc link.
    EXPECT_EQ(read_heif_exif(*info, file), c.block) << c.name;
  }

  // Of two Exif items, the one describing the primary picture wins.
  Container two;
  // The unlinked item comes first and holds the MM block. Getting the II block back proves that
  // the cdsc link counts for more than the order of items.
  two.items = {{1, "hvc1", Bytes{1}, ""}, {2, "Exif", exif_item_data(0, tiff_stub('M')), ""},
               {3, "Exif", exif_item_data(0, tiff_stub('I')), ""}};
  two.refs = {{"cdsc", 3, {1}}};
  auto file = two.build();
  EXPECT_EQ(read_heif_exif(*parse_heif(file), file), tiff_stub('I'));
}

TEST(HeifMetadata, XmpItemIsTheFirstMimeItemNamingXml) {
  Container c;
  // Item 2 is passed over because the type is compared with case, and item 4 would fit but comes
  // later.
  c.items = {{1, "hvc1", Bytes{1}, ""}, {2, "mime", str("upper"), "application/RDF+XML"},
             {3, "mime", str("<x:xmpmeta/>"), "application/rdf+xml"}, {4, "mime", str("later"), "text/xml"}};
  auto file = c.build();
  auto info = parse_heif(file);
  ASSERT_TRUE(info);
  // The parser keeps the content type as written and does not turn it into lower case.
  EXPECT_EQ(info->items[1].content_type, "application/RDF+XML");
  const HeifItem* xmp = find_heif_xmp_item(*info);
  ASSERT_TRUE(xmp);
  EXPECT_EQ(xmp->id, 3u);
}

TEST(HeifMetadata, ColourBoxesOfPrimaryOrFirstTile) {
  Bytes icc = box("colr", cat({str("prof"), str("PROFILEBYTES")}));
  // Primaries 12, transfer 13 and matrix 1 as 16-bit numbers, then a byte whose top bit means full
  // range.
  Bytes nclx = box("colr", cat({str("nclx"), be(12, 2), be(13, 2), be(1, 2), Bytes{0x80}}));
  Bytes short_nclx = box("colr", cat({str("nclx"), be(12, 2)}));

  Container grid;
  grid.items = {{1, "grid", Bytes{1}, ""}, {2, "hvc1", Bytes{1}, ""}};
  grid.refs = {{"dimg", 1, {2}}};
  // These become properties 1 (ispe), 2 (nclx) and 3 (ICC).
  grid.properties = {box("ispe", Bytes(12, 0)), nclx, icc};
  // The grid has only ispe, so its colour has to come from tile 2. There 0x83 and 0x82 lead to the
  // ICC and nclx boxes once the essential bit is taken off, and the bad indices are skipped
  // without failing the parse.
  grid.associations = {{1, Bytes{0x81}}, {2, Bytes{0, 0x83, 9, 0x82}}};  // 0 and 9 point nowhere
  auto file = grid.build();
  auto info = parse_heif(file);
  ASSERT_TRUE(info);
  ASSERT_EQ(heif_colour_boxes(*info).size(), 2u);
  EXPECT_EQ(read_heif_icc_profile(*info, file), str("PROFILEBYTES"));
  auto n = read_heif_nclx(*info, file);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->colour_primaries, 12);
  EXPECT_EQ(n->transfer_characteristics, 13);
  EXPECT_EQ(n->matrix_coefficients, 1);
  EXPECT_TRUE(n->full_range);

  // A first nclx box too short to read hides a later one.
  Container cut;
  cut.items = {{1, "hvc1", Bytes{1}, ""}};
  cut.properties = {short_nclx, nclx};
  // Index 1 is the cut box and index 2 the complete one, so the order here decides which is tried
  // first.
  cut.associations = {{1, Bytes{1, 2}}};
  file = cut.build();
  info = parse_heif(file);
  EXPECT_FALSE(read_heif_nclx(*info, file));
  EXPECT_FALSE(read_heif_icc_profile(*info, file));
}

// The sizes matter to the edit tests: 8 bytes of picture, 20 of Exif (4 + 8 + 8) and 21 of XMP.
Container metadata_container() {
  Container c;
  c.items = {{1, "hvc1", Bytes(8, 9), ""}, {2, "Exif", exif_item_data(0, cat({tiff_stub('M'), Bytes(8, 5)})), ""},
             {3, "mime", str("<xmp>old packet</xmp>"), "application/rdf+xml"}};
  c.refs = {{"cdsc", 2, {1}}};
  return c;
}

TEST(HeifEdit, BlankingKeepsTheLayout) {
  auto file = metadata_container().build();
  auto info = *parse_heif(file);
  // Blanking changes bytes in place, so info, parsed from the original, still describes the copy.
  Bytes blanked = file;
  EXPECT_EQ(blank_heif_metadata_items(info, blanked), 2u);
  EXPECT_EQ(blanked.size(), file.size());
  auto again = parse_heif(blanked);
  ASSERT_TRUE(again);
  EXPECT_EQ(code(again->items[1].item_type), "skip");
  EXPECT_EQ(code(again->items[2].item_type), "skip");
  // The extent still covers the same 21 bytes, now all zero: the location entry is left alone and
  // only type and data change.
  EXPECT_EQ(*read_heif_item_data(blanked, again->items[2].extents), Bytes(21, 0));
  EXPECT_EQ(*read_heif_item_data(blanked, again->items[0].extents), Bytes(8, 9));

  Bytes only_xmp = file;
  EXPECT_TRUE(blank_heif_xmp_item(info, only_xmp));
  EXPECT_EQ(code(parse_heif(only_xmp)->items[1].item_type), "Exif");
  Container none;
  none.items = {{1, "hvc1", Bytes{1}, ""}};
  // With no XMP item the call reports false, and that is not an error of the file.
  auto plain = none.build();
  EXPECT_FALSE(blank_heif_xmp_item(*parse_heif(plain), plain));
}

TEST(HeifEdit, ReplacementInPlaceAndAppended) {
  auto file = metadata_container().build();
  auto info = *parse_heif(file);

  // Shorter: same length, the tail of the old extent zero.
  auto shorter = replace_heif_metadata_item(info, file, HeifMetadataKind::Xmp, str("<new/>"));
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->size(), file.size());
  auto s = *parse_heif(*shorter);
  EXPECT_EQ(*read_heif_item_data(*shorter, s.items[2].extents), str("<new/>"));
  const auto& old = info.items[2].extents[0];
  // 21 - 6 leaves 15 bytes of the old packet, which must be wiped or the old text would stay in
  // the file.
  EXPECT_EQ(Bytes(shorter->begin() + old.offset + 6, shorter->begin() + old.offset + old.length), Bytes(15, 0));

  // Longer: a new mdat at the end holds it, and the old place is zero.
  Bytes block = cat({tiff_stub('I'), Bytes(40, 7)});
  auto longer = replace_heif_metadata_item(info, file, HeifMetadataKind::Exif, block);
  ASSERT_TRUE(longer);
  // The last 8 is the header of the new mdat. The 10 fits the long Exif item form: the 4-byte skip
  // count and the 6-byte marker ahead of the block.
  EXPECT_EQ(longer->size(), file.size() + 10 + block.size() + 8);
  auto l = *parse_heif(*longer);
  EXPECT_EQ(l.items[1].extents[0].offset, file.size() + 8);
  EXPECT_EQ(read_heif_exif(l, *longer), block);
  const auto& old_exif = info.items[1].extents[0];
  EXPECT_EQ(Bytes(longer->begin() + old_exif.offset, longer->begin() + old_exif.offset + old_exif.length),
            Bytes(old_exif.length, 0));
  // The new mdat goes at the end, so nothing before it moves and the picture's own offset stays
  // right.
  EXPECT_EQ(*read_heif_item_data(*longer, l.items[0].extents), Bytes(8, 9));

  // Two extents, or iloc fields of width 0 that would have to change: nothing.
  HeifInfo two = info;
  two.items[2].extents.push_back(two.items[2].extents[0]);
  two.items[2].single_extent.reset();
  EXPECT_FALSE(replace_heif_metadata_item(two, file, HeifMetadataKind::Xmp, str("x")));
  HeifInfo no_length = info;
  // One byte instead of 21 needs a new length, and with width 0 there is no field to write it to.
  no_length.items[2].single_extent->length_size = 0;
  EXPECT_FALSE(replace_heif_metadata_item(no_length, file, HeifMetadataKind::Xmp, str("x")));
  HeifInfo no_offset = info;
  // A short packet stays where it is and needs just a new length, so a missing offset field does
  // no harm. The 100-byte packet has to move, and then the offset cannot be written.
  no_offset.items[2].single_extent->offset_size = 0;
  EXPECT_TRUE(replace_heif_metadata_item(no_offset, file, HeifMetadataKind::Xmp, str("x")));
  EXPECT_FALSE(replace_heif_metadata_item(no_offset, file, HeifMetadataKind::Xmp, Bytes(100, 'x')));
}

// Files made by the real encoders, read back by this reader and checked again by exiftool.
class HeifFiles : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share these files and write their own results under
  // other names. A failed ASSERT returns at once and leaves the later files unmade.
  static void SetUpTestSuite() {
    dir_ = new TestHome();
    // In the vips chain below, the x coordinate becomes the first band, a ramp from 0 to 47, and
    // the constants 40 and 200 become the other two. It is then cast to 8 bits and converted from
    // sRGB to P3.
    const auto d = dir_->root();
    // A picture in the P3 colour space with its profile, EXIF orientation 6, a Make and XMP.
    ASSERT_EQ(shell("vips xyz " + q(d / "xyz.v") + " 48 32 && vips extract_band " + q(d / "xyz.v") + " " +
                    q(d / "x.v") + " 0 && vips bandjoin_const " + q(d / "x.v") + " " + q(d / "rgb.v") +
                    " '40 200' && vips cast " + q(d / "rgb.v") + " " + q(d / "rgb8.v") + " uchar && vips icc_transform " +
                    q(d / "rgb8.v") + " " + q(d / "p3.jpg") + " p3 --input-profile srgb")
                  .status,
              0);
    // The #= form writes the number itself instead of a printed name. The tags have to be set
    // before the encoders run, since those copy them from this JPEG.
    ASSERT_EQ(shell("exiftool -q -overwrite_original -Orientation#=6 -XMP-tiff:Orientation#=6 -Make=Acme "
                    "-XMP-dc:Title=hello " + q(d / "p3.jpg")).status, 0);
    ASSERT_EQ(shell("heif-enc -q 60 " + q(d / "p3.jpg") + " -o " + q(d / "enc.heic")).status, 0);
    ASSERT_EQ(shell("vips heifsave " + q(d / "p3.jpg") + " " + q(d / "vips.heic") + " --compression hevc").status, 0);
    ASSERT_EQ(shell("vips heifsave " + q(d / "p3.jpg") + " " + q(d / "vips.avif") + " --compression av1").status, 0);
  }
  static void TearDownTestSuite() { delete dir_; }
  static TestHome* dir_;
};
TestHome* HeifFiles::dir_ = nullptr;

TEST_F(HeifFiles, ReadsWhatTheEncodersWrote) {
  for (const char* name : {"enc.heic", "vips.heic", "vips.avif"}) {
    SCOPED_TRACE(name);
    auto file = read_bytes(dir_->root() / name);
    auto info = parse_heif(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(code(find_heif_primary_codec(*info)), std::string(name).ends_with("avif") ? "av01" : "hvc1");
    auto icc = read_heif_icc_profile(*info, file);
    ASSERT_TRUE(icc);
    EXPECT_GT(icc->size(), 128u);
    // An ICC profile has a 128-byte header with the signature "acsp" at bytes 36 to 39, so this
    // shows that the bytes start at the profile and not at the colour type before it.
    EXPECT_EQ(std::string(icc->begin() + 36, icc->begin() + 40), "acsp");
    auto exif = read_heif_exif(*info, file);
    ASSERT_TRUE(exif);
    // The maker's name is stored as plain ASCII, so a byte search finds it without reading TIFF
    // directories. The end pointer leaves out the closing zero of the literal.
    EXPECT_TRUE(std::search(exif->begin(), exif->end(), "Acme", "Acme" + 4) != exif->end());
    const HeifItem* xmp = find_heif_xmp_item(*info);
    ASSERT_TRUE(xmp);
    auto packet = read_heif_item_data(file, xmp->extents);
    ASSERT_TRUE(packet);
    EXPECT_NE(std::string(packet->begin(), packet->end()).find("hello"), std::string::npos);
  }
}

TEST_F(HeifFiles, EditedFilesStayReadableByOtherTools) {
  const auto d = dir_->root();
  auto file = read_bytes(d / "enc.heic");
  auto info = *parse_heif(file);
  // A longer EXIF block (moved to a new mdat) that exiftool reads back.
  auto exif = *read_heif_exif(info, file);
  auto padded = exif;
  // TIFF offsets count from the start of the block, so zeros at its end change no tag. The 300
  // extra bytes force the move to a new mdat.
  padded.resize(exif.size() + 300, 0);
  auto replaced = replace_heif_metadata_item(info, file, HeifMetadataKind::Exif, padded);
  ASSERT_TRUE(replaced);
  write_bytes(d / "replaced.heic", *replaced);
  EXPECT_EQ(exif_tag(d / "replaced.heic", "Make"), "Acme");
  // Decoding the picture checks that the edit left the locations of the coded image intact.
  EXPECT_EQ(shell("heif-convert " + q(d / "replaced.heic") + " " + q(d / "replaced.png")).status, 0);

  Bytes blanked = file;
  // The count of two is one Exif item and one XMP item.
  EXPECT_EQ(blank_heif_metadata_items(info, blanked), 2u);
  write_bytes(d / "blanked.heic", blanked);
  EXPECT_EQ(exif_tag(d / "blanked.heic", "Make"), "");
  EXPECT_EQ(exif_tag(d / "blanked.heic", "XMP-dc:Title"), "");
  EXPECT_EQ(shell("heif-convert " + q(d / "blanked.heic") + " " + q(d / "blanked.png")).status, 0);
}

}  // namespace
}  // namespace quorla
