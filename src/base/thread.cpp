/*
 * Starts pthreads that carry a full name and report an exception escaping their body instead of
 * letting it end the process. spawn_thread hands a heap-allocated Start to thread_main, which owns
 * it from then on, sets the name and runs the body. g_starting counts the threads between those
 * two points, and wait_for_starting_threads polls it down to zero. An escaped exception becomes
 * text and goes to the hook in g_panic_hook, an atomic that can be swapped while threads run.
 */
#include "base/thread.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/os_error.h"

namespace quorla {
namespace {

thread_local std::string t_thread_name;
const std::string kUnnamed = "unnamed";

void default_panic_hook(const std::string& thread, const std::string& info) {
  std::fprintf(stderr, "thread '%s' %s\n", thread.c_str(), info.c_str());
}

std::atomic<PanicHook> g_panic_hook{&default_panic_hook};

// Threads made by spawn_thread that have not yet begun their body.
std::atomic<int> g_starting{0};

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Counted down only once the unique_ptr owns the Start, so a count of zero means no Start is
  // still held by a thread that has not run.
  g_starting.fetch_sub(1);
  t_thread_name = std::move(start->name);
  // Linux refuses a name longer than 15 bytes plus its terminator outright, so it is cut first:
  // "picture-worker-12" becomes "picture-worker-".
  pthread_setname_np(pthread_self(), t_thread_name.substr(0, 15).c_str());
  try {
    start->body();
  } catch (...) {
    report_current_panic();
  }
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept : id_(other.id_), running_(other.running_) { other.running_ = false; }

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    detach();
    id_ = other.id_;
    running_ = other.running_;
    other.running_ = false;
  }
  return *this;
}

Thread::~Thread() { detach(); }

void Thread::join() {
  if (running_) {
    pthread_join(id_, nullptr);
    running_ = false;
  }
}

void Thread::detach() {
  if (running_) {
    pthread_detach(id_);
    running_ = false;
  }
}

Result<Thread> spawn_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) {
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    if (rc != 0) {
      pthread_attr_destroy(&attr);
      return fail(os_error_text(rc));
    }
  }
  auto* start = new Start{std::move(name), std::move(body)};
  Thread t;
  // Counted before the create, since the new thread may count itself down before pthread_create
  // returns here.
  g_starting.fetch_add(1);
  int rc = pthread_create(&t.id_, &attr, &thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // thread_main never ran, so its count and its Start are taken back here.
    g_starting.fetch_sub(1);
    delete start;
    return fail(os_error_text(rc));
  }
  t.running_ = true;
  return t;
}

bool wait_for_starting_threads(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (g_starting.load() != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

const std::string& current_thread_name() { return t_thread_name.empty() ? kUnnamed : t_thread_name; }

void name_main_thread() {
  t_thread_name = "main";
}

Panic::Panic(const std::string& message, std::source_location where)
    : std::runtime_error(message),
      location_(fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column())) {}

std::string describe_current_exception() {
  try {
    // Rethrows the exception being handled to sort it by type; with none being handled this ends
    // in std::terminate.
    throw;
  } catch (const Panic& p) {
    return fmt::format("panicked at {}:\n{}", p.location(), p.what());
  } catch (const std::exception& e) {
    return fmt::format("panicked at unknown:0:0:\n{}", e.what());
  } catch (...) {
    return "panicked at unknown:0:0";
  }
}

void set_panic_hook(PanicHook hook) { g_panic_hook.store(hook ? hook : &default_panic_hook); }

void report_current_panic() {
  std::string info = describe_current_exception();
  g_panic_hook.load()(current_thread_name(), info);
}

}  // namespace quorla
