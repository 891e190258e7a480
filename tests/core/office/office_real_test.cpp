// The office conversion with the installed LibreOffice: Writer, Calc and Impress documents become
// PDFs that independent tools accept, damaged files are refused instead of printed as garbage,
// the source is never touched, and no profile appears in the user's home. Then the same through
// the developer driver, as a drop on "PDF": the result lands beside its source under a free name.
#include "core/office/office.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/office/office_fixtures.h"
#include "support/command.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::office_fixture;
using testing::read_file;
using testing::run_command_line;
using testing::TestHome;
using testing::write_file;

std::string tool(const std::string& command, const fs::path& file) {
  return run_command_line(fmt::format("{} '{}' 2>&1", command, file.string())).out;
}

int pdf_pages(const fs::path& pdf) {
  auto info = tool("pdfinfo", pdf);
  auto at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

bool pdf_checks_clean(const fs::path& pdf) {
  return run_command_line(fmt::format("qpdf --check '{}' >/dev/null 2>&1", pdf.string())).status == 0;
}

TEST(OfficeReal, WriterCalcAndImpressMakeCleanPdfs) {
  if (detect_installed_office_apps() != 7) GTEST_SKIP() << "LibreOffice Writer, Calc and Impress are not installed";
  struct Case {
    OfficeApp app;
    const char* fixture;
    const char* text;
    int pages;
  };
  const Case cases[] = {
      {OfficeApp::Word, "report.docx", "The tide tables were printed on Tuesday.", 1},
      {OfficeApp::Excel, "sheet.xlsx", "February", 1},
      {OfficeApp::PowerPoint, "deck.pptx", "Second slide speaks", 2},
  };
  TestHome home;
  for (const auto& c : cases) {
    const fs::path source = home.tmp() / c.fixture;
    fs::copy_file(office_fixture(c.fixture), source);
    const std::string before = read_file(source);
    const fs::path pdf = home.tmp() / (std::string(c.fixture) + ".pdf");
    auto r = office_convert_to_pdf(c.app, source, pdf, make_cancel_flag());
    ASSERT_TRUE(r.ok()) << c.fixture << ": " << r.error();
    EXPECT_TRUE(pdf_checks_clean(pdf)) << c.fixture;
    EXPECT_NE(run_command_line(fmt::format("pdftotext '{}' - 2>/dev/null", pdf.string())).out.find(c.text),
              std::string::npos)
        << c.fixture;
    EXPECT_EQ(pdf_pages(pdf), c.pages) << c.fixture;
    EXPECT_EQ(read_file(source), before) << c.fixture;
  }
  // Word's PDF is tagged.
  EXPECT_NE(tool("pdfinfo", home.tmp() / "report.docx.pdf").find("Tagged:          yes"), std::string::npos);

  // Random bytes named .docx are refused, not read as text.
  std::string noise;
  for (int i = 0; i < 3000; ++i) noise += static_cast<char>((i * 7919 + 13) % 251);
  write_file(home.tmp() / "noise.docx", noise);
  auto bad = office_convert_to_pdf(OfficeApp::Word, home.tmp() / "noise.docx", home.tmp() / "noise.pdf",
                                   make_cancel_flag());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(message_headline(bad.error()), "LibreOffice Writer could not open this file safely.");
  EXPECT_FALSE(fs::exists(home.tmp() / "noise.pdf"));

  EXPECT_FALSE(fs::exists(home.home() / ".config" / "libreoffice"));
  const fs::path temp_root = home.tmp() / fmt::format("Quorla-{}", ::getuid());
  EXPECT_TRUE(!fs::exists(temp_root) || fs::is_empty(temp_root));
}

TEST(OfficeReal, DropsOnPdfLandBesideTheirSource) {
  if (detect_installed_office_apps() != 7) GTEST_SKIP() << "LibreOffice Writer, Calc and Impress are not installed";
  TestHome home;
  const fs::path dir = home.root() / "files";
  fs::create_directories(dir);
  for (const char* name : {"report.docx", "sheet.xlsx", "deck.pptx"}) {
    fs::copy_file(office_fixture(name), dir / name);
    auto run = testing::run_driver(home, fmt::format("PDF '{}'", (dir / name).string()));
    auto answer = nlohmann::json::parse(run.out);
    EXPECT_EQ(run.code, 0) << name << ": " << run.out << run.err;
    EXPECT_TRUE(answer["ok"].get<bool>()) << name << ": " << run.out;
    const fs::path pdf = dir / (fs::path(name).stem().string() + ".pdf");
    EXPECT_TRUE(pdf_checks_clean(pdf)) << name;
  }
  // An existing PDF of the same name is kept; the result takes the next free name.
  write_file(dir / "report.pdf.keep", read_file(dir / "report.pdf"));
  auto again = testing::run_driver(home, fmt::format("PDF '{}'", (dir / "report.docx").string()));
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_EQ(read_file(dir / "report.pdf"), read_file(dir / "report.pdf.keep"));
  EXPECT_TRUE(pdf_checks_clean(dir / "report (2).pdf"));

  // The driver probes Office unless told not to; the start-up probe's record says what it found.
  EXPECT_NE(again.err.find("\"ev\":\"office\""), std::string::npos);
  EXPECT_NE(again.err.find("\"flags\":7"), std::string::npos);
  // Without Office the documents engine typesets the PDF itself.
  auto without = testing::run_driver(home, fmt::format("--no-office PDF '{}'", (dir / "report.docx").string()));
  EXPECT_EQ(without.code, 0) << without.out;
  EXPECT_TRUE(fs::exists(dir / "report (3).pdf"));
  EXPECT_FALSE(fs::exists(home.home() / ".config" / "libreoffice"));
}

// Names of 16 bytes and more, dropped together: every one goes through LibreOffice (its PDFs say
// so), none falls back to our own typesetting.
TEST(OfficeReal, LongNamedDocumentsGoThroughLibreOffice) {
  if (!(detect_installed_office_apps() & 1)) GTEST_SKIP() << "LibreOffice Writer is not installed";
  TestHome home;
  const fs::path dir = home.root() / "files";
  fs::create_directories(dir);
  std::vector<std::string> stems;
  std::string args = "PDF";
  for (std::size_t length : {16, 17, 18, 19, 20, 21, 22, 23, 24, 40}) {
    const std::string stem = fmt::format("{:02}-", length) + std::string(length - 8, 'r');
    ASSERT_EQ((stem + ".docx").size(), length);
    fs::copy_file(office_fixture("report.docx"), dir / (stem + ".docx"));
    stems.push_back(stem);
    args += fmt::format(" '{}'", (dir / (stem + ".docx")).string());
  }
  auto run = testing::run_driver(home, args);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["converted"], stems.size()) << run.out;
  for (const auto& stem : stems) {
    const fs::path pdf = dir / (stem + ".pdf");
    EXPECT_TRUE(pdf_checks_clean(pdf)) << stem;
    EXPECT_NE(tool("pdfinfo", pdf).find("LibreOffice"), std::string::npos) << stem << ": " << tool("pdfinfo", pdf);
  }
}

}  // namespace
}  // namespace quorla
