// Shared by the benchmarks: running a program quietly, timing it and taking its peak memory, and
// the median of the runs.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace quorla::bench {

struct RunOptions {
  const char* err = "/dev/null";                          // where standard error goes
  std::vector<std::pair<std::string, std::string>> env;  // variables set for this run only
  const char* out = "/dev/null";                          // where standard output goes
  bool own_group = false;                                 // in a process group of its own
};

// Starts `argv` (looked up on PATH) as `options` say; its process id.
inline pid_t start_child(const std::vector<std::string>& argv, const RunOptions& options) {
  std::fflush(stdout);  // the child would write what is still buffered when it reopens its output
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
    std::freopen(options.out, "w", stdout);
    std::freopen(options.err, "w", stderr);
    if (options.own_group) ::setpgid(0, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

struct Measured {
  int code = -1;        // exit code (-1: killed)
  double seconds = 0;   // wall time
  double cpu = 0;       // processor time (user + system) of the child and the children it waited for
  double peak_mb = 0;   // the child's maximum resident set
  double helpers_peak_mb = 0;  // measure_with_helpers: the largest of the processes it started
};

// The largest peak resident set (VmHWM, MiB) among the processes below `root` now running.
inline double descendants_peak_mb(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  std::vector<pid_t> below{root};
  double peak = 0;
  if (auto* dir = ::opendir("/proc")) {
    while (auto* e = ::readdir(dir)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2) parents.emplace_back(pid, parent);
    }
    ::closedir(dir);
  }
  for (std::size_t i = 0; i < below.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == below[i]) below.push_back(pid);
  for (std::size_t i = 1; i < below.size(); ++i) {
    std::ifstream status("/proc/" + std::to_string(below[i]) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::atof(line.c_str() + 6) / 1024.0);
  }
  return peak;
}

// Runs `argv` (looked up on PATH), by default with standard output discarded; its exit code, wall
// time and peak memory; with `helpers`, also the peak memory of the processes it starts (helper
// programs, not the child itself), sampled every 50 ms.
inline Measured measure_run(const std::vector<std::string>& argv, const RunOptions& options, bool helpers) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = start_child(argv, options);
  int status = 0;
  struct rusage usage {};
  Measured m;
  if (helpers) {
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
      m.helpers_peak_mb = std::max(m.helpers_peak_mb, descendants_peak_mb(pid));
      ::usleep(50000);
    }
  } else {
    ::wait4(pid, &status, 0, &usage);
  }
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  m.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  m.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

inline Measured measure(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  return measure_run(argv, options, false);
}

inline Measured measure_with_helpers(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  return measure_run(argv, options, true);
}

// Runs `argv` (looked up on PATH) with standard output discarded; gives its exit code (-1: killed).
inline int run(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  return measure(argv, options).code;
}

// Seconds `argv` took; a failed run ends the benchmark.
inline double seconds_of(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  const auto start = std::chrono::steady_clock::now();
  if (run(argv, options) != 0) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    std::fprintf(stderr, "benchmark: %s failed\n", line.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The 1, 5 and 15 minute load averages, printed beside figures taken on a shared machine.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace quorla::bench
