// Data conversions end to end through the job system and the developer driver; outputs are
// compared byte for byte and parsed by ffprobe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data/data_test_util.h"
#include "support/driver_drops.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Each test writes small sources into the test's own folder, converts them through the driver and
// compares the saved file with exact bytes. ffprobe serves as a second reader of subtitle outputs,
// so a file has to parse as well as match.
class DataDriver : public DriverDrops {
 protected:
  // Subtitle packets ffprobe finds in a file.
  static int subtitle_packets(const fs::path& file) {
    // Prints one pts= line per packet, without section wrappers, so counting that text counts the
    // packets.
    auto r = sh("ffprobe -v error -show_entries packet=pts -of default=nw=1 " + q(file));
    EXPECT_EQ(r.status, 0) << file << ": " << r.out;
    int n = 0;
    for (auto at = r.out.find("pts="); at != std::string::npos; at = r.out.find("pts=", at + 1)) ++n;
    return n;
  }
};

TEST_F(DataDriver, SrtToVttSrtAndTxt) {
  // No blank line parts the first cue from the second's number, so the reader has to see that "2"
  // before a timing line starts a cue and is not text of the first.
  auto src = write("in.srt",
                   "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n"
                   "{\\an8}<font color=\"red\">Tom & Jerry</font>\r\nWorld\r\n");
  auto vtt = converted("VTT", src);
  EXPECT_EQ(vtt, dir_ / "in.vtt");
  // The {\an8} tag turns into the cue setting line:0, the font tag is dropped and the ampersand is
  // escaped.
  EXPECT_EQ(read_file(vtt),
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n\n"
            "00:00:03.000 --> 00:00:04.000 line:0\nTom &amp; Jerry\nWorld\n\n");
  EXPECT_EQ(subtitle_packets(vtt), 2);
  auto srt = converted("SRT", src);
  // The source already holds in.srt, so the output takes the next free name.
  EXPECT_EQ(srt, dir_ / "in (2).srt");
  // SRT to SRT keeps the markup as it was but puts in the blank line missing between the cues.
  EXPECT_EQ(read_file(srt),
            "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n"
            "{\\an8}<font color=\"red\">Tom & Jerry</font>\r\nWorld\r\n\r\n");
  EXPECT_EQ(subtitle_packets(srt), 2);
  // Each cue becomes one line of text, its own lines joined by a space.
  EXPECT_EQ(read_file(converted("TXT", src)), "Hello\r\nTom & Jerry World\r\n");

  // Back from WebVTT: cue settings decide the top placement.
  auto placed = write("placed.vtt",
                      "WEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:2,end\nA\n\n00:00:03.000 --> 00:00:04.000 line:30%\nB\n\n"
                      "00:00:05.000 --> 00:00:06.000 line:-1\nC\n");
  auto back = converted("SRT", placed);
  // Only line:2 yields {\an8}; the percentage 30% and the negative -1, which counts from the
  // bottom, leave the cue unmarked.
  EXPECT_EQ(read_file(back),
            "1\r\n00:00:01,000 --> 00:00:02,000\r\n{\\an8}A\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nB\r\n\r\n"
            "3\r\n00:00:05,000 --> 00:00:06,000\r\nC\r\n\r\n");
  EXPECT_EQ(subtitle_packets(back), 3);
  auto rolling = write("rolling.vtt",
                       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nP\n\n00:00:02.000 --> 00:00:03.000\nP\nQ\n\n"
                       "00:00:03.000 --> 00:00:04.000\nQ\nR\n");
  // A line repeated from the cue before is written once: P, then P and Q, then Q and R give P, Q,
  // R.
  EXPECT_EQ(read_file(converted("TXT", rolling)), "P\r\nQ\r\nR\r\n");
}

