// The helper-program runner: bytes to text, exit codes, start failures, and cancellation that
// really ends the helper and whatever it started.
#include "core/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/budgets.h"
#include "core/progress_lines.h"
#include "core/vendor.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace quorla {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kReplacement = "\xEF\xBF\xBD";

Result<ConverterOutput> run_sh(const std::string& script, const CancelFlag& cancel = make_cancel_flag(),
                           const LineHandler& on_line = {}) {
  return run_converter_process("/bin/sh", {"-c", script}, cancel, on_line);
}

// Members of process group `pgid` that are still alive (zombies waiting for their reaper are not).
int live_members(pid_t pgid) {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  while (dirent* e = ::readdir(proc)) {
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid && state != 'Z')
      ++count;
  }
  ::closedir(proc);
  return count;
}

TEST(RunConverterProcess, DecodesOutputLineByLine) {
  struct Case {
    std::vector<std::string> args;  // of printf(1)
    std::string stdout_text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{""}, "", {}},
      {{"a\\r\\r\\nb"}, "a\nb\n", {"a", "b"}},
      {{"\\r\\n"}, "\n", {""}},
      {{"x\\377y\\n\\303\\251\\n"}, "x" + kReplacement + "y\n\xC3\xA9\n", {"x" + kReplacement + "y", "\xC3\xA9"}},
      {{"%09000d\\n", "0"}, std::string(9000, '0') + "\n", {std::string(9000, '0')}},  // longer than one read
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    auto r = run_converter_process("/usr/bin/printf", c.args, make_cancel_flag(),
                                   [&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->stdout_text, c.stdout_text) << c.args[0];
    EXPECT_EQ(lines, c.lines) << c.args[0];
    EXPECT_EQ(r->stderr_text, "");
    EXPECT_EQ(r->exit_code, 0);
  }
}

TEST(RunConverterProcess, ExitCodesAreOutputsNotErrors) {
  struct Case {
    const char* script;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {"echo out; printf 'e1\\r\\ne2' >&2; exit 1", 1, "out\n", "e1\r\ne2"},
      {"printf '\\377\\n' >&2; exit 3", 3, "", kReplacement + "\n"},
      {"kill -9 $$", 128 + SIGKILL, "", ""},
  };
  for (const auto& c : cases) {
    auto r = run_sh(c.script);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, c.code) << c.script;
    EXPECT_EQ(r->stdout_text, c.out) << c.script;
    EXPECT_EQ(r->stderr_text, c.err) << c.script;
  }
}

TEST(RunConverterProcess, StartFailuresNameTheProgram) {
  testing::TestHome home;
  testing::write_file(home.root() / "not-a-program", "data");
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/quorla-helper", "No such file or directory (os error 2)"},
      {(home.root() / "not-a-program").string(), "Permission denied (os error 13)"},
  };
  for (const auto& [program, detail] : cases) {
    auto r = run_converter_process(program, {}, make_cancel_flag());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Could not start the converter.\n" + program + ": " + detail);
  }
}

TEST(RunConverterProcess, HelperGetsOnlyItsOwnStreamsFolderAndGroup) {
  // Its descriptors, where stdin leads, its working folder, and whether it leads its own group.
  auto r = run_sh("ls /proc/$$/fd; readlink /proc/$$/fd/0; pwd -P; test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ && echo leader");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_text, "0\n1\n2\n/dev/null\n" + std::filesystem::canonical("/bin").string() + "\nleader\n");
}

