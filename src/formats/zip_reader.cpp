// Zip reading: the end records (with zip64) locate the central directory, which is read whole
// (bounded) and parsed into entries; an entry's data is found through its local header and
// decompressed on demand through zlib or the Deflate64 decoder.
#include "formats/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <variant>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/path_text.h"
#include "formats/deflate64.h"
#include "formats/unicode.h"

namespace quorla {

namespace {

// Reads Zip archives from a file or from memory, and streams single entries out of them with size
// and CRC checks. The open functions build one Source, locate the end record, load the whole
// central directory and index its entries by name. open_entry then follows an entry's offset to
// its local header and hands a State to a ZipEntryReader, whose read takes stored bytes directly
// or pulls compressed chunks through a decoder. Archive and readers share the Source through a
// shared_ptr, so a reader can outlive its archive. An entry is verified once read has returned 0
// for a non-empty buffer.
constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
// The fixed part of the end record; the archive comment follows it.
constexpr std::size_t kEndRecordSize = 22;
// The comment's length is a 16-bit field, which bounds how far from the end of the file the record
// can start.
constexpr std::size_t kMaxCommentSize = 65535;
// Compressed input is read in pieces of this size, and the output buffer of a whole-entry read
// starts and grows by at least this much unless the cap is nearer.
constexpr std::size_t kChunk = 64 * 1024;
// Deflate turns one bit into at most 258 bytes: no stream inflates by more than this.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

Error invalid(std::string_view what) { return fail(fmt::format("invalid Zip archive: {}", what)); }
Error unsupported(std::string_view what) { return fail(fmt::format("unsupported Zip archive: {}", what)); }

// Built byte by byte, so neither the alignment of the pointer nor the byte order of the machine
// matters. The caller must have two readable bytes there.
std::uint16_t zip_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t zip_le32(const std::uint8_t* p) {
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more shifted by
  // 24 would reach the sign bit.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t zip_le64(const std::uint8_t* p) { return std::uint64_t(zip_le32(p)) | std::uint64_t(zip_le32(p + 4)) << 32; }

// Indexed by the byte minus 0x80, so the order of the entries is the meaning of the table.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

std::string decode_cp437(std::string_view bytes) {
  std::string out;
  // A lower bound: each byte from 0x80 up takes two or three bytes in UTF-8, and the string grows
  // for them.
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b < 0x80) out += ch;
    else append_utf8(out, kCp437High[b - 0x80]);
  }
  return out;
}

bool zip_method_supported(std::uint16_t method) {
  // open_entry refuses other methods through this test, so a new method needs a branch in
  // State::fill and a setup in open_entry as well.
  return method == kZipStored || method == kZipDeflate || method == kZipDeflate64;
}

// Where the archive's bytes come from: a file read with pread, or bytes in memory.
struct ZipArchive::Source {
  UniqueFd file;
  std::vector<std::uint8_t> owned;
  std::span<const std::uint8_t> memory;
  // Fixed when the archive is opened; every range is checked against it.
  std::uint64_t size = 0;

  // Exactly out.size() bytes at `offset`, or an error.
  Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    // Written as a subtraction because offset plus length could wrap around for a huge offset. The
    // first test keeps the subtraction from going below zero.
    if (offset > size || out.size() > size - offset) return invalid("data beyond the end of the file");
    if (out.empty()) return {};
    if (!file) {
      // An empty read of an empty archive has no bytes to point at: memcpy must not see it.
      if (!out.empty()) std::memcpy(out.data(), memory.data() + offset, out.size());
      return {};
    }
    std::size_t done = 0;
    while (done < out.size()) {
      // pread takes the position as an argument and leaves the descriptor's own offset alone. It
      // may return fewer bytes than asked, hence the loop.
      const ssize_t n = ::pread(file.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(fmt::format("i/o error: {}", std::strerror(errno)));
      }
      // The range was inside the size taken at opening, so an early end means that the file has
      // shrunk since.
      if (n == 0) return fail("i/o error: the file ended early");
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
};

// An archive without a source reports zero instead of dereferencing null.
std::uint64_t ZipArchive::file_size() const { return source_ ? source_->size : 0; }

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path, const ZipLimits& limits) {
  auto source = std::make_shared<Source>();
  source->file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source->file) return fail(fmt::format("i/o error: {}", std::strerror(errno)));
  struct stat st {};
  if (::fstat(source->file.get(), &st) != 0) return fail(fmt::format("i/o error: {}", std::strerror(errno)));
  // The size from fstat and reads at a position are meaningful for regular files; a directory or a
  // pipe is refused here.
  if (!S_ISREG(st.st_mode)) return fail("i/o error: not a regular file");
  source->size = static_cast<std::uint64_t>(st.st_size);
  return open_source(std::move(source), limits);
}

