// The text form of an operating-system error in messages: "<system message> (os error <code>)".
#pragma once

#include <string>

namespace quorla {

std::string os_error_text(int code);
// The same for the calling thread's current errno.
std::string last_os_error_text();

}  // namespace quorla
