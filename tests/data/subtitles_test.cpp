// Subtitle reading, cue text conversion, the three writers and the converter's refusals.
#include <gtest/gtest.h>

#include "core/output.h"
#include "data/cue_text.h"
#include "data/data_test_util.h"
#include "data/subtitles.h"

namespace quorla {
namespace {

using namespace quorla::testing;

// Follows subtitle text from single timestamps through cue parsing and the conversion of cue lines
// to finished SRT, VTT and TXT. The early tests call one step on a string; srt_of and vtt_of then
// join parse_cues with a writer, and the SubtitleConvert tests run the whole conversion on files
// and check messages, names and contents. Times are in milliseconds. lines_of copies a cue's lines
// into strings so that they compare with a plain list.
std::vector<std::string> lines_of(const SubtitleCue& cue) { return {cue.lines.begin(), cue.lines.end()}; }

TEST(ParseTimestamp, Table) {
  // The digits after the mark are a decimal fraction, so ,04 is 40 ms and .5 is 500 ms, and a
  // fourth digit is cut. 1:02:03,04 gives 3600000 + 120000 + 3000 + 40 = 3723040. Hours may be
  // missing or pass 99, but 60 minutes are refused.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"00:00:01,000", 1000},     {"00:00:01.5", 1500},     {"1:02:03,04", 3723040},
      {"02:03.250", 123250},      {"00:00:05", 5000},       {"00:00:05.", 5000},
      {"100:00:00,000", 360000000}, {"00:00:01,1234", 1123}, {" 00:00:01,000\t", 1000},
      {"00:00:01,12x", {}},       {"00:60:00,000", {}},     {"0:0:0:0", {}},
      {"+1:00:00,000", {}},       {"5", {}},                {"00: 01:02", {}},
      {"99999999999999999999:00:00", {}},  // more hours than milliseconds can count
  };
  for (auto [text, want] : cases) EXPECT_EQ(parse_timestamp(text), want) << text;
}

TEST(ParseTimingLine, SettingsAndSpacing) {
  auto t = parse_timing_line("00:00:01.000 --> 00:00:02.000  align:start line:0 ");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->settings, "align:start line:0");
  auto tight = parse_timing_line("00:01.000-->00:02.000");
  ASSERT_TRUE(tight);
  EXPECT_EQ(tight->start_ms, 1000u);
  EXPECT_EQ(tight->end_ms, 2000u);
  EXPECT_TRUE(tight->settings.empty());
  EXPECT_FALSE(parse_timing_line("00:00:01.000 --> soon"));
}

TEST(ParseCues, SrtAndVttGiveTheSameCues) {
  auto srt = parse_cues("1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\nthere\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nWorld\r\n");
  auto vtt = parse_cues("WEBVTT - title\nKind: captions\n\nid-1\n00:00:01.000 --> 00:00:02.000\nHello\nthere\n\n"
                        "NOTE a comment\nspanning lines\n\nSTYLE\n::cue {}\n\n00:00:03.000 --> 00:00:04.000\nWorld\n");
  // The header, the NOTE and STYLE blocks, cue numbers and ids must leave no trace in the cues.
  for (auto* cues : {&srt, &vtt}) {
    ASSERT_EQ(cues->cues.size(), 2u);
    EXPECT_EQ(lines_of(cues->cues[0]), (std::vector<std::string>{"Hello", "there"}));
    EXPECT_EQ(cues->cues[1].start_ms, 3000u);
    EXPECT_EQ(lines_of(cues->cues[1]), std::vector<std::string>{"World"});
  }
}

