// The folder of the helper programs and libraries ("vendor") and the paths inside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace quorla {

namespace fs = std::filesystem;

// Found once per process: QUORLA_VENDOR (else VESKO_VENDOR) exactly as given, else the search below
// from the running program's folder. Nothing when neither gives a folder.
std::optional<fs::path> vendor_dir();
// The search: from `program_folder` up to "/", the first <folder>/vendor holding ffmpeg/ffmpeg that
// is owned by root or the user and not writable by group or others.
std::optional<fs::path> search_vendor_dir(const fs::path& program_folder);

// vendor/<subfolder>/<file>, checked to exist at every call; else "Quorla's converters are missing..."
Result<fs::path> vendor_tool_path(std::string_view subfolder, std::string_view file);
Result<fs::path> ffmpeg_path();
Result<fs::path> ffprobe_path();
Result<fs::path> vips_path();
Result<fs::path> vipsheader_path();
Result<fs::path> qpdf_path();
Result<fs::path> pdfium_path();  // the library, loaded with dlopen
Result<fs::path> libraw_path();  // beside the vips program

}  // namespace quorla
