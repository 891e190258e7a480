// The "Zip" file action: chosen files and folders (folders with all their content) packed into one
// new zip beside the first of them. The folder walk is iterative, so deep trees cannot exhaust the
// thread's stack; only regular files are packed (links, FIFOs, sockets and devices inside folders
// are left out), and a selected item is opened without blocking and checked to be a regular file.
#include "data/zip_selection.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/output.h"
#include "base/path_text.h"
#include "data/archive_names.h"
#include "data/text.h"
#include "data/zip_output.h"
#include "base/os_error.h"

namespace quorla {
namespace {

// A time before 1970 has negative seconds and gives no value, while 0 still counts as a time.
// Fractions of a second are dropped.
std::optional<std::int64_t> modified_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// Gives an empty string when the path has no last component, so both callers put in a fallback.
// Bytes that are not UTF-8 do not survive, so the result names things in the zip but must not be
// used to open a file.
std::string name_of(const std::filesystem::path& p) {
  auto c = last_component(p.native());
  return c ? lossy_utf8(*c) : std::string();
}

// Each file read through an 8 KiB buffer, with the action's cancel flag and progress.
class SourceReader : public ByteReader {
 public:
  // `done` is a reference to the action's one running count, so progress carries on from file to
  // file although each file gets a new reader. The sink and the count must outlive the reader.
  SourceReader(int fd, const ProgressSink& sink, std::uint64_t& done, std::uint64_t total)
      : file_(fd, 8192), sink_(sink), done_(done), total_(total) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (is_cancelled(sink_)) return fail(kCancelledText);
    auto n = file_.read(out);
    if (!n) return n;
    done_ += *n;
    // The divisor is at least 1, so a selection of empty files does not divide by zero. With 50 of
    // 200 bytes read the fraction is 0.25. It stops at 0.99 because a file may have grown since it
    // was listed, and 1.0 is reported only once the zip is in place.
    float fraction = static_cast<float>(std::min(0.99, static_cast<double>(done_) / static_cast<double>(std::max<std::uint64_t>(total_, 1))));
    // Small reads would flood the sink, so a report waits for half a percent of change.
    if (fraction - last_ >= 0.005f) {
      last_ = fraction;
      sink_.report(fraction);
    }
    return n;
  }

 private:
  FileReader file_;
  const ProgressSink& sink_;
  std::uint64_t& done_;
  std::uint64_t total_;
  // Below any real fraction, so the first successful read of each file reports at once.
  float last_ = -1.0f;
};

}  // namespace

// Adds only what is inside `folder`; the caller has already added the item for the folder itself.
// On an error the items appended so far stay in the list.
Status add_folder_to_zip(const std::filesystem::path& folder, const std::vector<std::string>& components,
                         const std::filesystem::path& scratch, std::vector<ZipSelectionItem>& items) {
  // Depth first, every folder item directly before its own content, without recursion: a stack of
  // listed-and-sorted folders and the position reached in each.
  struct Level {
    std::filesystem::path path;
    std::vector<std::string> components;
    std::vector<std::pair<std::string, std::string>> names;  // (sort key, name)
    std::size_t next = 0;
  };
  // Reads one whole directory and closes it before returning, so a deep tree never holds more than
  // one directory handle open.
  auto list = [&](const std::filesystem::path& dir, std::vector<std::string> comps) -> Result<Level> {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return fail(fmt::format("Could not read a folder to zip.\n{}: {}", lossy_utf8(dir.native()), last_os_error_text()));
    Level level{dir, std::move(comps), {}, 0};
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      // The lower-cased key serves only the sorting. The raw bytes of the name are kept beside it,
      // because the path must be built from them.
      level.names.emplace_back(unicode_lower(lossy_utf8(n)), n);
    }
    ::closedir(d);
    // Names with equal keys, such as "A" and "a", keep the order in which the directory gave them.
    std::stable_sort(level.names.begin(), level.names.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return level;
  };
  std::vector<Level> stack;
  auto first = list(folder, components);
  if (!first) return first.take_error();
  stack.push_back(std::move(*first));
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next >= top.names.size()) {
      stack.pop_back();
      continue;
    }
    // The name is copied and the position moved on before anything is pushed, since a push can
    // move the stack's elements and leave `top` dangling.
    const std::string name = top.names[top.next++].second;
    const std::filesystem::path path = top.path / name;
    // The scratch path is chosen before the walk and may lie in a folder being zipped; without
    // this test the zip could take itself in. The comparison is by path text.
    if (path == scratch) continue;
    struct stat st {};
    // An item that vanished after the listing is passed over, not an error. As lstat does not
    // follow links, a link to a parent folder cannot make the walk go round.
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::vector<std::string> comps = top.components;
    comps.push_back(lossy_utf8(name));
    if (S_ISDIR(st.st_mode)) {
      items.push_back({comps, {}, true, 0, modified_of(st)});
      auto level = list(path, comps);
      if (!level) return level.take_error();
      stack.push_back(std::move(*level));  // `top` is not used after this
    } else if (S_ISREG(st.st_mode)) {
      items.push_back({comps, path, false, static_cast<std::uint64_t>(st.st_size), modified_of(st)});
    }
  }
  return {};
}

