// The first check of a workbook file, before anything reads its sheets or another program is
// handed it: whether the file is what its extension says. An xls is a compound file holding a
// workbook stream that begins with a BOF record; an xlsx, xlsm or xlsb a zip package holding the
// workbook part its package relationships name; an ods a zip package holding content.xml. Only
// the compound file's tables and directory, or the zip directory and the small relationships part,
// are read: the check costs little whatever the file's size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"
#include "formats/workbook.h"

namespace quorla {

// The failure is what the workbook readers would say of the same file ("not a compound file",
// "the compound file holds no Workbook stream", "invalid Zip archive: ...", "the workbook part
// xl/workbook.xml is missing", "content.xml is missing"). CSV, TSV and extensions that are not
// workbooks pass.
Status check_workbook_first(const std::filesystem::path& path);
// The same over bytes in memory, in the given format (fuzzing).
Status check_workbook_bytes_first(std::span<const std::uint8_t> bytes, WorkbookFormat format);

}  // namespace quorla
