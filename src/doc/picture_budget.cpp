// The per-thread picture budget.
#include "doc/picture_budget.h"

namespace quorla {

// Keeps one budget per thread; a charge is compared with what remains, so a huge n cannot wrap the
// sum, and one refusal lasts until the reset.
PictureBudget& thread_picture_budget() {
  thread_local PictureBudget budget;
  return budget;
}

void reset_picture_budget() { thread_picture_budget() = PictureBudget{}; }

bool check_picture_budget(std::uint64_t n) {
  PictureBudget& b = thread_picture_budget();
  if (b.exceeded || n > kPictureBudgetBytes - b.total) {
    b.exceeded = true;
    return false;
  }
  b.total += n;
  return true;
}

bool picture_budget_exceeded() { return thread_picture_budget().exceeded; }

}  // namespace quorla
