// Presentations to PDF through the installed office suite (Impress standing in for PowerPoint),
// tried before the slide engine's own renderer.
#pragma once

#include <filesystem>

#include "core/progress.h"

namespace quorla {

// The placed PDF of `source`, or a message. Only "Cancelled." and a message beginning "This file has
// a password." end the job; any other failure lets the own renderer take over.
ConverterResult convert_presentation_with_office(const std::filesystem::path& source, const ProgressSink& sink);

// Whether a failure of the Office road ends the job rather than handing it to the own renderer.
bool office_failure_ends_job(const std::string& message);

}  // namespace quorla
