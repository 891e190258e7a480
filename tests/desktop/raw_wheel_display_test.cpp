// Wheel notches of the whole desktop through XInput2 raw events: heard only while listening,
// mapped to logical buttons, and known as XTEST's when xdotool sends them.
#include <gtest/gtest.h>

#include "desktop/raw_wheel.h"
#include "support/x11.h"

namespace quorla {
namespace {

using testing::eventually;
using testing::xdotool;

std::vector<WheelNotch> collect(RawWheel& wheel, std::size_t want) {
  std::vector<WheelNotch> all;
  eventually([&] {
    auto more = wheel.take_notches();
    all.insert(all.end(), more.begin(), more.end());
    return all.size() >= want;
  }, std::chrono::seconds(15));
  return all;
}

TEST(RawWheel, NotchesOnlyWhileListening) {
  auto wheel = RawWheel::open();
  ASSERT_TRUE(wheel.ok()) << wheel.error();
  xdotool("mousemove 400 300 click 4");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(wheel->take_notches().empty());

  ASSERT_TRUE(wheel->listen(true).ok());
  EXPECT_TRUE(wheel->listening());
  xdotool("click 4 click 5 click 1 click 6 click 7");
  auto notches = collect(*wheel, 4);
  ASSERT_EQ(notches.size(), 4u) << "button 1 is no notch, each press is heard once";
  std::vector<int> buttons;
  for (auto& n : notches) {
    buttons.push_back(n.button);
    EXPECT_TRUE(n.injected);
  }
  EXPECT_EQ(buttons, (std::vector<int>{4, 5, 6, 7}));
  int x = 0, y = 0;
  wheel->pointer(x, y);
  EXPECT_EQ(x, 400);
  EXPECT_EQ(y, 300);

  ASSERT_TRUE(wheel->listen(false).ok());
  xdotool("click 5");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(wheel->take_notches().empty());
}

}  // namespace
}  // namespace quorla
