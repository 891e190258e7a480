#include "pdf/ocr.h"

#include <memory>
#include <mutex>

namespace quorla {
namespace {

std::mutex g_mu;
std::shared_ptr<const PdfOcrFunction> g_override;

Result<std::vector<PdfOcrWord>> recognise_with_core(const std::filesystem::path&) {
  return fail("Quorla could not read the text in this image.\ntext recognition is not installed");
}

}  // namespace

Result<std::vector<PdfOcrWord>> recognise_picture_text(const std::filesystem::path& picture) {
  std::shared_ptr<const PdfOcrFunction> fn;
  {
    std::lock_guard lock(g_mu);
    fn = g_override;
  }
  if (fn && *fn) return (*fn)(picture);
  return recognise_with_core(picture);
}

void set_pdf_ocr_for_tests(PdfOcrFunction fn) {
  std::lock_guard lock(g_mu);
  g_override = fn ? std::make_shared<const PdfOcrFunction>(std::move(fn)) : nullptr;
}

}  // namespace quorla