ConverterResult zip_selection(const std::vector<std::filesystem::path>& paths, const JobContext& job) {
  if (paths.empty()) return fail("Nothing to zip.");
  const std::filesystem::path& first = paths.front();
  // A path such as "/" has no last component, and a bare "a.txt" has no parent to place the zip
  // in.
  if (!last_component(first.native()) || first.parent_path().empty()) return fail("The file has no folder.");
  struct stat st {};
  if (::stat(first.c_str(), &st) != 0)
    return fail(fmt::format("Could not find {}.\n{}", lossy_utf8(first.native()), last_os_error_text()));
  std::string zip_name = name_of(first);
  // A file "notes.txt" gives "notes", while a folder "v1.2" keeps its whole name.
  if (!S_ISDIR(st.st_mode)) zip_name = std::string(split_extension(zip_name).first);
  if (zip_name.empty()) zip_name = "Archive";
  auto scratch = make_temp_output_path(first, "zip", job);
  if (!scratch) return scratch.take_error();
  job.report(0.0f);

  std::vector<ZipSelectionItem> items;
  std::set<std::string> top_names;
  for (const auto& path : paths) {
    struct stat ls {};
    if (::lstat(path.c_str(), &ls) != 0)
      return fail(fmt::format("Could not find {}.\n{}", lossy_utf8(path.native()), last_os_error_text()));
    std::string name = name_of(path);
    if (name.empty()) name = "item";
    const bool folder = S_ISDIR(ls.st_mode);
    std::string stem = name, ext;
    if (!folder) {
      auto [s, e] = split_extension(name);
      // The parts are views into `name`, so they are copied before the loop below assigns to it. A
      // name with nothing before its extension stays whole as the stem.
      if (e && !s.empty()) {
        stem = std::string(s);
        ext = "." + std::string(*e);
      }
    }
    // Names are compared lower-cased, so "a.txt" and "A.txt" from two folders do not meet in one
    // zip. The second is tried with number 2, then 3, until the name is free.
    for (std::uint64_t n = 2; top_names.count(unicode_lower(name)); ++n) name = numbered_file_name(stem, "", n, ext);
    top_names.insert(unicode_lower(name));
    if (folder) {
      items.push_back({{name}, {}, true, 0, modified_of(ls)});
      // The content hangs under the name chosen above, so a renumbered folder takes its files
      // along.
      if (auto s = add_folder_to_zip(path, {name}, *scratch, items); !s) return s.take_error();
    } else {
      items.push_back({{name}, path, false, static_cast<std::uint64_t>(ls.st_size), modified_of(ls)});
    }
  }
  std::uint64_t total = 0, done = 0;
  for (const auto& item : items) total += item.size;

  auto out = open_zip_output(*scratch);
  if (!out) return out.take_error();
  (*out)->read_error_prefix = "Could not read a file to zip.";
  // From here on the scratch file is open, so every failure up to the finishing of the zip goes
  // through this, which closes and removes it.
  auto failed = [&](std::string message) -> ConverterResult {
    (*out)->file.close();
    remove_file_quietly(*scratch);
    return fail(std::move(message));
  };
  for (const auto& item : items) {
    if (is_cancelled(job)) return failed(kCancelledText);
    ArchiveEntry entry{item.components, item.folder, item.size, item.modified};
    if (item.folder) {
      entry.size = 0;
      if (auto s = (*out)->visit_entry(entry, nullptr); !s) return failed(s.error());
      continue;
    }
    // Opened without blocking (a FIFO would wait for a writer) and packed only as a regular file.
    UniqueFd f(::open(item.source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat fs {};
    if (!f) return failed(fmt::format("Could not read {}.\n{}", lossy_utf8(item.source.native()), last_os_error_text()));
    // Asked of the open descriptor, not the path, because the item may have been replaced since it
    // was listed.
    if (::fstat(f.get(), &fs) != 0 || !S_ISREG(fs.st_mode))
      return failed(fmt::format("Could not read {}.\n{}", lossy_utf8(item.source.native()), "not a regular file"));
    ::fcntl(f.get(), F_SETFL, ::fcntl(f.get(), F_GETFL) & ~O_NONBLOCK);
    SourceReader reader(f.get(), job, done, total);
    if (auto s = (*out)->visit_entry(entry, &reader); !s) return failed(s.error());
  }
  // The zip is completed under its scratch name first, so the final name never shows a
  // half-written archive.
  if (auto s = finish_zip_output(**out); !s) return failed(s.error());
  auto placed = place_output_file_in_folder(*scratch, first.parent_path(), zip_name, "", "zip", job);
  if (!placed) return placed;
  job.report(1.0f);
  return placed;
}

}  // namespace quorla
