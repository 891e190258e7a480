/*
 * Keeps the tool-window sessions in one process-wide map behind one mutex, and makes the numbers,
 * labels and tokens that identify them. EditorRegistryLock holds the mutex for its lifetime, and
 * find_open_editor hides sessions that have a closing reason.
 */
#include "app/tools/session.h"

#include <sys/random.h>

#include <atomic>
#include <charconv>
#include <random>

#include <fmt/format.h>

namespace quorla {
namespace {

std::mutex& registry_mutex() {
  static auto* mu = new std::mutex;  // never destroyed: detached threads may outlive main
  return *mu;
}

EditorMap& registry_map() {
  static auto* map = new EditorMap;
  return *map;
}

std::size_t& registry_ending() {
  static auto* count = new std::size_t(0);
  return *count;
}

// Starts at 1, leaving 0 free for tool_window_number to mean "no number".
std::atomic<std::uint64_t> g_next_id{1};

}  // namespace

EditorRegistryLock::EditorRegistryLock()
    : lock_(registry_mutex()), map_(&registry_map()), ending_(&registry_ending()) {}

// The pointer is good only while the registry stays locked, since another thread could then erase
// the session.
EditorSession* find_open_editor(EditorMap& sessions, std::string_view label) {
  if (label.size() < 5 || label.substr(0, 5) != "tool-") return nullptr;
  if (sessions.empty()) return nullptr;
  auto it = sessions.find(std::string(label));
  if (it == sessions.end() || it->second.closing_reason) return nullptr;
  return &it->second;
}

std::uint64_t take_tool_window_id() { return g_next_id.fetch_add(1); }

std::string tool_window_label(std::uint64_t id) { return fmt::format("tool-{}", id); }

std::uint64_t tool_window_number(std::string_view label) {
  if (label.substr(0, 5) != "tool-") return 0;
  std::string_view digits = label.substr(5);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole rest must be a number that fits: "tool-12" gives 12, while "tool-12x" gives 0.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return n;
}

std::string new_session_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // May deliver fewer bytes than asked, hence the loop.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {
    // The kernel's generator is always there on Linux; this only keeps the token whole if it is not.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string token;
  // Zero padding keeps two digits per byte: 10 becomes "0a".
  for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

}  // namespace quorla
