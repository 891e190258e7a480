/*
 * Holds work back per job until its result is out, in a mutex-guarded map keyed by the address of
 * the job's cancel flag. While a job has an entry its work queues there; without one it runs at
 * once in the caller.
 */
#include "core/after_result.h"

#include <map>
#include <mutex>
#include <vector>

namespace quorla {

namespace {

struct Lists {
  std::mutex mu;
  std::map<const void*, std::vector<std::function<void()>>> by_flag;
};

Lists& lists() {
  static Lists* l = new Lists;  // never destroyed: a worker may finish while the process exits
  return *l;
}

}  // namespace

void after_result_shown(const ProgressSink& sink, std::function<void()> work) {
  if (sink.cancel_flag) {
    Lists& l = lists();
    std::lock_guard lock(l.mu);
    if (auto it = l.by_flag.find(sink.cancel_flag.get()); it != l.by_flag.end()) {
      it->second.push_back(std::move(work));
      return;
    }
  }
  work();
}

void open_after_result(const CancelFlag& flag) {
  if (!flag) return;
  Lists& l = lists();
  std::lock_guard lock(l.mu);
  l.by_flag[flag.get()];
}

void run_after_result(const CancelFlag& flag) {
  if (!flag) return;
  std::vector<std::function<void()>> work;
  {
    Lists& l = lists();
    std::lock_guard lock(l.mu);
    auto it = l.by_flag.find(flag.get());
    if (it == l.by_flag.end()) return;
    // Taken out under the lock but run after its release: work that itself calls
    // after_result_shown finds no list and runs at once, where it would otherwise deadlock.
    work = std::move(it->second);
    l.by_flag.erase(it);
  }
  for (auto& w : work) w();
}

}  // namespace quorla
