// What wheel notches do to the armed menu: the 120 ms throttle, the direction, the horizontal
// wheel and the record of each counted notch.
#include <gtest/gtest.h>

#include "app/menu/scroll.h"

namespace quorla {
namespace {

struct Fake {
  bool stepping = true;
  std::string section = "convert";
  bool refuse = false;  // the section does not change (the model said none)
  std::vector<int> steps;
  std::vector<json> records;

  WheelWorld world() {
    WheelWorld w;
    w.step_section = [this](int delta, int, int) -> std::optional<std::string> {
      steps.push_back(delta);
      if (refuse) return std::nullopt;
      static const char* names[] = {"convert", "tools", "actions"};
      int i = section == "tools" ? 1 : section == "actions" ? 2 : 0;
      section = names[((i + delta) % 3 + 3) % 3];
      return section;
    };
    w.current_section = [this] { return section; };
    w.stepping = [this] { return stepping; };
    w.log = [this](std::string_view kind, const json& f) {
      json r = f;
      r["ev"] = kind;
      records.push_back(r);
    };
    return w;
  }
};

TEST(WheelStepper, ThrottleAndDirection) {
  Fake fake;
  WheelStepper stepper(fake.world());
  // The very first notch counts, whatever the server's clock says.
  stepper.on_notch({4, true, 0}, 10, 10);
  ASSERT_EQ(fake.records.size(), 1u);
  EXPECT_EQ(fake.records[0], json({{"ev", "scroll"}, {"dir", "up"}, {"delta", 120}, {"section", "actions"},
                                   {"changed", true}, {"injected", true}}));
  // Two notches 100 ms apart step once; at 120 ms the next one counts.
  stepper.on_notch({5, false, 100}, 10, 10);
  stepper.on_notch({5, false, 119}, 10, 10);
  EXPECT_EQ(fake.records.size(), 1u);
  stepper.on_notch({5, false, 120}, 10, 10);
  ASSERT_EQ(fake.records.size(), 2u);
  EXPECT_EQ(fake.records[1]["dir"], "down");
  EXPECT_EQ(fake.records[1]["delta"], -120);
  EXPECT_EQ(fake.records[1]["section"], "convert");
  EXPECT_EQ(fake.records[1]["injected"], false);
  EXPECT_EQ(fake.steps, (std::vector<int>{-1, 1}));

  // Across the wrap of the server's 32-bit clock.
  Fake wrap;
  WheelStepper across(wrap.world());
  across.on_notch({4, false, 0xFFFFFFF0u}, 0, 0);
  across.on_notch({4, false, 50}, 0, 0);
  EXPECT_EQ(wrap.records.size(), 1u) << "66 ms later";
  across.on_notch({4, false, 120}, 0, 0);
  EXPECT_EQ(wrap.records.size(), 2u) << "136 ms later";
}

TEST(WheelStepper, HorizontalUnchangedAndOff) {
  Fake fake;
  WheelStepper stepper(fake.world());
  stepper.on_notch({6, false}, 0, 0);
  stepper.on_notch({7, false}, 0, 0);
  EXPECT_TRUE(fake.records.empty());
  EXPECT_TRUE(fake.steps.empty());

  fake.stepping = false;
  stepper.on_notch({4, false}, 0, 0);
  EXPECT_TRUE(fake.records.empty()) << "nothing while the menu is not armed";

  fake.stepping = true;
  fake.refuse = true;
  fake.section = "tools";
  stepper.on_notch({4, false}, 0, 0);
  ASSERT_EQ(fake.records.size(), 1u);
  EXPECT_EQ(fake.records[0]["changed"], false);
  EXPECT_EQ(fake.records[0]["section"], "tools");
}

}  // namespace
}  // namespace quorla
