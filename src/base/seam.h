// A replaceable piece of a module: a hook table or a single function that the program fills at
// start-up and that tests and the developer driver replace (the job outlets, the converter
// families, the clock, the folder question, ...). Any thread reads it; a replacement is seen by the
// next read, while a call that already read the old value finishes with it. A seam is never
// destroyed: detached threads (the watchdog, the pools) may still read one while the program exits.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace quorla {

template <class T>
class Seam {
 public:
  // `make_default` gives the value used until one is set and after reset() (none: T{}); it runs at
  // the first read. The constructor is constant, so a namespace-scope seam is ready before any
  // other static object can call it.
  constexpr explicit Seam(T (*make_default)() = nullptr) : make_default_(make_default), state_() {}
  ~Seam() {}
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;

  std::shared_ptr<const T> get() const {
    std::lock_guard lock(state_.mu);
    if (!state_.current) state_.current = std::make_shared<const T>(make_default_ ? make_default_() : T{});
    return state_.current;
  }

  void set(T value) {
    auto next = std::make_shared<const T>(std::move(value));
    std::lock_guard lock(state_.mu);
    state_.current = std::move(next);
  }

  // Back to the default, made again at the next read.
  void reset() {
    std::lock_guard lock(state_.mu);
    state_.current.reset();
  }

 private:
  struct State {
    std::mutex mu;
    std::shared_ptr<const T> current;
  };
  T (*make_default_)();
  // In a union so that no destructor runs for it.
  union {
    mutable State state_;
  };
};

}  // namespace quorla