TEST(ResidentProcess, NamedVariablesAreLeftOutOfItsEnvironment) {
  // A name that only begins like a dropped one stays, and so does the rest of the environment.
  ::setenv("QUORLA_DROPPED", "1", 1);
  ::setenv("QUORLA_DROPPED_NOT", "2", 1);
  static constexpr std::string_view kUnset[] = {"QUORLA_DROPPED"};
  auto helper = start_resident_process(
      "/bin/sh", {"-c", "echo \"${QUORLA_DROPPED-gone} ${QUORLA_DROPPED_NOT-gone} ${HOME:+home}\""}, kUnset);
  ::unsetenv("QUORLA_DROPPED");
  ::unsetenv("QUORLA_DROPPED_NOT");
  ASSERT_TRUE(helper.ok()) << helper.error();
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(helper->channel.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  stop_resident_process(*helper);
  EXPECT_EQ(out, "gone 2 home\n");
}

TEST(RunConverterProcess, CancelKillsTheWholeGroupPromptly) {
  // The helper starts a child of its own, and one variant closes its output but runs on.
  for (const char* script : {"echo $$; sleep 300 & sleep 300", "echo $$; exec >&-; sleep 300 & sleep 300"}) {
    auto cancel = make_cancel_flag();
    std::atomic<pid_t> group{0};
    Clock::time_point set_at;
    std::thread canceller([&] {
      // Cancel only once the helper has told its group, so a slow start cannot race the test.
      while (group.load() == 0) std::this_thread::sleep_for(milliseconds(5));
      std::this_thread::sleep_for(milliseconds(100));
      set_at = Clock::now();
      cancel->store(true);
    });
    auto r = run_sh(script, cancel, [&](std::string_view line) { group = std::stoi(std::string(line)); });
    auto answered = Clock::now();
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Cancelled.");
    // Typically about 20 ms; the bound only tells a cancel from a helper left to run its course.
    EXPECT_LT(answered - set_at, milliseconds(5000)) << script;
    ASSERT_GT(group.load(), 1);
    // The kill reaches the leader's own children a moment after the leader is reaped.
    EXPECT_TRUE(testing::eventually([&] { return live_members(group) == 0; }, milliseconds(1000))) << script;
  }
}

TEST(RunConverterProcess, CancelFlagDecidesEvenAfterTheHelperEnded) {
  auto cancel = make_cancel_flag();
  cancel->store(true);
  auto start = Clock::now();
  auto r = run_converter_process("/bin/sleep", {"300"}, cancel);
  EXPECT_EQ(r.error(), "Cancelled.");
  EXPECT_LT(Clock::now() - start, milliseconds(2000));

  cancel = make_cancel_flag();
  r = run_sh("echo done", cancel, [&](std::string_view) { cancel->store(true); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cancelled.");
}

TEST(RunConverterProcess, HelperDiesWithItsRunner) {
  // A harness process adopts orphans, so it can watch the helper after the runner is killed.
  int code = testing::run_in_child([] {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    int fds[2];
    if (::pipe(fds) != 0) return 10;
    pid_t runner = ::fork();
    if (runner == 0) {
      ::close(fds[0]);
      auto r = run_sh("echo $$; exec sleep 300", make_cancel_flag(), [&](std::string_view line) {
        std::string l(line);
        [[maybe_unused]] ssize_t n = ::write(fds[1], l.data(), l.size());
        ::close(fds[1]);
      });
      ::_exit(0);
    }
    ::close(fds[1]);
    char buf[32] = {};
    if (::read(fds[0], buf, sizeof buf - 1) <= 0) return 11;
    pid_t helper = std::atoi(buf);
    ::kill(runner, SIGKILL);
    ::waitpid(runner, nullptr, 0);
    auto deadline = Clock::now() + milliseconds(1000);
    int status = 0;
    while (Clock::now() < deadline) {
      if (::waitpid(helper, &status, WNOHANG) == helper) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 12;
      std::this_thread::sleep_for(milliseconds(10));
    }
    ::kill(helper, SIGKILL);
    return 13;
  });
  EXPECT_EQ(code, 0);
}

TEST(RunConverterProcess, FfmpegProgressRises) {
  auto ffmpeg = ffmpeg_path();
  ASSERT_TRUE(ffmpeg.ok()) << ffmpeg.error();
  std::vector<float> reports;
  auto handler = out_time_progress(5.0, [&](float f) { reports.push_back(f); }, 0.0f, 1.0f);
  auto r = run_converter_process(*ffmpeg,
                                 {"-hide_banner", "-readrate", "5", "-f", "lavfi", "-i", "sine=d=5", "-progress",
                                  "pipe:1", "-stats_period", "0.1", "-f", "null", "-"},
                                 make_cancel_flag(), handler);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0) << stderr_tail(*r);
  ASSERT_GE(reports.size(), 4u);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_LT(reports.front(), 0.5f);
  EXPECT_FLOAT_EQ(reports.back(), 0.999f);  // a run never reports its own end
  EXPECT_NE(r->stdout_text.find("progress=end\n"), std::string::npos);
}

TEST(StderrTail, LastSixNonBlankLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\n\n  \r\nb\nc\r\nd\ne\nf\ng\n", "b\nc\nd\ne\nf\ng"},
      {"x\n", "x"},
      {"", ""},
      {"  indented \nlast", "  indented \nlast"},
  };
  for (const auto& [err, tail] : cases) {
    ConverterOutput out;
    out.stderr_text = err;
    EXPECT_EQ(stderr_tail(out), tail) << err;
  }
}

}  // namespace
}  // namespace quorla

namespace quorla {
namespace {

// Every helper, one-shot or resident, runs within the helper memory ceiling: an allocation past it
// fails inside the helper, which ends with its own error instead of taking the machine's memory.
TEST(HelperCeiling, EveryHelperRunsWithinIt) {
  auto shown = run_sh("ulimit -d");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->stdout_text, std::to_string(kHelperMemoryCeiling / 1024) + "\n");

  set_helper_memory_ceiling(256 * kMiB);
  auto big = run_converter_process("/usr/bin/python3", {"-c", "x = bytearray(512 * 1024 * 1024)"}, make_cancel_flag());
  auto small = run_converter_process("/usr/bin/python3", {"-c", "x = bytearray(64 * 1024 * 1024)"}, make_cancel_flag());
  auto resident = start_resident_process("/bin/sh", {"-c", "ulimit -d"});
  set_helper_memory_ceiling(kHelperMemoryCeiling);
  ASSERT_TRUE(big && small && resident);
  EXPECT_NE(big->exit_code, 0);
  EXPECT_NE(big->stderr_text.find("MemoryError"), std::string::npos) << big->stderr_text;
  EXPECT_EQ(small->exit_code, 0) << small->stderr_text;
  char buf[64] = {};
  std::string said;
  for (ssize_t n; (n = ::read(resident->channel.get(), buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  stop_resident_process(*resident);
  EXPECT_EQ(said, std::to_string(256 * 1024) + "\n");
}

}  // namespace
}  // namespace quorla
