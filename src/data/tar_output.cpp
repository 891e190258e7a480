// Tar and tar.gz writing.
#include "data/tar_output.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <fmt/format.h>

#include "core/output.h"
#include "data/rar.h"

namespace quorla {
namespace {

// gzip at level 6 with zlib's default header (no name, no comment, time 0) over a writer.
class GzipWriter : public ByteWriter {
 public:
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
  explicit GzipWriter(ByteWriter& out) : out_(out) { deflateInit2(&z_, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY); }
  // Only frees zlib's state. Data still held by the compressor is lost unless finish ran before.
  ~GzipWriter() override { deflateEnd(&z_); }
  // Takes in all the bytes before returning, though compressed output may appear only in a later
  // call. The cast is needed because zlib's input pointer is not const by default; the bytes are
  // not changed.
  Status write(std::span<const std::uint8_t> bytes) override {
    z_.next_in = const_cast<Bytef*>(bytes.data());
    z_.avail_in = static_cast<uInt>(bytes.size());
    return pump(Z_NO_FLUSH);
  }
  Status finish() {
    z_.next_in = nullptr;
    z_.avail_in = 0;
    return pump(Z_FINISH);
  }

 private:
  Status pump(int flush) {
    for (;;) {
      z_.next_out = buf_.data();
      z_.avail_out = static_cast<uInt>(buf_.size());
      int rc = deflate(&z_, flush);
      // Z_BUF_ERROR is let through on purpose: it only says that no progress was possible, as when
      // the previous round filled the buffer exactly and nothing was left to do.
      if (rc == Z_STREAM_ERROR) return fail("gzip failed");
      std::size_t n = buf_.size() - z_.avail_out;
      if (n) {
        if (auto s = out_.write(std::span(buf_.data(), n)); !s) return s;
      }
      // Finishing goes on until zlib reports the end of the stream. Otherwise the round is over
      // when the input is used up and the buffer was not filled; a full buffer may mean that more
      // output is waiting.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return {};
    }
  }
  ByteWriter& out_;
  z_stream z_{};
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(65536);
};

std::string tar_entry_name(const std::vector<std::string>& components) {
  std::string s;
  for (const auto& c : components) s += (s.empty() ? "" : "/") + c;
  return s;
}

}  // namespace

// Bytes flow from libarchive through write_cb into the sink, which is the gzip writer or directly
// the buffered writer, and from there to the file. Members are destroyed in reverse order, so each
// writer goes before the one it writes to.
struct TarOutput::State {
  UniqueFd file;
  std::unique_ptr<BufferedFileWriter> buffered;
  std::unique_ptr<GzipWriter> gzip;
  ByteWriter* sink = nullptr;
  struct archive* a = nullptr;
  std::optional<std::string> sink_error;  // the last write error of the sink, for messages
  EntryNameSet names;
  RenamedEntries renamed;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(262144);

  ~State() {
    // Freeing an archive that was not closed may still call write_cb. The writers are alive at
    // this point, since members are destroyed after this body.
    if (a) archive_write_free(a);
  }

  static la_ssize_t write_cb(struct archive*, void* self, const void* data, size_t n) {
    auto* s = static_cast<State*>(self);
    if (auto w = s->sink->write(std::span(static_cast<const std::uint8_t*>(data), n)); !w) {
      s->sink_error = w.error();
      // The text goes in as an argument, not as the format, because it may contain percent signs.
      archive_set_error(s->a, EIO, "%s", w.error().c_str());
      return -1;
    }
    return static_cast<la_ssize_t>(n);
  }

  std::string error_text() const {
    // The sink's own message comes first, as it names the real cause of a failed write.
    if (sink_error) return *sink_error;
    const char* e = archive_error_string(a);
    return e ? e : "tar writing failed";
  }

  // The size must be known here, since a tar header stands before its data. Permissions are fixed,
  // and a missing or negative time becomes 0. Any result but ARCHIVE_OK, warnings included, counts
  // as failure.
  Status header(const std::string& name, bool folder, std::uint64_t size, std::optional<std::int64_t> modified) {
    struct archive_entry* e = archive_entry_new();
    // Taken as the bytes of the header: a conversion to the locale's character set would empty
    // every name outside ASCII when the locale is "C".
    archive_entry_copy_pathname(e, name.c_str());
    archive_entry_set_filetype(e, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, folder ? 0755 : 0644);
    archive_entry_set_size(e, folder ? 0 : static_cast<la_int64_t>(size));
    archive_entry_set_mtime(e, modified && *modified > 0 ? *modified : 0, 0);
    int rc = archive_write_header(a, e);
    archive_entry_free(e);
    if (rc != ARCHIVE_OK) return fail(archive_error_message(error_text(), "Could not write the archive."));
    return {};
  }

