// Inside the office service: what each component is called, its bit, its registry file, the PDF
// export filter with its options, and the import filter of every extension it opens. Naming the
// import filter matters: without it LibreOffice guesses, and reads a damaged .docx as plain text.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/office/office.h"

namespace quorla {

struct OfficeAppInfo {
  OfficeApp app;
  std::string_view name;            // in messages
  std::uint8_t bit;                 // of the installed mask
  std::string_view component;       // share/.registry/<component>.xcd
  std::string_view export_filter;   // the PDF export filter
  std::string_view export_options;  // its options as JSON, or empty
  std::array<std::pair<std::string_view, std::string_view>, 10> input_filters;  // lower-case extension, filter
};

const OfficeAppInfo& office_app_info(OfficeApp app);

// The import filter of a lower-case extension, when `app` opens such files.
std::optional<std::string_view> office_input_filter(OfficeApp app, std::string_view extension);

// The real folder of the first `soffice` on PATH.
std::optional<std::filesystem::path> office_program_folder();

}  // namespace quorla
