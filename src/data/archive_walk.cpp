// Archive detection, and the walks of tar, tar.gz and single-file gzip archives.
#include "data/archive_walk.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/file_kinds.h"
#include "base/path_text.h"
#include "data/archive_names.h"
#include "data/gzip_stream.h"
#include "data/tar_reader.h"
#include "formats/zip_reader.h"

namespace quorla {
namespace {

// Finds an archive's format from its first bytes, with the file name deciding only doubtful cases,
// and streams tar, tar.gz and gz entries to a visitor. Bytes pass from the file through a counter,
// then through decompression where needed, and reach the visitor behind a guarded reader. The
// caller's ArchiveGuard is shared by the whole walk, so its totals run across entries. Zip and RAR
// are passed on to their own walks, and a failing visitor ends the walk at once.
bool ends_with_tar_gz(const std::filesystem::path& path) {
  std::string s = path.native();
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s.ends_with(".tar.gz");
}

// The first bytes of the decompressed stream, then the rest of it.
class PrefixThenRest : public ByteReader {
 public:
  PrefixThenRest(std::span<const std::uint8_t> prefix, ByteReader& rest) : prefix_(prefix), rest_(rest) {}
  // A read that reaches the end of the prefix returns fewer bytes than asked for and does not go
  // on into the rest, so a short count does not mean the end of the data. The prefix is only
  // viewed and has to outlive this reader.
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (!prefix_.empty()) {
      std::size_t n = std::min(out.size(), prefix_.size());
      std::memcpy(out.data(), prefix_.data(), n);
      prefix_ = prefix_.subspan(n);
      return n;
    }
    return rest_.read(out);
  }

 private:
  std::span<const std::uint8_t> prefix_;
  ByteReader& rest_;
};

Result<SkippedEntries> walk_tar(const std::filesystem::path& path, bool gzipped, ArchiveGuard& guard,
                                ArchiveVisitor& visitor) {
  auto f = open_for_reading(path);
  if (!f) return fail(file_read_error_text(f.error()));
  FileReader file(f->get(), 8192);
  // Sits below the decompression, so for tar.gz the guard's consumed bytes are compressed ones,
  // comparable with the size of the archive.
  CountingReader counting(file, *guard.consumed);
  // Holds a reference to counting, and tar refers to whichever of the two it reads from, so the
  // declaration order matters.
  std::optional<GzipReader> gz;
  if (gzipped) gz.emplace(counting);
  TarReader tar(gzipped ? static_cast<ByteReader&>(*gz) : counting);
  SkippedEntries skipped;
  TarEntryHeader h;
  for (;;) {
    auto more = tar.next(h);
    if (!more) return fail(archive_error_message(more.error(), kArchivePrefix));
    if (!*more) break;
    // Old writers marked a folder only by the slash that ends its name, in an entry of the file
    // type, sometimes with a size: the reader finds the next header whether data follows or not.
    const bool folder = h.type == '5' || h.old_folder;
    // '\0' and '0' are ordinary files and '7' is a contiguous file, read like an ordinary one.
    // Sparse files are accepted whatever their type letter.
    const bool file_entry = !folder && (h.type == '\0' || h.type == '0' || h.type == '7' || h.sparse);
    if (!file_entry && !folder) {
      if (h.type == '1' || h.type == '2') ++skipped.links;
      else if (h.type != 'g') ++skipped.special;  // a global header holds settings, not an entry
      continue;
    }
    auto c = entry_components(lossy_utf8(h.path), folder);
    if (c.verdict == PathComponents::Verdict::rejected) ++skipped.unsafe_names;
    // A folder entry with nothing usable in its name, such as "./", is passed over without being
    // counted: it is the root itself.
    if (c.verdict != PathComponents::Verdict::ok) continue;
    // A sparse file's size is not backed by archive bytes: one the guard would stop is refused
    // before its holes are written out.
    if (h.sparse && (h.size > kUnpackedCeiling || unpacked_too_big(guard.unpacked_total + h.size, guard.archive_size)))
      return fail(kTooBigText);
    ArchiveEntry entry{std::move(c.components), folder, h.size, h.mtime, c.fix};
    Status s;
    if (entry.folder) {
      s = visitor.visit_entry(entry, nullptr);
    } else {
      // The reader is new for each entry but the guard is not, so many small entries add up like a
      // large one.
      GuardedReader reader(tar.data(), guard);
      s = visitor.visit_entry(entry, &reader);
    }
    if (!s) return s.take_error();
  }
  return skipped;
}

Result<SkippedEntries> walk_gz(const std::filesystem::path& path, ArchiveGuard& guard, ArchiveVisitor& visitor) {
  auto f = open_for_reading(path);
  if (!f) return fail(file_read_error_text(f.error()));
  FileReader file(f->get(), 8192);
  CountingReader counting(file, *guard.consumed);
  GzipReader gz(counting);
  std::vector<std::uint8_t> prefix(65536);
  // Reading comes before naming, because the gzip header is known only once data has been read.
  // Damage within the first 64 KiB also ends the walk here, before the visitor has seen an entry.
  auto got = read_until_full(gz, prefix);
  if (!got) return fail(archive_io_error_text(got.error()));
  prefix.resize(*got);
  ArchiveEntry entry;
  entry.components = {gzip_member_name(path, gz.header_read() ? gz.stored_name() : std::nullopt)};
  // Zero in a gzip header means that no time was stored, so modified stays unset rather than
  // becoming 1970.
  if (gz.header_read() && gz.stored_time() != 0) entry.modified = gz.stored_time();
  // Replays the bytes read ahead, then goes on with gz. The guard is placed on top, so the
  // replayed bytes pass through it too.
  PrefixThenRest data(prefix, gz);
  GuardedReader reader(data, guard);
  if (auto s = visitor.visit_entry(entry, &reader); !s) return s.take_error();
  return SkippedEntries{};
}

}  // namespace

