// The zip walk: the directory from the shared zip reader (or, when names repeat, our own raw read
// of the central directory), names and attributes from those records, and entry data from the zip
// reader (stored, deflate, Deflate64) or libarchive (bzip2, LZMA, xz, zstd, PPMd). libarchive reads
// one entry at a time from a local header we build from the record, so its own name handling and
// its order never matter.
#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <set>

#include <fmt/format.h>

#include "base/path_text.h"
#include "data/archive_names.h"
#include "data/archive_walk.h"
#include "data/text.h"
#include "data/zip_walk.h"
#include "formats/zip_reader.h"

namespace quorla {
namespace {

// The uncompressed bytes of one entry through libarchive's streaming zip reader, fed a local
// header of ours followed by the entry's compressed bytes from the file.
class LibarchiveEntryReader : public ByteReader {
 public:
  // The reader is made on the heap before libarchive opens it, because libarchive keeps its
  // address for the callback. Opening goes as far as the first header, so a method that libarchive
  // refuses there fails here and not in the middle of a read.
  static Result<std::unique_ptr<LibarchiveEntryReader>> open(int fd, std::uint64_t data_offset, const ZipEntry& e) {
    auto r = std::unique_ptr<LibarchiveEntryReader>(new LibarchiveEntryReader(fd, data_offset, e));
    r->build_header(e);
    r->a_ = archive_read_new();
    archive_read_support_format_zip_streamable(r->a_);
    if (archive_read_open(r->a_, r.get(), nullptr, &LibarchiveEntryReader::feed, nullptr) != ARCHIVE_OK)
      return fail(r->error_text());
    struct archive_entry* entry = nullptr;
    if (archive_read_next_header(r->a_, &entry) != ARCHIVE_OK) return fail(r->error_text());
    return r;
  }
  ~LibarchiveEntryReader() override {
    // The body of the destructor runs before the members go, so the buffers that libarchive may
    // still point into are alive while it is freed.
    if (a_) archive_read_free(a_);
  }
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    // A file error is kept and given again on every later read, so a failed entry cannot seem to
    // go on.
    if (!io_error_.empty()) return fail(io_error_);
    la_ssize_t n = archive_read_data(a_, out.data(), out.size());
    // A negative count can come from libarchive itself or from a failure in `feed`. The file's own
    // error is preferred, as libarchive was only told -1.
    if (n < 0) return fail(io_error_.empty() ? error_text() : io_error_);
    return static_cast<std::size_t>(n);
  }

 private:
  LibarchiveEntryReader(int fd, std::uint64_t data_offset, const ZipEntry& e)
      : file_(fd, 65536), left_(e.compressed_size), data_offset_(data_offset) {}

  std::string error_text() const {
    const char* s = a_ ? archive_error_string(a_) : nullptr;
    return s ? s : "the entry's data could not be read";
  }

  // Writes the fields of a local file header in their fixed order, low byte first: u16 turns
  // 0x0102 into 02 01. The header must match the entry's real sizes, since libarchive learns from
  // it where the data ends.
  void build_header(const ZipEntry& e) {
    auto u16 = [&](std::uint32_t v) { header_.push_back(v & 0xFF), header_.push_back((v >> 8) & 0xFF); };
    auto u32 = [&](std::uint64_t v) { for (int i = 0; i < 4; ++i) header_.push_back((v >> (8 * i)) & 0xFF); };
    auto u64 = [&](std::uint64_t v) { for (int i = 0; i < 8; ++i) header_.push_back((v >> (8 * i)) & 0xFF); };
    // A size of 0xFFFFFFFF is itself the mark for "see the extra field", so that exact value
    // already needs the ZIP64 form.
    const bool zip64 = e.compressed_size >= 0xFFFFFFFFu || e.uncompressed_size >= 0xFFFFFFFFu;
    u32(0x04034B50);
    u16(63);
    // Clears bit 0 (encrypted) and bit 3 (data descriptor): 0x0808 becomes 0x0800. The other bits
    // are kept, as some describe how the data was compressed.
    u16(e.flags & ~0x0009u);  // no data descriptor: the sizes are known; never encrypted here
    u16(e.method);
    u16(e.dos_time);
    u16(e.dos_date);
    u32(e.crc32);
    u32(zip64 ? 0xFFFFFFFFu : e.compressed_size);
    u32(zip64 ? 0xFFFFFFFFu : e.uncompressed_size);
    u16(1);
    // The extra field is 4 bytes of tag and length plus two 8-byte sizes, which makes 20.
    u16(zip64 ? 20 : 0);
    // A one-byte name to match the length of 1 written above. The entry's real name never reaches
    // libarchive.
    header_.push_back('x');
    if (zip64) {
      // The ZIP64 field holds the uncompressed size first and the compressed size second, the same
      // order as in the header.
      u16(1);
      u16(16);
      u64(e.uncompressed_size);
      u64(e.compressed_size);
    }
  }