TEST(ParseCues, StateTableCases) {
  // No blank lines between cues: the next cue's number is dropped from the cue before it.
  auto tight = parse_cues("1\n00:00:01,000 --> 00:00:02,000\nHello\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n");
  ASSERT_EQ(tight.cues.size(), 2u);
  EXPECT_EQ(lines_of(tight.cues[0]), std::vector<std::string>{"Hello"});
  // A single line of digits stays; "NOTE" inside a cue is text; NOTES and note start no block.
  auto kept = parse_cues("00:00:01,000 --> 00:00:02,000\n42\n00:00:03,000 --> 00:00:04,000\nNOTE x\n\nNOTES\nnote\n"
                         "00:00:05,000 --> 00:00:06,000\n\n");
  ASSERT_EQ(kept.cues.size(), 3u);
  EXPECT_EQ(lines_of(kept.cues[0]), std::vector<std::string>{"42"});
  EXPECT_EQ(lines_of(kept.cues[1]), std::vector<std::string>{"NOTE x"});
  EXPECT_TRUE(kept.cues[2].lines.empty());
  // "WEBVTT" right before a timing line; a bad timing line is ignored outside a cue, text inside.
  auto vtt = parse_cues("\xEF\xBB\xBFWEBVTT\n00:00:01.000 --> 00:00:02.000\nA\n00:00:09.000 --> later\n\n"
                        "00:00:09.000 --> later\nB\n");
  // After the blank line no cue is open, so the second bad timing line and the B below it are
  // dropped.
  ASSERT_EQ(vtt.cues.size(), 1u);
  EXPECT_EQ(lines_of(vtt.cues[0]), (std::vector<std::string>{"A", "00:00:09.000 --> later"}));
  // Carriage returns alone end no line.
  auto cr = parse_cues("00:00:01,000 --> 00:00:02,000 x\rHello\r\r");
  ASSERT_EQ(cr.cues.size(), 1u);
  EXPECT_TRUE(cr.cues[0].lines.empty());
  // Without a line feed the whole input is one timing line, so the inner carriage return lands in
  // the settings and the trailing ones are trimmed.
  EXPECT_EQ(cr.cues[0].settings, "x\rHello");
  EXPECT_TRUE(parse_cues("no timing here\n").cues.empty());
}

TEST(CueText, OverrideBlocksAndEntities) {
  // The last alignment wins, and one without a number clears what came before it. An unclosed
  // block stays as text.
  EXPECT_EQ(strip_override_blocks("{\\an8}{\\an2}x").alignment, 2);
  auto none = strip_override_blocks("{\\an8}a{\\an}b");
  EXPECT_EQ(none.alignment, std::nullopt);
  EXPECT_EQ(none.text, "ab");
  EXPECT_EQ(strip_override_blocks("a{\\i1}b{\\an8 c").text, "ab{\\an8 c");
  // Names need their exact case and the semicolon. Decoding is a single pass, so an ampersand that
  // comes out of one entity does not start another. Numbers that are no character, such as the
  // surrogate D800 or 4294967296, leave the text as it was.
  const std::pair<const char*, const char*> entities[] = {
      {"&AMP;", "&AMP;"}, {"&amp", "&amp"},           {"& x;", "& x;"},          {"&#xD800;", "&#xD800;"},
      {"&#65;&#x42;", "AB"}, {"&lrm;", "\xE2\x80\x8E"}, {"&amp;lt;", "&lt;"},    {"&#+65;", "A"},
      {"&#-65;", "&#-65;"},  {"&#4294967296;", "&#4294967296;"}, {"a&&lt;", "a&<"},
  };
  for (auto [in, out] : entities) EXPECT_EQ(decode_entities(in), out) << in;
  EXPECT_EQ(escape_markup("<a&b>"), "&lt;a&amp;b&gt;");
}

