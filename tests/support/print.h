// How GoogleTest prints the program's enums in failure messages: by their key, not their number.
#pragma once

#include <ostream>

#include "core/file_kinds.h"

namespace quorla {

inline void PrintTo(FileKind kind, std::ostream* os) { *os << kind_key(kind); }

}  // namespace quorla