  // libarchive calls this whenever it wants more input: the first call gives the made-up header,
  // later ones give chunks of the file. The memory handed out belongs to the reader and must stay
  // unchanged until the next call; returning 0 means the end and -1 an error.
  static la_ssize_t feed(struct archive*, void* self, const void** buffer) {
    auto* r = static_cast<LibarchiveEntryReader*>(self);
    if (!r->header_sent_) {
      r->header_sent_ = true;
      *buffer = r->header_.data();
      return static_cast<la_ssize_t>(r->header_.size());
    }
    // The seek waits for the first call that needs data and is done once; after it the reads run
    // on in sequence.
    if (!r->positioned_) {
      r->positioned_ = true;
      if (auto s = r->file_.seek(r->data_offset_); !s) {
        r->io_error_ = s.error();
        return -1;
      }
    }
    if (r->left_ == 0) return 0;
    // The read is cut to what is left of this entry, so the bytes of the next one are never handed
    // over. With 70000 bytes left the first read asks for 65536 and, if that is filled, the second
    // for 4464.
    auto n = r->file_.read(std::span(r->chunk_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(r->chunk_.size(), r->left_))));
    if (!n) {
      r->io_error_ = n.error();
      return -1;
    }
    // The file ended before the entry did. libarchive gets an end of input and judges for itself
    // whether the data is complete.
    if (*n == 0) return 0;
    r->left_ -= *n;
    *buffer = r->chunk_.data();
    return static_cast<la_ssize_t>(*n);
  }

  FileReader file_;
  std::uint64_t left_;
  std::uint64_t data_offset_;
  std::vector<std::uint8_t> header_;
  std::vector<std::uint8_t> chunk_ = std::vector<std::uint8_t>(65536);
  bool header_sent_ = false, positioned_ = false;
  struct archive* a_ = nullptr;
  std::string io_error_;
};

// The zip reader's reader as a byte reader.
class ZipReaderAdapter : public ByteReader {
 public:
  explicit ZipReaderAdapter(ZipEntryReader r) : r_(std::move(r)) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override { return r_.read(out); }

 private:
  ZipEntryReader r_;
};

// Where an entry's compressed bytes begin: after its local header's name and extra field.
Result<std::uint64_t> data_offset(FileReader& file, std::uint64_t archive_offset, const ZipEntry& e) {
  // Offsets in the directory count from the start of the zip data, which need not be the start of
  // the file. With an archive offset of 1000 and a header at 50, the header is read at 1050; a
  // name of 8 bytes and an extra field of 4 put the data at 1092.
  const std::uint64_t at = archive_offset + e.local_header_offset;
  if (auto s = file.seek(at); !s) return s.take_error();
  std::uint8_t h[30];
  auto got = read_until_full(file, h);
  if (!got) return got.take_error();
  if (*got < 30 || std::memcmp(h, "PK\x03\x04", 4) != 0)
    return fail(fmt::format("no entry at offset {}", e.local_header_offset));
  // The lengths must come from the local header, because its extra field may differ in length from
  // the one in the central directory.
  const std::uint64_t name_len = h[26] | h[27] << 8, extra_len = h[28] | h[29] << 8;
  return at + 30 + name_len + extra_len;
}

// A reader of one entry's data: the zip reader for the methods it has, libarchive for the others.
Result<std::unique_ptr<ByteReader>> open_entry_data(const ZipArchive& zip, FileReader& file, int fd,
                                                    const ZipEntry& e) {
  if (zip_method_supported(e.method)) {
    auto r = zip.open_entry(e);
    if (!r) return r.take_error();
    return std::unique_ptr<ByteReader>(new ZipReaderAdapter(std::move(*r)));
  }
  // libarchive is given only the compressed bytes, so their start has to be found first; the
  // entry's own local header is stepped over and replaced by ours.
  auto at = data_offset(file, zip.archive_offset(), e);
  if (!at) return at.take_error();
  auto r = LibarchiveEntryReader::open(fd, *at, e);
  if (!r) return r.take_error();
  return std::unique_ptr<ByteReader>(std::move(*r));
}

