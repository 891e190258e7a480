// Writing a whole buffer to a file descriptor, through short writes and interruptions.
#pragma once

#include <cstddef>

#include "base/result.h"

namespace quorla {

// The error side is the OS error text.
Status write_all(int fd, const void* data, std::size_t size);

}  // namespace quorla