  // The file-entry steps: header, at most `size` bytes of data, then the check that the data had
  // exactly that length.
  Status file_entry(const ArchiveEntry& entry, ByteReader& reader, std::uint64_t size) {
    // The claimed name can differ from the entry's own, so the header and the messages below use
    // the claimed one.
    const auto given = claim_file_name(names, entry.components);
    renamed.count(entry, &given);
    const std::string name = tar_entry_name(given);
    if (auto s = header(name, false, size, entry.modified); !s) return s;
    std::uint64_t copied = 0;
    while (copied < size) {
      // Never asks for more than the header promised; surplus data is found by the one-byte read
      // below.
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - copied));
      auto n = reader.read(std::span(buffer.data(), want));
      // The source failed, not the output: the same answer as every other road that reads it.
      if (!n) return fail(archive_error_message(n.error(), kArchivePrefix));
      if (*n == 0) break;
      if (archive_write_data(a, buffer.data(), *n) < 0)
        return fail(archive_error_message(error_text(), "Could not write the archive."));
      copied += *n;
    }
    if (archive_write_finish_entry(a) != ARCHIVE_OK)
      return fail(archive_error_message(error_text(), "Could not write the archive."));
    std::uint8_t one = 0;
    auto extra = reader.read(std::span(&one, 1));
    if (!extra) return fail(archive_error_message(extra.error(), kArchivePrefix));
    // With 10 bytes promised, a source that ends after 7 reports 7, and a longer one reports 11,
    // because only one byte past the end is read.
    if (*extra > 0 || copied < size)
      return fail(fmt::format("{}\n{}: size {} but header says {}", kArchivePrefix, name, copied + *extra, size));
    return {};
  }

  // Spools data that writes itself into a temp file, then adds it as a file entry.
  template <class Fill>
  Status spooled(const ArchiveEntry& entry, Fill fill) {
    // The length is unknown until the data has been produced, but the header needs it first, hence
    // the detour through a file.
    auto spool = make_temp_path("bin");
    if (!spool) return spool.take_error();
    // Declared before the files are opened, so it runs after they are closed, on every way out.
    struct Remove {
      std::filesystem::path p;
      ~Remove() { remove_file_quietly(p); }
    } remove{*spool};
    std::uint64_t size = 0;
    {
      auto f = create_for_writing(*spool);
      if (!f) return fail(fmt::format("Quorla cannot use its temp folder.\n{}", f.error()));
      BufferedFileWriter w(f->get());
      if (auto s = fill(w); !s) return s;
      if (auto s = w.flush(); !s) return fail(fmt::format("Could not save the file.\n{}", s.error()));
      // Read after the flush and while the writer still exists. The block then ends, closing the
      // file before it is opened for reading.
      size = w.written();
    }
    auto f = open_for_reading(*spool);
    if (!f) return fail(fmt::format("Quorla cannot use its temp folder.\n{}", f.error()));
    FileReader r(f->get(), 8192);
    return file_entry(entry, r, size);
  }
};

// Defined here because destroying the unique_ptr needs the complete State.
TarOutput::~TarOutput() = default;

Result<std::unique_ptr<TarOutput>> open_tar_output(const std::filesystem::path& path, bool gzip) {
  auto f = create_for_writing(path);
  if (!f) return fail(fmt::format("Could not save here.\n{}", f.error()));
  auto out = std::make_unique<TarOutput>();
  out->s = std::make_unique<TarOutput::State>();
  // The address of this State is given to libarchive below for its callback. It lives on the heap,
  // so moving the returned pointer does not change it.
  auto& s = *out->s;
  s.file = std::move(*f);
  s.buffered = std::make_unique<BufferedFileWriter>(s.file.get());
  s.sink = s.buffered.get();
  if (gzip) {
    s.gzip = std::make_unique<GzipWriter>(*s.buffered);
    s.sink = s.gzip.get();
  }
  s.a = archive_write_new();
  archive_write_set_format_gnutar(s.a);
  // Blocks of 512 bytes and a last block of any length keep libarchive from padding the end of the
  // file to its larger default block.
  archive_write_set_bytes_per_block(s.a, 512);
  archive_write_set_bytes_in_last_block(s.a, 1);
  if (archive_write_open2(s.a, &s, nullptr, &TarOutput::State::write_cb, nullptr, nullptr) != ARCHIVE_OK)
    return fail(fmt::format("Could not save here.\n{}", s.error_text()));
  return out;
}

// The order follows the flow of the bytes: closing the archive writes its end marker into the
// sink, gzip then adds its last data and trailer, the buffer goes to the file, and the file
// closes. Swapping steps would cut off the end.
Status finish_tar_output(TarOutput& output) {
  auto& s = *output.s;
  if (archive_write_close(s.a) != ARCHIVE_OK) return fail(fmt::format("Could not write the archive.\n{}", s.error_text()));
  if (s.gzip) {
    if (auto r = s.gzip->finish(); !r) return fail(fmt::format("Could not save the file.\n{}", r.error()));
  }
  if (auto r = s.buffered->flush(); !r) return fail(fmt::format("Could not save the file.\n{}", r.error()));
  if (auto r = s.file.close(); !r) return fail(fmt::format("Could not save the file.\n{}", r.error()));
  return {};
}

Status TarOutput::visit_entry(const ArchiveEntry& entry, ByteReader* reader) {
  // No reader means a folder. When no name is claimed, nothing is written, but the entry is still
  // counted.
  if (!reader) {
    auto claimed = claim_folder_name(s->names, entry.components);
    s->renamed.count(entry, claimed ? &*claimed : nullptr);
    if (!claimed) return {};
    return s->header(tar_entry_name(*claimed) + "/", true, 0, entry.modified);
  }
  // A known size lets the data stream straight into the archive; without one it is spooled first.
  if (entry.size) return s->file_entry(entry, *reader, *entry.size);
  EntryDataCopier copier(*reader);
  return s->spooled(entry, [&](ByteWriter& w) -> Status {
    auto copied = copier.copy_into(w);
    if (!copied) return copied.take_error();
    return {};
  });
}

const RenamedEntries& TarOutput::renamed() const { return s->renamed; }

// This data writes itself and offers no reader, so it is spooled even when the entry states a
// size.
Status TarOutput::visit_rar_entry(const ArchiveEntry& entry, RarEntryData& data) {
  return s->spooled(entry, [&](ByteWriter& w) { return data.write_to(w); });
}

}  // namespace quorla
