// The checks around the flow: one at a time, failures logged and shown only to the user who asked,
// and the waits of the automatic check on an injected clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/updater.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the updater's checks against hooks kept in memory. A Recorder turns each log call into one
// JSON record and each message box into a prefixed string; every test adds its own flow, installs
// the hooks and compares those lists with what it expects. The fixture puts a key into the
// process-wide settings before each test and restores settings and hooks after it. The hooks hold
// the Recorder's address, so it must stay in place for as long as they can be called.
struct Recorder {
  std::vector<json> records;
  std::vector<std::string> boxes;
  UpdateHooks hooks() {
    UpdateHooks h;
    h.log = [this](std::string_view kind, const json& fields) {
      // Fields that are no object are replaced by an empty one: r["ev"] would throw on an array or
      // a plain value.
      json r = fields.is_object() ? fields : json::object();
      r["ev"] = std::string(kind);
      records.push_back(r);
    };
    h.message = [this](const std::string& text, UpdateIcon icon) {
      boxes.push_back((icon == UpdateIcon::warning ? "warning: " : "information: ") + text);
    };
    return h;
  }
};

class UpdateChecksTest : public ::testing::Test {
 protected:
  // The checks run in a build that has a key (the flow itself is the test's).
  void SetUp() override {
    UpdaterSettings keyed = before_;
    keyed.pubkey = "a key";
    set_updater_settings(keyed);
  }
  void TearDown() override {
    // Runs after a failed ASSERT too. The installed hooks refer to locals of the test body, which
    // are gone by now, so they must not stay installed.
    reset_update_hooks();
    set_updater_settings(before_);
  }
  // Initialized when the fixture is constructed, before SetUp puts the key in, so it holds the
  // settings as they were.
  const UpdaterSettings before_ = current_updater_settings();
};

TEST_F(UpdateChecksTest, AFailureIsLoggedAndShownOnlyToTheUserWhoAsked) {
  for (bool by_user : {true, false}) {
    Recorder r;
    UpdateHooks h = r.hooks();
    // Sampled inside the flow, because the running flag is expected to be down again once
    // check_for_updates returns.
    bool running_inside = false;
    h.flow = [&](bool) {
      running_inside = update_check_running();
      return Status(fail("Could not resolve host: quorla.app"));
    };
    set_update_hooks(h);
    check_for_updates(by_user);
    EXPECT_TRUE(running_inside);
    EXPECT_FALSE(update_check_running());
    // An ASSERT, since the next line reads records[0].
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0],
              (json{{"ev", "error"}, {"where", "update"}, {"by_user", by_user}, {"error", "Could not resolve host: quorla.app"}}));
    if (by_user)
      EXPECT_EQ(r.boxes, std::vector<std::string>{"warning: Quorla could not check for updates. Check your internet "
                                                  "connection and try again.\n\nCould not resolve host: quorla.app"});
    else
      EXPECT_TRUE(r.boxes.empty());
  }
}

TEST_F(UpdateChecksTest, ASecondCheckWhileOneRunsIsSkipped) {
  Recorder r;
  UpdateHooks h = r.hooks();
  int flows = 0;
  h.flow = [&](bool) {
    ++flows;
    // This call comes from inside the flow on the same thread. If it were not skipped, it would
    // start the flow again and recurse without end.
    check_for_updates(true);  // the tray's pick while the prompt of this check is open
    return Status();
  };
  set_update_hooks(h);
  check_for_updates(false);
  EXPECT_EQ(flows, 1);
  // by_user is true here although the outer check was started with false: the one record comes
  // from the inner call.
  EXPECT_EQ(r.records, std::vector<json>{(json{{"ev", "update_check"}, {"by_user", true}, {"skipped", "already checking"}})});
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_FALSE(update_check_running());
}

TEST_F(UpdateChecksTest, TheAutomaticCheckWaitsFromTheEndOfTheLastCheck) {
  Recorder r;
  UpdateHooks h = r.hooks();
  auto now = std::chrono::steady_clock::time_point{};
  std::vector<std::pair<std::chrono::seconds, std::chrono::seconds>> sleeps;  // (at, for)
  std::vector<std::chrono::seconds> check_starts;
  auto since = [&] { return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()); };
  h.now = [&] { return now; };
  // Moves the fake clock instead of waiting. The third sleep returns false, which ends the
  // polling, so poll_update_check returns after two checks.
  h.sleep = [&](std::chrono::nanoseconds d) {
    sleeps.emplace_back(since(), std::chrono::duration_cast<std::chrono::seconds>(d));
    now += d;
    return sleeps.size() < 3;
  };
  h.flow = [&](bool by_user) {
    EXPECT_FALSE(by_user);
    check_starts.push_back(since());
    now += 95s;  // the check and its prompt
    return Status();
  };
  set_update_hooks(h);
  poll_update_check();
  // The first check starts at 20 s and ends at 115 s; 43,200 s later, at 43,315 s, the second
  // starts. Counted from the start of the first check it would be 43,220 s.
  EXPECT_EQ(check_starts, (std::vector<std::chrono::seconds>{20s, 20s + 95s + 43'200s}));
  ASSERT_EQ(sleeps.size(), 3u);
  EXPECT_EQ(sleeps[0], std::make_pair(0s, std::chrono::seconds(20s)));
  EXPECT_EQ(sleeps[1], std::make_pair(115s, std::chrono::seconds(43'200s)));
}

TEST_F(UpdateChecksTest, APackagedBuildDoesNotCheckByItself) {
  Recorder r;
  UpdateHooks h = r.hooks();
  bool flowed = false;
  h.packaged = [] { return true; };
  h.flow = [&](bool) {
    flowed = true;
    return Status();
  };
  set_update_hooks(h);
  start_auto_update_check();
  EXPECT_EQ(r.records, std::vector<json>{(json{{"ev", "update"}, {"auto", false}, {"why", "Microsoft Store"}})});
  EXPECT_FALSE(flowed);
}

TEST_F(UpdateChecksTest, ABuildWithoutAKeySaysSoOnceAndDoesNotCheckByItself) {
  Recorder r;
  UpdateHooks h = r.hooks();
  bool flowed = false;
  // Set to false so that the missing key is the only reason left for not checking.
  h.packaged = [] { return false; };
  h.flow = [&](bool) {
    flowed = true;
    return Status();
  };
  set_update_hooks(h);
  UpdaterSettings settings = before_;
  // A key of nothing but whitespace has to count as no key.
  settings.pubkey = " \n";
  set_updater_settings(settings);
  start_auto_update_check();
  EXPECT_EQ(r.records, std::vector<json>{(json{{"ev", "update"},
                                               {"auto", false},
                                               {"why", "No public key is configured, so no update can be verified."}})});
  EXPECT_FALSE(flowed);

  // Asked for, a check says what is true of the build, and logs no error.
  for (bool by_user : {true, false}) {
    // Emptied on each turn, because the automatic start has already left a record and the
    // comparison below is with the whole list.
    r.records.clear();
    r.boxes.clear();
    check_for_updates(by_user);
    EXPECT_EQ(r.records, std::vector<json>{(json{{"ev", "update_check"},
                                                 {"by_user", by_user},
                                                 {"skipped", "this build checks for no updates"}})});
    if (by_user)
      EXPECT_EQ(r.boxes, std::vector<std::string>{"information: This build of Quorla checks for no updates: it was "
                                                  "built without the key that updates are verified with."});
    else
      EXPECT_TRUE(r.boxes.empty());
  }
  EXPECT_FALSE(flowed);
}

}  // namespace
}  // namespace quorla
