// Jobs of a fake family that the tests hold inside the family until they choose to let go.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/file_kinds.h"
#include "jobs/job_fixture.h"
#include "jobs/records.h"
#include "support/wait.h"

namespace quorla::testing {

// Waits (at most 10 s) until the job's cancel flag is set.
inline bool wait_cancelled(const ProgressSink& sink) { return eventually([&] { return is_cancelled(sink); }); }

struct HeldJobsTest : JobTestBase {
  HeldJobsTest() {
    set_family_entries(fake_families([this](const FamilyCall& c, const ProgressSink& s) {
      {
        std::lock_guard lock(mu);
        entered.push_back(c.inputs.front().string());
      }
      return body(c, s);
    }));
  }
  // The first input of every job that reached its family, in order.
  std::vector<std::string> started() {
    std::lock_guard lock(mu);
    return entered;
  }
  bool wait_started(std::size_t n) {
    return eventually([&] { return started().size() >= n; });
  }
  static ToolWindowRequest window(std::uint64_t id) {
    return ToolWindowRequest{"tool-" + std::to_string(id), "/cache/" + std::to_string(id), nullptr, id};
  }
  static constexpr auto kVideo = FileKind::video;

  std::function<ConverterResult(const FamilyCall&, const ProgressSink&)> body = [](const FamilyCall& c,
                                                                                   const ProgressSink&) {
    return ConverterResult(std::filesystem::path(c.inputs.front()).replace_extension(".out"));
  };
  std::mutex mu;
  std::vector<std::string> entered;
  Captured out;
};

}  // namespace quorla::testing
