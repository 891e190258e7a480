// Archive conversion and extraction.
#include "data/archive_convert.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/file_kinds.h"
#include "core/output.h"
#include "base/path_text.h"
#include "data/archive_names.h"
#include "data/archive_walk.h"
#include "data/gzip_stream.h"
#include "data/rar.h"
#include "data/tar_output.h"
#include "data/zip_output.h"
#include "base/os_error.h"

namespace quorla {
namespace {

// Unpacks entries under a scratch folder: every name through the folder's name set (a clash takes
// the next number, a folder a file took first moves aside with its contents), files only through
// create_unique_file, folders without ever passing through a link, nothing from the archive but the
// modified time applied.
class FolderExtractor : public ArchiveVisitor {
 public:
  explicit FolderExtractor(std::filesystem::path root) : root_(std::move(root)) {}

  // A null reader marks a folder entry. A folder that cannot be made is counted and success
  // returned, so one bad entry does not end the walk.
  Status visit_entry(const ArchiveEntry& entry, ByteReader* reader) override {
    if (!reader) {
      auto given = claim_folder_name(names_, entry.components);
      // Counted before the early return, so an entry that was given no name still reaches the
      // rename counts. Such an entry adds to neither `written` nor `not_written`.
      renamed.count(entry, given ? &*given : nullptr);
      if (!given) return {};
      if (make_folder(*given)) ++written;
      else ++not_written;
      return {};
    }
    return write_file(entry, [&](ByteWriter& out) -> Status {
      auto copied = copy_entry_data(*reader, out, buffer_, kArchivePrefix);
      if (!copied) return copied.take_error();
      return {};
    });
  }

  Status visit_rar_entry(const ArchiveEntry& entry, RarEntryData& data) override {
    return write_file(entry, [&](ByteWriter& out) { return data.write_to(out); });
  }

  // Counts folders as well as files, so an archive holding nothing but empty folders still gives a
  // result in archive_extract.
  std::uint64_t written = 0;
  std::uint64_t not_written = 0;  // entries whose file or folder could not be made
  RenamedEntries renamed;

 private:
  bool make_folder(const std::vector<std::string>& components) {
    // Used as a check alone: the joined path is dropped, and the folders are made one level at a
    // time from the root's descriptor.
    if (!join_under_root(root_, components)) return false;
    UniqueFd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;
    for (const auto& c : components) {
      // EEXIST is expected: for a/b after a/c, the folder "a" is already there. If the existing
      // name is a file or a link instead, the openat below refuses it through O_DIRECTORY and
      // O_NOFOLLOW.
      if (::mkdirat(dir.get(), c.c_str(), 0777) != 0 && errno != EEXIST) return false;
      UniqueFd next(::openat(dir.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return false;
      // The next name is resolved against the folder just opened, not against a path that could be
      // redirected in between.
      dir = std::move(next);
    }
    return true;
  }

  // Creates the file under a claimed name and lets `fill` write the data. Failing to create it
  // only counts the entry and lets the walk go on; failing while filling, flushing or closing
  // removes the file and returns the error.
  template <class Fill>
  Status write_file(const ArchiveEntry& entry, Fill fill) {
    auto given = claim_file_name(names_, entry.components);
    auto created = create_unique_file(root_, given);
    if (!created) {
      ++not_written;
      return {};
    }
    auto& [file, path] = *created;
    // A name the file system took although the name set had it free (one that ignores case).
    if (path.filename() != given.back()) given.back() = path.filename().string();
    // Counted after the correction above, so the rename counts see the name really used on disk.
    renamed.count(entry, &given);
    BufferedFileWriter out(file.get());
    Status s = fill(out);
    // Flushed only when filling succeeded; otherwise the first error is kept and the partial data
    // is about to be removed anyway.
    if (s) {
      if (auto f = out.flush(); !f) s = fail(fmt::format("Could not save the file.\n{}", f.error()));
    }
    if (!s) {
      file.reset();
      remove_file_quietly(path);
      return s;
    }
    // A time of zero or below counts as no time. This comes after the flush, because a later write
    // would set the modified time to now again. UTIME_OMIT leaves the access time alone.
    if (entry.modified && *entry.modified > 0) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*entry.modified), 0}};
      ::futimens(file.get(), times);
    }
    // The file system may report a failed write only now (a full disk on a network share).
    if (auto closed = file.close(); !closed) {
      remove_file_quietly(path);
      return fail(fmt::format("Could not save the file.\n{}", closed.error()));
    }
    // Reached only after a successful close, so a file removed above is never counted as written.
    ++written;
    return {};
  }

  std::filesystem::path root_;
  EntryNameSet names_{false};  // the names of an unpacked folder differ as the file system's do: by bytes
  // One 256 KiB buffer reused by the entries that come with a reader, instead of an allocation for
  // each.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(262144);
};

