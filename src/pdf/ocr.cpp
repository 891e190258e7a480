/*
 * Sends each recognition request to the function held in the seam or, when that is empty, to the
 * core service, whose words it converts to PdfOcrWord.
 */
#include "pdf/ocr.h"

#include <utility>

#include "base/seam.h"
#include "core/vision/ocr.h"

namespace quorla {
namespace {

// Empty: the core recogniser, with the languages of the user's profile.
constinit Seam<PdfOcrFunction> g_recogniser;

Result<std::vector<PdfOcrWord>> recognise_with_core(const std::filesystem::path& picture) {
  auto words = ocr_image(picture);
  // A failure passes on the core's error; no words gives an empty list.
  if (!words) return words.take_error();
  std::vector<PdfOcrWord> out;
  out.reserve(words->size());
  for (auto& word : *words) out.push_back({std::move(word.text), word.line});
  return out;
}

}  // namespace

Result<std::vector<PdfOcrWord>> recognise_picture_text(const std::filesystem::path& picture) {
  // Fetched once, so the test and the call use the same function.
  const auto fn = g_recogniser.get();
  if (*fn) return (*fn)(picture);
  return recognise_with_core(picture);
}

void set_pdf_ocr_for_tests(PdfOcrFunction fn) {
  if (fn)
    g_recogniser.set(std::move(fn));
  else
    g_recogniser.reset();
}

}  // namespace quorla
