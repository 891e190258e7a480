// The page tools of PDFs: Pages (reorder, delete, turn, optionally scale every page to the narrowest
// width; one file or one file per page) and Split pages, both one qpdf run that keeps the source's
// encryption. Runs on the calling job's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/job_context.h"
#include "pdf/pdfium.h"
#include "pdf/qpdf.h"

namespace quorla {

struct PdfPageEdit {
  std::uint64_t page = 0;  // input page, from 0
  std::int64_t rotate = 0; // 0, 90, 180 or 270, clockwise
  bool operator==(const PdfPageEdit&) const = default;
};

struct PageEditSettings {
  std::vector<PdfPageEdit> pages;
  bool same_width = false;
  bool save_each = false;
};

Result<PageEditSettings> parse_page_edit_settings(const nlohmann::json& settings, std::uint64_t page_count);
// "--pages . RANGES --" and one "--rotate=+A:POSITIONS" per angle used.
QpdfArgs qpdf_page_args(std::span<const PdfPageEdit> pages);
// Positions (from 0, in output order) of the entries turned by `angle`.
std::vector<std::uint64_t> rotated_positions(std::span<const PdfPageEdit> pages, std::int64_t angle);
// qpdf's range syntax from indices (from 0): rising runs of three or more as "a-b", falling runs never joined.
std::string format_page_ranges(std::span<const std::uint64_t> indices);
// qpdf's split files in `folder`, sorted, renamed to "{stem} {n}.pdf"; fails unless there are `expected`.
Status rename_split_outputs(const std::filesystem::path& folder, const std::string& stem, std::uint64_t expected);

ConverterResult edit_pdf_pages(const std::filesystem::path& input, const PdfPassword& password,
                               const nlohmann::json& settings, const JobContext& job);
ConverterResult split_pdf_pages(const std::filesystem::path& input, const PdfPassword& password,
                                const JobContext& job);

// Every page wider than the narrowest visible width (by more than 0.05 %) scaled down to it, in the
// PDF file `input`, written to `output` (libqpdf). For the Pages tool's same-width road.
Status scale_pdf_pages_to_same_width(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace quorla
