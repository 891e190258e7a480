// Zip writing.
#include "formats/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/thread.h"
#include "core/budgets.h"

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

// Deflate runs on several threads. An entry's data is cut into pieces of at most kPieceBytes; each
// piece is primed with the 32 KiB before it, so matches reach back across the seams as they would in
// one stream, and ends on a byte boundary with a sync flush (the last one with the final block): the
// pieces joined in order are one deflate stream that any reader takes. An entry smaller than a piece
// is one piece, the same stream one deflate call gives. Pieces of many entries are in flight at once,
// within kZipDeflateBytesInFlight, and the calling thread writes everything in the entries' order.
constexpr std::size_t kPieceBytes = 256u << 10;
constexpr std::size_t kParallelFrom = 1u << 20;
constexpr std::size_t kWindow = 32u << 10;
constexpr unsigned kMaxDeflateThreads = 16;

unsigned deflate_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxDeflateThreads); }

// `window` primes the dictionary, `data` is deflated; `last` ends the stream, else a sync flush.
bool deflate_piece(std::span<const std::uint8_t> window, std::span<const std::uint8_t> data, bool last, int level,
                   std::vector<std::uint8_t>& packed) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  bool ok = true;
  if (!window.empty()) ok = deflateSetDictionary(&z, window.data(), static_cast<uInt>(window.size())) == Z_OK;
  packed.resize(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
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

// One piece of deflate work: the window and the data side by side, and what came of them.
struct Piece {
  std::vector<std::uint8_t> input;  // window bytes, then data bytes
  std::span<const std::uint8_t> view;  // or these, when the caller keeps them until the piece is done
  std::size_t window = 0;
  bool last = false;
  int level = 6;
  std::vector<std::uint8_t> packed;
  std::uint32_t crc = 0;        // of the data bytes
  std::size_t data_bytes = 0;   // set when the piece is sent, as `input` goes once it has run
  std::size_t input_bytes = 0;
  bool ok = false;
  bool done = false;  // under the pool's lock

  std::span<const std::uint8_t> bytes() const { return view.empty() ? std::span<const std::uint8_t>(input) : view; }
  std::size_t data_size() const { return bytes().size() - window; }
  void seal() {
    data_bytes = data_size();
    input_bytes = input.size();
  }
  void run() {
    const auto all = bytes();
    const auto data = all.subspan(window);
    crc = static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()));
    ok = deflate_piece(all.first(window), data, last, level, packed);
    packed.shrink_to_fit();
    std::vector<std::uint8_t>().swap(input);
  }
};

// The threads that deflate pieces, started as work comes (up to deflate_threads()) and stopped with
// the writer. A waiting caller runs queued pieces itself, so the work is done even when no thread
// can start.
class DeflatePool {
 public:
  ~DeflatePool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void submit(std::shared_ptr<Piece> piece) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(piece));
    if (idle_ == 0 && threads_.size() < deflate_threads()) {
      if (auto t = spawn_thread(fmt::format("quorla-deflate-{}", threads_.size() + 1), kDefaultStack, [this] { work(); }))
        threads_.push_back(std::move(*t));
    }
    wake_.notify_one();
  }

  // Until `piece` is done, running queued pieces meanwhile.
  void wait(const std::shared_ptr<Piece>& piece) {
    std::unique_lock lock(mutex_);
    while (!piece->done) {
      if (!queue_.empty()) {
        run_next(lock);
        continue;
      }
      done_.wait(lock);
    }
  }

  bool is_done(const std::shared_ptr<Piece>& piece) {
    std::lock_guard lock(mutex_);
    return piece->done;
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      --idle_;
      if (stop_) return;
      run_next(lock);
    }
  }

  // Runs the first queued piece outside the lock; `lock` holds the pool's mutex before and after.
  void run_next(std::unique_lock<std::mutex>& lock) {
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job->run();
    lock.lock();
    job->done = true;
    done_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::shared_ptr<Piece>> queue_;
  std::vector<Thread> threads_;
  std::size_t idle_ = 0;
  bool stop_ = false;
};

