// Arming, closing, hiding the badge and resetting; the lock rule for events.
#include <thread>

#include "app/menu/hit.h"
#include "app/menu/offers.h"
#include "app/menu/results.h"
#include "menu_fixture.h"

namespace quorla::testing {
namespace {

using Paths = std::vector<std::filesystem::path>;
using namespace std::chrono_literals;

// Walks the menu's shared record through its modes: idle, menu, badge and back to idle. Arming
// starts a showing with an id, and later calls act only if that id and the mode still fit, which
// keeps late timers and late closes from touching a newer showing. The tests set or read the
// record under its lock and compare the events, hide records, wheel requests and syncs that each
// call caused. The last test runs nearly every operation, some from a second thread, to check that
// none emits with the record held.
class MenuStateTest : public MenuTest {};

TEST_F(MenuStateTest, ArmStartsAShowing) {
  settings_.show_tabs = false;
  {
    // Leftovers of an earlier showing, to see which ones arming clears and which it keeps. The
    // block ends the lock before arm_menu changes the same record.
    auto s = lock_menu_state();
    s->offers[1] = {"Crop"};
    s->paths = {"/old"};
    s->shown = true;
    s->hold = 3;
    s->badge_rect = MenuRect{1, 2, 3};
  }
  // Set 40 ms before the fixture's clock, so the check below shows that the given time is stored
  // and not the current one.
  const MenuInstant pressed = clock_ - 40ms;
  arm_menu(9, MenuSection::Actions, "space", MenuRect{100, 200, 721}, 1.5, pressed);
  auto s = lock_menu_state();
  EXPECT_EQ(s->mode, MenuMode::Menu);
  EXPECT_EQ(s->show_id, 9u);
  EXPECT_EQ(s->section, MenuSection::Actions);
  EXPECT_EQ(s->trigger_key, "space");
  EXPECT_EQ(s->key_pressed_at, pressed);
  // The anchor is the middle of the square; the odd side 721 is halved down to 360, giving 460 and
  // 560.
  EXPECT_EQ(s->anchor_x, 100 + 360);
  EXPECT_EQ(s->anchor_y, 200 + 360);
  EXPECT_EQ(s->scale, 1.5);
  EXPECT_FALSE(s->show_tabs);
  EXPECT_FALSE(s->shown);
  EXPECT_TRUE(s->offers[1].empty());
  EXPECT_TRUE(s->paths.empty());
  EXPECT_EQ(s->hold, 3u) << "a hold and the badge place outlive a new showing";
  EXPECT_EQ(s->badge_rect, (MenuRect{1, 2, 3}));
  s.unlock();
  EXPECT_TRUE(take_events().empty()) << "nothing to take over";
  EXPECT_EQ(syncs_, 1);
  EXPECT_EQ(wheel_, std::vector<bool>{true});
  EXPECT_TRUE(menu_wheel_stepping());
}

TEST_F(MenuStateTest, CloseMenuActsOnlyOnItsShowing) {
  arm(4);
  close_menu("no_enter", 3);                 // another showing
  EXPECT_TRUE(take_events().empty());
  close_menu("released", 4);
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "menu:hide");
  EXPECT_EQ(ev[0].payload, (json{{"reason", "released"}, {"id", 4}}));
  EXPECT_EQ(records_of("hide").at(0).payload, (json{{"id", 4}, {"reason", "released"}}));
  // Exactly one request to stop the wheel: the close meant for showing 3 made none.
  EXPECT_EQ(wheel_, (std::vector<bool>{true, false}));
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Idle);

  // "esc" arriving after the showing turned into the badge changes nothing.
  arm(5);
  enter_menu_badge_state(5);
  take_events();
  close_menu("esc", 5);
  // A close without an id skips the id check but not the mode check, so it leaves the badge alone
  // too.
  close_menu("esc");
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Badge);
}

