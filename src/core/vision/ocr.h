// Reading the words in a picture file with Tesseract. Boxes are in the file's stored pixel grid;
// each word carries the number of its line. Any number of threads may read at once: each thread
// keeps its own engine per language set. Blocks the caller (a job worker or a query thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

struct OcrWord {
  std::string text;
  double x = 0, y = 0, width = 0, height = 0;
  std::uint32_t line = 0;  // 0-based, in the engine's order of lines
};

// The words in reading order: lines in order, words in order within a line; a picture without
// text gives an empty list. `tag` is a BCP-47 tag; without one the user's languages decide.
// Errors: "Unknown language \"{tag}\".\n...", "Quorla cannot read text in {tag} yet.\n...", the
// no-language text, the decoding messages, "Quorla could not read the text in this image.\n{}".
Result<std::vector<OcrWord>> ocr_image(const std::filesystem::path& path, const std::optional<std::string>& tag = {});

std::string ocr_error(const std::string& why);

// The largest side handed to the engine.
inline constexpr std::uint32_t kOcrLargestSide = 10000;

// Building blocks of ocr_image, exposed for their tests.
//
// The picture (BGRA, rows without gaps, `pixels` holding width * height * 4 bytes) with a 32-pixel
// border on every side in the integer mean colour of its edge pixels (each counted once).
std::vector<std::uint8_t> pad_image_for_ocr(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                            std::uint32_t height);
// 32 when the padded picture stays within `largest`, else 0.
std::uint32_t ocr_border(std::uint32_t width, std::uint32_t height, std::uint32_t largest);
// A word the engine boxed at left, top, right, bottom in the padded picture, in source pixels.
OcrWord source_word(std::string text, int left, int top, int right, int bottom, std::uint32_t border,
                    double scale_x, double scale_y, std::uint32_t line);

}  // namespace quorla
