// Text recognition as the PDF text extraction uses it: the words of a picture file with their line
// numbers. The recogniser itself is a core service; this is the one place the PDF code reaches it,
// and tests put a stand-in here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

struct PdfOcrWord {
  std::string text;
  std::uint32_t line = 0;
};

using PdfOcrFunction = std::function<Result<std::vector<PdfOcrWord>>(const std::filesystem::path& picture)>;

// Recognises the words of `picture` with the languages of the user's profile.
Result<std::vector<PdfOcrWord>> recognise_picture_text(const std::filesystem::path& picture);

// Tests: replaces the recogniser; an empty function puts the real one back.
void set_pdf_ocr_for_tests(PdfOcrFunction fn);

}  // namespace quorla
