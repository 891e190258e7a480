// The log: record form, concurrent writers, rotation at start, panic records.
#include "core/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/thread.h"
#include "support/log_records.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_in_child;
using testing::TestHome;
using testing::write_file;

// Keeps the order of the file, so tests can take lines[0] as the first record written.
std::vector<json> log_lines(const fs::path& path) { return testing::parse_json_lines(read_file(path)); }

// The time is fixed at 12 and passed in, so a whole record can be compared as text, including
// member order and spacing.
TEST(LogRecordForm, Table) {
  struct Case {
    const char* name;
    json fields;
    std::string expected;
  };
  // Object fields are merged into the record and may override its own members: {"t": 5} gives
  // "t":5, not 12. Any other non-null value goes whole under "data".
  const std::vector<Case> cases = {
      {"null fields add nothing", nullptr, R"({"ev":"k","t":12})"},
      {"object members sorted", json{{"pid", 7}, {"log", "x"}}, R"({"ev":"k","log":"x","pid":7,"t":12})"},
      {"array under data", json::array({1, 2}), R"({"data":[1,2],"ev":"k","t":12})"},
      {"text under data", "hello", R"({"data":"hello","ev":"k","t":12})"},
      {"bool under data", true, R"({"data":true,"ev":"k","t":12})"},
      {"a field t replaces the time", json{{"t", 5}}, R"({"ev":"k","t":5})"},
      {"a field ev replaces the kind", json{{"ev", "other"}}, R"({"ev":"other","t":12})"},
      {"integral float keeps .0", json{{"ms", 120.0}}, R"({"ev":"k","ms":120.0,"t":12})"},
      {"float shortest form", json{{"f", 0.1}}, R"({"ev":"k","f":0.1,"t":12})"},
      {"control characters escaped", json{{"s", std::string("a\tb\x01\"\\")}},
       R"({"ev":"k","s":"a\tb\u0001\"\\","t":12})"},
      {"invalid UTF-8 replaced", json{{"s", std::string("a\xff" "b")}}, "{\"ev\":\"k\",\"s\":\"a\xEF\xBF\xBD" "b\",\"t\":12}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_record(12, "k", c.fields), c.expected) << c.name;
  }
}

TEST(LogDuration, TenthsRoundedHalfAway) {
  using namespace std::chrono;
  // 1234 microseconds are 1.234 ms and give 1.2, while 1250 are exactly 1.25 ms and go up to 1.3.
  // The comparisons are exact, so the result must be the same double as the literal.
  EXPECT_EQ(duration_ms(microseconds(1234)), 1.2);
  EXPECT_EQ(duration_ms(microseconds(1250)), 1.3);
  // 1.249999 ms stays at 1.2. Rounding to whole microseconds first would make it 1.25 and then
  // 1.3.
  EXPECT_EQ(duration_ms(nanoseconds(1249999)), 1.2);
  EXPECT_EQ(duration_ms(seconds(2)), 2000.0);
}

