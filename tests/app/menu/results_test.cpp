// Progress and results in the badge: display times, what waits and what is dropped.
#include "app/menu/offers.h"
#include "app/menu/results.h"
#include "menu_fixture.h"

namespace quorla::testing {
namespace {

using Paths = std::vector<std::filesystem::path>;

// Follows progress and results from the moment a drop turns the menu into a badge until the badge
// hides. A test calls the menu's functions, then takes the events, records and timers the fixture
// collected; firing a taken timer stands for the end of a result's display time. A shown result
// goes before progress, which is stored and comes back when the result ends. While a new drag or a
// picker has the menu, both wait, and what waits is shown or dropped once the menu is free.
class MenuResults : public MenuTest {
 protected:
  // A drop of run `id` that started jobs: the shown menu is now the badge.
  void dropped(std::uint64_t id) {
    arm(id);
    show_menu(Paths{"/a/x.png"});
    enter_menu_badge_state(id);
    take_events();
    take_records();
  }
  json progress(int done) { return json{{"done", done}, {"total", 3}, {"fraction", done / 3.0}, {"name", "x.png"},
                                         {"label", "JPG"}}; }
};

TEST_F(MenuResults, DisplayTimeAndCalm) {
  struct Case {
    bool ok;
    const char* message;
    bool calm;
    std::uint32_t ms;
  };
  // Only a failure whose message is exactly "Cancelled, nothing saved" is calm; a closing full
  // stop already makes it an ordinary failure. Calm results and successes stay for 1200 ms, other
  // failures for 2500 ms.
  const Case cases[] = {
      {true, "Saved x.jpg", false, 1200},
      {false, "Cancelled, nothing saved", true, 1200},
      {false, "Cancelled, nothing saved.", false, 2500},
      {false, "Cancelled.", false, 2500},
      {false, "1 of 2 failed: Something went wrong.", false, 2500},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    // A new run for each case takes over the badge the previous case left showing, and the events
    // of that takeover are thrown away inside dropped.
    dropped(id);
    show_menu_result(c.ok, c.message, "the detail", id);
    auto ev = take_events();
    ASSERT_EQ(ev.size(), 1u) << c.message;
    EXPECT_EQ(ev[0].name, "menu:result");
    // The call passes neither "converted" nor "stats"; they are added to the payload on the way
    // out.
    EXPECT_EQ(ev[0].payload, (json{{"ok", c.ok}, {"calm", c.calm}, {"message", c.message},
                                   {"detail", "the detail"}, {"converted", 41}, {"stats", {{"converted", 7}}}}));
    auto timers = take_timers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].ms, c.ms) << c.message;
    ++id;
  }
}

TEST_F(MenuResults, SuccessfulRunShowsProgressThenResultThenHides) {
  dropped(1);
  EXPECT_EQ(lock_menu_state()->badge_rect, kRect);
  EXPECT_EQ(wheel_.back(), false);
  // The count is compared before and after, because arming and the badge have already asked for
  // syncs.
  const int syncs = syncs_;
  publish_menu_progress(progress(1));
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "menu:progress");
  EXPECT_EQ(ev[0].payload, progress(1));
  EXPECT_GT(syncs_, syncs);

  // With the progress forgotten, the end of the result has nothing to go back to, so the badge
  // hides with reason "done". If it were still stored, the progress would return instead.
  clear_menu_progress();
  show_menu_result(true, "Saved 3 files", "", 1);
  EXPECT_EQ(event_names(), std::vector<std::string>{"menu:result"});
  EXPECT_EQ(guide_steps_.back(), "result");
  take_timers().at(0).fire();
  ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload, (json{{"reason", "done"}, {"id", 1}}));
  EXPECT_EQ(records_of("hide").back().payload, (json{{"id", 1}, {"reason", "done"}}));
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Idle);
}

TEST_F(MenuResults, ANewerResultReplacesTheFirstAndStillRunningProgressReturns) {
  dropped(1);
  show_menu_result(true, "Saved a", "", 1);
  auto first = take_timers();
  show_menu_result(false, "b failed", "", 1);
  auto second = take_timers();
  publish_menu_progress(progress(2));  // another batch still runs: stored, not shown over the result
  EXPECT_EQ(event_names(), (std::vector<std::string>{"menu:result", "menu:result"}));

  // Each result has its own token, and a timer acts only while its own result is still the one
  // shown. Without that, the first timer would cut the second result short.
  first.at(0).fire();
  EXPECT_TRUE(take_events().empty()) << "the replaced result's timer does nothing";
  second.at(0).fire();
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "menu:progress");
  EXPECT_EQ(ev[0].payload, progress(2));
  auto s = lock_menu_state();
  EXPECT_EQ(s->mode, MenuMode::Badge);
  // Zero means that no result is showing, so the badge is free for progress again.
  EXPECT_EQ(s->result_token, 0u);
}