// The bytes decide, not the entry's UTF-8 flag: whatever is valid UTF-8, plain ASCII included,
// stays as it is, and only the rest is read as code page 437.
std::string entry_name(const std::string& raw) {
  return is_valid_utf8(raw) ? raw : decode_cp437(raw);
}

// The Unix mode an entry's attributes hold, or 0: for an entry made by DOS (system 0) none; for one
// made on Unix (system 3) the high 16 bits; for any other system the high 16 bits when the
// attributes exceed 0xFFFF.
std::uint32_t unix_mode(std::uint16_t version_made_by, std::uint32_t external_attributes) {
  // The creating system is the high byte: 0x031E gives 3. With attributes 0x81A40000 the mode is
  // then 0x81A4, a regular file with permissions 0644.
  const unsigned system = version_made_by >> 8;
  if (system == 0) return 0;
  if (system == 3 || external_attributes > 0xFFFF) return external_attributes >> 16;
  return 0;
}

// Tests two bits, not the whole file type. A link's mode 0xA1FF has both; a regular file's 0x81A4
// leaves 0x8000 and a folder's 0x41ED leaves 0, so neither matches.
bool is_link_by_zip_reader_rule(const ZipEntry& e) {
  return (unix_mode(e.version_made_by, e.external_attributes) & 0xA000) == 0xA000;
}

// A folder: a name ending in a slash or backslash; else, for an entry without data, a Unix mode of a
// folder or, where the attributes hold no Unix file type, the MS-DOS folder attribute (0x10), as
// Windows tools mark folders without a slash. An entry with data is a file whatever its attributes
// say, as unzip writes it: taken for a folder, its bytes would go without a word.
bool is_zip_folder(std::string_view raw_name, std::uint16_t version_made_by, std::uint32_t external_attributes,
                   std::uint64_t uncompressed_size) {
  if (raw_name.ends_with('/') || raw_name.ends_with('\\')) return true;
  if (uncompressed_size > 0) return false;
  const std::uint32_t type = unix_mode(version_made_by, external_attributes) & 0170000;
  // A Unix file type has the last word: an empty regular file is no folder even if the 0x10 bit is
  // set.
  if (type != 0) return type == 0040000;
  return (external_attributes & 0x10) != 0;
}

// Turns a raw record into the zip reader's entry type, so that both walks can share data_offset
// and open_entry_data. The packed time is split here: 0x5A8F6000 gives date 0x5A8F and time
// 0x6000.
ZipEntry entry_of(const CentralRecord& r) {
  ZipEntry e;
  e.name = r.name;
  e.raw_name = r.name;
  e.compressed_size = r.compressed_size;
  e.uncompressed_size = r.uncompressed_size;
  e.local_header_offset = r.local_header_offset;
  e.crc32 = r.crc32;
  e.method = r.method;
  e.flags = r.flags;
  e.version_made_by = r.version_made_by;
  e.external_attributes = r.external_attributes;
  e.dos_time = static_cast<std::uint16_t>(r.dos_time_date & 0xFFFF);
  e.dos_date = static_cast<std::uint16_t>(r.dos_time_date >> 16);
  return e;
}

}  // namespace

