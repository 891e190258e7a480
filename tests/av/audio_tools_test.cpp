// The pure pieces of the audio tools: silence ends, bleep ranges and graph, the channel mix of Sound,
// the loudness targets and loudnorm's report.
#include <gtest/gtest.h>

#include "av/audio_tools.h"

namespace quorla {
namespace {

TEST(AudioToolParts, SilenceEnds) {
  EXPECT_EQ(number_after_key("[silencedetect @ 0x1] silence_end: 1.2 | silence_duration: 1.2", "silence_end: "), 1.2);
  // The key alone is not enough: with no number after it the result is empty, not zero.
  EXPECT_FALSE(number_after_key("silence_start: ", "silence_start: ").has_value());
  EXPECT_FALSE(number_after_key("no key here", "silence_start: ").has_value());
  const std::string lead = "[silencedetect @ 0x1] silence_start: 0\n[silencedetect @ 0x1] silence_end: 1.2 | x\n";
  // The cut keeps 0.05 s of the silence beside the sound, so 1.2 becomes 1.15.
  EXPECT_EQ(*silent_ends_from_log(lead, 0, 5), (std::pair<double, double>{1.15, 5}));
  const std::string tail = "silence_start: 3.5\r\n";
  // Times in the log count from the start of the examined part: 1 + 3.5 + 0.05 = 4.55. The
  // carriage return after the number must not spoil it.
  EXPECT_EQ(*silent_ends_from_log(tail, 1, 6), (std::pair<double, double>{1, 4.55}));
  // A silence from 0.005 that never ends moves neither end.
  EXPECT_EQ(*silent_ends_from_log("silence_start: 0.005\n", 0, 5), (std::pair<double, double>{0, 5}));
  // The ends would land at 2 - 0.05 = 1.95 and 1.93 + 0.05 = 1.98. The 0.03 s left between them
  // counts as silence, though the range is not empty.
  EXPECT_EQ(silent_ends_from_log("silence_start: 0\nsilence_end: 2\nsilence_start: 1.93\n", 0, 4).error(),
            "This part is silent.");
}

TEST(AudioToolParts, BleepRangesAndGraph) {
  using Ranges = std::vector<TimeRange>;
  // A gap of 5 ms is closed, while the 20 ms gap in the next case stays.
  EXPECT_EQ(merge_time_ranges({{1, 2}, {2.005, 3}}, 10), (Ranges{{1, 3}}));
  EXPECT_EQ(merge_time_ranges({{1, 2}, {2.02, 3}}, 10), (Ranges{{1, 2}, {2.02, 3}}));
  // The result is sorted. Dropped are the range past the 10 s duration, the one only 0.5 ms long
  // and the one that ends before it starts.
  EXPECT_EQ(merge_time_ranges({{5, 6}, {1, 2}, {11, 12}, {9.9995, 10}, {3, 2}}, 10), (Ranges{{1, 2}, {5, 6}}));
  // The 5 ms ramps lie outside the range, so the marked part is covered in full from its first
  // instant. For a start of 0 the ramp begins at -0.005, hence the double minus.
  EXPECT_EQ(bleep_interval_exprs({{0, 1}})[0], "clip(min((t--0.005)/0.005,(1.005-t)/0.005),0,1)");
  // With eval=frame the volume changes once per frame, so frames of 44 samples (about 1 ms at
  // 44100 Hz) are what make a 5 ms ramp gradual. The sine has no end of its own: duration=first
  // stops the mix with the source, and normalize=0 keeps amix from scaling the inputs down.
  EXPECT_EQ(build_bleep_graph({{2, 3}}, true, 1000, 44100, 2, "stereo"),
            "asetnsamples=n=44:p=0,volume='1-(clip(min((t-1.995)/0.005,(3.005-t)/0.005),0,1))':eval=frame[k];"
            "sine=f=1000:r=44100,asetnsamples=n=44:p=0,volume='2.4*(clip(min((t-1.995)/0.005,(3.005-t)/0.005),0,1))':"
            "eval=frame,pan=stereo|c0=c0|c1=c0[s];[k][s]amix=inputs=2:duration=first:normalize=0");
  auto silence = build_bleep_graph({{1, 2}, {5, 6}}, false, 1000, 8000, 1, "");
  EXPECT_EQ(silence.find("[k]"), std::string::npos);
  // Several ranges are joined by max, so one volume filter mutes them all.
  EXPECT_NE(silence.find("asetnsamples=n=8:p=0,volume='1-(max(clip("), std::string::npos) << silence;
  // An unknown sample rate of 0 falls back to 48000.
  EXPECT_NE(build_bleep_graph({{1, 2}}, true, 440, 0, 1, "").find("sine=f=440:r=48000,asetnsamples=n=48"), std::string::npos);
  // Without a layout name, pan is given the bare channel count.
  EXPECT_NE(build_bleep_graph({{1, 2}}, true, 440, 48000, 1, "").find("pan=1c|c0=c0[s]"), std::string::npos);
  EXPECT_NE(build_bleep_graph({{1, 2}}, true, 440, 48000, 6, "5.1(side)").find("pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"),
            std::string::npos);
}

TEST(AudioToolParts, SoundMix) {
  struct Case {
    const char* mode;
    std::uint32_t n;
    double l, r;
    // Empty when no pan filter is needed. More than two channels kept as they are ignore l and r,
    // and a volume within a millionth of 1 counts as 1. One channel made mono takes the mean of
    // both: (0.5 + 1) / 2 = 0.75.
    std::optional<std::string> want;
  } cases[] = {
      {"mono", 2, 1, 1, "pan=mono|c0=0.5*c0+0.5*c1"},
      {"stereo", 1, 1, 1, "pan=stereo|c0=1*c0|c1=1*c0"},
      {"stereo", 6, 1, 1, "aformat=channel_layouts=stereo,pan=stereo|c0=1*c0|c1=1*c1"},
      {"same", 6, 0.5, 1, std::nullopt},
      {"same", 2, 0.9999995, 1, std::nullopt},
      {"same", 2, 0, 1, "pan=stereo|c0=0*c0|c1=1*c1"},
      {"same", 1, 0.5, 2, "pan=mono|c0=0.5*c0"},
      {"mono", 1, 1, 1, std::nullopt},
      {"mono", 1, 0.5, 1, "pan=mono|c0=0.75*c0"},
      {"stereo", 2, 1, 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sound_pan(c.mode, c.n, c.l, c.r), c.want) << c.mode << c.n << " " << c.l;
}

TEST(AudioToolParts, LoudnessTargetsAndReport) {
  using nlohmann::json;
  EXPECT_EQ(*read_loudness_targets(nullptr), "loudnorm=I=-16:LRA=11:TP=-1.5");
  // Numbers out of range are clamped, not refused; only a wrong type is an error.
  EXPECT_EQ(*read_loudness_targets({{"lufs", -40}, {"lra", 0.5}, {"tp", 3}}), "loudnorm=I=-30:LRA=1:TP=0");
  EXPECT_EQ(read_loudness_targets({{"lufs", "-14"}, {"lra", true}}).error(), "The setting lufs must be a number.");
  // The stray brace in the first line must not be taken for the start of the report.
  const std::string log =
      "{ not json here }\n[Parsed_loudnorm_0 @ 0x1] \n{\n\t\"input_i\" : \" -23.54 \",\n\t\"input_tp\" : \"-7.00\",\n"
      "\t\"input_lra\" : \"5.10\",\n\t\"input_thresh\" : \"-33.80\",\n\t\"target_offset\" : \"0.20\"\n}\n";
  EXPECT_EQ(*second_pass_from_log(log, "pan=mono|c0=c0,", "loudnorm=I=-16:LRA=11:TP=-1.5"),
            "pan=mono|c0=c0,loudnorm=I=-16:LRA=11:TP=-1.5:measured_I=-23.54:measured_LRA=5.1:measured_TP=-7:"
            "measured_thresh=-33.8:offset=0.2:linear=true");
  // A sound measured above 0 LUFS is brought down first, by whole decibels, and measured so.
  LoudnormMeasure loud{3.45, 0, 1.64, -6.55, -0.2};
  // Level, peak and threshold all move by the same -5 dB (3.45 to -1.55, 1.64 to -3.36, -6.55 to
  // -11.55); range and offset stay.
  EXPECT_EQ(second_pass_text(loud, "", "loudnorm=I=-16:LRA=11:TP=-1.5"),
            "volume=-5dB,loudnorm=I=-16:LRA=11:TP=-1.5:measured_I=-1.55:measured_LRA=0:measured_TP=-3.36:"
            "measured_thresh=-11.55:offset=-0.2:linear=true");
  std::string silent = log;
  silent.replace(silent.find(" -23.54 "), 8, "-inf");
  EXPECT_EQ(second_pass_from_log(silent, "", "x").error(), "This file is silent.");
  EXPECT_EQ(second_pass_from_log("nothing", "", "x").error(), "This file is silent.");
  // loudnorm prints its values as strings, so a bare JSON number is not accepted.
  EXPECT_FALSE(read_loudnorm_value(json{{"input_i", -23.1}}, "input_i").has_value());
}

}  // namespace
}  // namespace quorla
