// The table conversion: a CSV, TSV or workbook file to "CSV", "TSV", "XLSX" or "ODS", placed beside
// its source (or in the job's folder) under a free name. Workbook targets are fed by the table
// readers; CSV/TSV to CSV/TSV is a record copy without typing; a workbook to CSV/TSV gives one file,
// or a folder of files when several sheets hold rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/job_context.h"
#include "core/tool_request.h"

namespace quorla {

ConverterResult sheet_convert(const std::filesystem::path& source, std::string_view label, const JobContext& job);
// The file-name part of sheet n (from 1) on the several-sheets road.
std::string sheet_file_name(std::string_view sheet_name, std::uint64_t n);

}  // namespace quorla