// `start` is a position in the file itself. The whole list is read before any entry is visited, so
// an error here means that no entry has been visited yet.
Result<std::vector<CentralRecord>> read_central_directory(const std::filesystem::path& path, std::uint64_t start) {
  auto f = open_for_reading(path);
  if (!f) return f.take_error();
  FileReader file(f->get(), 8192);
  if (auto s = file.seek(start); !s) return s.take_error();
  std::vector<CentralRecord> records;
  std::vector<std::uint8_t> var;
  for (;;) {
    std::uint8_t h[46];
    auto got = read_until_full(file, h);
    if (!got) return got.take_error();
    // Values are stored low byte first: the bytes 50 4B 01 02 read as 0x02014B50, the mark of a
    // central record.
    auto u16 = [&](int at) { return static_cast<std::uint32_t>(h[at] | h[at + 1] << 8); };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    // The normal way out: what follows the last record carries another signature. A short read
    // ends the list in the same way, without an error.
    if (*got < 46 || u32(0) != 0x02014B50) break;
    CentralRecord r;
    r.version_made_by = static_cast<std::uint16_t>(u16(4));
    r.flags = static_cast<std::uint16_t>(u16(8));
    r.method = static_cast<std::uint16_t>(u16(10));
    r.dos_time_date = u16(12) | u16(14) << 16;
    r.crc32 = u32(16);
    r.compressed_size = u32(20);
    r.uncompressed_size = u32(24);
    const std::size_t name_len = u16(28), extra_len = u16(30), comment_len = u16(32);
    r.external_attributes = u32(38);
    r.local_header_offset = u32(42);
    // Name, extra field and comment follow one another and are read in one go. The comment is not
    // used, but it has to be consumed so that the next record starts at the right byte.
    var.resize(name_len + extra_len + comment_len);
    auto more = read_until_full(file, var);
    if (!more) return more.take_error();
    // Here a short read is an error, unlike above, because the fixed part has already promised
    // these bytes.
    if (*more < var.size()) return fail("failed to fill whole buffer");
    std::string_view name(reinterpret_cast<const char*>(var.data()), name_len);
    r.name = is_valid_utf8(name) ? std::string(name) : ascii_name_from_bytes(name);
    std::size_t x = name_len, x_end = name_len + extra_len;
    // Each extra field has a 2-byte tag and a 2-byte length before its data. A length that runs
    // past the end moves `x` beyond `x_end` and ends the loop.
    while (x + 4 <= x_end) {
      const std::uint32_t tag = var[x] | var[x + 1] << 8, size = var[x + 2] | var[x + 3] << 8;
      x += 4;
      if (tag == 0x0001) {
        std::size_t at = x, end = std::min(x + size, x_end);
        // Only a field holding 0xFFFFFFFF has a 64-bit value here, and the values present are
        // packed without gaps. If just the header offset is marked, the first two calls return
        // without moving `at`, and the third takes the first 8 bytes. The order of the three calls
        // below must therefore stay.
        auto take = [&](std::uint64_t& field) {
          if (field != 0xFFFFFFFFu || at + 8 > end) return;
          std::uint64_t v = 0;
          for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(var[at + i]) << (8 * i);
          field = v;
          at += 8;
        };
        take(r.uncompressed_size);
        take(r.compressed_size);
        take(r.local_header_offset);
      }
      x += size;
    }
    records.push_back(std::move(r));
  }
  return records;
}

Result<std::uint64_t> zip_archive_offset(const std::filesystem::path& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return fail(zip_error_text(zip.error()));
  return zip->archive_offset();
}


namespace {

// Visits every record, so entries with the same name each reach the visitor. `records` and `zip`
// must come from the file at `path`, since the offsets of the one are used with the data of the
// other.
Result<SkippedEntries> walk_central_records(const std::filesystem::path& path, const std::vector<CentralRecord>& records,
                                            const ZipArchive& zip, ArchiveGuard& guard, ArchiveVisitor& visitor) {
  auto f = open_for_reading(path);
  if (!f) return fail(file_read_error_text(f.error()));
  FileReader file(f->get(), 8192);
  SkippedEntries skipped;
  std::uint64_t sum = 0;
  for (const CentralRecord& r : records) {
    // One encrypted entry ends the whole walk; entries visited before it are not taken back.
    if (r.flags & 0x0001) return fail(kPasswordText);
    // Counted before the link and name tests, so skipped entries also add their compressed size to
    // the guard's figure.
    sum += r.compressed_size;
    *guard.consumed = sum;
    // Looks at the full file type, and only for entries made on Unix: attributes 0xA1FF0000
    // shifted by 28 give 0xA.
    if ((r.version_made_by >> 8) == 3 && (r.external_attributes >> 28) == 0xA) {
      ++skipped.links;
      continue;
    }
    const bool folder = is_zip_folder(r.name, r.version_made_by, r.external_attributes, r.uncompressed_size);
    auto c = entry_components(r.name, folder);
    // Only rejected names are counted for the caller. Any other verdict that is not ok drops the
    // entry without a trace in the result.
    if (c.verdict == PathComponents::Verdict::rejected) ++skipped.unsafe_names;
    if (c.verdict != PathComponents::Verdict::ok) continue;
    ArchiveEntry entry;
    entry.components = std::move(c.components);
    entry.name_fix = c.fix;
    entry.folder = folder;
    entry.size = r.uncompressed_size;
    entry.modified = dos_date_time_to_unix(static_cast<std::uint16_t>(r.dos_time_date >> 16),
                                           static_cast<std::uint16_t>(r.dos_time_date & 0xFFFF));
    if (entry.folder) {
      if (auto s = visitor.visit_entry(entry, nullptr); !s) return s.take_error();
      continue;
    }
    ZipEntry e = entry_of(r);
    if (auto at = data_offset(file, zip.archive_offset(), e); !at) {
      const std::string& why = at.error();
      // The text is matched against the message made in data_offset, so the two wordings must
      // change together.
      if (why.starts_with("no entry at offset")) return fail(fmt::format("{}\n{}", kArchivePrefix, why));
      return fail(archive_io_error_text(why));
    }
    auto reader = open_entry_data(zip, file, f->get(), e);
    if (!reader) return fail(zip_error_message(reader.error()));
    // The visitor never gets the bare reader: all data passes through the guard. Both readers last
    // for this one entry only, so the visitor must not keep the pointer.
    GuardedReader guarded(**reader, guard);
    if (auto s = visitor.visit_entry(entry, &guarded); !s) return s.take_error();
  }
  return skipped;
}

}  // namespace

