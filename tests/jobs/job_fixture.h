// Headless job system for tests: a clock moved by hand, outlets that record what the menu, tray, tool
// windows, counters and log would have received, and fake converter families.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/clock.h"
#include "jobs/dispatch.h"
#include "jobs/outlets.h"

namespace quorla::testing {

// Process-wide and only moving forward, so throttle stamps left by an earlier test never lie ahead.
class FakeClock {
 public:
  // Built on first use and kept until the process ends, so the pointer captured by install stays
  // valid across tests.
  static FakeClock& instance() {
    static FakeClock clock;
    return clock;
  }
  void install() {
    set_job_clock([this] { return JobInstant(ns_.load()); });
  }
  // The count is atomic because worker threads may read the time while the test moves it.
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
  void advance_ms(std::int64_t ms) { advance(std::chrono::milliseconds(ms)); }
  // Rounds down to whole milliseconds; the starting value reads as 1,000,000.
  std::uint64_t ms() const { return static_cast<std::uint64_t>(ns_.load() / 1'000'000); }

 private:
  // The first factor is made 64 bits wide because the product, 10^12, does not fit a 32-bit int.
  std::atomic<std::int64_t> ns_{std::int64_t{1'000'000} * 1'000'000};  // starts at 1,000 s
};

struct MenuResultCall {
  bool ok;
  std::string message;
  std::string detail;
  std::uint64_t run_id;
};

struct ToolDoneCall {
  std::string window;
  std::string label;
  bool ok;
  std::string text;  // output path or error
  double ms;
  bool already_small;
};

// Installs itself as the outlet table; everything is recorded under one lock.
class Captured {
 public:
  // The callbacks hold a pointer to this object, so it has to outlive the jobs that report to it;
  // the destructor puts the default outlets back.
  Captured() {
    JobOutlets o;
    o.log = [this](std::string_view kind, const nlohmann::json& fields) {
      // Fields that are not an object are replaced by an empty one, since setting "ev" by key on
      // an array or a number would throw.
      nlohmann::json rec = fields.is_object() ? fields : nlohmann::json::object();
      rec["ev"] = std::string(kind);
      push(logs_, std::move(rec));
    };
    o.publish_menu_progress = [this](nlohmann::json p) { push(progress_, std::move(p)); };
    // Shares one list with the hide calls, so a test can check the order in which the two came.
    o.clear_menu_progress = [this] { push(events_, std::string("clear_progress")); };
    o.show_menu_result = [this](bool ok, const std::string& m, const std::string& d, std::uint64_t id) {
      push(results_, MenuResultCall{ok, m, d, id});
    };
    o.hide_menu_badge = [this](const std::string& reason) { push(events_, "hide:" + reason); };
    o.set_tray_tooltip = [this](const std::string& t) { push(tooltips_, t); };
    // Only the fraction is kept; reports for different windows land in the same list.
    o.report_tool_progress = [this](const ToolWindowRequest& r, float f) { push(tool_progress_, f); };
    o.finish_tool_apply = [this](const ToolWindowRequest& r, const std::string& label, const ConverterResult& res,
                                 double ms, bool small, const std::string&) {
      push(tool_done_, ToolDoneCall{r.window, label, res.ok(), res.ok() ? res.value().string() : res.error(), ms,
                                    small});
    };
    o.count_conversion = [this](MenuSection section, FileKind kind) {
      push(counted_, std::pair(section, kind));
    };
    // Counts without going through push, so it wakes nobody: a wait on this number is checked
    // again only when another call is recorded or time runs out.
    o.save_counters = [this] { ++saves; };
    o.upscale_setting = [this] { return upscale.load(); };
    set_job_outlets(std::move(o));
  }
  ~Captured() { set_job_outlets(default_job_outlets()); }

  std::atomic<std::uint64_t> upscale{2};
  std::atomic<int> saves{0};  // save_counters calls

