// Named threads. Every thread of the program is started here: it gets its full name (kept in a
// thread-local, the kernel keeps only 15 bytes), the stack size it asks for, and a catch-all edge
// that turns an escaping exception into a "panic" log record and ends only that thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <pthread.h>
#include <source_location>
#include <stdexcept>
#include <string>

#include "base/result.h"

namespace quorla {

inline constexpr std::size_t kDefaultStack = 0;          // the system default
inline constexpr std::size_t kStartupStack = 8u << 20;   // the start-up thread
inline constexpr std::size_t kJobStack = 64u << 20;      // job workers

// A started thread. Dropping a handle that was neither joined nor detached detaches it.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const { return running_; }
  void join();
  void detach();

 private:
  friend Result<Thread> spawn_thread(std::string, std::size_t, std::function<void()>);
  pthread_t id_{};
  bool running_ = false;
};

// Starts `body` on a new thread. The error is the OS error text when the thread cannot start.
Result<Thread> spawn_thread(std::string name, std::size_t stack_size, std::function<void()> body);

// Waits until every thread spawn_thread made has begun its body (false when some has not within
// `limit`). A thread that pthread_create made but that has not yet run holds what it was handed
// where a leak check cannot see it (base/leak_check.h).
bool wait_for_starting_threads(std::chrono::milliseconds limit);

// The full name of the calling thread: its spawn_thread name, "main" for the main thread once
// name_main_thread() ran, or "unnamed".
const std::string& current_thread_name();
void name_main_thread();

// A failure that is a bug, not a user's problem: carries where it was raised, like a panic.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message, std::source_location where = std::source_location::current());
  const std::string& location() const { return location_; }

 private:
  std::string location_;
};

// The description of the exception being handled (call inside a catch block):
// "panicked at FILE:LINE:COL:\nMESSAGE" for a Panic, "panicked at unknown:0:0:\nWHAT" otherwise.
std::string describe_current_exception();

// The hook that reports an exception escaping a thread body or caught at a job's edge.
// Receives the thread's name and the description above. The log writer installs its own.
using PanicHook = void (*)(const std::string& thread, const std::string& info);
void set_panic_hook(PanicHook hook);
// Reports the exception being handled through the hook (call inside a catch block).
void report_current_panic();

}  // namespace quorla
