// The picture check's file entry that every road calls: the file read through a window, the answer
// remembered for a file that has not changed, the message the roads give.
#include "image/picture_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/file_kinds.h"
#include "image/job.h"

namespace quorla {

namespace {

// The answers for files as they were when asked about, by device, file, size and change times.
struct FaultKey {
  std::uint64_t device, inode, size;
  std::int64_t modified_s, modified_ns, changed_s, changed_ns;
  std::string question;  // what was asked: the check of a kind (a camera RAW or SVG name is not checked), or the decode
  bool operator==(const FaultKey&) const = default;
};
struct FaultMemory {
  std::mutex lock;
  std::vector<std::pair<FaultKey, std::optional<std::string>>> recent;  // newest last
};
FaultMemory& fault_memory() {
  static FaultMemory memory;
  return memory;
}
constexpr std::size_t kRememberedFaults = 32;

struct OpenFile {
  int fd = -1;
  struct stat st {};
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Non-blocking, so that a fifo under a picture's name is not waited on. False for what is not a
// regular file.
bool open_regular(const std::filesystem::path& path, OpenFile& file) {
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return file.fd >= 0 && ::fstat(file.fd, &file.st) == 0 && S_ISREG(file.st.st_mode);
}

FaultKey key_of(const struct stat& st, std::string question) {
  return FaultKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                  st.st_ctim.tv_nsec, std::move(question)};
}

std::optional<std::optional<std::string>> recall(const FaultKey& key) {
  FaultMemory& memory = fault_memory();
  std::lock_guard guard(memory.lock);
  for (const auto& [known, fault] : memory.recent)
    if (known == key) return fault;
  return std::nullopt;
}

void remember(FaultKey key, std::optional<std::string> fault) {
  FaultMemory& memory = fault_memory();
  std::lock_guard guard(memory.lock);
  if (memory.recent.size() >= kRememberedFaults) memory.recent.erase(memory.recent.begin());
  memory.recent.emplace_back(std::move(key), std::move(fault));
}

}  // namespace

std::optional<std::string> picture_file_fault(const std::filesystem::path& path) {
  OpenFile file;
  if (!open_regular(path, file)) return std::nullopt;
  const FaultKey key = key_of(file.st, lowercase_extension(path));
  if (auto known = recall(key)) return *known;
  FileWindow window(file.fd, static_cast<std::uint64_t>(file.st.st_size));
  auto fault = picture_fault(window, key.question);
  if (!window.error()) remember(key, fault);
  return fault;
}

Result<std::optional<std::string>> remembered_decode_fault(
    const std::filesystem::path& path, const std::function<Result<std::optional<std::string>>()>& decode) {
  OpenFile file;
  if (!open_regular(path, file)) return decode();
  const FaultKey key = key_of(file.st, "decode");
  if (auto known = recall(key)) return *known;
  auto fault = decode();
  if (fault) remember(key, *fault);
  return fault;
}

std::uint32_t count_tiff_pages(const std::filesystem::path& path, std::uint32_t most) {
  OpenFile file;
  if (!open_regular(path, file)) return 0;
  FileWindow window(file.fd, static_cast<std::uint64_t>(file.st.st_size), 64u << 10);
  return count_tiff_pages(window, most);
}

Status check_picture_file(const std::filesystem::path& path, const std::filesystem::path& shown) {
  if (auto fault = picture_file_fault(path)) return fail(make_unreadable_file_error(shown, *fault));
  return {};
}

}  // namespace quorla
