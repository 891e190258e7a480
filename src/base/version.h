// The program's version, as the pages and the log show it.
#pragma once

namespace quorla {
inline constexpr const char* kAppVersion = "1.0.0";
}