Result<SkippedEntries> walk_zip(const std::filesystem::path& path, ArchiveGuard& guard, ArchiveVisitor& visitor) {
  auto f = open_for_reading(path);
  if (!f) return fail(file_read_error_text(f.error()));
  auto zip = ZipArchive::open(path);
  if (!zip) return fail(zip_error_text(zip.error()));
  auto records = read_central_directory(path, zip->directory_offset());
  if (!records) return fail(archive_io_error_text(records.error()));
  std::set<std::string> distinct;
  for (const auto& e : zip->entries()) distinct.insert(e.raw_name);
  // Repeated names show as more records than distinct names: "a", "b", "a" make 3 records but 2
  // names. The raw records are then walked, so that the second "a" is not lost.
  if (records->size() > distinct.size()) return walk_central_records(path, *records, *zip, guard, visitor);

  FileReader file(f->get(), 8192);
  SkippedEntries skipped;
  std::uint64_t sum = 0;
  for (const ZipEntry& e : zip->entries()) {
    // Checked for every entry, links and folders included, so one bad local header ends the walk
    // even where no data would be read.
    if (auto at = data_offset(file, zip->archive_offset(), e); !at) return fail(zip_error_text(at.error()));
    if (e.encrypted()) return fail(kPasswordText);
    // Opened before the link and folder tests, so an entry whose data cannot be opened fails the
    // walk whatever its kind. The password test has to come first to give its own message.
    auto reader = open_entry_data(*zip, file, f->get(), e);
    if (!reader) return fail(zip_error_message(reader.error()));
    const std::string name = entry_name(e.raw_name);
    // The sum grows for each entry, but the guard sees it only once an entry passes the name test;
    // the size of a skipped link shows up with the next entry that does.
    sum += e.compressed_size;
    if (is_link_by_zip_reader_rule(e)) {
      ++skipped.links;
      continue;
    }
    const bool folder = is_zip_folder(e.raw_name, e.version_made_by, e.external_attributes, e.uncompressed_size);
    auto c = entry_components(name, folder);
    if (c.verdict == PathComponents::Verdict::rejected) ++skipped.unsafe_names;
    if (c.verdict != PathComponents::Verdict::ok) continue;
    ArchiveEntry entry;
    entry.components = std::move(c.components);
    entry.name_fix = c.fix;
    entry.folder = folder;
    entry.size = e.uncompressed_size;
    entry.modified = dos_date_time_to_unix(e.dos_date, e.dos_time);
    *guard.consumed = sum;
    if (entry.folder) {
      if (auto s = visitor.visit_entry(entry, nullptr); !s) return s.take_error();
      continue;
    }
    GuardedReader guarded(**reader, guard);
    if (auto s = visitor.visit_entry(entry, &guarded); !s) return s.take_error();
  }
  return skipped;
}

}  // namespace quorla
