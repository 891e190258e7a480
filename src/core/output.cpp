#include "core/output.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "base/fd_io.h"
#include "base/file_io.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "base/paths.h"
#include "base/seam.h"
#include "core/budgets.h"

namespace quorla {
namespace {

constexpr std::string_view kScratchPrefix = ".~quorla-";
constexpr int kMaxNumber = 9999;

// Shared by every scratch and temp name of the process, so no two of them repeat.
std::atomic<std::uint64_t> g_counter{0};
std::mutex g_register_lock;

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The source's file name without its last extension, byte for byte (a Linux name need not be
// UTF-8, and two names that differ only in such bytes must not meet); "file" when it has no name.
std::string stem_of(const fs::path& source) {
  fs::path name = source.filename();
  if (name.empty() || name == "." || name == "..") return "file";
  return name.stem().string();
}

// A caller's stem is one name: a separator in it must not lead the result into another folder.
std::string single_name(std::string_view stem) {
  std::string s(stem);
  for (char& c : s)
    if (c == '/') c = '_';
  return s.empty() ? std::string("file") : s;
}

bool is_transient(int e) { return e == EBUSY || e == ETXTBSY; }

// A stem cut short keeps at least this much of itself before an extension counts as one.
constexpr std::size_t kStemKeeps = 16;

// The longest start of `text` of at most `bytes` bytes that ends between two UTF-8 characters.
std::string_view cut_between_characters(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// What is placed: a file or a folder, in the words of the messages, and how its scratch goes.
struct Placed {
  std::string_view noun;  // "file" or "folder"
  void (*remove)(const fs::path&);
};
constexpr Placed kFile{"file", remove_file_quietly};
constexpr Placed kFolder{"folder", remove_folder_quietly};

// Moves `scratch` to the first free numbered name in `folder`; on failure the scratch is removed.
Result<fs::path> move_to_free_name(const fs::path& scratch, const fs::path& folder, std::string_view stem,
                                   std::string_view suffix, std::string_view ext, const Placed& what) {
  for (int n = 1; n <= kMaxNumber; ++n) {
    fs::path candidate = folder / numbered_file_name(stem, suffix, static_cast<std::uint64_t>(n), ext);
    if (exists_no_follow(candidate)) continue;
    int e = move_with_retry(scratch, candidate);
    if (e == 0) return candidate;
    if (e == EEXIST || e == ENOTEMPTY) continue;  // another writer took the name meanwhile
    what.remove(scratch);
    return fail(explain_full_folder(fmt::format("Could not save the {}.\nmove {} -> {}: {}", what.noun,
                                                scratch.string(), candidate.string(), os_error_text(e)),
                                    folder));
  }
  what.remove(scratch);
  return fail(fmt::format("Could not find a free {} name.", what.noun));
}

// One exclusive rename. File systems without RENAME_NOREPLACE claim the name first (a hard link,
// an exclusive create or a new folder), so an existing target is never replaced.
int move_once(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      e = errno;
      ::rmdir(to.c_str());
      return e;
    }
    return 0;
  }
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  e = errno;
  if (e != EPERM && e != ENOTSUP && e != EMLINK) return e;
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    e = errno;
    ::unlink(to.c_str());
    return e;
  }
  return 0;
}

