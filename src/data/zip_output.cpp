// The zip output of the archive tools, and a single gzip stream unpacked into one file.
#include "data/zip_output.h"

#include <fmt/format.h>

#include "data/rar.h"

namespace quorla {

// Writes the entries an archive walk visits into a new zip file, or the data of a gzip stream into
// a plain file. open_zip_output stacks a zip writer on a buffer on a file, the visit methods add
// one entry per call, and finish_zip_output closes the layers from the top down. For each entry a
// name is claimed from the shared name set first, then the entry is started, filled through a
// counting writer and ended. Without finish_zip_output the file is not a complete zip.
Result<std::unique_ptr<ZipOutput>> open_zip_output(const std::filesystem::path& path) {
  auto f = create_for_writing(path);
  if (!f) return fail(fmt::format("Could not save here.\n{}", f.error()));
  auto out = std::make_unique<ZipOutput>();
  out->file = std::move(*f);
  out->buffered = std::make_unique<BufferedFileWriter>(out->file.get());
  out->zip = std::make_unique<ZipWriter>(*out->buffered);
  return out;
}

// The order matters: the zip writer's last bytes go into the buffer, the flush moves them to the
// file, and only then may the file close. The close is checked as well, since a write error can
// first show there.
Status finish_zip_output(ZipOutput& output) {
  if (auto s = output.zip->finish(); !s) return fail(fmt::format("Could not write the zip file.\n{}", s.error()));
  if (auto s = output.buffered->flush(); !s) return fail(fmt::format("Could not save the file.\n{}", s.error()));
  if (auto s = output.file.close(); !s) return fail(fmt::format("Could not save the file.\n{}", s.error()));
  return {};
}

namespace {

// Equal to 2^32 - 65536, so zip64 begins a little below the 32-bit limit.
constexpr std::uint64_t kZip64From = 4294901760ull;

// Joins with slashes and adds none at either end: "a", "b" gives "a/b".
std::string zip_entry_name(const std::vector<std::string>& components) {
  std::string s;
  for (const auto& c : components) s += (s.empty() ? "" : "/") + c;
  return s;
}

// The entry's data into the open zip entry, counted: without zip64 the data may not pass the
// 32-bit limit, whatever the source claimed.
class CountedEntryWriter : public ByteWriter {
 public:
  CountedEntryWriter(ZipWriter& zip, bool zip64) : zip_(zip), zip64_(zip64) {}
  Status write(std::span<const std::uint8_t> bytes) override {
    // Counted before the test, so a refused block is in the number the error message shows
    // although none of it is written.
    count += bytes.size();
    if (!zip64_ && count >= kZip64From) {
      over_limit = true;
      return fail("too large for a zip entry without zip64");
    }
    return zip_.write(bytes);
  }
  std::uint64_t count = 0;
  bool over_limit = false;

 private:
  ZipWriter& zip_;
  bool zip64_;
};

}  // namespace

// A null reader means a folder. If no name can be claimed for it, the folder is noted in renamed
// and left out, and the walk goes on.
Status ZipOutput::visit_entry(const ArchiveEntry& entry, ByteReader* reader) {
  if (!reader) {
    auto claimed = claim_folder_name(names, entry.components);
    renamed.count(entry, claimed ? &*claimed : nullptr);
    if (!claimed) return {};
    ZipEntryOptions options{ZipMethod::stored, 0, zip_time_from_unix(entry.modified), false, true};
    if (auto s = zip->add_folder(zip_entry_name(*claimed), options); !s) return fail(fmt::format("Could not write the zip file.\n{}", s.error()));
    ++entries;
    return {};
  }
  const auto given = claim_file_name(names, entry.components);
  renamed.count(entry, &given);
  const std::string name = zip_entry_name(given);
  ZipEntryOptions options;
  options.unix_modes = true;
  options.dos_time = zip_time_from_unix(entry.modified);
  // Settled before any data is read, as start_entry needs it. An unknown size has to take zip64; a
  // size stated too small is caught by CountedEntryWriter.
  options.zip64 = !entry.size || *entry.size >= kZip64From;
  if (auto s = zip->start_entry(name, options); !s) return fail(fmt::format("Could not write the zip file.\n{}", s.error()));
  CountedEntryWriter out(*zip, options.zip64);
  auto copied = copy_entry_data(*reader, out, copy_buffer, read_error_prefix);
  if (!copied) {
    // Asked first, so the writer's own refusal is reported as a wrong size in the archive. An
    // entry without a size has zip64 and cannot get here, so the fallback 0 is not shown.
    if (out.over_limit)
      return fail(fmt::format("{}\n{}: size {} but header says {}", kArchivePrefix, name, out.count, entry.size.value_or(0)));
    return copied.take_error();
  }
  if (auto s = zip->end_entry(); !s) return fail(fmt::format("Could not write the zip file.\n{}", s.error()));
  ++entries;
  return {};
}

// Follows the file branch of visit_entry, but the data writes itself into the counter, without
// copy_buffer, and its errors pass unchanged.
Status ZipOutput::visit_rar_entry(const ArchiveEntry& entry, RarEntryData& data) {
  const auto given = claim_file_name(names, entry.components);
  renamed.count(entry, &given);
  const std::string name = zip_entry_name(given);
  ZipEntryOptions options;
  options.unix_modes = true;
  options.dos_time = zip_time_from_unix(entry.modified);
  options.zip64 = !entry.size || *entry.size >= kZip64From;
  if (auto s = zip->start_entry(name, options); !s) return fail(fmt::format("Could not write the zip file.\n{}", s.error()));
  CountedEntryWriter out(*zip, options.zip64);
  if (auto s = data.write_to(out); !s) {
    if (out.over_limit)
      return fail(fmt::format("{}\n{}: size {} but header says {}", kArchivePrefix, name, out.count, entry.size.value_or(0)));
    return s;
  }
  if (auto s = zip->end_entry(); !s) return fail(fmt::format("Could not write the zip file.\n{}", s.error()));
  ++entries;
  return {};
}

namespace {

// Sends each entry's data to the one output and ignores names; folders and RAR entries add
// nothing.
class StreamExtractor : public ArchiveVisitor {
 public:
  explicit StreamExtractor(ByteWriter& out) : out_(out) {}
  Status visit_entry(const ArchiveEntry&, ByteReader* reader) override {
    if (!reader) return {};
    auto copied = copy_entry_data(*reader, out_, buffer_, kArchivePrefix);
    if (!copied) return copied.take_error();
    return {};
  }
  Status visit_rar_entry(const ArchiveEntry&, RarEntryData&) override { return {}; }

 private:
  ByteWriter& out_;
  // In braces, 262144 would be taken as one element and not as the size.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(262144);
};

}  // namespace

// The writer holds the file's descriptor, so it must be flushed before the file closes. Both
// results are checked, or a full disk could pass as success.
Status unpack_gzip_to_file(const std::filesystem::path& target, const std::filesystem::path& source,
                           ArchiveFormat format, ArchiveGuard& guard) {
  auto f = create_for_writing(target);
  if (!f) return fail(fmt::format("Could not save here.\n{}", f.error()));
  BufferedFileWriter writer(f->get());
  StreamExtractor extractor(writer);
  auto walked = walk_archive(source, format, guard, extractor);
  if (!walked) return walked.take_error();
  if (auto s = writer.flush(); !s) return fail(fmt::format("Could not save the file.\n{}", s.error()));
  if (auto s = f->close(); !s) return fail(fmt::format("Could not save the file.\n{}", s.error()));
  return {};
}

}  // namespace quorla
