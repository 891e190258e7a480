// Pictures of documents: recognising PNG, JPEG, GIF, WebP and SVG bytes with their pixel size
// (nothing is decoded), and the loaders that read a picture from a package or a linked file under
// the thread's picture budget (picture_budget.h). Loaders never word a message: they give nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/borrowed.h"
#include "core/budgets.h"
#include "formats/zip_reader.h"

namespace quorla {

struct PictureInfo {
  std::string format;  // "png", "jpg", "gif", "webp" or "svg"
  std::uint32_t pixel_width = 0;  // 0 when unknown
  std::uint32_t pixel_height = 0;
};

std::optional<PictureInfo> sniff_picture(std::span<const std::uint8_t> bytes);

// The number of the first ` NAME=` in the text (its value between the character after "=" and the
// next of the same character), read from its leading digits and dots.
std::optional<float> svg_attribute_number(std::string_view text, std::string_view name);
std::string_view take_number_prefix(std::string_view text);
template <OwningTemporary T>
void take_number_prefix(T&&) = delete;
// The numbers of a text separated by spaces or commas; pieces that are no number are skipped.
std::vector<float> parse_number_list(std::string_view text);

// From a picture reference (text) to the picture's bytes, or nothing.
using PictureLoader = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view reference)>;

// A picture part of a package (the name already resolved), cached by part name.
std::optional<std::vector<std::uint8_t>> load_picture_with_budget(const ZipArchive& zip, std::string_view part_name);

// A picture file, cached under `cache_key`: a regular file of at most kMaxLinkedPictureBytes whose
// real path (links resolved) lies inside `root`, all checked on the opened file.
std::optional<std::vector<std::uint8_t>> load_file_picture(const std::string& cache_key,
                                                           const std::filesystem::path& file,
                                                           const std::filesystem::path& root);

// A picture that a Markdown or HTML document read from `document` references: only files in the
// document's folder and its subfolders; absolute paths, anything with ":" and ".." segments are refused.
std::optional<std::vector<std::uint8_t>> load_linked_picture(const std::filesystem::path& document,
                                                             std::string_view reference);

}  // namespace quorla
