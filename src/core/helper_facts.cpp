#include "core/helper_facts.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/paths.h"

namespace quorla {

namespace {

// An answer is a version line or a colour profile in base64: far below this.
constexpr std::uint64_t kMaxAnswerBytes = 1 << 20;

struct Memory {
  std::mutex mu;
  std::map<std::string, std::string> answers;
};

Memory& memory() {
  static Memory* m = new Memory;  // never destroyed: workers may ask while the process exits
  return *m;
}

// The cache file's name: the program's name, the binary's identity and the key. Changing the binary
// in any way that a rebuild or an upgrade does changes the name.
std::optional<std::string> identity_name(const std::filesystem::path& program, std::string_view key) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string name = program.filename().string();
  for (char& c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) c = '_';
  return fmt::format("{}-{:x}-{:x}-{:x}-{:x}.{:x}-{}", name, static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::uint64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_mtim.tv_nsec),
                     key);
}

std::optional<std::string> read_cached(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxAnswerBytes) return std::nullopt;
  auto bytes = read_whole_file(file);
  if (!bytes || bytes->size() > kMaxAnswerBytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

Result<std::string> helper_fact(const std::filesystem::path& program, std::string_view key,
                                const std::function<Result<std::string>()>& ask) {
  const auto name = identity_name(program, key);
  if (!name) return ask();
  Memory& m = memory();
  {
    std::lock_guard lock(m.mu);
    if (auto it = m.answers.find(*name); it != m.answers.end()) return it->second;
  }
  const std::filesystem::path folder = state_dir() / "helpers";
  std::optional<std::string> answer = read_cached(folder / *name);
  if (!answer) {
    auto asked = ask();
    if (!asked) return asked;
    answer = std::move(*asked);
    // A cache: written whole (temp file and rename) but not forced to disk; a lost file is asked again.
    if (ensure_private_dir(folder)) (void)replace_file_atomically(folder / *name, *answer, 0600);
  }
  std::lock_guard lock(m.mu);
  return m.answers.emplace(*name, std::move(*answer)).first->second;
}

void forget_helper_facts_in_memory() {
  Memory& m = memory();
  std::lock_guard lock(m.mu);
  m.answers.clear();
}

}  // namespace quorla