TEST_F(DataDriver, LegacyEncodingsBecomeUtf8AndSourcesStay) {
  auto cp = write("cp.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\ncaf\xE9\r\n");
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("1\r\n00:00:01,000 --> 00:00:02,000\r\nna\xEFve\r\n")) {
    // The cast matters where char is signed, as 0xEF would then compare as a negative number. The
    // explicit length 2 keeps the zero byte, which would otherwise end the literal.
    if (static_cast<unsigned char>(c) == 0xEF) utf16 += std::string("\xEF\x00", 2);
    else utf16 += std::string(1, c) + '\0';
  }
  auto wide = write("wide.srt", utf16);
  const std::string before = sh("sha256sum " + q(cp) + " " + q(wide)).out;
  EXPECT_EQ(read_file(converted("VTT", cp)), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\ncaf\xC3\xA9\n\n");
  EXPECT_EQ(read_file(converted("TXT", wide)), "na\xC3\xAFve\r\n");
  EXPECT_EQ(sh("sha256sum " + q(cp) + " " + q(wide)).out, before);
}

TEST_F(DataDriver, FailuresLeaveNothingBesideTheSource) {
  auto none = write("none.srt", "hello\nworld\n");
  auto j = drop("VTT", none);
  // The default is true, so an answer without an "ok" field fails the check.
  EXPECT_FALSE(j.value("ok", true));
  EXPECT_EQ(j.value("message", ""), "This file has no subtitles in it.");
  // Two timed cues without text: SRT and TXT have nothing to write, while VTT still has its header
  // and so succeeds below.
  auto blank = write("blank.srt", "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\n");
  for (const char* label : {"SRT", "TXT"}) {
    auto r = drop(label, blank);
    EXPECT_FALSE(r.value("ok", true)) << label;
    EXPECT_EQ(r.value("message", ""), "The converter produced an empty file.") << label;
  }
  // Listed before the VTT conversion, which does leave an output here.
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"blank.srt", "none.srt"}));
  EXPECT_EQ(read_file(converted("VTT", blank)), "WEBVTT\n\n");
}

TEST_F(DataDriver, ArchiveConvertsAndExtracts) {
  ASSERT_EQ(sh("cd " + q(dir_) + " && mkdir -p src/docs && echo hi > src/docs/a.txt && tar czf x.tar.gz -C src docs").status, 0);
  auto zip = converted("ZIP", dir_ / "x.tar.gz");
  EXPECT_EQ(zip, dir_ / "x.zip");
  EXPECT_EQ(sh("/usr/bin/python3 -m zipfile -t " + q(zip)).status, 0);
  auto run = run_driver(home_, "--section tools Extract " + q(zip));
  auto j = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(j.value("ok", false)) << run.out << run.err;
  // The archive's single top folder, docs, does not appear under x.
  EXPECT_EQ(read_file(dir_ / "x" / "a.txt"), "hi\n");
  EXPECT_EQ(j.value("message", ""), "Saved x");

  // Entries renamed or left out are said, never a bare "Saved".
  ASSERT_EQ(sh("cd " + q(dir_) + " && /usr/bin/python3 -c \"import zipfile, warnings; warnings.simplefilter('ignore'); "
               "z = zipfile.ZipFile('dup.zip', 'w'); z.writestr('a.txt', '1'); z.writestr('a.txt', '2'); "
               "l = zipfile.ZipInfo('l'); l.create_system = 3; l.external_attr = 0o120777 << 16; z.writestr(l, '/'); "
               "z.close()\"").status, 0);
  auto dup = run_driver(home_, "--section tools Extract " + q(dir_ / "dup.zip"));
  auto d = nlohmann::json::parse(dup.out, nullptr, false);
  // The second a.txt is the renamed entry; the Unix symbolic link l is the one left out.
  EXPECT_EQ(d.value("message", ""), "Saved dup. 1 entry renamed (1 name taken); 1 left out (1 link).") << dup.out;
  EXPECT_EQ(read_file(dir_ / "dup" / "a (2).txt"), "2");
  auto rar = run_driver(home_, "RAR " + q(dir_ / "x.tar.gz"));
  EXPECT_EQ(nlohmann::json::parse(rar.out, nullptr, false).value("message", ""), "Quorla cannot turn an archive into RAR.");
}

}  // namespace
}  // namespace quorla
