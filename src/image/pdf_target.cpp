// Placeholder of the PDF target until it is built.
#include "image/pdf_target.h"

#include <fmt/format.h>

namespace quorla {

Result<std::filesystem::path> convert_image_to_pdf(ImageJob&, const ProgressSink&, std::string_view failure_message) {
  return fail(fmt::format("{}\nthis build has no PDF writer for images yet", failure_message));
}

}  // namespace quorla
