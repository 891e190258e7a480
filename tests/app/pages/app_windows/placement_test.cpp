// Where the guide window goes on a work area, and how long its opener waits for the mouse button.
#include <gtest/gtest.h>

#include "app/pages/app_windows.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;

TEST(GuidePlacement, BottomRightOfTheWorkAreaInLogicalPixels) {
  struct Case {
    MonitorArea work;  // device pixels
    WindowPoint at;
  };
  const std::vector<Case> cases{
      {{0, 0, 1920, 1040, 1.0}, {1504, 384}},
      {{0, 0, 2880, 1560, 1.5}, {1504, 384}},
      {{0, 0, 3840, 2160, 2.0}, {1504, 424}},
      {{1920, 30, 3200, 1024, 1.0}, {2784, 368}},  // a second monitor with a panel on top
      {{0, 0, 300, 500, 1.0}, {0, 0}},              // too small: never left of or above the area
      {{0, 0, 0, 0, 1.0}, {0, 0}},                  // unreadable area
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.work.left << "," << c.work.top << "-" << c.work.right << ","
                                      << c.work.bottom << " @" << c.work.scale);
    EXPECT_EQ(guide_window_position(c.work), c.at);
  }
}

TEST(GuidePlacement, WaitsForTheButtonInStepsAndAtMostTwoMinutes) {
  struct Case {
    int held_polls;  // how many looks find the button down
    std::chrono::milliseconds waited;
  };
  for (const Case& c : {Case{0, 0ms}, Case{1, 100ms}, Case{7, 700ms}, Case{1'000'000, 120'000ms}}) {
    int looks = 0;
    std::chrono::milliseconds slept{0};
    auto waited = wait_for_primary_button_up([&] { return looks++ < c.held_polls; },
                                             [&](std::chrono::milliseconds d) { slept += d; });
    EXPECT_EQ(waited, c.waited);
    EXPECT_EQ(slept, c.waited);
  }
}

}  // namespace
}  // namespace quorla