// A large whole entry: all its pieces at once, read where the caller holds them.
bool deflate_whole(DeflatePool& pool, std::span<const std::uint8_t> bytes, int level, std::vector<std::uint8_t>& packed,
                   std::uint32_t& crc) {
  std::vector<std::shared_ptr<Piece>> pieces;
  for (std::size_t begin = 0; begin < bytes.size(); begin += kPieceBytes) {
    const std::size_t end = std::min(bytes.size(), begin + kPieceBytes), from = begin > kWindow ? begin - kWindow : 0;
    auto piece = std::make_shared<Piece>();
    piece->view = bytes.subspan(from, end - from);
    piece->window = begin - from;
    piece->last = end == bytes.size();
    piece->level = level;
    piece->seal();
    pool.submit(piece);
    pieces.push_back(std::move(piece));
  }
  bool ok = true;
  crc = 0;
  packed.clear();
  for (auto& piece : pieces) {
    pool.wait(piece);
    ok = ok && piece->ok;
    crc = static_cast<std::uint32_t>(crc32_combine(crc, piece->crc, static_cast<z_off_t>(piece->data_bytes)));
    packed.insert(packed.end(), piece->packed.begin(), piece->packed.end());
  }
  return ok;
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

// What is still to be written, in order: a local header, bytes, a deflated piece, an entry's data
// descriptor, or a whole deflated entry (its header needs the packed size, so it waits for its piece).
struct Pending {
  enum class Kind { header, bytes, piece, descriptor, whole } kind;
  std::size_t record = 0;
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<Piece> piece;
};

struct ZipWriter::State {
  ByteWriter& out;
  std::uint64_t offset = 0;  // bytes written so far
  std::vector<Record> records;
  bool in_entry = false;
  bool finished = false;
  Status broken;  // the first failure; every later call gives it again
  std::unique_ptr<DeflatePool> pool;
  std::deque<Pending> pending;
  std::size_t bytes_in_flight = 0;  // input bytes of the pieces in `pending`
  std::shared_ptr<Piece> open_piece;  // the current streamed entry's piece being filled

  explicit State(ByteWriter& o) : out(o) {}
  ~State() {
    pending.clear();
    open_piece.reset();
    pool.reset();  // stops the threads before the pieces they hold go
  }

  DeflatePool& deflater() {
    if (!pool) pool = std::make_unique<DeflatePool>();
    return *pool;
  }

  Status emit(std::span<const std::uint8_t> b) {
    if (auto s = out.write(b); !s) return s;
    offset += b.size();
    return {};
  }

  Status local_header(Record& r) {
    r.offset = offset;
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

  Status data_descriptor(const Record& r) {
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
    return emit(d.span());
  }

  Status write_out(Pending& p) {
    Record& r = records[p.record];
    switch (p.kind) {
      case Pending::Kind::header:
        return local_header(r);
      case Pending::Kind::bytes:
        return emit(p.bytes);
      case Pending::Kind::piece:
        if (!p.piece->ok) return fail("deflate failed");
        r.crc = static_cast<std::uint32_t>(crc32_combine(r.crc, p.piece->crc, static_cast<z_off_t>(p.piece->data_bytes)));
        r.compressed += p.piece->packed.size();
        return emit(p.piece->packed);
      case Pending::Kind::descriptor:
        return data_descriptor(r);
      case Pending::Kind::whole:
        if (!p.piece->ok) return fail("deflate failed");
        r.crc = p.piece->crc;
        r.compressed = p.piece->packed.size();
        r.zip64 = r.zip64 || r.uncompressed >= kMax32 || r.compressed >= kMax32;
        if (auto s = local_header(r); !s) return s;
        return emit(p.piece->packed);
    }
    return {};
  }

  // Writes the head of the queue while it is ready; with `wait`, waits for it (once).
  Status pump(bool wait) {
    while (broken && !pending.empty()) {
      Pending& head = pending.front();
      if (head.piece) {
        if (wait) deflater().wait(head.piece);
        else if (!deflater().is_done(head.piece)) return {};
        wait = false;
        bytes_in_flight -= head.piece->input_bytes;
      }
      broken = write_out(head);
      pending.pop_front();
    }
    return broken;
  }

  Status drain_all() {
    while (broken && !pending.empty())
      if (auto s = pump(true); !s) return s;
    return broken;
  }

  // Queues `p` behind what is pending (written at once when nothing is), keeping the bytes in flight
  // within their budget.
  Status push(Pending p) {
    if (!broken) return broken;
    if (p.piece) {
      p.piece->seal();
      const std::size_t size = p.piece->input_bytes;
      while (!pending.empty() && bytes_in_flight + size > kZipDeflateBytesInFlight)
        if (auto s = pump(true); !s) return s;
      bytes_in_flight += size;
      deflater().submit(p.piece);
    }
    if (pending.empty() && !p.piece) {
      broken = write_out(p);
      return broken;
    }
    pending.push_back(std::move(p));
    return pump(false);
  }

  // Raw bytes of the output: written at once when nothing is pending, else copied into the queue.
  Status push_bytes(std::size_t record, std::span<const std::uint8_t> b) {
    if (!broken) return broken;
    if (pending.empty()) {
      broken = emit(b);
      return broken;
    }
    return push({Pending::Kind::bytes, record, std::vector<std::uint8_t>(b.begin(), b.end()), nullptr});
  }

  // Sends the current streamed entry's piece; a piece that is not the last leaves the next one
  // primed with the last 32 KiB of data.
  Status send_piece(bool last) {
    auto piece = std::move(open_piece);
    piece->last = last;
    std::shared_ptr<Piece> next;
    if (!last) {
      next = std::make_shared<Piece>();
      next->level = piece->level;
      const std::size_t keep = std::min(kWindow, piece->input.size());
      next->input.reserve(keep + kPieceBytes);
      next->input.assign(piece->input.end() - static_cast<std::ptrdiff_t>(keep), piece->input.end());
      next->window = keep;
    }
    auto s = push({Pending::Kind::piece, records.size() - 1, {}, std::move(piece)});
    open_piece = std::move(next);
    return s;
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
  r.folder = true;
  s_->records.push_back(r);
  return s_->push({Pending::Kind::header, s_->records.size() - 1, {}, nullptr});
}

Status ZipWriter::add_whole(std::string_view name, std::span<const std::uint8_t> bytes, const ZipEntryOptions& options) {
  if (auto s = end_entry(); !s) return s;
  Record r;
  r.unix_modes = options.unix_modes;
  r.name = std::string(name);
  r.flags = is_ascii(r.name) ? 0 : 0x0800;
  r.method = static_cast<std::uint16_t>(options.method);
  r.dos_time = options.dos_time;
  r.uncompressed = bytes.size();
  r.zip64 = options.zip64 || r.uncompressed >= kMax32;
  const std::size_t index = s_->records.size();
  if (options.method == ZipMethod::deflate && bytes.size() < kParallelFrom) {
    // One piece, deflated beside the entries around it.
    s_->records.push_back(r);
    auto piece = std::make_shared<Piece>();
    piece->input.assign(bytes.begin(), bytes.end());
    piece->last = true;
    piece->level = options.level;
    return s_->push({Pending::Kind::whole, index, {}, std::move(piece)});
  }
  std::vector<std::uint8_t> packed;
  if (options.method == ZipMethod::deflate) {
    // Written in place: what is pending goes first, then this entry's pieces on every thread.
    if (auto s = s_->drain_all(); !s) return s;
    if (!deflate_whole(s_->deflater(), bytes, options.level, packed, r.crc)) return s_->broken = fail("deflate failed");
  } else {
    r.crc = static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
  }
  std::span<const std::uint8_t> data = options.method == ZipMethod::deflate ? std::span<const std::uint8_t>(packed) : bytes;
  r.compressed = data.size();
  r.zip64 = r.zip64 || r.compressed >= kMax32;
  s_->records.push_back(r);
  if (auto s = s_->push({Pending::Kind::header, index, {}, nullptr}); !s) return s;
  return s_->push_bytes(index, data);
}

Status ZipWriter::start_entry(std::string_view name, const ZipEntryOptions& options) {
  if (auto s = end_entry(); !s) return s;
  Record r;
  r.unix_modes = options.unix_modes;
  r.name = std::string(name);
  r.flags = 0x0008 | (is_ascii(r.name) ? 0 : 0x0800);
  r.method = static_cast<std::uint16_t>(options.method);
  r.dos_time = options.dos_time;
  r.zip64 = options.zip64;
  s_->records.push_back(r);
  if (auto s = s_->push({Pending::Kind::header, s_->records.size() - 1, {}, nullptr}); !s) return s;
  if (options.method == ZipMethod::deflate) {
    s_->open_piece = std::make_shared<Piece>();
    s_->open_piece->level = options.level;
  }
  s_->in_entry = true;
  return {};
}

Status ZipWriter::write(std::span<const std::uint8_t> bytes) {
  if (!s_->in_entry) return fail("no entry is open");
  if (!s_->broken) return s_->broken;
  Record& r = s_->records.back();
  r.uncompressed += bytes.size();
  if (!r.zip64 && r.uncompressed >= kMax32) return fail(fmt::format("{} is too large for a zip entry without zip64", r.name));
  if (r.method == static_cast<std::uint16_t>(ZipMethod::stored)) {
    r.crc = static_cast<std::uint32_t>(crc32_z(r.crc, bytes.data(), bytes.size()));
    r.compressed += bytes.size();
    return s_->push_bytes(s_->records.size() - 1, bytes);
  }
  while (!bytes.empty()) {
    Piece& piece = *s_->open_piece;
    const std::size_t room = kPieceBytes - piece.data_size();
    const std::size_t n = std::min(room, bytes.size());
    piece.input.insert(piece.input.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (piece.data_size() == kPieceBytes && !bytes.empty())
      if (auto s = s_->send_piece(false); !s) return s;
  }
  return {};
}

Status ZipWriter::end_entry() {
  if (!s_->in_entry) return {};
  s_->in_entry = false;
  Record& r = s_->records.back();
  if (r.method == static_cast<std::uint16_t>(ZipMethod::deflate)) {
    if (auto s = s_->send_piece(true); !s) return s;
  }
  return s_->push({Pending::Kind::descriptor, s_->records.size() - 1, {}, nullptr});
}

Status ZipWriter::finish() {
  if (s_->finished) return {};
  if (auto s = end_entry(); !s) return s;
  if (auto s = s_->drain_all(); !s) return s;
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