TEST(LogWriter, EightThreadsGiveWholeSortedLines) {
  TestHome home;
  constexpr int kThreads = 8, kEach = 2000;
  // The writer runs in a child process, so its threads and state end there and the parent reads a
  // finished file. The value returned by the lambda is the code checked below.
  int code = run_in_child([] {
    start_log_writer(true);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([i] {
        for (int n = 0; n < kEach; ++n) {
          // The remainder of n picks the shape: 0 an object with unsorted keys and a null member,
          // 1 no fields at all, 2 an array holding thread and counter.
          if (n % 3 == 0) write_log_record("obj", json{{"z", n}, {"a", i}, {"m", nullptr}});
          else if (n % 3 == 1) write_log_record("nul");
          else write_log_record("arr", json::array({i, n}));
        }
      });
    }
    // All senders must be done before the drain, or it could finish while records are still being
    // produced.
    for (auto& t : threads) t.join();
    return drain_log(std::chrono::seconds(20)) ? 0 : 1;
  });
  ASSERT_EQ(code, 0);
  std::istringstream in(read_file(home.state() / "quorla.log"));
  std::string line;
  int count = 0;
  // Lines of different threads may interleave freely, but within one thread n must grow. Only the
  // "arr" records carry both numbers, so they are the ones checked: 2, 5, 8 and so on. The start
  // value -1 lets the first one pass.
  std::vector<int> last_n(kThreads, -1);  // each thread's lines arrive in the order it sent them
  while (std::getline(in, line)) {
    json j = json::parse(line);  // throws (fails the test) on a torn line
    ASSERT_TRUE(j.contains("t") && j.contains("ev")) << line;
    // Writing the parsed record again gives the same text only when the line already had sorted
    // keys and no extra spaces.
    EXPECT_EQ(j.dump(), line) << "members not in sorted compact form";
    if (j["ev"] == "nul") {
      // A record without fields holds just "t" and "ev".
      EXPECT_EQ(j.size(), 2u);
    } else if (j["ev"] == "arr") {
      ASSERT_TRUE(j["data"].is_array());
      int i = j["data"][0], n = j["data"][1];
      EXPECT_GT(n, last_n[i]) << line;
      last_n[i] = n;
    } else {
      // A null member inside an object is kept, unlike null given as the whole fields value, which
      // adds nothing.
      EXPECT_TRUE(j["m"].is_null());
    }
    ++count;
  }
  // 8 threads with 2000 records each make 16000 lines; fewer means a lost record, more a doubled
  // one.
  EXPECT_EQ(count, kThreads * kEach);
}

// The program writes its "start" record with the rotation result first; run it on prepared logs.
// Without a display it cannot build its windows, so it ends right after its start-up records.
int run_program(const TestHome& home) {
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(QUORLA_BINARY_DIR) + "/bin/quorla 2>/dev/null";
  // The shell and the program inherit this process's environment. The result is a wait status,
  // which is 0 only for a normal exit with code 0.
  return std::system(cmd.c_str());
}

TEST(LogWriter, RotatesOnlyAboveFiveMebibytes) {
  // The exact limit must stay and one byte more must rotate, which pins the comparison to "greater
  // than".
  for (std::uintmax_t size : {kLogRotateBytes, kLogRotateBytes + 1}) {
    TestHome home;
    auto log = home.state() / "quorla.log";
    // The filler has no newline, so a record appended without rotation starts exactly at offset
    // `size`.
    write_file(log, std::string(size, 'x'));
    write_file(home.state() / "quorla.log.1", "older generation");
    ASSERT_EQ(run_program(home), 0);
    bool rotate = size > kLogRotateBytes;
    std::string now = read_file(log);
    if (rotate) {
      // The old log has taken the place of the earlier generation, which is gone: only one is kept
      // under this name.
      EXPECT_EQ(fs::file_size(home.state() / "quorla.log.1"), size);
      auto lines = log_lines(log);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0]["ev"], "start");
      EXPECT_EQ(lines[0]["log_rotated"], true);
    } else {
      // Without rotation the old bytes stay in front and the new records follow them.
      EXPECT_EQ(now.substr(0, size), std::string(size, 'x'));
      EXPECT_EQ(read_file(home.state() / "quorla.log.1"), "older generation");
      std::string tail_text = now.substr(size);
      // More records may follow the first, so the text is cut at the first newline before parsing.
      auto tail = json::parse(tail_text.substr(0, tail_text.find('\n')));
      EXPECT_EQ(tail["log_rotated"], false);
    }
  }
}

