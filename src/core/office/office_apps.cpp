// The three office components and how the installed ones are found.
#include "core/office/office_apps.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/file_kinds.h"
#include "core/log.h"

namespace quorla {

namespace fs = std::filesystem;

namespace {

// The rows must stay in the order of OfficeApp, since office_app_info uses the enum value as the
// index. The bits must differ, as they are combined into one mask. Writer and Impress fill nine of
// the ten filter places and leave the last pair empty; Calc uses all ten, so another extension
// there needs a larger array in OfficeAppInfo.
constexpr OfficeAppInfo kApps[] = {
    {OfficeApp::Word, "LibreOffice Writer", 1, "writer", "writer_pdf_Export",
     R"({"UseTaggedPDF":{"type":"boolean","value":"true"},"ExportBookmarks":{"type":"boolean","value":"true"}})",
     {{{"docx", "MS Word 2007 XML"},
      {"docm", "MS Word 2007 XML"},
      {"dotx", "MS Word 2007 XML"},
      {"dotm", "MS Word 2007 XML"},
      {"doc", "MS Word 97"},
      {"dot", "MS Word 97"},
      {"rtf", "Rich Text Format"},
      {"odt", "writer8"},
      {"ott", "writer8"}}}},
    {OfficeApp::PowerPoint, "LibreOffice Impress", 2, "impress", "impress_pdf_Export", "",
     {{{"pptx", "Impress MS PowerPoint 2007 XML"},
      {"pptm", "Impress MS PowerPoint 2007 XML"},
      {"potx", "Impress MS PowerPoint 2007 XML"},
      {"ppsx", "Impress MS PowerPoint 2007 XML"},
      {"ppt", "MS PowerPoint 97"},
      {"pps", "MS PowerPoint 97"},
      {"pot", "MS PowerPoint 97"},
      {"odp", "impress8"},
      {"otp", "impress8"}}}},
    {OfficeApp::Excel, "LibreOffice Calc", 4, "calc", "calc_pdf_Export", "",
     {{{"xlsx", "Calc MS Excel 2007 XML"},
      {"xlsm", "Calc MS Excel 2007 XML"},
      {"xltx", "Calc MS Excel 2007 XML"},
      {"xltm", "Calc MS Excel 2007 XML"},
      {"xls", "MS Excel 97"},
      {"xlt", "MS Excel 97"},
      {"ods", "calc8"},
      {"ots", "calc8"},
      // Comma or tab separated, double quotes, UTF-8 (encoding 76).
      {"csv", "Text - txt - csv (StarCalc):44,34,76"},
      {"tsv", "Text - txt - csv (StarCalc):9,34,76"}}}},
};

bool is_executable_program(const fs::path& p) {
  std::error_code ec;
  // The file type is checked too, because X_OK also succeeds on a folder that may be entered. Both
  // checks follow symbolic links, and the error code makes a missing file a plain false.
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

const OfficeAppInfo& office_app_info(OfficeApp app) { return kApps[static_cast<std::size_t>(app)]; }

std::string_view office_app_name(OfficeApp app) { return office_app_info(app).name; }

std::uint8_t office_app_bit(OfficeApp app) { return office_app_info(app).bit; }

std::optional<std::string_view> office_input_filter(OfficeApp app, std::string_view extension) {
  for (const auto& [ext, filter] : office_app_info(app).input_filters)
    if (!ext.empty() && ext == extension) return filter;
  return std::nullopt;
}

std::optional<fs::path> office_program_folder() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    // Without a further colon this takes all that is left, so the last entry is tried before the
    // loop returns.
    const std::string_view dir = rest.substr(0, colon);
    // A relative entry would make the working folder decide which program runs.
    if (!dir.empty() && dir.front() == '/') {
      const fs::path candidate = fs::path(dir) / "soffice";
      if (is_executable_program(candidate)) {
        std::error_code ec;
        // PATH often holds just a link: /usr/bin/soffice may lead to
        // /usr/lib/libreoffice/program/soffice, and soffice.bin lies beside the target. A link
        // that can't be resolved lets the search go on with the next entry.
        const fs::path real = fs::canonical(candidate, ec);
        if (!ec) return real.parent_path();
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> find_office_server(OfficeApp app) {
  const auto program = office_program_folder();
  if (!program) return std::nullopt;
  const fs::path server = *program / "soffice.bin";
  if (!is_executable_program(server)) return std::nullopt;
  // The share folder is the sibling of the program folder, hence the step up to the parent.
  const fs::path share = program->parent_path() / "share";
  const std::string xcd = std::string(office_app_info(app).component) + ".xcd";
  std::error_code ec;
  // The suite can be installed without this component, so finding soffice.bin is not enough;
  // either registry place will do.
  if (fs::is_regular_file(share / ".registry" / xcd, ec) || fs::is_regular_file(share / "registry" / xcd, ec)) {
    return server;
  }
  return std::nullopt;
}

std::uint8_t detect_installed_office_apps() {
  std::uint8_t mask = 0;
  // Each component runs the full search again. Writer and Calc without Impress give 1 | 4 = 5.
  for (const auto& info : kApps)
    if (find_office_server(info.app)) mask |= info.bit;
  return mask;
}

std::uint8_t probe_installed_office_apps(const std::function<std::uint8_t()>& detect) {
  const auto start = std::chrono::steady_clock::now();
  // An empty function counts as nothing installed.
  const std::uint8_t mask = detect ? detect() : 0;
  // Stored even when it is 0, and before the record is written, so the logged time includes this
  // step.
  set_installed_office_apps(mask);
  write_log_record("office", json{{"flags", mask}, {"ms", duration_ms(std::chrono::steady_clock::now() - start)}});
  return mask;
}

}  // namespace quorla
