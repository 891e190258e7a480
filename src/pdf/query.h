// The PDF previews of the tool windows: "thumb" (a page thumbnail in the window's cache folder,
// kept under a key of the file's state), "info" (page sizes and rotations, password need, size)
// and "metadata" (the document details). Runs on the query thread that calls it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/progress.h"
#include "pdf/pdfium.h"

namespace quorla {

// The tool-window query handler of the pdf kind. A PDF query runs to its end: `cancel` is not read.
Result<nlohmann::json> query_pdf(std::string_view kind, const std::vector<std::filesystem::path>& inputs,
                                 const nlohmann::json& settings, const std::filesystem::path& cache_folder,
                                 const CancelFlag& cancel = nullptr);

// The path of "thumb-{index}-{page}-{width}-{key}.png" in the cache folder, drawn when missing.
Result<std::filesystem::path> render_pdf_thumbnail(const std::filesystem::path& path, std::uint64_t index,
                                                   std::uint64_t page, std::uint64_t width,
                                                   const PdfPassword& password,
                                                   const std::filesystem::path& cache_folder);
// {"pages": [{"w","h","rotation"}...], "needs_password", "bytes"}.
Result<nlohmann::json> describe_pdf_document(const std::filesystem::path& path, const PdfPassword& password);

// SipHash-1-3 under a zero key of the path and, when readable, the file's size and last-write time.
std::uint64_t thumbnail_cache_key(const std::filesystem::path& path);

}  // namespace quorla
