// Test support: waiting for something another thread or process does, without a fixed sleep.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace quorla::testing {

// Polls `probe` until it holds or `limit` has passed, with one last look at the end.
inline bool eventually(const std::function<bool()>& probe,
                       std::chrono::milliseconds limit = std::chrono::seconds(15),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (probe()) return true;
    std::this_thread::sleep_for(poll);
  }
  return probe();
}

// Waits up to 5 s for a file to appear.
inline bool wait_for_file(const std::filesystem::path& file) {
  return eventually([&] { return std::filesystem::exists(file); }, std::chrono::seconds(5),
                    std::chrono::milliseconds(50));
}

}  // namespace quorla::testing