// Deletes `name` inside the open folder `dirfd`: a file or link by unlinking it, a folder with
// everything in it. Links are never followed. True when `name` is gone.
bool remove_tree_at(int dirfd, const char* name, int depth) {
  if (::unlinkat(dirfd, name, 0) == 0) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  if (depth > 256) return false;
  UniqueFd folder(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return false;
  auto entries = folder_entry_names(folder.get());
  if (!entries) return false;
  for (const auto& entry : *entries) remove_tree_at(folder.get(), entry.c_str(), depth + 1);
  folder.reset();
  return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

bool remove_tree(const fs::path& path) {
  fs::path p = path;
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();  // "a/b/" -> "a/b"
  fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return false;
  fs::path parent = p.parent_path();
  UniqueFd dirfd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd) return false;
  return remove_tree_at(dirfd.get(), name.c_str(), 0);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The process id a scratch name starts with ("<pid>-" after `prefix`), or 0.
pid_t owner_of(std::string_view name, std::string_view prefix) {
  if (!starts_with(name, prefix)) return 0;
  name.remove_prefix(prefix.size());
  std::uint64_t pid = 0;
  std::size_t digits = 0;
  for (; digits < name.size() && name[digits] >= '0' && name[digits] <= '9' && digits < 10; ++digits)
    pid = pid * 10 + static_cast<std::uint64_t>(name[digits] - '0');
  if (digits == 0 || digits >= name.size() || name[digits] != '-' || pid == 0 || pid > INT32_MAX) return 0;
  return static_cast<pid_t>(pid);
}

// A running process (of this user or, when signals are refused, another's) may still use its files.
bool is_running(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The register's text when it is a regular file of our own: only such a register lists paths we may delete.
std::optional<std::string> read_register(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
  std::string text;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// Removes what the register lists of processes that have ended; the entries of running ones stay
// listed. Writers append under the same lock, so no entry is lost while the register is rewritten.
std::size_t sweep_register(const fs::path& reg) {
  std::error_code ec;
  fs::create_directories(reg.parent_path(), ec);
  UniqueFd fd(::open(reg.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return 0;
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  const auto text = read_register(fd.get());
  if (!text) return 0;
  std::size_t removed = 0;
  std::string kept;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Entries are absolute; anything else would resolve against this start's working folder.
    if (line.empty() || line.front() != '/') continue;
    fs::path p{std::string(line)};
    std::string name = p.filename().string();
    const pid_t owner = owner_of(name, kScratchPrefix);
    if (owner == 0) continue;
    if (is_running(owner)) {
      kept.append(line).push_back('\n');
      continue;
    }
    if (::unlink(p.c_str()) == 0) {
      ++removed;
    } else if (name.size() > 2 && name.ends_with(".d") && remove_tree(p)) {
      ++removed;
    }
  }
  if (::ftruncate(fd.get(), 0) == 0 && ::lseek(fd.get(), 0, SEEK_SET) == 0 && !kept.empty())
    (void)write_all(fd.get(), kept.data(), kept.size());
  return removed;
}

// Files of the private temp folder; its sub-folders stay.
std::size_t sweep_temp_folder() {
  auto root = temp_root();
  if (!root) return 0;
  UniqueFd folder(::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return 0;
  auto entries = folder_entry_names(folder.get());
  if (!entries) return 0;
  std::size_t removed = 0;
  for (const auto& entry : *entries) {
    if (is_running(owner_of(entry, ""))) continue;  // "<pid>-<n>.<ext>" of a running conversion
    if (::unlinkat(folder.get(), entry.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace

Result<fs::path> output_folder_for(const fs::path& source, const JobContext& job) {
  if (job.output_folder && !job.output_folder->empty()) return *job.output_folder;
  if (source.empty() || (source.has_root_path() && !source.has_relative_path())) {
    return fail("The file has no folder.");
  }
  return source.parent_path();
}

Result<fs::path> make_temp_output_path(const fs::path& source, std::string_view extension, const JobContext& job) {
  auto folder = output_folder_for(source, job);
  if (!folder) return folder.take_error();
  fs::path path = *folder / fmt::format("{}{}-{}.{}", kScratchPrefix, ::getpid(), g_counter++, extension);
  register_temp_path(path);
  return path;
}

Result<fs::path> make_temp_output_folder(const fs::path& source, const JobContext& job) {
  auto folder = output_folder_for(source, job);
  if (!folder) return folder.take_error();
  fs::path path = *folder / fmt::format("{}{}-{}.d", kScratchPrefix, ::getpid(), g_counter++);
  register_temp_path(path);
  if (::mkdir(path.c_str(), 0777) != 0) {
    return fail(fmt::format("Could not save here.\n{}: {}", path.string(), last_os_error_text()));
  }
  return path;
}

namespace {

// The private temp folder, or the message that it cannot be used.
Result<fs::path> usable_temp_root() {
  auto root = temp_root();
  if (!root) {
    fs::path wanted = system_temp_dir() / fmt::format("Quorla-{}", ::getuid());
    return fail(fmt::format("Quorla cannot use its temp folder.\n{}: {}", wanted.string(),
                            message_detail(root.error())));
  }
  return *root;
}

}  // namespace

Result<fs::path> make_temp_path(std::string_view extension) {
  auto root = usable_temp_root();
  if (!root) return root.take_error();
  return *root / fmt::format("{}-{}.{}", ::getpid(), g_counter++, extension);
}

Result<fs::path> make_temp_folder() {
  auto root = usable_temp_root();
  if (!root) return root.take_error();
  fs::path path = *root / fmt::format("{}{}-{}.d", kScratchPrefix, ::getpid(), g_counter++);
  register_temp_path(path);
  if (::mkdir(path.c_str(), 0700) != 0) {
    return fail(fmt::format("Quorla cannot use its temp folder.\n{}: {}", path.string(), last_os_error_text()));
  }
  return path;
}

namespace {

Result<fs::path> place_file(const fs::path& scratch, const fs::path& folder, const std::string& stem,
                            std::string_view suffix, std::string_view extension) {
  struct stat st {};
  if (::lstat(scratch.c_str(), &st) != 0) {
    std::string detail = last_os_error_text();
    remove_file_quietly(scratch);
    return fail("The converter produced no file.\n" + detail);
  }
  if (st.st_size == 0) {
    remove_file_quietly(scratch);
    return fail(explain_full_folder("The converter produced an empty file.", folder, true));
  }
  return move_to_free_name(scratch, folder, stem, suffix, fmt::format(".{}", extension), kFile);
}

}  // namespace

Result<fs::path> place_output_file(const fs::path& scratch, const fs::path& source, std::string_view suffix,
                                   std::string_view extension, const JobContext& job) {
  auto folder = output_folder_for(source, job);
  if (!folder) {
    remove_file_quietly(scratch);
    return folder.take_error();
  }
  return place_file(scratch, *folder, stem_of(source), suffix, extension);
}

Result<fs::path> place_output_file_in_folder(const fs::path& scratch, const fs::path& folder, std::string_view stem,
                                             std::string_view suffix, std::string_view extension,
                                             const JobContext& job) {
  bool chosen = job.output_folder && !job.output_folder->empty();
  return place_file(scratch, chosen ? *job.output_folder : folder, single_name(stem), suffix, extension);
}

Result<fs::path> place_output_folder(const fs::path& scratch_folder, const fs::path& source,
                                     std::string_view base_name, std::string_view suffix, const JobContext& job) {
  auto folder = output_folder_for(source, job);
  if (!folder) {
    remove_folder_quietly(scratch_folder);
    return folder.take_error();
  }
  UniqueFd opened(::open(scratch_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto entries = opened ? folder_entry_names(opened.get()) : std::nullopt;
  opened.reset();
  if (!entries || entries->empty()) {
    remove_folder_quietly(scratch_folder);
    return fail(explain_full_folder("Nothing was produced.", *folder, true));
  }
  return move_to_free_name(scratch_folder, *folder, base_name, suffix, "", kFolder);
}

fs::path free_name_in_folder(const fs::path& folder, const fs::path& name) {
  fs::path file = name.filename();
  std::string stem = file.empty() ? std::string() : file.stem().string();
  std::string ext = file.empty() ? std::string() : file.extension().string();
  for (int n = 1; n <= kMaxNumber; ++n) {
    fs::path candidate = folder / numbered_file_name(stem, "", static_cast<std::uint64_t>(n), ext);
    if (!exists_no_follow(candidate)) return candidate;
  }
  return folder / name;
}

std::string numbered_file_name(std::string_view stem, std::string_view suffix, std::uint64_t n,
                               std::string_view ext) {
  const std::string number = n <= 1 ? std::string() : fmt::format(" ({})", n);
  std::string base(stem);
  std::string tail = fmt::format("{}{}{}", suffix, number, ext);
  if (base.size() + tail.size() <= kFileNameBytes) return base + tail;
  if (tail.size() + kStemKeeps > kFileNameBytes) {
    // Not an extension a name is known by: the whole name is cut, and only the number stays whole.
    base = fmt::format("{}{}{}", stem, suffix, ext);
    tail = number;
  }
  return std::string(cut_between_characters(base, kFileNameBytes - tail.size())) + tail;
}

std::string explain_full_folder(std::string message, const fs::path& folder, bool check_room) {
  static const std::string no_space = os_error_text(ENOSPC);
  // "No space left on device", as every system error text and helper program says it.
  const std::string reason = no_space.substr(0, no_space.find(" (os error"));
  bool full = message.find(reason) != std::string::npos;
  if (!full && check_room) {
    auto free = free_bytes_in(folder);
    full = free && *free < kFullFolderBelow;
  }
  if (!full || message.starts_with("There is not enough free space in ")) return message;
  return fmt::format("There is not enough free space in {}.\n{}", path_text(folder), no_space);
}

int move_with_retry(const fs::path& from, const fs::path& to) {
  int e = 0;
  for (int attempt = 0; attempt <= 20; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    e = move_once(from, to);
    if (!is_transient(e)) break;
  }
  return e;
}

int move_file_across(const fs::path& from, const fs::path& to) {
  int e = move_with_retry(from, to);
  if (e != EXDEV) return e;
  // Another file system: a copy under the exclusive name, then the original goes.
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (out < 0) {
    e = errno;
    ::close(in);
    return e;
  }
  e = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = errno;
      break;
    }
    if (n == 0) break;
    if (auto st = write_all(out, buf, static_cast<std::size_t>(n)); !st) {
      e = errno ? errno : EIO;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && e == 0) e = errno;
  if (e != 0) {
    ::unlink(to.c_str());
    return e;
  }
  ::unlink(from.c_str());
  return 0;
}

namespace {

constinit Seam<FreeBytesFunction> g_free_bytes;

}  // namespace

Result<std::uint64_t> free_bytes_in(const fs::path& folder) {
  const auto fn = g_free_bytes.get();
  if (*fn) return (*fn)(folder);
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return fail(last_os_error_text());
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

void set_free_bytes_for_tests(FreeBytesFunction fn) {
  if (fn)
    g_free_bytes.set(std::move(fn));
  else
    g_free_bytes.reset();
}

Status check_temp_room(std::uint64_t bytes) {
  auto root = usable_temp_root();
  if (!root) return root.take_error();
  auto free = free_bytes_in(*root);
  // A folder whose room cannot be read is left to the write itself.
  if (!free || bytes <= *free) return {};
  return fail(fmt::format("Could not write an intermediate file.\n{} bytes needed, {} free in {}", bytes, *free,
                          path_text(*root)));
}

void remove_file_quietly(const fs::path& path) { ::unlink(path.c_str()); }

void remove_folder_quietly(const fs::path& path) { remove_tree(path); }

std::optional<fs::path> temps_register_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (!(state && *state == '/') && !(home && *home)) return std::nullopt;
  return state_dir() / "temps.txt";
}

void register_temp_path(const fs::path& path) {
  auto reg = temps_register_path();
  if (!reg) return;
  std::error_code ec;
  std::string line = fs::absolute(path, ec).string();
  // A line feed inside the path would make two entries out of one.
  if (ec || line.find('\n') != std::string::npos) return;
  line += '\n';
  std::lock_guard lock(g_register_lock);
  fs::create_directories(reg->parent_path(), ec);
  UniqueFd fd(::open(reg->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  // The sweep of another process rewrites the register under this lock.
  while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  [[maybe_unused]] ssize_t n = ::write(fd.get(), line.data(), line.size());
}

std::size_t cleanup_leftovers() {
  std::size_t removed = 0;
  if (auto reg = temps_register_path()) removed += sweep_register(*reg);
  removed += sweep_temp_folder();
  return removed;
}

}  // namespace quorla
