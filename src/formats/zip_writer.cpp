// Zip writing.
#include "formats/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "base/thread.h"

namespace quorla {
namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint64_t kMaxEntries16 = 0xFFFF;

struct Record {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dos_time = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0, uncompressed = 0, offset = 0;
  bool zip64 = false;
  bool folder = false;
  bool unix_modes = false;
};

class Bytes {
 public:
  void u16(std::uint32_t v) {
    b_.push_back(static_cast<std::uint8_t>(v));
    b_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint64_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void text(std::string_view s) { b_.insert(b_.end(), s.begin(), s.end()); }
  std::span<const std::uint8_t> span() const { return b_; }

 private:
  std::vector<std::uint8_t> b_;
};

// A large whole entry is deflated in pieces on several threads. Each piece is primed with the 32 KiB
// before it, so matches reach back across the seams as they would in one stream, and ends on a byte
// boundary with a sync flush (the last one with the final block): the pieces joined in order are one
// deflate stream that any reader takes.
constexpr std::size_t kPieceBytes = 256u << 10;
constexpr std::size_t kParallelFrom = 1u << 20;
constexpr std::size_t kWindow = 32u << 10;
constexpr unsigned kMaxDeflateThreads = 8;

bool deflate_piece(std::span<const std::uint8_t> all, std::size_t begin, std::size_t end, int level,
                   std::vector<std::uint8_t>& packed) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  bool ok = true;
  if (begin > 0) {
    const std::size_t from = begin > kWindow ? begin - kWindow : 0;
    ok = deflateSetDictionary(&z, all.data() + from, static_cast<uInt>(begin - from)) == Z_OK;
  }
  const bool last = end == all.size();
  packed.resize(deflateBound(&z, end - begin) + 16);
  z.next_in = const_cast<Bytef*>(all.data() + begin);
  z.avail_in = static_cast<uInt>(end - begin);
  std::size_t used = 0;
  while (ok) {
    z.next_out = packed.data() + used;
    z.avail_out = static_cast<uInt>(packed.size() - used);
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    used = packed.size() - z.avail_out;
    if (rc == Z_STREAM_ERROR) ok = false;
    else if (last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
    else packed.resize(packed.size() * 2);
  }
  deflateEnd(&z);
  packed.resize(used);
  return ok;
}

bool deflate_whole(std::span<const std::uint8_t> bytes, int level, std::vector<std::uint8_t>& packed) {
  const std::size_t pieces = bytes.size() < kParallelFrom ? 1 : (bytes.size() + kPieceBytes - 1) / kPieceBytes;
  if (pieces == 1) return deflate_piece(bytes, 0, bytes.size(), level, packed);
  std::vector<std::vector<std::uint8_t>> parts(pieces);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < pieces && !failed;) {
      const std::size_t begin = i * kPieceBytes, end = std::min(bytes.size(), begin + kPieceBytes);
      if (!deflate_piece(bytes, begin, end, level, parts[i])) failed = true;
    }
  };
  const unsigned helpers =
      static_cast<unsigned>(std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()),
                                                   kMaxDeflateThreads, pieces})) - 1;
  std::vector<Thread> threads;
  for (unsigned i = 0; i < helpers; ++i)
    if (auto t = spawn_thread(fmt::format("quorla-deflate-{}", i + 1), kDefaultStack, work)) threads.push_back(std::move(*t));
  work();  // the calling thread takes pieces too, so the entry is written even when no thread starts
  for (auto& t : threads) t.join();
  if (failed) return false;
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  packed.clear();
  packed.reserve(total);
  for (const auto& part : parts) packed.insert(packed.end(), part.begin(), part.end());
  return true;
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::uint32_t dos_time_utc(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm) || tm.tm_year + 1900 < 1980) return (0u << 9 | 1u << 5 | 1u) << 16;
  if (tm.tm_year + 1900 > 2107) return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
  std::uint32_t date = static_cast<std::uint32_t>((tm.tm_year + 1900 - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  std::uint32_t time = static_cast<std::uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

std::uint32_t zip_time_utc_now() { return dos_time_utc(static_cast<std::int64_t>(std::time(nullptr))); }

struct ZipWriter::State {
  ByteWriter& out;
  std::uint64_t offset = 0;  // bytes written so far
  std::vector<Record> records;
  bool in_entry = false;
  bool finished = false;
  z_stream z{};
  bool z_open = false;
  std::vector<std::uint8_t> zbuf = std::vector<std::uint8_t>(65536);

  explicit State(ByteWriter& o) : out(o) {}
  ~State() {
    if (z_open) deflateEnd(&z);
  }

  Status emit(std::span<const std::uint8_t> b) {
    if (auto s = out.write(b); !s) return s;
    offset += b.size();
    return {};
  }

  Status local_header(const Record& r) {
    Bytes h;
    h.u32(0x04034B50);
    h.u16(r.zip64 ? 45 : 20);
    h.u16(r.flags);
    h.u16(r.method);
    h.u16(r.dos_time & 0xFFFF);
    h.u16(r.dos_time >> 16);
    const bool descriptor = (r.flags & 0x0008) != 0;
    h.u32(descriptor ? 0 : r.crc);
    if (r.zip64) {
      h.u32(kMax32);
      h.u32(kMax32);
    } else {
      h.u32(descriptor ? 0 : r.compressed);
      h.u32(descriptor ? 0 : r.uncompressed);
    }
    h.u16(static_cast<std::uint32_t>(r.name.size()));
    h.u16(r.zip64 ? 20 : 0);
    h.text(r.name);
    if (r.zip64) {
      h.u16(0x0001);
      h.u16(16);
      h.u64(descriptor ? 0 : r.uncompressed);
      h.u64(descriptor ? 0 : r.compressed);
    }
    return emit(h.span());
  }

  Status drain(int flush) {
    for (;;) {
      z.next_out = zbuf.data();
      z.avail_out = static_cast<uInt>(zbuf.size());
      int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return fail("deflate failed");
      std::size_t n = zbuf.size() - z.avail_out;
      if (n) {
        if (auto s = emit(std::span(zbuf.data(), n)); !s) return s;
        records.back().compressed += n;
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return {};
    }
  }
};

ZipWriter::ZipWriter(ByteWriter& out) : s_(std::make_unique<State>(out)) {}
ZipWriter::~ZipWriter() = default;

std::uint64_t ZipWriter::entry_bytes() const { return s_->in_entry ? s_->records.back().uncompressed : 0; }

Status ZipWriter::add_folder(std::string_view name, const ZipEntryOptions& options) {
  if (auto s = end_entry(); !s) return s;
  Record r;
  r.unix_modes = options.unix_modes;
  r.name = std::string(name);
  if (!r.name.ends_with('/')) r.name += '/';
  r.flags = is_ascii(r.name) ? 0 : 0x0800;
  r.dos_time = options.dos_time;
  r.offset = s_->offset;
  r.folder = true;
  s_->records.push_back(r);
  return s_->local_header(r);
}

Status ZipWriter::add_whole(std::string_view name, std::span<const std::uint8_t> bytes, const ZipEntryOptions& options) {
  if (auto s = end_entry(); !s) return s;
  Record r;
  r.unix_modes = options.unix_modes;
  r.name = std::string(name);
  r.flags = is_ascii(r.name) ? 0 : 0x0800;
  r.method = static_cast<std::uint16_t>(options.method);
  r.dos_time = options.dos_time;
  r.crc = static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
  r.uncompressed = bytes.size();
  r.offset = s_->offset;
  std::vector<std::uint8_t> packed;
  if (options.method == ZipMethod::deflate && !deflate_whole(bytes, options.level, packed)) return fail("deflate failed");
  std::span<const std::uint8_t> data = options.method == ZipMethod::deflate ? std::span<const std::uint8_t>(packed) : bytes;
  r.compressed = data.size();
  r.zip64 = options.zip64 || r.uncompressed >= kMax32 || r.compressed >= kMax32;
  s_->records.push_back(r);
  if (auto s = s_->local_header(r); !s) return s;
  return s_->emit(data);
}

Status ZipWriter::start_entry(std::string_view name, const ZipEntryOptions& options) {
  if (auto s = end_entry(); !s) return s;
  Record r;
  r.unix_modes = options.unix_modes;
  r.name = std::string(name);
  r.flags = 0x0008 | (is_ascii(r.name) ? 0 : 0x0800);
  r.method = static_cast<std::uint16_t>(options.method);
  r.dos_time = options.dos_time;
  r.offset = s_->offset;
  r.zip64 = options.zip64;
  s_->records.push_back(r);
  if (auto s = s_->local_header(r); !s) return s;
  if (options.method == ZipMethod::deflate) {
    if (s_->z_open) deflateEnd(&s_->z);
    s_->z = z_stream{};
    if (deflateInit2(&s_->z, options.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return fail("deflate failed");
    s_->z_open = true;
  }
  s_->in_entry = true;
  return {};
}

Status ZipWriter::write(std::span<const std::uint8_t> bytes) {
  if (!s_->in_entry) return fail("no entry is open");
  Record& r = s_->records.back();
  r.crc = static_cast<std::uint32_t>(crc32_z(r.crc, bytes.data(), bytes.size()));
  r.uncompressed += bytes.size();
  if (!r.zip64 && r.uncompressed >= kMax32) return fail(fmt::format("{} is too large for a zip entry without zip64", r.name));
  if (r.method == static_cast<std::uint16_t>(ZipMethod::stored)) {
    r.compressed += bytes.size();
    return s_->emit(bytes);
  }
  while (!bytes.empty()) {
    std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    s_->z.next_in = const_cast<Bytef*>(bytes.data());
    s_->z.avail_in = static_cast<uInt>(piece);
    if (auto s = s_->drain(Z_NO_FLUSH); !s) return s;
    bytes = bytes.subspan(piece);
  }
  return {};
}

Status ZipWriter::end_entry() {
  if (!s_->in_entry) return {};
  s_->in_entry = false;
  Record& r = s_->records.back();
  if (r.method == static_cast<std::uint16_t>(ZipMethod::deflate)) {
    s_->z.next_in = nullptr;
    s_->z.avail_in = 0;
    if (auto s = s_->drain(Z_FINISH); !s) return s;
    deflateEnd(&s_->z);
    s_->z_open = false;
  }
  if (!r.zip64 && r.compressed >= kMax32) return fail(fmt::format("{} is too large for a zip entry without zip64", r.name));
  Bytes d;
  d.u32(0x08074B50);
  d.u32(r.crc);
  if (r.zip64) {
    d.u64(r.compressed);
    d.u64(r.uncompressed);
  } else {
    d.u32(r.compressed);
    d.u32(r.uncompressed);
  }
  return s_->emit(d.span());
}

Status ZipWriter::finish() {
  if (s_->finished) return {};
  if (auto s = end_entry(); !s) return s;
  const std::uint64_t cd_start = s_->offset;
  for (const Record& r : s_->records) {
    const bool big_offset = r.offset >= kMax32;
    const bool zip64 = r.zip64 || big_offset;
    Bytes h;
    h.u32(0x02014B50);
    // Made by MS-DOS (no Unix permissions given), or by Unix with the entry's mode.
    h.u16((r.unix_modes ? 3u << 8 : 0u) | (zip64 ? 45 : 20));
    h.u16(zip64 ? 45 : 20);
    h.u16(r.flags);
    h.u16(r.method);
    h.u16(r.dos_time & 0xFFFF);
    h.u16(r.dos_time >> 16);
    h.u32(r.crc);
    h.u32(r.zip64 ? kMax32 : r.compressed);
    h.u32(r.zip64 ? kMax32 : r.uncompressed);
    h.u16(static_cast<std::uint32_t>(r.name.size()));
    const std::uint32_t extra = zip64 ? 4 + (r.zip64 ? 16 : 0) + (big_offset ? 8 : 0) : 0;
    h.u16(extra);
    h.u16(0);  // comment
    h.u16(0);  // disk
    h.u16(0);  // internal attributes
    const std::uint32_t mode = r.unix_modes ? (r.folder ? 040755u : 0100644u) : 0u;
    h.u32(mode << 16 | (r.folder ? 0x10 : 0));
    h.u32(big_offset ? kMax32 : r.offset);
    h.text(r.name);
    if (zip64) {
      h.u16(0x0001);
      h.u16(extra - 4);
      if (r.zip64) {
        h.u64(r.uncompressed);
        h.u64(r.compressed);
      }
      if (big_offset) h.u64(r.offset);
    }
    if (auto s = s_->emit(h.span()); !s) return s;
  }
  const std::uint64_t cd_size = s_->offset - cd_start, count = s_->records.size();
  if (count >= kMaxEntries16 || cd_size >= kMax32 || cd_start >= kMax32) {
    const std::uint64_t zip64_end = s_->offset;
    Bytes e;
    e.u32(0x06064B50);
    e.u64(44);
    e.u16(45);
    e.u16(45);
    e.u32(0);
    e.u32(0);
    e.u64(count);
    e.u64(count);
    e.u64(cd_size);
    e.u64(cd_start);
    e.u32(0x07064B50);
    e.u32(0);
    e.u64(zip64_end);
    e.u32(1);
    if (auto s = s_->emit(e.span()); !s) return s;
  }
  Bytes e;
  e.u32(0x06054B50);
  e.u16(0);
  e.u16(0);
  e.u16(std::min<std::uint64_t>(count, kMaxEntries16));
  e.u16(std::min<std::uint64_t>(count, kMaxEntries16));
  e.u32(std::min<std::uint64_t>(cd_size, kMax32));
  e.u32(std::min<std::uint64_t>(cd_start, kMax32));
  e.u16(0);
  s_->finished = true;
  return s_->emit(e.span());
}

}  // namespace quorla
