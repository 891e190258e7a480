// The commands a page sends to its window, kept in order and awaited from the test's thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/shell/harness.h"

namespace quorla::testing {

class PageCommands {
 public:
  // Answers every command with null, after noting it.
  CommandHandler handler() {
    return [this](const Invocation& call, CommandReply reply) {
      {
        std::lock_guard lock(mu_);
        seen_.push_back({call.command, call.args});
      }
      cv_.notify_all();
      reply(json(nullptr));
    };
  }

  // The args of the first call of `command` for which `match` holds, or none after the limit.
  std::optional<json> wait(const std::string& command, const std::function<bool(const json&)>& match,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    std::optional<json> found;
    cv_.wait_for(lock, limit, [&] { return (found = find(command, match)).has_value(); });
    return found;
  }

  // Whether `command` came (for the showing `id`, or any when 0), waiting up to 30 s.
  bool wait(const std::string& command, std::uint64_t id = 0) {
    return wait(command, for_showing(id)).has_value();
  }

  // Whether `command` has come already (for the showing `id`, or any when 0).
  bool seen(const std::string& command, std::uint64_t id = 0) {
    std::lock_guard lock(mu_);
    return find(command, for_showing(id)).has_value();
  }

  int count(const std::string& command) {
    std::lock_guard lock(mu_);
    return int(std::count_if(seen_.begin(), seen_.end(), [&](auto& c) { return c.first == command; }));
  }

 private:
  static std::function<bool(const json&)> for_showing(std::uint64_t id) {
    return [id](const json& args) { return id == 0 || args.value("id", 0ull) == id; };
  }
  std::optional<json> find(const std::string& command, const std::function<bool(const json&)>& match) const {
    for (auto& [name, args] : seen_)
      if (name == command && match(args)) return args;
    return std::nullopt;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> seen_;
};

}  // namespace quorla::testing
