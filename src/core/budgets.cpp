/*
 * Keeps the helper memory ceiling in one atomic, relaxed because the number stands alone and
 * orders no other memory.
 */
#include "core/budgets.h"

#include <atomic>

namespace quorla {
namespace {
std::atomic<std::uint64_t> g_helper_ceiling{kHelperMemoryCeiling};
}  // namespace

std::uint64_t helper_memory_ceiling() { return g_helper_ceiling.load(std::memory_order_relaxed); }

void set_helper_memory_ceiling(std::uint64_t bytes) { g_helper_ceiling.store(bytes, std::memory_order_relaxed); }

}  // namespace quorla
