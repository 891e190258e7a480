// Progress lines of helpers mapped onto a job's progress range.
#include "core/progress_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorla {
namespace {

// Each time is taken as a share of 10 s and laid on the band from 0.2 to 0.6: 5000000 us is half,
// so 0.2 + 0.5 * 0.4 = 0.4. Negative times land on the band's start, while text that is no finite
// number reports nothing.
TEST(OutTimeProgress, MapsTimeOntoTheRunsBand) {
  struct Case {
    const char* line;
    std::optional<float> report;
  };
  // The share stops at 0.999, so the full 10 s and the overshooting 99 s both give 0.5996, just
  // short of the band's end at 0.6.
  const float top = 0.2f + 0.999f * 0.4f;
  const Case cases[] = {
      {"out_time_us=5000000", 0.4f},   {"out_time_us=10000000", top}, {"out_time_us=99000000", top},
      {"out_time_us=-500", 0.2f},      {"out_time_us=  2500000 ", 0.3f}, {"out_time_us=N/A", {}},
      {"out_time_us=nan", {}},         {"out_time_us=inf", {}},        {"out_time_ms=5000000", {}},
      {"frame=12", {}},                {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<float> got;
    out_time_progress(10.0, [&](float f) { got.push_back(f); }, 0.2f, 0.6f)(c.line);
    if (c.report) {
      ASSERT_EQ(got.size(), 1u) << c.line;
      EXPECT_FLOAT_EQ(got[0], *c.report) << c.line;
    } else {
      EXPECT_TRUE(got.empty()) << c.line;
    }
  }
}

TEST(OutTimeProgress, UnknownDurationReportsNothing) {
  // None of these can serve as a divisor for a share of the run, so the handler has to stay silent
  // even for time zero.
  for (std::optional<double> d : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-3.0),
                                  std::optional<double>(std::numeric_limits<double>::quiet_NaN()),
                                  std::optional<double>(std::numeric_limits<double>::infinity())}) {
    int calls = 0;
    auto h = out_time_progress(d, [&](float) { ++calls; }, 0.0f, 1.0f);
    h("out_time_us=0");
    h("out_time_us=1000000");
    EXPECT_EQ(calls, 0);
  }
}

TEST(FrameProgress, MapsFramesOntoTheEncodeBand) {
  // With 4 frames expected the report is 0.05 + 0.85 * frame / 4: frame 1 gives 0.2625, frame 2
  // gives 0.475, and frame 9 is held at 0.9.
  const std::pair<const char*, std::optional<float>> cases[] = {
      {"frame=2", 0.475f}, {"frame=4", 0.9f}, {"frame=9", 0.9f}, {"frame=0", 0.05f},
      {"frame= 1", 0.2625f}, {"frame=N/A", {}}, {"fps=30", {}},
  };
  for (const auto& [line, report] : cases) {
    std::vector<float> got;
    frame_progress([&](float f) { got.push_back(f); }, 4.0f)(line);
    if (report) {
      ASSERT_EQ(got.size(), 1u) << line;
      EXPECT_FLOAT_EQ(got[0], *report) << line;
    } else {
      EXPECT_TRUE(got.empty()) << line;
    }
  }
  // No frame count: never a NaN, the encode counts as done.
  std::vector<float> got;
  auto h = frame_progress([&](float f) { got.push_back(f); }, 0.0f);
  h("frame=0");
  h("frame=3");
  // Stops here on a wrong count, because the loop below would pass on an empty vector.
  ASSERT_EQ(got.size(), 2u);
  for (float f : got) EXPECT_FLOAT_EQ(f, 0.9f);
}

}  // namespace
}  // namespace quorla