TEST(LogWriter, SecondInstanceNeverRotates) {
  TestHome home;
  auto log = home.state() / "quorla.log";
  write_file(log, std::string(kLogRotateBytes + 10, 'x'));
  int code = run_in_child([] {
    // The log is 10 bytes over the limit, so only the false argument keeps it from being rotated
    // here.
    start_log_writer(false);
    write_log_record("second_instance", json{{"pid", 1}});
    return drain_log(std::chrono::seconds(5)) && !log_rotated() ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(home.state() / "quorla.log.1"));
  EXPECT_EQ(fs::file_size(log), kLogRotateBytes + 10 + read_file(log).substr(kLogRotateBytes + 10).size());
}

TEST(LogWriter, PanicOnHelperThreadIsLoggedAndProcessGoesOn) {
  TestHome home;
  int code = run_in_child([] {
    start_log_writer(true);
    // The body throws and catches nothing itself; the thread made by spawn_thread has to turn the
    // exception into a record and end normally.
    auto t = spawn_thread("quorla-test-worker", kDefaultStack, [] { throw Panic("boom"); });
    if (!t) return 2;
    // Joining each thread before the next step fixes the order of the three records checked below.
    t->join();
    std::thread raw([] {
      try {
        throw std::runtime_error("plain");
      } catch (...) {
        // It reports the exception being handled, so it has to be called inside the catch block.
        // Without the catch, an exception leaving a plain std::thread would end the process.
        report_current_panic();
      }
    });
    raw.join();
    write_log_record("after");
    return drain_log(std::chrono::seconds(5)) ? 0 : 1;
  });
  ASSERT_EQ(code, 0);
  auto lines = log_lines(home.state() / "quorla.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["ev"], "panic");
  EXPECT_EQ(lines[0]["thread"], "quorla-test-worker");
  std::string info = lines[0]["info"];
  // The text starts with "panicked at ", then names this source file as the place of the throw,
  // and puts the message on a line of its own.
  EXPECT_EQ(info.rfind("panicked at ", 0), 0u) << info;
  EXPECT_NE(info.find("log_test.cpp:"), std::string::npos) << info;
  EXPECT_NE(info.find(":\nboom"), std::string::npos) << info;
  EXPECT_EQ(lines[1]["thread"], "unnamed");
  EXPECT_EQ(lines[2]["ev"], "after");
}

TEST(LogWriter, UnwritableFolderLeavesStandardErrorOnly) {
  TestHome home;
  write_file(home.root() / "not-a-folder", "file");
  // A regular file stands where the state folder should be, so no log file can be created below
  // it.
  home.set("XDG_STATE_HOME", home.root() / "not-a-folder");
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  int code = run_in_child([&] {
    ::dup2(pipefd[1], 2);
    start_log_writer(true);
    write_log_record("still_here", json{{"n", 1}});
    return drain_log(std::chrono::seconds(5)) ? 0 : 1;
  });
  ::close(pipefd[1]);
  std::string err;
  char buf[4096];
  // The parent has closed its own write end, so read returns 0 once the child's copies are gone
  // too. Reading starts only after the child has ended, so its output has to fit in the pipe's
  // buffer.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) err.append(buf, n);
  ::close(pipefd[0]);
  EXPECT_EQ(code, 0);
  EXPECT_NE(err.find(R"("ev":"still_here")"), std::string::npos) << err;
}

// Standard error that is gone must never cost the file a line: a pipe nobody reads must not kill the
// process, and a closed descriptor 2 must not make the file receive every line twice.
TEST(LogWriter, BrokenStandardErrorLeavesTheFileWhole) {
  for (bool closed : {false, true}) {
    TestHome home;
    int code = run_in_child([closed] {
      // With descriptor 2 free, the next file opened gets that number, since the lowest free one
      // is used. The log file itself could then become standard error. In the other case the read
      // end is closed, so each write to descriptor 2 fails and would raise SIGPIPE.
      if (closed) {
        ::close(2);
      } else {
        int fds[2];
        if (::pipe(fds) != 0) return 2;
        ::close(fds[0]);
        ::dup2(fds[1], 2);
        ::close(fds[1]);
      }
      start_log_writer(true);
      write_log_record("one");
      write_log_record("two");
      return drain_log(std::chrono::seconds(5)) ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << (closed ? "closed" : "broken pipe");
    std::vector<std::string> kinds;
    for (const auto& line : log_lines(home.state() / "quorla.log")) kinds.push_back(line["ev"]);
    // Exactly two records in sending order: a third would be a line written twice, a missing one a
    // line lost with standard error.
    EXPECT_EQ(kinds, std::vector<std::string>({"one", "two"})) << (closed ? "closed" : "broken pipe");
  }
}

}  // namespace
}  // namespace quorla