Result<ZipArchive> ZipArchive::open(std::vector<std::uint8_t> bytes, const ZipLimits& limits) {
  auto source = std::make_shared<Source>();
  source->owned = std::move(bytes);
  // The view is taken after the vector has reached its final place. The Source stays at one heap
  // address from then on, so the span remains valid.
  source->memory = source->owned;
  source->size = source->owned.size();
  return open_source(std::move(source), limits);
}

Result<ZipArchive> ZipArchive::open_borrowed(std::span<const std::uint8_t> bytes, const ZipLimits& limits) {
  auto source = std::make_shared<Source>();
  // Nothing is copied: the caller's bytes must stay alive and unchanged as long as the archive or
  // any reader made from it.
  source->memory = bytes;
  source->size = bytes.size();
  return open_source(std::move(source), limits);
}

namespace {

struct EndRecord {
  std::uint64_t end_record_pos = 0;  // where the record that ends the directory starts
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;  // as stored, relative to the zip data
};

Result<EndRecord> find_end_record(const ZipArchive::Source& src) {
  if (src.size < kEndRecordSize) return invalid("the file is too short");
  // At most 22 + 65535 = 65557 bytes are loaded, enough for the record behind the longest possible
  // comment.
  const std::uint64_t tail_size = std::min<std::uint64_t>(src.size, kEndRecordSize + kMaxCommentSize);
  std::vector<std::uint8_t> tail(tail_size);
  if (auto r = src.read_at(src.size - tail_size, tail); !r) return r.take_error();
  std::optional<std::size_t> at;
  // Searches backwards from the last place where a whole record fits. For a file of exactly 22
  // bytes the index starts at 1 and position 0 is the one tested.
  for (std::size_t i = tail_size - kEndRecordSize + 1; i-- > 0;) {
    if (zip_le32(&tail[i]) == kEndSig) {
      at = i;
      break;
    }
  }
  if (!at) return invalid("no end of central directory");
  const std::uint8_t* e = &tail[*at];
  EndRecord rec;
  rec.end_record_pos = src.size - tail_size + *at;
  // Both disk numbers must be zero; offsets into other volumes could not be followed.
  if (zip_le16(e + 4) != 0 || zip_le16(e + 6) != 0) return unsupported("an archive split over several disks");
  rec.entries = zip_le16(e + 10);
  rec.directory_size = zip_le32(e + 12);
  rec.directory_offset = zip_le32(e + 16);

  // Zip64: a locator right before the end record points at the zip64 end record.
  if (rec.end_record_pos >= 20) {
    std::array<std::uint8_t, 20> loc{};
    if (auto r = src.read_at(rec.end_record_pos - 20, loc); !r) return r.take_error();
    // The signature alone decides about zip64, not saturated values in the end record. Without a
    // locator the plain values stand.
    if (zip_le32(loc.data()) == kZip64LocatorSig) {
      if (zip_le32(loc.data() + 16) > 1) return unsupported("an archive split over several disks");
      std::array<std::uint8_t, 56> z{};
      // Where the locator says (shifted by any prefix before the zip data), else right before the locator.
      std::vector<std::uint64_t> candidates = {zip_le64(loc.data() + 8)};
      // The second candidate assumes a zip64 record of exactly 56 bytes, directly in front of the
      // 20-byte locator. It helps when a prefix has shifted the stated position.
      if (rec.end_record_pos >= 20 + 56) candidates.push_back(rec.end_record_pos - 20 - 56);
      bool found = false;
      std::uint64_t pos = 0;
      for (std::uint64_t candidate : candidates) {
        // A candidate out of range is passed over here, because read_at would turn it into an
        // error before the next one was tried.
        if (candidate > src.size || src.size - candidate < z.size()) continue;
        if (auto r = src.read_at(candidate, z); !r) return r.take_error();
        if (zip_le32(z.data()) == kZip64EndSig) {
          pos = candidate;
          found = true;
          break;
        }
      }
      if (!found) return invalid("a zip64 locator without its end record");
      // The central directory ends at the zip64 record in this case, and open_source counts back
      // from this position to find its start.
      rec.end_record_pos = pos;
      rec.entries = zip_le64(z.data() + 32);
      rec.directory_size = zip_le64(z.data() + 40);
      rec.directory_offset = zip_le64(z.data() + 48);
    }
  }
  return rec;
}

// Applies a zip64 extended information field to the values that are saturated.
void apply_zip64_extra(std::span<const std::uint8_t> extra, ZipEntry& entry, bool big_uncompressed,
                       bool big_compressed, bool big_offset) {
  std::size_t i = 0;
  // Fields follow each other as a 16-bit tag, a 16-bit length and the data. Fewer than four
  // remaining bytes cannot hold a header and are ignored.
  while (i + 4 <= extra.size()) {
    const std::uint16_t tag = zip_le16(&extra[i]);
    const std::uint16_t len = zip_le16(&extra[i + 2]);
    const std::size_t start = i + 4, end = std::min<std::size_t>(extra.size(), start + len);
    if (tag == 0x0001) {
      std::size_t p = start;
      // The zip64 field holds just the values that are saturated in the header, in this fixed
      // order. If only the offset is saturated, its value is the first eight bytes, so an unwanted
      // field must not move the position. A value that does not fit in the field keeps its
      // saturated number.
      auto take = [&](bool wanted, std::uint64_t& field) {
        if (!wanted || p + 8 > end) return;
        field = zip_le64(&extra[p]);
        p += 8;
      };
      take(big_uncompressed, entry.uncompressed_size);
      take(big_compressed, entry.compressed_size);
      take(big_offset, entry.local_header_offset);
    } else if (tag == 0x7075 && len >= 5 && extra[start] == 1 && !(entry.flags & 0x0800)) {
      // Unicode path field: valid only while the stored name it was made for is unchanged.
      const std::uint32_t name_crc = zip_le32(&extra[start + 1]);
      const auto raw = reinterpret_cast<const Bytef*>(entry.raw_name.data());
      if (name_crc == ::crc32(0, raw, static_cast<uInt>(entry.raw_name.size())))
        entry.name = lossy_utf8(std::string_view(reinterpret_cast<const char*>(&extra[start + 5]), end - start - 5));
    }
    i = start + len;
  }
}

}  // namespace

