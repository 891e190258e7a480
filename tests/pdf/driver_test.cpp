// PDFs dropped on the menu's items and the PDF tools applied, end to end through the job system and
// the developer driver; outputs checked by vipsheader, pdftotext and the driver's query.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pdf/pdf_fixtures.h"
#include "support/driver.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// Runs the driver as a separate command on PDFs built in the test's folder, and checks its exit
// code, the JSON on the last line of its output and the files it leaves. Conversions name a menu
// item and a path, the tools add a section and a parameter file, and queries put their result
// under "answer". Tests check the exit code before reading further, so a failed run shows its own
// output.
class PdfDriver : public PdfTest {
 protected:
  json last_line(const DriverRun& run) {
    // The search starts at the character before the final newline, so that newline is not taken
    // for the start of the last line. With "a\n{}\n" it starts at index 3, finds index 1 and
    // parses from index 2. Empty output makes the parse throw.
    auto end = run.out.find_last_of('\n', run.out.size() - 2);
    return json::parse(run.out.substr(end == std::string::npos ? 0 : end + 1));
  }
  // The path is the same on every call, so a second call overwrites the first: one run must end
  // before the next parameters are written.
  fs::path params(const json& value) {
    const auto p = home_.tmp() / "params.json";
    write_file(p, value.dump());
    return p;
  }
};

TEST_F(PdfDriver, DropsOnPngJpgAndTxt) {
  const auto report = dir() / "report.pdf";
  write_pdf(report, numbered_pages(12));
  auto png = run_driver(home_, "PNG " + q(report));
  ASSERT_EQ(png.code, 0) << png.out << png.err;
  EXPECT_EQ(last_line(png).value("message", ""), "Saved report");
  auto names = names_in(dir() / "report");
  // Twelve pages go into a folder named after the PDF, their numbers padded to two digits.
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names[0], "report 01.png");
  EXPECT_EQ(header_field(dir() / "report" / "report 12.png", "width"), "2550");  // Letter at 300 dpi

  write_pdf(dir() / "memo.pdf", {{612, 792, {"Meeting at noon"}}});
  auto txt = run_driver(home_, "TXT " + q(dir() / "memo.pdf"));
  ASSERT_EQ(txt.code, 0) << txt.out << txt.err;
  // A single page is saved beside its PDF without a folder; the text starts with a UTF-8 byte
  // order mark and ends its line with CRLF.
  EXPECT_EQ(read_file(dir() / "memo.txt"), "\xEF\xBB\xBFMeeting at noon\r\n");
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(PdfDriver, ToolsTakeAPasswordAndFailuresReadAsTheMenuShowsThem) {
  const auto plain = dir() / "plain.pdf", locked = dir() / "locked.pdf";
  write_pdf(plain, {{612, 792, {"Locked words"}}});
  ASSERT_EQ(encrypt_pdf(plain, locked, "u", "o"), 0);
  auto refused = run_driver(home_, "TXT " + q(locked));
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(last_line(refused).dump().find("This PDF has a password."), std::string::npos) << refused.out;

  auto tool = run_driver(home_, "--section tools --params " + q(params({{"password", "u"}})) + " JPG " + q(locked));
  ASSERT_EQ(tool.code, 0) << tool.out << tool.err;
  EXPECT_EQ(header_field(dir() / "locked.jpg", "bands"), "1");
}

TEST_F(PdfDriver, MetadataToolWindowApply) {
  const auto pdf = dir() / "x.pdf";
  write_pdf(pdf, {{612, 792, {"Body"}}});
  ASSERT_EQ(run_command_line("exiftool -q -overwrite_original -Title=Old -Keywords=k " + q(pdf) + " 2>&1").status, 0);
  // The nested braces build an object for "set" (name and value pairs) and an array for "remove"
  // (names only).
  auto run = run_driver(home_, "--section tools --params " +
                                   q(params({{"set", {{"Title", "Trip é"}}}, {"remove", {"Keywords"}}})) + " Metadata " + q(pdf));
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  // The title is held twice, in the information dictionary and in XMP, and both copies must change
  // together.
  EXPECT_EQ(exif_field(dir() / "x clean.pdf", "PDF:Title"), "Trip é");
  EXPECT_EQ(exif_field(dir() / "x clean.pdf", "XMP-dc:Title"), "Trip é");
  EXPECT_EQ(exif_field(dir() / "x clean.pdf", "PDF:Keywords"), "");
  auto details = run_driver(home_, "--query metadata " + q(dir() / "x clean.pdf"));
  ASSERT_EQ(details.code, 0) << details.out << details.err;
  EXPECT_EQ(last_line(details)["answer"]["groups"][0]["fields"][0]["value"], "Trip é");
}

TEST_F(PdfDriver, QueriesAnswerAsJson) {
  const auto pdf = dir() / "q.pdf";
  write_pdf(pdf, {{612, 792, {"a"}}, {792, 612, {"b"}}});
  auto info = run_driver(home_, "--query info " + q(pdf));
  ASSERT_EQ(info.code, 0) << info.out << info.err;
  EXPECT_EQ(last_line(info)["answer"]["pages"][1], (json{{"w", 792}, {"h", 612}, {"rotation", 0}}));
  auto thumb = run_driver(home_, "--query thumb --params " + q(params({{"width", 100}})) + " " + q(pdf));
  ASSERT_EQ(thumb.code, 0) << thumb.out << thumb.err;
  // The height follows the portrait first page: 100 x 792 / 612 = 129.4, so 129. The landscape
  // second page would give about 77.
  EXPECT_EQ(header_field(last_line(thumb)["answer"]["file"].get<std::string>(), "height"), "129");
  auto unknown = run_driver(home_, "--query pages " + q(pdf));
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(last_line(unknown), (json{{"ok", false}, {"message", "Unknown query pages."}}));
}

}  // namespace
}  // namespace quorla
