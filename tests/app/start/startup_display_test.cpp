// The real program, started as a user would start it: the order of its first records, a second
// start while it runs, two starts at once, a lock held by a process that does not listen, and a
// start without a display.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "core/log.h"
#include "core/office/office.h"
#include "support/log_records.h"
#include "support/program.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;
using testing::Program;
using testing::TestHome;

std::vector<json> log_records(const TestHome& home) { return testing::program_log(home); }

std::vector<json> records_of(const TestHome& home, const std::string& kind) {
  return testing::of_kind(log_records(home), kind);
}

std::filesystem::path runtime_folder(const TestHome& home) { return home.root() / "run/quorla"; }

// The first instance is listening once its set-up has bound the socket.
bool listening(const TestHome& home) {
  return std::filesystem::exists(runtime_folder(home) / "quorla.sock") && !records_of(home, "window").empty();
}

TEST(Startup, FirstRecordsInOrderThenASecondStartOpensTheSettings) {
  TestHome home;
  // Leftovers of an earlier run, and a former product's settings to take over.
  testing::write_file(home.tmp() / fmt::format("Quorla-{}", ::getuid()) / "left.tmp", "x");
  testing::write_file(home.state() / "cache/import-1.png", "x");
  testing::write_file(home.state() / "cache/tool-3/preview.png", "x");
  testing::write_file(home.home() / ".config/Vesko/settings.json", "{}");

  Program first;
  ASSERT_TRUE(eventually([&] { return listening(home); }, 30s)) << testing::read_file(home.state() / "quorla.log");

  std::vector<std::string> kinds;
  for (auto& r : log_records(home)) kinds.push_back(r.value("ev", "?"));
  std::vector<std::string> head(kinds.begin(), kinds.begin() + std::min<std::size_t>(7, kinds.size()));
  EXPECT_EQ(head, (std::vector<std::string>{"start", "sweep", "cache_sweep", "office", "migrate_settings",
                                            "settings", "stats"}));
  auto start = records_of(home, "start").at(0);
  EXPECT_EQ(start["pid"], first.pid());
  EXPECT_EQ(start["version"], "1.0.0");
  EXPECT_EQ(start["log"], (home.state() / "quorla.log").string());
  EXPECT_EQ(start["log_rotated"], false);
  EXPECT_TRUE(start["package"].is_null());
  EXPECT_EQ(records_of(home, "sweep").at(0)["removed"], 1);
  EXPECT_EQ(records_of(home, "cache_sweep").at(0),
            (json{{"ev", "cache_sweep"}, {"removed", 2}, {"root", (home.state() / "cache").string()},
                  {"t", records_of(home, "cache_sweep").at(0)["t"]}}));
  auto office = records_of(home, "office").at(0);
  EXPECT_EQ(office["flags"], detect_installed_office_apps()) << "the installed LibreOffice components";
  EXPECT_TRUE(office["ms"].is_number_float());
  EXPECT_EQ(records_of(home, "migrate_settings").at(0)["from"], "Vesko");

  Program second;
  auto code = second.wait_exit(30s);
  ASSERT_TRUE(code) << "the second start must end by itself";
  EXPECT_EQ(*code, 0);
  // It reached the first instance rather than waiting out its patience: the first one's record of the
  // signal below says so, whatever the machine's load makes of the start-up time.
  EXPECT_FALSE(first.wait_exit(0ms)) << "the first instance keeps running";

  ASSERT_TRUE(eventually([&] { return records_of(home, "second_instance").size() == 2; }, 30s));
  bool saw_signal = false, saw_action = false;
  for (auto& r : records_of(home, "second_instance")) {
    if (r.contains("pid")) {
      saw_signal = true;
      EXPECT_EQ(r["pid"], second.pid());
      EXPECT_EQ(r["signalled"], true);
    } else {
      saw_action = r["action"] == "open_settings";
    }
  }
  EXPECT_TRUE(saw_signal && saw_action);
  EXPECT_EQ(records_of(home, "start").size(), 1u) << "the second start writes no start record";
}