Result<ZipArchive> ZipArchive::open_source(std::shared_ptr<const Source> source, const ZipLimits& limits) {
  auto end = find_end_record(*source);
  if (!end) return end.take_error();
  // Checked before the buffer for the directory is allocated, since the size is just a number from
  // the file.
  if (end->directory_size > limits.max_directory_bytes) return unsupported("a central directory too large");
  if (end->directory_size > end->end_record_pos) return invalid("a central directory larger than the file");

  ZipArchive archive;
  archive.source_ = source;
  // The directory ends where the end record starts; data before the stated offset is a prefix.
  const std::uint64_t actual_start = end->end_record_pos - end->directory_size;
  // Without this test the unsigned subtraction below would wrap around.
  if (actual_start < end->directory_offset) return invalid("a central directory offset past its end");
  archive.archive_offset_ = actual_start - end->directory_offset;
  archive.directory_offset_ = actual_start;

  std::vector<std::uint8_t> dir(static_cast<std::size_t>(end->directory_size));
  if (auto r = source->read_at(actual_start, dir); !r) return r.take_error();

  std::size_t p = 0;
  // The walk ends at the first record that is no entry header; the entry count from the end record
  // does not steer it.
  while (p + 46 <= dir.size() && zip_le32(&dir[p]) == kCentralHeaderSig) {
    if (archive.entries_.size() >= limits.max_entries) return unsupported("too many entries");
    const std::uint8_t* h = &dir[p];
    const std::size_t name_len = zip_le16(h + 28), extra_len = zip_le16(h + 30), comment_len = zip_le16(h + 32);
    // The three variable parts must lie inside the buffer before the name and the extra field are
    // read from it.
    if (p + 46 + name_len + extra_len + comment_len > dir.size()) return invalid("a truncated central directory");
    if (zip_le16(h + 34) != 0) return unsupported("an archive split over several disks");
    ZipEntry e;
    e.version_made_by = zip_le16(h + 4);
    e.flags = zip_le16(h + 8);
    e.method = zip_le16(h + 10);
    e.dos_time = zip_le16(h + 12);
    e.dos_date = zip_le16(h + 14);
    e.crc32 = zip_le32(h + 16);
    e.compressed_size = zip_le32(h + 20);
    e.uncompressed_size = zip_le32(h + 24);
    e.external_attributes = zip_le32(h + 38);
    e.local_header_offset = zip_le32(h + 42);
    e.raw_name.assign(reinterpret_cast<const char*>(h + 46), name_len);
    // Flag 0x0800 marks the name as UTF-8; without it the name is taken as code page 437. The raw
    // bytes are kept beside the decoded name.
    e.name = (e.flags & 0x0800) ? lossy_utf8(e.raw_name) : decode_cp437(e.raw_name);
    // The three flags are computed from the 32-bit values before the call, as the function
    // overwrites those same fields.
    apply_zip64_extra(std::span<const std::uint8_t>(h + 46 + name_len, extra_len), e,
                      e.uncompressed_size == 0xFFFFFFFF, e.compressed_size == 0xFFFFFFFF,
                      e.local_header_offset == 0xFFFFFFFF);
    // The first of several entries with the same name wins the lookup, while the later ones stay
    // reachable by index. This must follow the extra fields, which can replace the name, and
    // precede the push, as the size is then this entry's index and the entry has not been moved
    // from.
    archive.first_by_name_.try_emplace(e.name, archive.entries_.size());
    archive.entries_.push_back(std::move(e));
    p += 46 + name_len + extra_len + comment_len;
  }
  // The count is used here alone: an archive that claims entries but shows no header is refused,
  // while a truly empty one opens.
  if (archive.entries_.empty() && end->entries != 0) return invalid("no central directory where the end record says");
  return archive;
}

