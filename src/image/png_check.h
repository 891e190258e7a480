// Whether a PNG's picture data is whole, read before vips decodes it: a data stream that breaks
// off in the middle only makes vips warn, and its threads then leave the rest of the picture
// black or fail, differently from run to run. The check reads the chunks in order, the data chunks'
// checksums, and unpacks the data stream (its bytes are counted, never kept) up to the size the
// header gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace quorla {

// Reads up to `size` bytes into the buffer; 0 at the end of the file.
using PngByteReader = std::function<std::size_t(std::uint8_t* buffer, std::size_t size)>;

// Why the picture data is not whole ("its picture data is cut short", ...), or none: the file is
// whole, or it is no PNG at all and vips decides about it.
std::optional<std::string> png_data_fault(const PngByteReader& read);
std::optional<std::string> png_data_fault(std::span<const std::uint8_t> bytes);
// The same for a file, read before any road hands it to vips (conversion and Compress alike); none
// for a whole one and for what is not a regular file.
std::optional<std::string> png_file_fault(const std::filesystem::path& path);

}  // namespace quorla