  // Returns copies made under the lock, so the caller can index them while workers go on
  // recording. An empty name returns all records.
  std::vector<nlohmann::json> logs(const std::string& ev = "") const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& l : logs_)
      if (ev.empty() || l["ev"] == ev) out.push_back(l);
    return out;
  }
  std::vector<nlohmann::json> progress() const { return copy(progress_); }
  std::vector<MenuResultCall> results() const { return copy(results_); }
  std::vector<std::string> tooltips() const { return copy(tooltips_); }
  std::vector<std::string> events() const { return copy(events_); }
  std::vector<float> tool_progress() const { return copy(tool_progress_); }
  std::vector<ToolDoneCall> tool_done() const { return copy(tool_done_); }
  std::vector<std::pair<MenuSection, FileKind>> counted() const { return copy(counted_); }

  // Waits until `pred` holds (checked after every recorded call), at most 10 s.
  bool wait_for(const std::function<bool()>& pred) {
    // Uses a mutex of its own because pred calls the getters, which lock mu_; waiting on mu_
    // itself would lock it twice in one thread.
    std::unique_lock lock(wait_mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return pred(); });
  }
  // Counts from the construction of this object, not from the last wait: for a second result, ask
  // for 2.
  bool wait_results(std::size_t n) {
    return wait_for([&] { return results().size() >= n; });
  }
  bool wait_tool_done(std::size_t n) {
    return wait_for([&] { return tool_done().size() >= n; });
  }
  bool wait_logs(const std::string& ev, std::size_t n) {
    return wait_for([&] { return logs(ev).size() >= n; });
  }

 private:
  template <class T, class V>
  void push(std::vector<T>& list, V&& value) {
    {
      // This lock is released before wait_mu_ is taken. A waiter holds wait_mu_ while its
      // predicate takes mu_, so holding both here in the opposite order could deadlock.
      std::lock_guard lock(mu_);
      list.push_back(std::forward<V>(value));
    }
    // Taking the waiters' mutex closes a gap: a waiter that has just found its condition false
    // holds it until it sleeps, so this notification cannot slip in between and be lost.
    std::lock_guard lock(wait_mu_);
    cv_.notify_all();
  }
  template <class T>
  std::vector<T> copy(const std::vector<T>& list) const {
    std::lock_guard lock(mu_);
    return list;
  }

  mutable std::mutex mu_;
  std::vector<nlohmann::json> logs_;
  std::vector<nlohmann::json> progress_;
  std::vector<MenuResultCall> results_;
  std::vector<std::string> tooltips_;
  std::vector<std::string> events_;
  std::vector<float> tool_progress_;
  std::vector<ToolDoneCall> tool_done_;
  std::vector<std::pair<MenuSection, FileKind>> counted_;
  std::mutex wait_mu_;
  std::condition_variable cv_;
};

// Every family answers through one function that sees which family and entry was chosen.
struct FamilyCall {
  ConverterFamily family;
  bool tool;                  // tool entry (else convert entry)
  std::vector<std::filesystem::path> inputs;
  std::string label;
  nlohmann::json settings;
  std::optional<std::filesystem::path> cache_folder;
  std::optional<std::filesystem::path> output_folder;  // the job context's "Save to" folder
};
using FakeFamilyBody = std::function<ConverterResult(const FamilyCall&, const ProgressSink&)>;

// Puts the same body behind both entries of each family; the captured family and the tool flag
// tell it which one was called.
inline FamilyEntries fake_families(FakeFamilyBody body) {
  FamilyEntries e;
  for (std::size_t i = 0; i < kFamilyCount; ++i) {
    auto family = static_cast<ConverterFamily>(i);
    // A convert entry has one input, no settings and no cache folder, so those fields are filled
    // with null and empty values.
    e.convert[i] = [body, family](const std::filesystem::path& p, std::string_view label, const JobContext& job) {
      // The job context itself is passed as the progress sink, so a body that reports progress
      // reports into the job being run.
      return body(FamilyCall{family, false, {p}, std::string(label), nullptr, std::nullopt, job.output_folder},
                  job);
    };
    e.tool[i] = [body, family](const ToolRequest& r, const JobContext& job) {
      return body(FamilyCall{family, true, r.inputs, r.tool, r.settings, r.cache_folder, job.output_folder},
                  job);
    };
  }
  // No cutout is ever reported as doubtful.
  e.take_cutout_doubt = [](const std::filesystem::path&) { return std::nullopt; };
  return e;
}

// Restores the real families and clock when a test ends.
struct JobTestBase : ::testing::Test {
  JobTestBase() { FakeClock::instance().install(); }
  ~JobTestBase() override {
    // Also drops the fake entries, whose body may refer to the fixture that is going away.
    set_family_entries(real_family_entries());
    set_job_clock(nullptr);
  }
  FakeClock& clock = FakeClock::instance();
};

}  // namespace quorla::testing
