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
  std::string extension;  // a camera RAW or SVG name is not checked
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

}  // namespace

std::optional<std::string> picture_file_fault(const std::filesystem::path& path) {
  // Non-blocking, so that a fifo under a picture's name is not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_it{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const FaultKey key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                     st.st_ctim.tv_nsec, lowercase_extension(path)};
  FaultMemory& memory = fault_memory();
  {
    std::lock_guard guard(memory.lock);
    for (const auto& [known, fault] : memory.recent)
      if (known == key) return fault;
  }
  FileWindow window(fd, static_cast<std::uint64_t>(st.st_size));
  auto fault = picture_fault(window, key.extension);
  if (!window.error()) {
    std::lock_guard guard(memory.lock);
    if (memory.recent.size() >= kRememberedFaults) memory.recent.erase(memory.recent.begin());
    memory.recent.emplace_back(key, fault);
  }
  return fault;
}

Status check_picture_file(const std::filesystem::path& path, const std::filesystem::path& shown) {
  if (auto fault = picture_file_fault(path)) return fail(make_unreadable_file_error(shown, *fault));
  return {};
}

}  // namespace quorla
