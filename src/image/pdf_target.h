// The PDF target of the image conversion: a one-page PDF, a JPEG embedded as it is where it can be.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/progress.h"
#include "core/result.h"
#include "image/job.h"

namespace quorla {

// Decodes, writes and places the PDF itself; gives the placed path. `failure_message` is
// "Could not make the PDF file.".
Result<std::filesystem::path> convert_image_to_pdf(ImageJob& job, const ProgressSink& sink,
                                                   std::string_view failure_message);

}  // namespace quorla
