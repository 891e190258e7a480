// A small reader of the HEIF boxes our writer makes, for checking files byte by byte in tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorla::testing {

// Reads `bytes` bytes as one big-endian number, so 0x01 0x2C gives 300. Only the last four bytes
// fit the result. The access through at() throws past the end of the buffer instead of reading
// beyond it.
inline std::uint32_t be(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | b.at(at + i);
  return v;
}

struct Box {
  std::string type;
  std::size_t offset = 0;  // of the box header in the whole buffer
  std::size_t size = 0;
  std::size_t body = 0;    // first payload byte (after version and flags for a full box)
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  std::vector<Box> children;

  // Searches direct children only and gives the first match. The pointer refers into `children`,
  // so it lasts only as long as this box stays unchanged.
  const Box* child(const std::string& t) const {
    for (const auto& c : children)
      if (c.type == t) return &c;
    return nullptr;
  }
  std::size_t end() const { return offset + size; }
};

// A type missing here would have its body start four bytes early, on the version and flags, and
// every field offset read from it would be wrong.
inline bool is_full_box(const std::string& t) {
  static const char* kFull[] = {"meta", "hdlr", "pitm", "iloc", "iinf", "infe", "iref", "ispe", "pixi", "ipma"};
  for (auto* f : kFull)
    if (t == f) return true;
  return false;
}

// Reads the sibling boxes in [from, to) and calls itself for containers. A malformed box ends the
// walk: it and what follows are dropped, and the boxes before it are kept.
inline std::vector<Box> parse_boxes(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to) {
  std::vector<Box> out;
  while (from + 8 <= to) {
    Box box;
    box.offset = from;
    box.size = be(b, from, 4);
    box.type.assign(b.begin() + from + 4, b.begin() + from + 8);
    box.body = from + 8;
    // A size under 8 cannot hold the header, and a size of 0 would keep the loop on the same box
    // for ever.
    if (box.size < 8 || from + box.size > to) break;
    if (is_full_box(box.type)) {
      box.version = b[from + 8];
      box.flags = be(b, from + 9, 3);
      box.body += 4;
    }
    std::size_t children_at = 0;
    if (box.type == "meta" || box.type == "iref") children_at = box.body;
    if (box.type == "iprp" || box.type == "ipco") children_at = box.body;
    // The children of iinf come after a two-byte entry count.
    if (box.type == "iinf") children_at = box.body + 2;
    // Zero can mean "no children" because a body starts at offset 8 or later.
    if (children_at) box.children = parse_boxes(b, children_at, box.end());
    out.push_back(std::move(box));
    // Moving the box leaves its plain integer size intact, so it can still be read here.
    from += box.size;
  }
  return out;
}

// What the checks look at, read from a whole file.
struct HeifLook {
  std::vector<Box> top;
  struct Item {
    std::uint16_t id;
    std::string type;
    std::uint32_t flags;
  };
  std::vector<Item> items;
  struct Extent {
    std::uint16_t id;
    std::uint32_t offset, length;
  };
  std::vector<Extent> extents;
  std::vector<Box> properties;
  std::map<std::uint16_t, std::vector<std::uint8_t>> associations;
  std::map<std::string, std::pair<std::uint16_t, std::vector<std::uint16_t>>> references;  // by type
  bool has_iref = false;
};

inline HeifLook look_at(const std::vector<std::uint8_t>& b) {
  HeifLook look;
  look.top = parse_boxes(b, 0, b.size());
  const Box* meta = nullptr;
  for (const auto& box : look.top)
    if (box.type == "meta") meta = &box;
  if (!meta) return look;
  // In an infe body the type follows the two-byte id and two more bytes.
  if (const Box* iinf = meta->child("iinf"))
    for (const auto& infe : iinf->children)
      look.items.push_back({static_cast<std::uint16_t>(be(b, infe.body, 2)),
                            std::string(b.begin() + infe.body + 4, b.begin() + infe.body + 8), infe.flags});
  if (const Box* iloc = meta->child("iloc")) {
    // Two bytes come before the count. Each entry is then read as 14 bytes: id at 0, offset at 6,
    // length at 10.
    const std::size_t count = be(b, iloc->body + 2, 2);
    std::size_t at = iloc->body + 4;
    for (std::size_t i = 0; i < count; ++i, at += 14)
      look.extents.push_back({static_cast<std::uint16_t>(be(b, at, 2)), be(b, at + 6, 4), be(b, at + 10, 4)});
  }
  if (const Box* iref = meta->child("iref")) {
    look.has_iref = true;
    for (const auto& ref : iref->children) {
      std::vector<std::uint16_t> to;
      const std::size_t n = be(b, ref.body + 2, 2);
      for (std::size_t i = 0; i < n; ++i) to.push_back(static_cast<std::uint16_t>(be(b, ref.body + 4 + 2 * i, 2)));
      // A second reference box of the same type replaces the first.
      look.references[ref.type] = {static_cast<std::uint16_t>(be(b, ref.body, 2)), to};
    }
  }
  if (const Box* iprp = meta->child("iprp")) {
    if (const Box* ipco = iprp->child("ipco")) look.properties = ipco->children;
    if (const Box* ipma = iprp->child("ipma")) {
      const std::size_t count = be(b, ipma->body, 4);
      std::size_t at = ipma->body + 4;
      // Entries vary in length: a two-byte id, a one-byte count n, then n association bytes, so
      // `at` moves by 3 + n.
      for (std::size_t i = 0; i < count; ++i) {
        const auto id = static_cast<std::uint16_t>(be(b, at, 2));
        const std::size_t n = b.at(at + 2);
        look.associations[id] = std::vector<std::uint8_t>(b.begin() + at + 3, b.begin() + at + 3 + n);
        at += 3 + n;
      }
    }
  }
  return look;
}

}  // namespace quorla::testing
