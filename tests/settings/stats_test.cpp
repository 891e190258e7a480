// The usage counters: normalising any stored value, counting, the file's exact text, the
// set-aside of an unusable file, and counts from many threads.
#include "settings/stats.h"

#include <gtest/gtest.h>

#include <thread>

#include "settings/store.h"
#include "support/log_records.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_in_child;
using testing::TestHome;
using testing::write_file;

// Filters the whole log down to one kind, so other records written during the same run don't
// disturb the counts and indexes used below.
std::vector<json> log_records(std::string_view kind) { return testing::of_kind(testing::log_records(), kind); }

// The full set of twelve kinds at zero. Normalising fills in each of them, so a kind added to the
// counters has to be added here and in the exact file text below, or the whole-object comparisons
// fail.
const char* const kZeroKinds =
    R"({"archive":0,"audio":0,"doc":0,"gif":0,"image":0,"other":0,"pdf":0,"sheet":0,"slides":0,"subtitle":0,"svg":0,"video":0})";

// Feeds arbitrary JSON to normalize_stats and compares the whole result, so a leftover member such
// as "extra" or the unknown kind "raw" fails a case just as a wrong number does.
TEST(StatsNormalize, Table) {
  struct Case {
    const char* stored;
    json expected;  // the members to compare; the rest must be zero or false
  };
  // A count survives only as a non-negative integer that fits 64 bits: -3, 2.5, 7.0, 1e2 and 2^64
  // become 0, while 2^64 - 1 is kept. A missing "convert" takes the value of "converted" (7 gives
  // 7), but one that is present and unusable, even null, becomes 0. "tester" must be the boolean
  // true; "true" and 1 don't count.
  const std::vector<Case> cases = {
      {"null", json::object()},
      {"12", json::object()},
      {"[1,2]", json::object()},
      {R"("x")", json::object()},
      {R"({"converted":7})", {{"converted", 7}, {"convert", 7}}},
      {R"({"converted":7,"convert":"x"})", {{"converted", 7}}},
      {R"({"converted":7,"convert":null})", {{"converted", 7}}},
      {R"({"converted":-3,"tools":2.5,"actions":7.0,"convert":1e2})", json::object()},
      {R"({"converted":18446744073709551616})", json::object()},
      {R"({"converted":18446744073709551615,"convert":3})", {{"converted", 18446744073709551615ull}, {"convert", 3}}},
      {R"({"tools":3,"actions":4,"convert":5})", {{"tools", 3}, {"actions", 4}, {"convert", 5}}},
      {R"({"kinds":{"image":4,"raw":9,"pdf":"2","svg":1}})", {{"kinds", {{"image", 4}, {"svg", 1}}}}},
      {R"({"kinds":[4]})", json::object()},
      {R"({"tester":"true"})", json::object()},
      {R"({"tester":1})", json::object()},
      {R"({"tester":true,"extra":{"a":1}})", {{"tester", true}}},
  };
  for (const auto& c : cases) {
    json expected = json::parse(R"({"actions":0,"convert":0,"converted":0,"tester":false,"tools":0})");
    expected["kinds"] = json::parse(kZeroKinds);
    // Kinds are overlaid one by one, because assigning the case's short object would drop the
    // zeros of the kinds it doesn't name.
    for (const auto& [k, v] : c.expected.items()) {
      if (k == "kinds") {
        for (const auto& [kind, n] : v.items()) expected["kinds"][kind] = n;
      } else {
        expected[k] = v;
      }
    }
    EXPECT_EQ(normalize_stats(json::parse(c.stored)), expected) << c.stored;
  }
}

TEST(StatsFile, FirstConversionWritesTheExactText) {
  TestHome home;
  // The count runs in a child that drains its log before exiting, so the file and the log are
  // complete when the parent reads them. A drain that takes over ten seconds turns into exit code
  // 1.
  int code = run_in_child([] {
    start_log_writer(true);
    load_stats();
    count_conversion(MenuSection::Convert, FileKind::pdf);
    return drain_log(std::chrono::seconds(10)) ? 0 : 1;
  });
  ASSERT_EQ(code, 0);
  // Compared as text rather than parsed, which pins the sorted member order, the missing
  // whitespace and the presence of zero counts.
  EXPECT_EQ(read_file(home.config() / "stats.json"),
            R"({"actions":0,"convert":1,"converted":1,"kinds":{"archive":0,"audio":0,"doc":0,"gif":0,"image":0,"other":0,"pdf":1,"sheet":0,"slides":0,"subtitle":0,"svg":0,"video":0},"tester":false,"tools":0})");
  EXPECT_FALSE(fs::exists(home.config() / "stats.json.tmp"));
  auto loads = log_records("stats");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]["from"], "load");
  // The load record holds the counters as they were before the conversion; with no file that is
  // the same as normalising null.
  EXPECT_EQ(loads[0]["stats"], normalize_stats(nullptr));
}

