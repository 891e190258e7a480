// The compound file reader: header, DIFAT and FAT, the directory, the mini stream, streams by name.
#include "formats/compound_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "base/file_io.h"

namespace quorla {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::size_t kMiniSector = 64;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

bool has_compound_file_signature(std::span<const std::uint8_t> head) {
  return head.size() >= 8 && std::memcmp(head.data(), kCompoundFileSignature, 8) == 0;
}

struct CompoundFile::State {
  // The file: its bytes in memory, or a descriptor to read them from.
  std::vector<std::uint8_t> bytes;
  UniqueFd fd;
  std::uint64_t file_size = 0;
  // The file's size rounded up to whole sectors: what lies past file_size reads as zeros.
  std::uint64_t padded_size = 0;

  std::size_t sector_size = 512;
  std::uint32_t mini_cutoff = 4096;
  std::vector<std::uint32_t> fat, mini_fat;
  std::vector<Entry> entries;

  // `n` bytes at `offset` of the padded file into `out`; false when they reach past it or the
  // file cannot be read.
  bool read_at(std::uint64_t offset, std::size_t n, std::uint8_t* out) const {
    if (offset > padded_size || n > padded_size - offset) return false;
    std::size_t present = offset >= file_size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, file_size - offset));
    if (present > 0) {
      if (fd) {
        if (!read_exact_at(fd.get(), offset, out, present)) return false;
      } else {
        std::memcpy(out, bytes.data() + offset, present);
      }
    }
    std::memset(out + present, 0, n - present);
    return true;
  }

  bool read_sector(std::uint32_t id, std::uint8_t* out) const {
    if (id >= kEndOfChain) return false;
    return read_at((static_cast<std::uint64_t>(id) + 1) * sector_size, sector_size, out);
  }

  // Follows a chain of `table` up to `size` bytes (a chain may end before an unknown size,
  // UINT64_MAX); `unit` bytes a link, read by `read_unit`. A link outside the table, or one back to
  // a sector the chain already visited (a loop would hand out the same bytes again and again, or
  // for ever), breaks the chain: each sector is marked as it is visited, so the walk costs one step
  // a link.
  template <class ReadUnit>
  static Result<std::vector<std::uint8_t>> read_chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                                      std::uint64_t size, std::size_t unit, std::string_view what,
                                                      ReadUnit read_unit) {
    std::vector<std::uint8_t> out;
    std::vector<bool> visited;
    std::uint32_t id = start;
    while (id != kEndOfChain && id != kFreeSector && out.size() < size) {
      if (id >= table.size()) return fail(fmt::format("compound file: {} has a broken sector chain", what));
      if (visited.empty()) visited.resize(table.size());
      if (visited[id]) return fail(fmt::format("compound file: the sector chain of {} visits sector {} twice", what, id));
      visited[id] = true;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(unit, size - out.size()));
      const std::size_t at = out.size();
      out.resize(at + unit);
      if (!read_unit(id, out.data() + at)) return fail(fmt::format("compound file: {} has a broken sector chain", what));
      out.resize(at + take);
      id = table[id];
    }
    return out;
  }

  Result<std::vector<std::uint8_t>> read_big(std::uint32_t start, std::uint64_t size, std::string_view what) const {
    return read_chain(fat, start, size, sector_size, what,
                      [this](std::uint32_t id, std::uint8_t* out) { return read_sector(id, out); });
  }

  Result<std::vector<std::uint8_t>> read_mini(std::uint32_t start, std::uint64_t size, std::string_view what) const {
    // The mini stream is the root entry's stream, read as far as the chain asked for reaches.
    auto mini_stream = read_big(entries[0].start, entries[0].size, "the mini stream");
    if (!mini_stream) return mini_stream.take_error();
    const std::vector<std::uint8_t>& container = *mini_stream;
    return read_chain(mini_fat, start, size, kMiniSector, what, [&](std::uint32_t id, std::uint8_t* out) {
      const std::uint64_t offset = static_cast<std::uint64_t>(id) * kMiniSector;
      if (offset + kMiniSector > container.size()) return false;
      std::memcpy(out, container.data() + offset, kMiniSector);
      return true;
    });
  }

  Status load() {
    std::uint8_t h[512];
    if (file_size < 512) return fail("not a compound file");
    padded_size = 512;
    if (!read_at(0, sizeof h, h)) return fail("compound file: the header cannot be read");
    if (!has_compound_file_signature(std::span<const std::uint8_t>(h, 8))) return fail("not a compound file");
    const unsigned shift = le16(h + 0x1E);
    if (shift != 9 && shift != 12) return fail("compound file: bad sector size");
    sector_size = std::size_t(1) << shift;
    if (le16(h + 0x20) != 6) return fail("compound file: bad mini sector size");
    padded_size = (file_size + sector_size - 1) / sector_size * sector_size;
    if (!fd) bytes.resize(padded_size, 0);
    mini_cutoff = le32(h + 0x38);
    const std::uint32_t fat_sectors = le32(h + 0x2C);
    const std::uint64_t sector_count = padded_size / sector_size;
    if (fat_sectors > sector_count) return fail("compound file: more FAT sectors than the file holds");
    // The sector list of the FAT: 109 in the header, then the DIFAT chain.
    std::vector<std::uint32_t> fat_list;
    for (unsigned i = 0; i < 109 && fat_list.size() < fat_sectors; ++i) fat_list.push_back(le32(h + 0x4C + 4 * i));
    std::vector<std::uint8_t> sector(sector_size);
    // A sector met twice among the DIFAT and FAT sectors is a loop or a table read twice over.
    std::vector<bool> table_sector(static_cast<std::size_t>(sector_count));
    std::uint32_t difat = le32(h + 0x44);
    while (fat_list.size() < fat_sectors && difat < kEndOfChain) {
      if (difat >= sector_count || !read_sector(difat, sector.data())) return fail("compound file: broken DIFAT chain");
      if (table_sector[difat]) return fail(fmt::format("compound file: the DIFAT chain visits sector {} twice", difat));
      table_sector[difat] = true;
      const std::size_t per = sector_size / 4 - 1;
      for (std::size_t i = 0; i < per && fat_list.size() < fat_sectors; ++i) fat_list.push_back(le32(sector.data() + 4 * i));
      difat = le32(sector.data() + 4 * per);
    }
    for (auto id : fat_list) {
      if (id >= sector_count || !read_sector(id, sector.data())) return fail("compound file: a FAT sector outside the file");
      if (table_sector[id]) return fail(fmt::format("compound file: the FAT lists sector {} twice", id));
      table_sector[id] = true;
      for (std::size_t i = 0; i < sector_size / 4; ++i) fat.push_back(le32(sector.data() + 4 * i));
    }
    auto dir = read_big(le32(h + 0x30), UINT64_MAX, "the directory");
    if (!dir) return dir.take_error();
    for (std::size_t at = 0; at + 128 <= dir->size(); at += 128) {
      const std::uint8_t* e = dir->data() + at;
      Entry entry;
      const unsigned name_bytes = std::min<unsigned>(le16(e + 0x40), 64);
      for (unsigned i = 0; i + 1 < name_bytes; i += 2) {
        const std::uint16_t u = le16(e + i);
        if (u == 0) break;
        entry.name += u < 0x80 ? static_cast<char>(u) : '?';
      }
      entry.type = e[0x42];
      entry.start = le32(e + 0x74);
      entry.size = le32(e + 0x78);
      if (sector_size == 4096) entry.size |= static_cast<std::uint64_t>(le32(e + 0x7C)) << 32;
      entries.push_back(std::move(entry));
    }
    if (entries.empty() || entries[0].type != 5) return fail("compound file: no root entry");
    auto mini = read_big(le32(h + 0x3C), UINT64_MAX, "the mini FAT");
    if (!mini) return mini.take_error();
    for (std::size_t i = 0; i + 4 <= mini->size(); i += 4) mini_fat.push_back(le32(mini->data() + i));
    return {};
  }
};

