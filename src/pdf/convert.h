// The PDF family's entries for the job system: a conversion of one file to a target label, its
// tools, and the page pictures the documents and slides converters ask for after making a PDF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/job_context.h"
#include "core/tool_request.h"

namespace quorla {

// "TXT", "JPG" or "PNG" (exactly as the menu spells them), without a password.
ConverterResult convert_pdf(const std::filesystem::path& input, std::string_view label, const JobContext& job);
// "TXT", "JPG", "PNG", "Pages", "Merge", "Split pages", "Compress", "Metadata", "Remove metadata".
ConverterResult run_pdf_tool(const ToolRequest& request, const JobContext& job);
// The pages of `input` as "png" or "jpg"/"jpeg" pictures named and placed after `base` (the
// caller's source document), at `dpi` (capped at 1200).
ConverterResult render_pdf_pages(const std::filesystem::path& input, const std::filesystem::path& base,
                                 std::string_view format, std::uint32_t dpi, const JobContext& job);

}  // namespace quorla