std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
  // Names must match exactly, case included.
  auto it = first_by_name_.find(std::string(name));
  if (it == first_by_name_.end()) return std::nullopt;
  return it->second;
}

// ---- Entry reading ----

struct ZipEntryReader::State {
  struct Inflate {
    z_stream z{};
    // Set after inflateInit2 has succeeded, so the destructor does not end a stream that was never
    // set up.
    bool live = false;
    ~Inflate() {
      if (live) inflateEnd(&z);
    }
  };

  std::shared_ptr<const ZipArchive::Source> source;
  std::uint64_t data_pos = 0;         // next compressed byte in the file
  std::uint64_t compressed_left = 0;  // compressed bytes not yet taken
  // Counts bytes as they are fetched, so for the compressed methods it can run ahead of what has
  // been decoded by up to one chunk.
  std::uint64_t compressed_taken = 0;
  std::uint64_t expected_size = 0;
  std::uint32_t expected_crc = 0;
  std::uint16_t method = 0;

  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  bool done = false;
  // Once set, every later read returns this same error instead of going on with a broken stream.
  std::string error;

  std::vector<std::uint8_t> in;  // compressed input buffer
  std::unique_ptr<Inflate> inflate;
  std::optional<Deflate64Decoder> deflate64;

  // The next piece of compressed input (empty at the end of the entry's data).
  Result<std::span<const std::uint8_t>> next_input() {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(compressed_left, kChunk));
    if (n == 0) return std::span<const std::uint8_t>();
    // The returned span points into this buffer, so the piece before it is invalid from here on.
    // The decoder must have used that up first.
    in.resize(n);
    if (auto r = source->read_at(data_pos, in); !r) return r.take_error();
    data_pos += n;
    compressed_left -= n;
    compressed_taken += n;
    return std::span<const std::uint8_t>(in.data(), n);
  }

  Result<std::size_t> fill(std::span<std::uint8_t> out) {
    if (method == kZipStored) {
      // Stored data goes straight into the caller's buffer. It gives 0 once all bytes are taken,
      // which read takes as the end.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(compressed_left, out.size()));
      if (auto r = source->read_at(data_pos, out.first(n)); !r) return r.take_error();
      data_pos += n;
      compressed_left -= n;
      compressed_taken += n;
      return n;
    }
    if (method == kZipDeflate64) return deflate64->read(out);
    z_stream& z = inflate->z;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    while (z.avail_out > 0) {
      // New input is fetched when the last piece is used up, which keeps the shared input buffer
      // from being overwritten while zlib still points into it.
      if (z.avail_in == 0) {
        auto piece = next_input();
        if (!piece) return piece.take_error();
        z.next_in = const_cast<Bytef*>(piece->data());
        z.avail_in = static_cast<uInt>(piece->size());
      }
      const int rc = ::inflate(&z, Z_NO_FLUSH);
      // The output may be partly filled or empty here. Once the stream has ended, a further call
      // ends it again with no output, and that 0 tells read to run its checks.
      if (rc == Z_STREAM_END) break;
      // No progress with no input left in the buffer or the file means that the stream lacks its
      // end. Otherwise Z_BUF_ERROR is harmless and the loop fetches more.
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && compressed_left == 0)
        return invalid("the entry's data ends too early");
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        return invalid(fmt::format("damaged deflate data ({})", z.msg ? z.msg : "unknown"));
    }
    return out.size() - z.avail_out;
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
// Defaulted here and not in the class, because destroying or moving the unique_ptr needs the
// complete State.
ZipEntryReader::~ZipEntryReader() = default;
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;