TEST(CueText, LineConversions) {
  EXPECT_EQ(srt_cue_line("<i>Hi</i> <c.loud>there</c> <v Bob>you &amp; me<00:00:01.000>!"), "<i>Hi</i> there you & me!");
  auto vtt = vtt_cue_line("{\\an8}<font color=\"red\">Tom & Jerry</font> <B>big</B>");
  EXPECT_EQ(vtt.text, "Tom &amp; Jerry <b>big</b>");
  // The alignment is returned apart from the text because in WebVTT the position belongs on the
  // timing line.
  EXPECT_EQ(vtt.alignment, 8);
  // Tag names are compared whole, so bold is not taken for b and is escaped as text.
  EXPECT_EQ(vtt_cue_line("<bold>x</bold>").text, "&lt;bold&gt;x&lt;/bold&gt;");
  EXPECT_EQ(vtt_cue_line("a < b").text, "a &lt; b");
  EXPECT_EQ(srt_cue_line("1 < 2 > 0"), "1 < 2 > 0");
  // Non-breaking spaces count as white space here, and a run folds to one space.
  EXPECT_EQ(plain_cue_line("{\\i1}a&nbsp;&nbsp;<b>b</b>  c  "), "a b c");
  EXPECT_EQ(plain_cue_line("<i></i>{\\an8}"), "");
  EXPECT_EQ(plain_cue_line("1 < 2"), "1 < 2");
}

// The flag tells the writer which format the cues came from, not which one they go to; for SRT
// output it decides whether entities are decoded and line settings place the cue.
std::string srt_of(std::string_view text, bool from_vtt) { return write_srt(parse_cues(text).cues, from_vtt); }
std::string vtt_of(std::string_view text, bool from_vtt) { return write_vtt(parse_cues(text).cues, from_vtt); }

TEST(SubtitleWriters, SrtFromSrtAndVtt) {
  // The cue that holds just a space is dropped and the numbers are given anew, so the third cue is
  // written as 2.
  EXPECT_EQ(srt_of("1\n0:00:01,5 --> 0:00:02,000\n{\\an8}<b>A</b>\n\n2\n00:00:03,000 --> 00:00:04,000\n \n\n"
                   "3\n100:00:00,000 --> 100:00:01,000\nB\n",
                   false),
            "1\r\n00:00:01,500 --> 00:00:02,000\r\n{\\an8}<b>A</b>\r\n\r\n"
            "2\r\n100:00:00,000 --> 100:00:01,000\r\nB\r\n\r\n");
  const std::pair<const char*, bool> placements[] = {
      {"line:0", true},  {"line:3", true},   {"line:10%", true}, {"line:2,end", true}, {"x line:a line:1", true},
      {"line:-1", false}, {"line:4", false}, {"line:30%", false}, {"", false},         {"line:", false},
  };
  for (auto [settings, top] : placements) {
    std::string vtt = std::string("WEBVTT\n\n00:00:01.000 --> 00:00:02.000 ") + settings + "\nx &amp; <c>y</c>\n";
    EXPECT_EQ(srt_of(vtt, true), std::string("1\r\n00:00:01,000 --> 00:00:02,000\r\n") + (top ? "{\\an8}" : "") +
                                     "x & y\r\n\r\n")
        << settings;
  }
}

