// Moving a finished scratch file to where it is wanted: a rename, else a copy (the two may lie on
// different file systems). Shared by the Compress tool and the preview proxies. And copying a range
// of one open file into another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorla {

// Renames `from` to `to` (replacing it); when the rename fails, copies the bytes and removes `from`.
// The error side is the copy's OS error text.
Status copy_after_failed_rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Appends `length` bytes of `from`, starting at `offset`, at `to`'s file position: in the kernel
// where the file systems allow it, else through a buffer. False when `from` holds fewer bytes than
// asked for (it shrank meanwhile); the error side is the OS error text.
Result<bool> copy_file_bytes(int from, std::uint64_t offset, std::uint64_t length, int to);

// "<first line>\n<error text>".
std::string message_with_error(std::string_view first_line, std::string_view error);

}  // namespace quorla