TEST_F(MenuStateTest, TriggerTakesOverAResultBadge) {
  arm(1);
  enter_menu_badge_state(1);
  show_menu_result(true, "Saved a.jpg", "", 1);
  auto timers = take_timers();
  ASSERT_EQ(timers.size(), 1u);
  take_events();
  take_records();
  {
    auto s = lock_menu_state();
    // Set by hand, to show that a takeover keeps both a waiting result and a hold for later.
    s->pending_result = PendingResult{json{{"message", "x"}}, 1, true};
    s->hold = 1;
  }

  arm(2);
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  // The hide carries the id of the new showing, 2, and not that of the badge it replaces.
  EXPECT_EQ(ev[0].payload, (json{{"reason", "takeover"}, {"id", 2}}));
  EXPECT_TRUE(records_of("hide").empty()) << "no hide record for a takeover";

  timers[0].fire();  // the old badge's time ends: nothing happens
  EXPECT_TRUE(take_events().empty());
  auto s = lock_menu_state();
  EXPECT_EQ(s->mode, MenuMode::Menu);
  EXPECT_TRUE(s->pending_result);
  EXPECT_EQ(s->hold, 1u);
  EXPECT_EQ(s->badge_rect, kRect);
}

TEST_F(MenuStateTest, HideBadgeLeavesAResultAlone) {
  arm(1);
  enter_menu_badge_state(1);
  publish_menu_progress(json{{"done", 0}, {"total", 2}});
  show_menu_result(false, "Could not save", "disk full", 1);
  take_events();
  hide_menu_badge("cancelled");
  EXPECT_TRUE(take_events().empty());
  // The stored progress goes even though the result stays. Otherwise the end of the result would
  // bring back progress of a cancelled run.
  EXPECT_FALSE(lock_menu_state()->last_progress) << "the progress is forgotten";
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Badge);

  // Once only progress shows, the badge hides.
  take_timers().at(0).fire();
  EXPECT_EQ(event_names(), std::vector<std::string>{"menu:hide"});
  arm(2);
  enter_menu_badge_state(2);
  publish_menu_progress(json{{"done", 0}, {"total", 1}});
  take_events();
  take_records();
  hide_menu_badge("cancelled");
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload, (json{{"reason", "cancelled"}, {"id", 2}}));
  EXPECT_EQ(records_of("hide").at(0).payload, (json{{"id", 2}, {"reason", "cancelled"}}));
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Idle);
}

TEST_F(MenuStateTest, ADragWarmsOnlyAnIdleMenuPage) {
  warm_menu_window();
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "menu:warm");
  EXPECT_EQ(ev[0].payload, json::object());
  arm(1);
  take_events();
  warm_menu_window();
  EXPECT_TRUE(take_events().empty()) << "a menu is up";
  enter_menu_badge_state(1);
  take_events();
  warm_menu_window();
  EXPECT_TRUE(take_events().empty()) << "the badge shows";
}

TEST_F(MenuStateTest, AfterResetNoBadgeCanShow) {
  arm(1);
  enter_menu_badge_state(1);
  publish_menu_progress(json{{"done", 0}});
  take_events();
  reset_menu_state();
  EXPECT_TRUE(take_events().empty()) << "a reset sends nothing";
  // The reset also took away the badge, so this result has nowhere to show and is dropped.
  show_menu_result(true, "Saved x", "", 1);
  publish_menu_progress(json{{"done", 1}});
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Idle);
  EXPECT_FALSE(menu_wheel_stepping());
}

// Every operation, including those racing from other threads, emits and places only after it has
// released the record (the fixture's host checks each call).
TEST_F(MenuStateTest, NothingIsEmittedWithTheRecordHeld) {
  arm(1);
  show_menu(Paths{"/a/x.png"});
  auto [x, y] = screen(240, 30);
  on_menu_hover(x, y, "enter");
  advance(300ms);
  on_menu_hover(x, y, "over");
  step_menu_section(std::nullopt, 1, "scroll", x, y);
  // Progress races with the change to the badge and with the result, so how many of the 200 calls
  // send an event differs from run to run.
  std::thread worker([] {
    for (int i = 0; i < 200; ++i) publish_menu_progress(json{{"done", i}});
  });
  enter_menu_badge_state(1);
  show_menu_result(true, "Saved", "", 1);
  // Joined before the timers are taken and the events counted, so nothing is added to the lists
  // meanwhile.
  worker.join();
  for (auto& t : take_timers()) t.fire();
  arm(2);
  hold_menu_for_action(2);
  show_menu_result(false, "Cancelled, nothing saved", "", 2);
  release_menu_hold(2);
  hide_menu_badge("cancelled");
  close_menu("esc");
  reset_menu_state();
  // Only a lower bound, because of the race. It proves that the host's lock check had real events
  // to look at.
  EXPECT_GT(events_.size(), 8u);
}

}  // namespace
}  // namespace quorla::testing
