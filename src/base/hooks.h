// For hook tables given in part (the program's services, the tool windows' host): an empty member takes
// the default table's.
#pragma once

namespace quorla {

template <class F>
void fill_missing(F& member, const F& fallback) {
  if (!member) member = fallback;
}

}  // namespace quorla