TEST(StatsCount, WhatEachCallRaises) {
  TestHome home;
  // A partial file is enough: the members left out start at zero, as the steps for "tools",
  // "actions" and "svg" rely on.
  write_file(home.config() / "stats.json", R"({"converted":10,"convert":4,"tester":true,"kinds":{"image":2}})");
  load_stats();
  struct Step {
    std::function<void()> act;
    json raised;  // member -> new value
  };
  // The steps build on each other, so their order matters: "converted" runs 11, 12, 13, 14. A
  // conversion from Convert also raises "convert" and its kind, one from Tools raises "tools" but
  // no kind, and one from Actions raises the total alone. "actions" moves through count_action_use
  // instead.
  const std::vector<Step> steps = {
      {[] { count_conversion(MenuSection::Convert, FileKind::image); }, {{"converted", 11}, {"convert", 5}, {"image", 3}}},
      {[] { count_conversion(MenuSection::Convert, FileKind::svg); }, {{"converted", 12}, {"convert", 6}, {"svg", 1}}},
      {[] { count_conversion(MenuSection::Tools, FileKind::image); }, {{"converted", 13}, {"tools", 1}}},
      {[] { count_conversion(MenuSection::Actions, FileKind::pdf); }, {{"converted", 14}}},
      {[] { count_action_use(); }, {{"actions", 1}}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Starting from a snapshot means that each member a step doesn't list must stay as it was.
    json before = current_stats();
    steps[i].act();
    json expected = before;
    for (const auto& [k, v] : steps[i].raised.items()) {
      // Raised names are given flat; a name found among the kinds goes there and any other is a
      // top-level member. This works because no kind shares a name with a top-level counter.
      if (expected["kinds"].contains(k)) expected["kinds"][k] = v;
      else expected[k] = v;
    }
    EXPECT_EQ(current_stats(), expected) << "step " << i;
    EXPECT_EQ(json::parse(read_file(home.config() / "stats.json")), expected) << "step " << i;
  }
  EXPECT_EQ(converted_total(), 14u);
  EXPECT_EQ(current_stats()["tester"], true);  // kept from the file through every save
}

TEST(StatsFile, UnusableFileIsSetAsideOnceBeforeTheFirstSave) {
  TestHome home;
  const fs::path file = home.config() / "stats.json";
  write_file(file, "{\"converted\": 12");  // cut short
  load_stats();
  EXPECT_EQ(converted_total(), 0u);
  // The first save moves the broken file aside and the second must not do so again, or the good
  // file holding one action would overwrite the kept text.
  count_action_use();
  count_action_use();
  EXPECT_EQ(read_file(home.config() / "stats.json.bad"), "{\"converted\": 12");
  EXPECT_EQ(json::parse(read_file(file))["actions"], 2);
}

TEST(StatsFile, FailedSavesKeepTheFileAndCountInMemory) {
  TestHome home;
  const fs::path file = home.config() / "stats.json";
  write_file(file, "not json");
  // With a non-empty folder at the .bad path, renaming the broken file onto it fails, so each save
  // stops before replacing the file.
  write_file(home.config() / "stats.json.bad" / "blocker", "x");  // the set-aside cannot happen
  int code = run_in_child([] {
    start_log_writer(true);
    load_stats();
    count_conversion(MenuSection::Convert, FileKind::doc);
    count_conversion(MenuSection::Convert, FileKind::doc);
    // The counters live in the child's memory, so they have to be checked there; the parent sees
    // just the exit code, the file and the log.
    bool ok = converted_total() == 2 && current_stats()["kinds"]["doc"] == 2;
    // The drain stands first so that it runs even when the counts are wrong, which leaves the log
    // readable after a failure.
    return drain_log(std::chrono::seconds(10)) && ok ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(file), "not json");
  auto errors = log_records("error");
  // One record for each of the two counts: after a failed set-aside the next save tries it again.
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& e : errors) {
    EXPECT_EQ(e["where"], "stats save");
    EXPECT_EQ(e["error"], "Is a directory (os error 21)");
  }
}

TEST(StatsCount, ManyThreadsLoseNoCount) {
  TestHome home;
  // Loading without a file puts the counters at zero, which the exact totals below need.
  load_stats();
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread 0 counts actions, and threads 1 to 3 take section values 0 to 2, so each section
        // gets one thread.
        if (t == 0) count_action_use();
        else count_conversion(static_cast<MenuSection>(t - 1), FileKind::video);
      }
    });
  }
  for (auto& th : threads) th.join();
  json now = current_stats();
  // With 50 calls a thread, the three converting threads give 150 conversions. The video kind
  // reaches just 50, since only the Convert section counts kinds.
  EXPECT_EQ(now["actions"], kEach);
  EXPECT_EQ(now["converted"], 3 * kEach);
  EXPECT_EQ(now["convert"], kEach);
  EXPECT_EQ(now["tools"], kEach);
  EXPECT_EQ(now["kinds"]["video"], kEach);
  // Saves must land in the order of the counts: an older snapshot written last would leave the
  // file behind the counters in memory.
  EXPECT_EQ(json::parse(read_file(home.config() / "stats.json")), now);
}

}  // namespace
}  // namespace quorla