std::uint64_t ZipEntryReader::compressed_consumed() const { return s_->compressed_taken; }

Result<std::size_t> ZipEntryReader::read(std::span<std::uint8_t> out) {
  State& s = *s_;
  if (!s.error.empty()) return fail(s.error);
  // An empty buffer also gives 0 but says nothing about the end, so callers should pass room for
  // at least one byte.
  if (s.done || out.empty()) return std::size_t(0);
  // Never more than the entry declares: ask for one byte past it, so an overlong entry shows.
  const std::uint64_t room = s.expected_size - s.produced + 1;
  if (out.size() > room) out = out.first(static_cast<std::size_t>(room));
  auto n = s.fill(out);
  if (n && s.produced + *n > s.expected_size) n = invalid("an entry longer than its declared size");
  if (!n) {
    s.error = n.error();
    return n;
  }
  if (*n > 0) {
    s.crc = static_cast<std::uint32_t>(::crc32(s.crc, out.data(), static_cast<uInt>(*n)));
    s.produced += *n;
    return n;
  }
  // The end of the entry's data.
  Status check;
  // Size and CRC are compared when the data ends, so pieces handed out earlier are not yet
  // verified. A caller that stops early skips these checks.
  if (s.produced != s.expected_size) check = invalid("an entry shorter than its declared size");
  else if (s.crc != s.expected_crc) check = invalid("a CRC-32 mismatch");
  if (!check) {
    s.error = check.error();
    return check.take_error();
  }
  // Later reads return 0 at once, without touching the decoder again.
  s.done = true;
  return std::size_t(0);
}

Result<ZipEntryReader> ZipArchive::open_entry(std::size_t index) const {
  if (index >= entries_.size()) return invalid("no such entry");
  return open_entry(entries_[index]);
}