TEST(SubtitleWriters, VttFromSrtAndVtt) {
  // A line with nothing but an alignment block vanishes but still places its cue. Alignment 8
  // becomes line:0 and 5 the middle, while 2 is the usual place and adds no setting.
  EXPECT_EQ(vtt_of("1\n00:00:01,000 --> 00:00:02,000\n{\\an8}\nTom & <font color=red>Jerry</font>\n\n"
                   "2\n00:00:03,000 --> 00:00:04,000\n{\\an5}mid\n\n3\n00:00:05,000 --> 00:00:06,000\n{\\an2}low\n",
                   false),
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:0\nTom &amp; Jerry\n\n"
            "00:00:03.000 --> 00:00:04.000 line:50%,center\nmid\n\n00:00:05.000 --> 00:00:06.000\nlow\n\n");
  // From WebVTT to WebVTT the settings and text stay as they were, but notes and ids are lost.
  EXPECT_EQ(vtt_of("WEBVTT\n\nNOTE hi\n\nid\n00:00:01.000 --> 00:00:02.000 align:start\n<c.x>a</c> &amp;\n", true),
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.000 align:start\n<c.x>a</c> &amp;\n\n");
  EXPECT_EQ(vtt_of("00:00:01.000 --> 00:00:02.000\n\n", true), "WEBVTT\n\n");
}

TEST(SubtitleWriters, TxtFoldsRollingCaptions) {
  auto cues = [](std::vector<std::string> texts) {
    std::string s;
    int n = 0;
    // The cue number fills one digit of the start time, so a case can have at most nine texts.
    for (auto& t : texts) s += "00:00:0" + std::to_string(++n) + ",000 --> 00:00:09,000\n" + t + "\n\n";
    return write_txt(parse_cues(s).cues);
  };
  // Leading lines that repeat the end of the cue before are dropped: P, then P Q, then Q R give P,
  // Q, R. The comparison goes back one cue with text, so an A after B is written again.
  EXPECT_EQ(cues({"P", "P\nQ", "Q\nR"}), "P\r\nQ\r\nR\r\n");
  EXPECT_EQ(cues({"A", "A", "B", "A"}), "A\r\nB\r\nA\r\n");
  EXPECT_EQ(cues({"A", "<i></i>", "A"}), "A\r\n");  // a cue without text leaves the previous lines
  EXPECT_EQ(cues({"<i>x</i>  y", "z"}), "x y\r\nz\r\n");
}

class SubtitleConvert : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    auto p = home_.root() / "subs" / name;
    write_file(p, bytes);
    return p;
  }
  TestHome home_;
};

TEST_F(SubtitleConvert, RefusalsLeaveNothing) {
  auto srt = write("a.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
  // Target names are matched with their case, so srt is refused where SRT works.
  auto lower = subtitles_convert(srt, "srt", null_job_context());
  ASSERT_FALSE(lower.ok());
  EXPECT_EQ(lower.error(), "Quorla cannot turn subtitles into srt.");
  auto none = subtitles_convert(write("b.srt", "just text\n"), "VTT", null_job_context());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "This file has no subtitles in it.");
  auto empty = write("c.srt", "1\n00:00:01,000 --> 00:00:02,000\n\n");
  // Cues without text make both of these writers produce zero bytes, which counts as a failure.
  for (const char* target : {"SRT", "TXT"}) {
    auto r = subtitles_convert(empty, target, null_job_context());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The converter produced an empty file.");
  }
  JobContext cancelled = null_job_context();
  cancelled.cancel_flag->store(true);
  auto c = subtitles_convert(srt, "VTT", cancelled);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "Cancelled.");
  // The listing has to come before the next conversion, which succeeds and writes a file.
  EXPECT_EQ(listing(home_.root() / "subs"), (std::vector<std::string>{"a.srt", "b.srt", "c.srt"}));
  // To WebVTT the same cues give the header alone.
  auto vtt = subtitles_convert(empty, "VTT", null_job_context());
  ASSERT_TRUE(vtt.ok()) << vtt.error();
  EXPECT_EQ(read_file(*vtt), "WEBVTT\n\n");
}

TEST_F(SubtitleConvert, VttByExtensionOrHeader) {
  // A .srt whose text starts with WEBVTT (after marks) is read as WebVTT: its settings place the cue.
  auto fake = write("v.srt", "\xEF\xBB\xBFWEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:0\nx\n");
  auto r = subtitles_convert(fake, "SRT", null_job_context());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(*r), "1\r\n00:00:01,000 --> 00:00:02,000\r\n{\\an8}x\r\n\r\n");
  // The source already holds the name v.srt, so the result gets a number.
  EXPECT_EQ(r->filename(), "v (2).srt");
  // Here the extension alone, in capitals and without a WEBVTT header, makes the file WebVTT: the
  // cue is placed by line:1 and its entity is decoded.
  auto upper = write("u.VTT", "00:00:01.000 --> 00:00:02.000 line:1\n&amp;\n");
  auto u = subtitles_convert(upper, "SRT", null_job_context());
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(read_file(*u), "1\r\n00:00:01,000 --> 00:00:02,000\r\n{\\an8}&\r\n\r\n");
}

}  // namespace
}  // namespace quorla
