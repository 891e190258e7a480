// The poller over the real menu model (made-up samples, the model's clock): a trigger arms the
// menu in its section, and the time limits and Escape close it with their reasons.
#include <gtest/gtest.h>

#include "app/menu/menu_fixture.h"
#include "app/menu/trigger.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;

// Each step reads one made-up sample_ through a poller wired to the real menu, so the tests check
// the mode, section and records the menu itself produces.
class TriggerMenuTest : public testing::MenuTest {
 protected:
  TriggerWorld world() {
    // Only the desktop's readings are replaced below; arming, closing and the clock stay the
    // menu's own.
    TriggerWorld w = menu_trigger_world(nullptr);
    w.pointer = [this] { return sample_; };
    w.keys = [this](InputSample& into) { into = sample_; };
    w.window_at = [](int, int) { return WindowFacts{1, "Nautilus", "nautilus", 1, "nautilus"}; };
    // An owner must be present, or the tap is rejected with no_drag_signal.
    w.drag_owner = [] { return std::optional<unsigned long>(2); };
    w.window_class = [](unsigned long) { return std::string(); };
    w.settings = [] { return TriggerSettings{}; };
    return w;
  }
  // The clock moves after the step, so the next call's step runs 10 ms later.
  void at(int x, int y, bool button, bool ctrl = false, bool escape = false) {
    sample_ = InputSample{x, y, button, false, ctrl, false, escape};
    poller_.step();
    advance(10ms);
  }
  // The button-up step comes first so the press is an edge; the 60 px move then passes the 8 px
  // threshold before Ctrl goes down.
  void triggered() {
    at(500, 500, false);
    at(500, 500, true);
    at(560, 520, true);
    at(560, 520, true, true);
    ASSERT_EQ(lock_menu_state()->mode, MenuMode::Menu);
  }
  std::string hide_reason() {
    auto hides = records_of("hide");
    return hides.empty() ? "" : hides.back().payload["reason"].get<std::string>();
  }

  InputSample sample_;
  TriggerPoller poller_{world(), 8, {"Nautilus"}};
};

TEST_F(TriggerMenuTest, CtrlArmsToolsAtThePointer) {
  triggered();
  auto s = lock_menu_state();
  EXPECT_EQ(s->section, MenuSection::Tools);
  EXPECT_EQ(s->trigger_key, "ctrl");
  EXPECT_EQ(s->anchor_x, 560);
  EXPECT_EQ(s->anchor_y, 520);
  EXPECT_EQ(wheel_.back(), true) << "the wheel listens while the menu is armed";
}

TEST_F(TriggerMenuTest, ClosesWithItsReasons) {
  triggered();
  // Arming at T leaves the clock at T+10, so these steps run from T+10 to T+400; the next, at
  // T+410, closes.
  for (int i = 0; i < 40; ++i) at(560, 520, true);  // the last one 400 ms after arming
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Menu) << "400 ms are allowed";
  at(560, 520, true);
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Idle);
  EXPECT_EQ(hide_reason(), "no_enter");

  at(560, 520, false);
  triggered();
  // Set by hand, as no real drag enters the menu here.
  lock_menu_state()->entered = true;
  at(560, 520, true, false, true);
  EXPECT_EQ(hide_reason(), "esc");

  at(560, 520, false);
  triggered();
  lock_menu_state()->entered = true;
  at(560, 520, false);
  // Released at R, these steps run from R+10 to R+300, still within the limit; the one at R+310
  // closes.
  for (int i = 0; i < 30; ++i) at(560, 520, false);
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Menu);
  at(560, 520, false);
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Idle);
  EXPECT_EQ(hide_reason(), "released");
  EXPECT_EQ(wheel_.back(), false);
}

}  // namespace
}  // namespace quorla