TEST_F(MenuResults, ResultDuringANewDragWaitsForItsEnd) {
  dropped(1);
  arm(2);
  EXPECT_EQ(event_names(), std::vector<std::string>{"menu:hide"}) << "the new drag takes the badge over";
  show_menu_result(true, "Saved a", "", 1);
  publish_menu_progress(progress(1));
  EXPECT_TRUE(take_events().empty()) << "the menu serves the new drag";
  close_menu("esc", 2);
  auto ev = take_events();
  // Closing hides the new drag's menu first and then shows the waiting result. The stored progress
  // sends no event yet, since the result goes before it.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "menu:hide");
  EXPECT_EQ(ev[1].name, "menu:result");
  EXPECT_EQ(ev[1].payload["message"], "Saved a");
  EXPECT_EQ(lock_menu_state()->badge_rect, kRect) << "at the old badge's place";
}

TEST_F(MenuResults, AnOlderResultIsDroppedWhenTheNewShowingBecomesABadge) {
  dropped(1);
  arm(2);
  take_events();
  show_menu_result(false, "x failed", "", 1);
  // The badge now belongs to run 2, so the result still waiting from run 1 has no place left. The
  // record names both: "id" is the new showing, "batch" the run the result came from.
  enter_menu_badge_state(2);
  EXPECT_TRUE(take_events().empty());
  auto dropped_records = records_of("result_dropped");
  ASSERT_EQ(dropped_records.size(), 1u);
  EXPECT_EQ(dropped_records[0].payload, (json{{"id", 2}, {"batch", 1}, {"message", "x failed"}}));
  EXPECT_FALSE(lock_menu_state()->pending_result);
}

TEST_F(MenuResults, APickerHoldsTheMenuUntilReleased) {
  arm(3);
  show_menu(Paths{"/a/x.png"});
  take_events();
  // Hold and release both compare the run's id, so a late call from another run can neither hide
  // this menu nor free it.
  hold_menu_for_action(7);  // another run: nothing
  EXPECT_TRUE(take_events().empty());
  hold_menu_for_action(3);
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload, (json{{"reason", "picker"}, {"id", 3}}));
  EXPECT_EQ(records_of("hide").back().payload, (json{{"id", 3}, {"reason", "picker"}}));
  EXPECT_EQ(wheel_.back(), false);

  show_menu_result(false, "Cancelled, nothing saved", "", 3);
  publish_menu_progress(progress(0));
  EXPECT_TRUE(take_events().empty());
  release_menu_hold(2);
  EXPECT_TRUE(take_events().empty()) << "not this run's hold";
  release_menu_hold(3);
  ev = take_events();
  // Both a result and progress were waiting, yet only the result is sent on release.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "menu:result");
  EXPECT_EQ(ev[0].payload["calm"], true);
  EXPECT_EQ(take_timers().at(0).ms, 1200u);
}

TEST_F(MenuResults, HeldProgressShowsWhenTheMenuIsFree) {
  arm(3);
  hold_menu_for_action(3);
  take_events();
  publish_menu_progress(progress(1));
  EXPECT_TRUE(take_events().empty());
  release_menu_hold(3);
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "menu:progress");
  // The test never enters the badge state itself: releasing the hold with progress stored is what
  // makes the badge.
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Badge);
}

TEST_F(MenuResults, NoPlaceNoResult) {
  // Without a badge, a drag or a hold there is nothing to wait for, so the result is dropped and
  // starts no timer.
  show_menu_result(true, "Saved", "", 1);  // idle, never a badge
  publish_menu_progress(progress(1));
  EXPECT_TRUE(take_events().empty());
  EXPECT_TRUE(take_timers().empty());
  EXPECT_EQ(lock_menu_state()->mode, MenuMode::Idle);
}

TEST_F(MenuResults, AFailureTellsARunningGuide) {
  guide_running_ = true;
  dropped(1);
  show_menu_result(false, "Cancelled, nothing saved", "", 1);
  EXPECT_TRUE(guide_events_.empty()) << "a calm failure is no failure for the guide";
  // This message is not the calm one, so the guide gets one event with an empty payload, and one
  // record is written.
  show_menu_result(false, "Something went wrong.", "", 1);
  ASSERT_EQ(guide_events_.size(), 1u);
  EXPECT_EQ(guide_events_[0].name, "guide:fail");
  EXPECT_EQ(guide_events_[0].payload, json::object());
  EXPECT_EQ(records_of("guide_fail").size(), 1u);
}

}  // namespace
}  // namespace quorla::testing
