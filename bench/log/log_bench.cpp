// Log writer under load: 100,000 records from 8 threads. Each call of write_log_record is timed on
// its thread; the writer's total is the time until the last line is written. Three runs, each in a
// fresh child (the writer starts once per process): the log on disk; the log on a slow sink (a FIFO
// in its place, read at about 4 MB/s); standard error on such a slow pipe. Producers that never wait
// on the writer's sinks show the same times in all three, however long the writer takes.
#include <algorithm>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/log.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorla::json;

constexpr int kThreads = 8;
constexpr int kRecords = 100'000;
constexpr int kEach = kRecords / kThreads;

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::size_t count_lines(const std::string& path) {
  std::ifstream in(path);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// Reads a pipe at about 4 MB/s (4 KiB a millisecond) until it closes, `expect` lines have come or
// nothing came for 30 s; gives the lines read.
std::size_t read_slowly(int fd, std::size_t expect) {
  char buf[4096];
  std::size_t lines = 0;
  pollfd p{fd, POLLIN, 0};
  while (lines < expect && ::poll(&p, 1, 30'000) > 0) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    lines += static_cast<std::size_t>(std::count(buf, buf + n, '\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(fd);
  return lines;
}

// One run inside the child: prints one result line to standard output and returns the exit code.
int run(const char* name) {
  quorla::start_log_writer(true);
  std::vector<std::vector<Clock::duration>> calls(kThreads, std::vector<Clock::duration>(kEach));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // A record of the usual size: a path, a number of ms and a few fields.
      json fields = {{"id", i}, {"label", "PNG"}, {"ms", 12.3},
                     {"path", "/home/user/Pictures/Holiday 2024/IMG_0001.jpg"}, {"n", 0}};
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (int n = 0; n < kEach; ++n) {
        fields["n"] = n;
        auto t0 = Clock::now();
        quorla::write_log_record("job", fields);
        calls[i][n] = Clock::now() - t0;
      }
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  auto start = Clock::now();
  go.store(true);
  for (auto& t : threads) t.join();
  auto produced = Clock::now();
  bool drained = quorla::drain_log(std::chrono::seconds(300));
  auto written = Clock::now();

  std::vector<Clock::duration> all;
  for (auto& v : calls) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return us(all[static_cast<std::size_t>(p * (all.size() - 1))]); };
  auto in_calls = std::accumulate(all.begin(), all.end(), Clock::duration::zero());
  // A FIFO in the log's place is counted by its reader in the parent.
  bool regular = std::filesystem::is_regular_file(quorla::log_file_path());
  std::size_t lines = regular ? count_lines(quorla::log_file_path().string()) : kRecords;

  std::printf("%s\n", fmt::format("{:<12} producers {:8.1f} ms ({:.2f} M records/s) | per call p50 {:.2f} us, "
                                   "p99 {:.2f} us, p99.9 {:.2f} us, max {:.0f} us | in calls {:8.1f} ms "
                                   "(all threads) | writer total {:8.1f} ms | {} lines in the file",
                                   name, ms(produced - start), kRecords / ms(produced - start) / 1000.0,
                                   pct(0.5), pct(0.99), pct(0.999), us(all.back()), ms(in_calls),
                                   ms(written - start), regular ? fmt::to_string(lines) : "(FIFO)")
                          .c_str());
  std::fflush(stdout);
  return drained && lines == static_cast<std::size_t>(kRecords) ? 0 : 1;
}

// Runs `name` in a child whose standard error is `err_fd`; while it runs, `pump` is called in the parent.
template <class Pump>
int in_child(const char* name, int err_fd, Pump pump) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err_fd, 2);
    ::_exit(run(name));
  }
  ::close(err_fd);
  pump();
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main() {
  // A private state folder each run: the benchmark never touches the user's own log.
  char tmpl[] = "/tmp/quorla-bench-log-XXXXXX";
  if (!::mkdtemp(tmpl)) return 2;
  std::string root = tmpl;
  int failed = 0;

  ::setenv("XDG_STATE_HOME", (root + "/disk").c_str(), 1);
  failed |= in_child("log on disk", ::open("/dev/null", O_WRONLY), [] {});

  ::setenv("XDG_STATE_HOME", (root + "/fifo").c_str(), 1);
  std::filesystem::create_directories(root + "/fifo/Quorla");
  std::string fifo = root + "/fifo/Quorla/quorla.log";
  if (::mkfifo(fifo.c_str(), 0600) != 0) return 2;
  // Both ends open here first: the writer's open never blocks, and reads wait for data instead of
  // seeing the end before the child has opened the FIFO.
  int fifo_read = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  int fifo_keep = ::open(fifo.c_str(), O_WRONLY);
  ::fcntl(fifo_read, F_SETFL, 0);
  std::size_t fifo_lines = 0;
  failed |= in_child("slow log", ::open("/dev/null", O_WRONLY), [&] { fifo_lines = read_slowly(fifo_read, kRecords); });
  ::close(fifo_keep);
  std::printf("%-12s %zu lines read from the FIFO\n", "", fifo_lines);
  failed |= fifo_lines != static_cast<std::size_t>(kRecords);

  ::setenv("XDG_STATE_HOME", (root + "/stderr").c_str(), 1);
  int fds[2];
  if (::pipe(fds) != 0) return 2;
  failed |= in_child("slow stderr", fds[1], [&] { read_slowly(fds[0], SIZE_MAX); });

  std::filesystem::remove_all(root);
  return failed;
}