const char* archive_format_name(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::zip: return "zip";
    case ArchiveFormat::tar: return "tar";
    case ArchiveFormat::tar_gz: return "tar.gz";
    case ArchiveFormat::gz: return "gz";
    case ArchiveFormat::rar: return "rar";
  }
  return "";
}

bool is_tar_header(std::span<const std::uint8_t> bytes) { return is_tar_header_block(bytes.data(), bytes.size()); }

Result<ArchiveFormat> detect_archive_format(const std::filesystem::path& path) {
  // 512 bytes is one tar header block, the longest piece the checks below need.
  std::array<std::uint8_t, 512> head{};
  std::size_t n = 0;
  {
    auto f = open_for_reading(path);
    if (!f) return fail(file_read_error_text(f.error()));
    FileReader file(f->get(), 512);
    auto got = read_until_full(file, head);
    if (!got) return fail(file_read_error_text(got.error()));
    n = *got;
  }
  auto starts = [&](std::initializer_list<std::uint8_t> sig) {
    // The length test matters because head is filled with zeros: a short file must not match on
    // bytes that were not read.
    return n >= sig.size() && std::equal(sig.begin(), sig.end(), head.begin());
  };
  // The second signature is the end record, which comes first in a zip without entries.
  if (starts({0x50, 0x4B, 0x03, 0x04}) || starts({0x50, 0x4B, 0x05, 0x06}) || starts({0x50, 0x4B, 0x07, 0x08}))
    return ArchiveFormat::zip;
  if (starts({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07})) return ArchiveFormat::rar;
  if (!starts({0x1F, 0x8B})) {
    std::span<const std::uint8_t> seen(head.data(), n);
    if (is_tar_header(seen)) return ArchiveFormat::tar;
    // An empty tar is nothing but zero blocks and has no header to recognise, so the extension
    // decides. A file of zero bytes passes as well, since all_of holds for an empty range.
    if (lowercase_extension(path) == "tar" && std::all_of(seen.begin(), seen.end(), [](auto b) { return b == 0; }))
      return ArchiveFormat::tar;
    // Data before the zip (a self-extracting program): the end records at the file's end find it.
    if (ZipArchive::open(path)) return ArchiveFormat::zip;
    return fail(std::string(kArchivePrefix) + "\nunknown format");
  }
  auto f = open_for_reading(path);
  if (!f) return fail(file_read_error_text(f.error()));
  FileReader file(f->get(), 8192);
  GzipReader gz(file);
  std::array<std::uint8_t, 512> inner{};
  // Unpacks only the first 512 bytes to see whether a tar header is inside. Data that cannot be
  // unpacked this far is reported here instead of being given a format.
  auto got = read_until_full(gz, inner);
  if (!got) return fail(archive_io_error_text(got.error()));
  std::span<const std::uint8_t> out(inner.data(), *got);
  const bool named = lowercase_extension(path) == "tgz" || ends_with_tar_gz(path);
  if (is_tar_header(out)) return ArchiveFormat::tar_gz;
  if (!named) return ArchiveFormat::gz;
  // A name ending in .tgz or .tar.gz counts only when the content is empty or all zeros, as an
  // empty tar would be. With other content that is no tar header it is a single compressed file.
  return std::all_of(out.begin(), out.end(), [](auto b) { return b == 0; }) ? ArchiveFormat::tar_gz
                                                                           : ArchiveFormat::gz;
}

// The format is taken as given and not checked against the file again. rar_walk fills its skip
// counts through a reference, so they are returned only after it succeeds.
Result<SkippedEntries> walk_archive(const std::filesystem::path& path, ArchiveFormat format, ArchiveGuard& guard,
                                    ArchiveVisitor& visitor) {
  switch (format) {
    case ArchiveFormat::zip:
      return walk_zip(path, guard, visitor);
    case ArchiveFormat::tar:
    case ArchiveFormat::tar_gz:
      return walk_tar(path, format == ArchiveFormat::tar_gz, guard, visitor);
    case ArchiveFormat::gz:
      return walk_gz(path, guard, visitor);
    case ArchiveFormat::rar: {
      SkippedEntries skipped;
      if (auto s = rar_walk(path, guard, visitor, skipped); !s) return s.take_error();
      return skipped;
    }
  }
  return fail(std::string(kArchivePrefix) + "\nunknown format");
}

}  // namespace quorla
