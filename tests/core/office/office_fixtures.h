// Office documents made by LibreOffice itself from text, CSV and a flat presentation we wrote, once
// into a folder of the build shared by the test processes (with a profile of their own there, so
// no test home ever gets one).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/command.h"
#include "support/test_env.h"

namespace quorla::testing {

inline std::filesystem::path office_fixture_dir() {
  auto dir = std::filesystem::path(QUORLA_BINARY_DIR) / "test-fixtures" / "office";
  std::filesystem::create_directories(dir);
  return dir;
}

// A two-slide flat presentation.
inline constexpr const char* kFlatDeck = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Quarterly harbour figures</text:p></draw:text-box></draw:frame></draw:page>
  <draw:page draw:name="two"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Second slide speaks</text:p></draw:text-box></draw:frame></draw:page>
 </office:presentation></office:body>
</office:document>
)";

// `name` (report.docx, sheet.xlsx or deck.pptx) in the shared folder, made when missing.
inline std::filesystem::path office_fixture(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path dir = office_fixture_dir();
  const fs::path out = dir / name;
  if (fs::exists(out)) return out;
  const fs::path work = dir / fmt::format("work-{}", ::getpid());
  fs::create_directories(work);
  std::string source, format = fs::path(name).extension().string().substr(1);
  if (format == "docx") {
    source = "report.txt";
    write_file(work / source, "Harbour report\n\nThe tide tables were printed on Tuesday.\n\nA second page follows.\n");
  } else if (format == "xlsx") {
    source = "sheet.csv";
    write_file(work / source, "Month,Ships\nJanuary,41\nFebruary,37\nMarch,52\n");
  } else {
    source = "deck.fodp";
    write_file(work / source, kFlatDeck);
  }
  auto r = run_command_line(fmt::format(
      "cd '{0}' && HOME='{0}' soffice -env:UserInstallation=file://{0}/profile --headless --convert-to {1} "
      "--outdir '{0}' '{2}' 2>&1",
      work.string(), format, source));
  const fs::path made = work / (fs::path(source).stem().string() + "." + format);
  EXPECT_TRUE(fs::exists(made)) << r.out;
  std::error_code ec;
  fs::rename(made, out, ec);
  fs::remove_all(work, ec);
  return out;
}

}  // namespace quorla::testing
