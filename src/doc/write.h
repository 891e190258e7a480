// The output side of the document family: the model written in the target's format and placed
// beside its source (or in the job's chosen folder); Markdown with pictures gets a picture folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/job_context.h"
#include "doc/model.h"

namespace quorla {

// The placed file's path (the Markdown file when it has a picture folder), or the message.
ConverterResult write_document(const DocModel& model, const std::filesystem::path& source, std::string_view target,
                               const JobContext& job);

}  // namespace quorla