// The entry must come from this archive, as its offset is combined with this archive's prefix and
// source.
Result<ZipEntryReader> ZipArchive::open_entry(const ZipEntry& entry) const {
  if (entry.encrypted()) return unsupported("an encrypted entry");
  if (!zip_method_supported(entry.method)) return unsupported(fmt::format("compression method {}", entry.method));
  // Stored data is copied unchanged, so its two sizes must agree.
  if (entry.method == kZipStored && entry.compressed_size != entry.uncompressed_size)
    return invalid("a stored entry whose sizes differ");

  const std::uint64_t header_pos = archive_offset_ + entry.local_header_offset;
  // A sum smaller than one of its parts has wrapped around, which a 64-bit offset from a zip64
  // field can cause.
  if (header_pos < entry.local_header_offset) return invalid("a local header offset out of range");
  std::array<std::uint8_t, 30> h{};
  if (auto r = source_->read_at(header_pos, h); !r) return r.take_error();
  if (zip_le32(h.data()) != kLocalHeaderSig) return invalid("no local header where the directory says");
  // The name and extra lengths are taken from the local header, because they can differ from those
  // in the central directory. Sizes and CRC come from the directory entry instead.
  const std::uint64_t data_pos = header_pos + 30 + zip_le16(&h[26]) + zip_le16(&h[28]);
  // The first test must come first, since it keeps the subtraction in the second from wrapping.
  if (data_pos > source_->size || entry.compressed_size > source_->size - data_pos)
    return invalid("entry data beyond the end of the file");

  auto state = std::make_unique<ZipEntryReader::State>();
  state->source = source_;
  state->data_pos = data_pos;
  state->compressed_left = entry.compressed_size;
  state->expected_size = entry.uncompressed_size;
  state->expected_crc = entry.crc32;
  state->method = entry.method;
  if (entry.method == kZipDeflate) {
    state->inflate = std::make_unique<ZipEntryReader::State::Inflate>();
    // Negative window bits select raw deflate, since Zip entries carry no zlib header or trailer.
    if (inflateInit2(&state->inflate->z, -MAX_WBITS) != Z_OK) return fail("i/o error: out of memory");
    state->inflate->live = true;
  } else if (entry.method == kZipDeflate64) {
    // The callback keeps a plain pointer to the State, which stays valid when the unique_ptr is
    // moved into the reader below.
    auto* raw = state.get();
    state->deflate64.emplace([raw] { return raw->next_input(); }, true);
  }
  return ZipEntryReader(std::move(state));
}

Result<std::vector<std::uint8_t>> ZipArchive::read(std::size_t index, std::uint64_t cap) const {
  if (index >= entries_.size()) return invalid("no such entry");
  return read(entries_[index], cap);
}

Result<std::vector<std::uint8_t>> ZipArchive::read(const ZipEntry& entry, std::uint64_t cap) const {
  auto reader = open_entry(entry);
  if (!reader) return reader.take_error();
  // Room for what the entry can really hold: its declared size, bounded by the cap and by what its
  // compressed bytes can inflate to (deflate); Deflate64 entries grow as they are read.
  std::uint64_t room = std::min(entry.uncompressed_size, cap);
  // The declared size alone does not decide how much is reserved: 100 compressed bytes reserve at
  // most 100 * 1032 + 64 = 103264 bytes, whatever the entry declares.
  if (entry.method == kZipDeflate) room = std::min(room, entry.compressed_size * kMaxDeflateRatio + 64);
  else if (entry.method == kZipDeflate64) room = std::min<std::uint64_t>(room, kChunk);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(room));
  std::uint64_t have = 0;
  while (have < cap) {
    if (bytes.size() == have) {
      // The buffer grows when full, from 64 KiB to 128, 256 and so on, and stops at the cap.
      const std::uint64_t grown = std::min<std::uint64_t>(cap, std::max<std::uint64_t>(have * 2, have + kChunk));
      bytes.resize(static_cast<std::size_t>(grown));
    }
    auto n = reader->read(std::span<std::uint8_t>(bytes.data() + have, bytes.size() - have));
    if (!n) return n.take_error();
    // A 0 means that size and CRC have matched, so the unused tail is cut off and the entry is
    // complete.
    if (*n == 0) {
      bytes.resize(static_cast<std::size_t>(have));
      return bytes;
    }
    have += *n;
  }
  // At the cap: the end of an entry of exactly that size is still checked.
  std::uint8_t probe = 0;
  // The loop ends at the cap without seeing the end of the data, so one more byte is asked for to
  // make the reader run its checks. This is also the first read when the cap is 0.
  auto n = reader->read(std::span<std::uint8_t>(&probe, 1));
  if (!n) {
    // An entry declared longer than the cap is cut on purpose, so an error behind the cut is
    // ignored. The result is then the first cap bytes with no CRC check; callers can tell by
    // comparing the declared size with the cap.
    if (entry.uncompressed_size <= cap) return n.take_error();
  }
  bytes.resize(static_cast<std::size_t>(cap));
  return bytes;
}

}  // namespace quorla