CompoundFile::CompoundFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
CompoundFile::CompoundFile(CompoundFile&&) noexcept = default;
CompoundFile& CompoundFile::operator=(CompoundFile&&) noexcept = default;
CompoundFile::~CompoundFile() = default;

Result<CompoundFile> CompoundFile::open(std::vector<std::uint8_t> bytes) {
  auto state = std::make_unique<State>();
  state->file_size = bytes.size();
  state->bytes = std::move(bytes);
  if (auto s = state->load(); !s) return s.take_error();
  return CompoundFile(std::move(state));
}

Result<CompoundFile> CompoundFile::open_file(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY);
  if (!fd) return fail(fmt::format("{}: {}", path.string(), fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a compound file");
  auto state = std::make_unique<State>();
  state->fd = std::move(*fd);
  state->file_size = static_cast<std::uint64_t>(st.st_size);
  if (auto s = state->load(); !s) return s.take_error();
  return CompoundFile(std::move(state));
}

const CompoundFile::Entry* CompoundFile::find_stream(std::string_view name) const {
  for (const auto& e : state_->entries) {
    if (e.type != 2 || e.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(e.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return &e;
  }
  return nullptr;
}

Result<std::vector<std::uint8_t>> CompoundFile::read(const Entry& entry, std::uint64_t most) const {
  const std::uint64_t want = std::min(entry.size, most);
  const std::string what = fmt::format("the {} stream", entry.name);
  auto bytes = entry.size < state_->mini_cutoff ? state_->read_mini(entry.start, want, what)
                                                : state_->read_big(entry.start, want, what);
  if (bytes && bytes->size() < want) return fail(fmt::format("compound file: {} is shorter than its size", what));
  return bytes;
}

Result<std::vector<std::uint8_t>> CompoundFile::stream(std::string_view name, bool& found) const {
  const Entry* entry = find_stream(name);
  found = entry != nullptr;
  if (!entry) return std::vector<std::uint8_t>();
  return read(*entry);
}

}  // namespace quorla