// Hands every entry on to an output and counts them.
class CountedVisits : public ArchiveVisitor {
 public:
  explicit CountedVisits(ArchiveVisitor& inner) : inner_(inner) {}
  Status visit_entry(const ArchiveEntry& entry, ByteReader* reader) override {
    // Counted before handing on, so an entry whose output fails has still been visited.
    ++visited;
    return inner_.visit_entry(entry, reader);
  }
  Status visit_rar_entry(const ArchiveEntry& entry, RarEntryData& data) override {
    ++visited;
    return inner_.visit_rar_entry(entry, data);
  }
  std::uint64_t visited = 0;

 private:
  ArchiveVisitor& inner_;
};

constexpr const char* kNothingSafeText = "Nothing in this archive could be unpacked safely.";
constexpr const char* kEmptyText = "This archive is empty.";

// Picks the singular for exactly 1: "1 link", but "0 links" and "2 links".
std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The sentence a result adds when entries were renamed or left out, or nothing:
// "3 entries renamed (2 names taken, 1 too long); 2 left out (1 link, 1 unsafe path)."
std::string entries_note(const RenamedEntries& renamed, const SkippedEntries& skipped, std::uint64_t not_written) {
  std::vector<std::string> renamed_why, left_why;
  if (renamed.taken) renamed_why.push_back(counted(renamed.taken, "name taken", "names taken"));
  if (renamed.shortened) renamed_why.push_back(fmt::format("{} too long", renamed.shortened));
  if (renamed.made_up) renamed_why.push_back(fmt::format("{} without a name", renamed.made_up));
  if (skipped.links) left_why.push_back(counted(skipped.links, "link", "links"));
  if (skipped.unsafe_names) left_why.push_back(counted(skipped.unsafe_names, "unsafe path", "unsafe paths"));
  if (skipped.special) left_why.push_back(counted(skipped.special, "special file", "special files"));
  if (not_written) left_why.push_back(fmt::format("{} could not be written", not_written));
  // The total left out covers both the entries the walk skipped and those the output could not
  // write, matching the reasons gathered in `left_why`.
  const std::uint64_t left = skipped.total() + not_written;
  std::string note;
  if (renamed.total()) {
    note = fmt::format("{} renamed ({})", counted(renamed.total(), "entry", "entries"), fmt::join(renamed_why, ", "));
  }
  if (left) {
    // "entries" is said once. With 3 renamed for taken names and 2 links left out: "3 entries
    // renamed (3 names taken); 2 left out (2 links)." With no renames: "2 entries left out (2
    // links)."
    note += note.empty() ? fmt::format("{} left out", counted(left, "entry", "entries"))
                         : fmt::format("; {} left out", left);
    note += fmt::format(" ({})", fmt::join(left_why, ", "));
  }
  if (!note.empty()) note += '.';
  return note;
}

// The names in a folder, or none when it cannot be listed.
std::optional<std::vector<std::string>> folder_names(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return names;
}