// Without XDG_RUNTIME_DIR the lock and socket live in the state folder, which the start-up sweep of
// the scratch root never reaches; the session's end quits cleanly and leaves neither behind.
TEST(Startup, WithoutARuntimeFolderASecondStartOpensTheSettingsAndQuitLeavesNothing) {
  TestHome home;
  home.unset("XDG_RUNTIME_DIR");
  const auto run = home.state() / "run";
  Program first;
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(run / "quorla.sock") && !records_of(home, "window").empty(); },
                         30s))
      << testing::read_file(home.state() / "quorla.log");
  EXPECT_TRUE(std::filesystem::exists(run / "quorla.lock"));

  Program second;
  auto code = second.wait_exit(30s);
  ASSERT_TRUE(code) << "the second start must end by itself";
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(first.wait_exit(0ms)) << "the first instance keeps running";
  ASSERT_TRUE(eventually([&] { return !records_of(home, "settings_window").empty(); }, 30s));
  auto opened = records_of(home, "settings_window").at(0);
  EXPECT_EQ(opened["by"], "second_instance");
  EXPECT_EQ(opened["created"], true);
  EXPECT_EQ(records_of(home, "start").size(), 1u);

  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  auto ended = first.wait_exit(30s);
  ASSERT_TRUE(ended) << "the session's end quits the program";
  EXPECT_EQ(*ended, 0);
  EXPECT_EQ(records_of(home, "quit").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(run / "quorla.sock"));
  EXPECT_FALSE(std::filesystem::exists(run / "quorla.lock"));
}

TEST(Startup, OfTwoStartsAtOnceExactlyOneRuns) {
  TestHome home;
  Program a, b;
  std::optional<int> code_a, code_b;
  auto end = Clock::now() + 30s;
  while (!code_a && !code_b && Clock::now() < end) {
    code_a = a.wait_exit(0ms);
    code_b = b.wait_exit(0ms);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(code_a || code_b) << "one of the two must end by itself";
  Program& ended = code_a ? a : b;
  Program& running = code_a ? b : a;
  EXPECT_EQ(ended.wait_exit(0ms), 0);
  EXPECT_FALSE(running.wait_exit(1s)) << "the other one keeps running";
  // The ended one's own record (the running one may also have logged the signal it received).
  auto signal_record = [&]() -> std::optional<json> {
    for (auto& r : records_of(home, "second_instance"))
      if (r.contains("pid")) return r;
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return signal_record().has_value(); }, 30s));
  EXPECT_EQ(signal_record()->at("pid"), ended.pid());
  EXPECT_EQ(records_of(home, "start").size(), 1u);
  EXPECT_EQ(records_of(home, "start").at(0)["pid"], running.pid());
}

TEST(Startup, ALockHeldWithoutAListenerEndsTheStartUnsignalledAfterItsPatience) {
  TestHome home;
  std::filesystem::create_directories(runtime_folder(home));
  int fd = ::open((runtime_folder(home) / "quorla.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  Program start;
  auto code = start.wait_exit(10s);
  ::close(fd);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_GE(start.ran_for(), 2900ms);
  auto records = log_records(home);
  ASSERT_EQ(records.size(), 1u) << "a second start reads no settings and makes no window";
  EXPECT_EQ(records[0]["ev"], "second_instance");
  EXPECT_EQ(records[0]["signalled"], false);
  EXPECT_EQ(records[0]["pid"], start.pid());
}

TEST(Startup, WithoutADisplayTheStartLogsTheFailedBuildAndEndsWithZero) {
  TestHome home;
  home.unset("DISPLAY");
  home.unset("WAYLAND_DISPLAY");
  Program start;
  auto code = start.wait_exit(30s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  auto errors = records_of(home, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["where"], "build");
  EXPECT_NE(errors[0]["error"].get<std::string>().find("display"), std::string::npos);
}

}  // namespace
}  // namespace quorla
