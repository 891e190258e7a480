// Whether a PNG is whole and readable, the PNG part of the picture check (image/picture_check.h): a
// data stream that breaks off in the middle only makes vips warn, and its threads then leave the
// rest of the picture black or fail, differently from run to run. The check reads the chunks in
// order as libpng does up to the end of the picture data (the header, the palette, the critical
// chunks and their checksums), and unpacks the data stream (its bytes are counted, never kept) up
// to the size the header gives.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace quorla {

// Reads up to `size` bytes into the buffer; 0 at the end of the file.
using PngByteReader = std::function<std::size_t(std::uint8_t* buffer, std::size_t size)>;

// Why the picture cannot be read whole ("its picture data is cut short", "its picture data is
// damaged", "its header is damaged", "its picture is too large to read (W x H pixels)" past the
// check's budget), or none: the file is whole, or it is no PNG at all.
std::optional<std::string> png_data_fault(const PngByteReader& read);
std::optional<std::string> png_data_fault(std::span<const std::uint8_t> bytes);

}  // namespace quorla
