#include "core/log.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fd_io.h"
#include "base/paths.h"
#include "base/thread.h"

namespace quorla {
namespace {

using Clock = std::chrono::steady_clock;

// Once-set start instant: set by start_log_writer or by the first record, whichever is first.
Clock::time_point log_start() {
  static const Clock::time_point start = Clock::now();
  return start;
}

// The channel between record makers and the writer. Senders push onto a lock-free stack, so they
// never wait on each other or on the writer; the writer takes the whole stack at once and puts it
// back in the order of sending. `wake` counts the times the stack went from empty to not empty:
// the writer sleeps on it and cannot miss a line.
struct Line {
  std::string text;
  Line* next;
};

struct Channel {
  std::atomic<Line*> head{nullptr};
  std::atomic<std::uint32_t> wake{0};
  // For drain_log only: whether the writer may hold lines not yet written.
  std::mutex idle_mu;
  std::condition_variable idle_cv;
  bool writing = true;
};

Channel& channel() {
  static Channel* c = new Channel;  // never destroyed: the writer outlives static destruction
  return *c;
}

void send_line(std::string text) {
  Channel& ch = channel();
  auto* line = new Line{std::move(text), ch.head.load()};
  while (!ch.head.compare_exchange_weak(line->next, line)) {
  }
  if (line->next == nullptr) {
    ch.wake.fetch_add(1);
    ch.wake.notify_one();
  }
}

void set_writing(Channel& ch, bool writing) {
  {
    std::lock_guard lock(ch.idle_mu);
    ch.writing = writing;
  }
  if (!writing) ch.idle_cv.notify_all();
}

std::atomic<bool> g_sender_set{false};
std::atomic<bool> g_rotated{false};

void write_log_lines(int fd) {
  // A standard error whose reader has gone must fail the write, not kill the process with SIGPIPE.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  Channel& ch = channel();
  bool stderr_works = true;
  for (;;) {
    std::uint32_t seen = ch.wake.load();
    Line* taken = ch.head.exchange(nullptr);
    if (taken == nullptr) {
      set_writing(ch, false);
      ch.wake.wait(seen);
      set_writing(ch, true);
      continue;
    }
    Line* oldest = nullptr;  // the stack holds the newest line first
    while (taken != nullptr) {
      Line* next = taken->next;
      taken->next = oldest;
      oldest = taken;
      taken = next;
    }
    while (oldest != nullptr) {
      std::unique_ptr<Line> line(std::exchange(oldest, oldest->next));
      line->text.push_back('\n');
      if (stderr_works) {
        flockfile(stderr);
        bool ok = std::fwrite(line->text.data(), 1, line->text.size(), stderr) == line->text.size() &&
                  std::fflush(stderr) == 0;
        funlockfile(stderr);
        if (!ok) stderr_works = false;
      }
      // A failed write of the log itself has nowhere to be reported.
      if (fd >= 0) (void)write_all(fd, line->text.data(), line->text.size());
    }
  }
}

void write_panic_record(const std::string& thread, const std::string& info) {
  try {
    write_log_record("panic", json{{"thread", thread}, {"info", info}});
  } catch (...) {
    // runs inside the catch-all edge of a thread: nothing may escape it
  }
}

// Opens the log for appending. A process started with standard error closed would get descriptor 2
// for the log, and every copy to standard error would land in the file a second time.
int open_log_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && fd <= STDERR_FILENO) {
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    fd = high;
  }
  return fd;
}

}  // namespace

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string format_log_record(std::uint64_t t_ms, std::string_view kind, const json& fields) {
  json record = json::object();
  record["t"] = t_ms;
  record["ev"] = std::string(kind);
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) record[it.key()] = it.value();
  } else if (!fields.is_null()) {
    record["data"] = fields;
  }
  return dump_json(record);
}

void write_log_record(std::string_view kind) { write_log_record(kind, nullptr); }

void write_log_record(std::string_view kind, const json& fields) {
  auto elapsed = Clock::now() - log_start();
  auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  if (!g_sender_set.load(std::memory_order_acquire)) return;
  try {
    send_line(format_log_record(ms, kind, fields));
  } catch (...) {
    // logging never fails towards its caller
  }
}

std::filesystem::path log_file_path() { return state_dir() / "quorla.log"; }

bool log_rotated() { return g_rotated.load(); }

void start_log_writer(bool first_instance) {
  static std::once_flag once;
  std::call_once(once, [first_instance] {
    log_start();
    auto path = log_file_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    bool rotated = false;
    if (first_instance) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kLogRotateBytes) {
        auto old = path;
        old += ".1";
        ::unlink(old.c_str());
        rotated = ::rename(path.c_str(), old.c_str()) == 0;
      }
    }
    int fd = open_log_file(path);
    auto thread = spawn_thread("quorla-log", kDefaultStack, [fd] { write_log_lines(fd); });
    if (thread) {
      thread->detach();
      g_sender_set.store(true, std::memory_order_release);
    } else if (fd >= 0) {
      ::close(fd);
    }
    set_panic_hook(&write_panic_record);
    g_rotated.store(rotated);
  });
}

bool drain_log(std::chrono::milliseconds max) {
  if (!g_sender_set.load()) return true;
  Channel& ch = channel();
  std::unique_lock lock(ch.idle_mu);
  return ch.idle_cv.wait_for(lock, max, [&] { return ch.head.load() == nullptr && !ch.writing; });
}

double duration_ms(std::chrono::nanoseconds elapsed) {
  double secs = std::chrono::duration<double>(elapsed).count();
  return std::round(secs * 10'000.0) / 10.0;
}

}  // namespace quorla