// lstat does not follow links, so a link to a folder gives false.
bool is_real_folder(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Walks the archive into a scratch file in the target format, finishes that file, then places it
// beside the archive. An unknown target is refused before anything is read or created.
ConverterResult archive_convert(const std::filesystem::path& archive, std::string_view target, const JobContext& job) {
  std::string_view extension;
  if (target == "ZIP") extension = "zip";
  else if (target == "TAR") extension = "tar";
  else if (target == "GZIP") extension = "tar.gz";
  else return fail(fmt::format("Quorla cannot turn an archive into {}.", target));
  job.report(0.0f);
  auto format = detect_archive_format(archive);
  if (!format) return format.take_error();
  const std::uint64_t size = archive_size_of(archive);
  // Checked before any scratch file exists, since the result is placed in the archive's parent
  // folder.
  if (!last_component(archive.native()) || archive.parent_path().empty()) return fail("The file has no folder.");
  auto scratch = make_temp_output_path(archive, extension, job);
  if (!scratch) return scratch.take_error();
  // For errors between creating the scratch file and placing it: each of them must remove the
  // scratch file on its way out.
  auto failed = [&](std::string message) -> ConverterResult {
    remove_file_quietly(*scratch);
    return fail(std::move(message));
  };
  // Keeps a reference to `job`, and carries the running totals for the whole walk, so the size
  // limit applies to the archive as a whole and not to single entries.
  ArchiveGuard guard(job, size);
  // An archive with no entry, or all of whose entries are left out, gives Extract's answer, not an
  // empty archive that says "Saved".
  auto walk_into = [&](ArchiveVisitor& output) -> Result<SkippedEntries> {
    CountedVisits counting(output);
    auto walked = walk_archive(archive, *format, guard, counting);
    // With no visit, the skipped total tells the two cases apart: 4 links and nothing else gives
    // the "safely" text, while a total of 0 means the archive is empty.
    if (walked && counting.visited == 0) return fail(walked->total() > 0 ? kNothingSafeText : kEmptyText);
    return walked;
  };
  std::string note;
  if (target == "ZIP") {
    auto out = open_zip_output(*scratch);
    if (!out) return failed(out.error());
    auto walked = walk_into(**out);
    if (!walked) return failed(walked.error());
    // Finishing can fail too, and then the output is discarded like after a failed walk.
    if (auto f = finish_zip_output(**out); !f) return failed(f.error());
    note = entries_note((*out)->renamed, *walked, 0);
  } else {
    auto out = open_tar_output(*scratch, target == "GZIP");
    if (!out) return failed(out.error());
    auto walked = walk_into(**out);
    if (!walked) return failed(walked.error());
    if (auto f = finish_tar_output(**out); !f) return failed(f.error());
    note = entries_note((*out)->renamed(), *walked, 0);
  }
  auto placed = place_output_file_in_folder(*scratch, archive.parent_path(), file_stem_without_tar_gz(archive), "",
                                            extension, job);
  if (!placed) return placed;
  // Added only once the result is in place, so a failed job leaves no note about renamed entries.
  job.add_note(note);
  job.report(1.0f);
  return placed;
}

ConverterResult archive_extract(const std::filesystem::path& archive, const JobContext& job) {
  job.report(0.0f);
  auto format = detect_archive_format(archive);
  if (!format) return format.take_error();
  const std::uint64_t size = archive_size_of(archive);
  if (!last_component(archive.native()) || archive.parent_path().empty()) return fail("The file has no folder.");
  ArchiveGuard guard(job, size);

  // A plain gzip holds one stream, so it can become a single file when its name has both a stem
  // and an extension. The header is read first because the stored name goes into choosing that
  // name.
  if (*format == ArchiveFormat::gz) {
    std::optional<std::string> stored;
    {
      auto f = open_for_reading(archive);
      if (!f) return fail(file_read_error_text(f.error()));
      FileReader file(f->get(), 8192);
      // Read outside the guard, so the probed byte counts towards neither the unpacked total nor
      // the progress. The inner block closes this handle before the real unpacking opens the
      // archive.
      GzipReader gz(file);
      std::uint8_t probe[1];
      (void)gz.read(probe);  // enough to read the header
      // The probe's own result is ignored. If the header could not be read, `stored` stays unset
      // and the name is chosen without it; damaged data shows up in the unpacking that follows.
      if (gz.header_read()) stored = gz.stored_name();
    }
    const std::string name = gzip_member_name(archive, stored);
    auto [stem, ext] = split_extension(name);
    // "notes.txt" is placed as one file; a name without an extension, such as "README", goes on to
    // the folder route below.
    if (ext && !ext->empty() && !stem.empty()) {
      auto scratch = make_temp_output_path(archive, *ext, job);
      if (!scratch) return scratch.take_error();
      if (auto s = unpack_gzip_to_file(*scratch, archive, *format, guard); !s) {
        remove_file_quietly(*scratch);
        return s.take_error();
      }
      auto placed = place_output_file_in_folder(*scratch, archive.parent_path(), stem, "", *ext, job);
      if (!placed) return placed;
      job.report(1.0f);
      return placed;
    }
  }

  auto folder = make_temp_output_folder(archive, job);
  if (!folder) return folder.take_error();
  FolderExtractor extractor(*folder);
  auto skipped = walk_archive(archive, *format, guard, extractor);
  // An error part way through discards all that was unpacked before it, so no incomplete folder is
  // placed.
  if (!skipped) {
    remove_folder_quietly(*folder);
    return skipped.take_error();
  }
  // Nothing was made. If entries were skipped or failed to be written the answer is the "safely"
  // text, otherwise the archive was empty.
  if (extractor.written == 0) {
    remove_folder_quietly(*folder);
    if (skipped->total() + extractor.not_written == 0) return fail(kEmptyText);
    return fail(kNothingSafeText);
  }
  const std::string stem = file_stem_without_tar_gz(archive);
  auto names = folder_names(*folder);
  // A starting value only; both branches below replace it.
  ConverterResult placed = fail("");
  // An archive whose contents sit in one top folder gives that folder itself, renamed to the
  // archive's stem, rather than a folder within a folder. A single loose file, several names or a
  // failed listing place the whole scratch folder.
  if (names && names->size() == 1 && is_real_folder(*folder / names->front())) {
    placed = place_output_folder(*folder / names->front(), archive, stem, "", job);
    // The scratch folder goes too, whether the inner folder was placed or not.
    remove_folder_quietly(*folder);
  } else {
    placed = place_output_folder(*folder, archive, stem, "", job);
  }
  if (!placed) return placed;
  job.add_note(entries_note(extractor.renamed, *skipped, extractor.not_written));
  job.report(1.0f);
  return placed;
}

}  // namespace quorla
