// The menu's square at a point, and what the placement asks of the window (without a display).
#include <atomic>
#include <condition_variable>
#include <limits>
#include <thread>

#include "app/menu/placement.h"
#include "app/menu/results.h"
#include "base/thread.h"
#include "menu_fixture.h"

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;

// Checks where the menu's window goes: first the arithmetic that turns a point and a monitor's
// work area into a square, then the requests that reach the window system. The fixture swaps the
// window calls for fakes that record each call with its thread name, so a test arms, badges or
// closes the menu and then takes the calls made since. Placement remembers what it last applied,
// so a repeated sync makes no call. The last test adds real threads and a blocked window call.
TEST(MenuSquare, InsideTheWorkArea) {
  struct Case {
    WorkArea area;
    std::int32_t x, y;
    MenuRect want;
  };
  // A work area is given by its edges, left, top, right and bottom, then the scale: the second
  // monitor below runs from 1920 to 3840, so the third number is no width.
  const WorkArea screen{0, 0, 1920, 1040, 1.0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The side is 480 times the scale, centred on the point and then moved inside the area. At 1.5
  // the side is 720 and the corner 960 - 360 = 600, 540 - 360 = 180. At (1900, 1030) centring
  // gives 1660, 790, and the far edges pull that back to 1920 - 480 = 1440 and 1040 - 480 = 560.
  const Case cases[] = {
      {screen, 960, 540, {720, 300, 480}},
      {{0, 0, 1920, 1040, 1.5}, 960, 540, {600, 180, 720}},
      {{0, 0, 1920, 1040, 1.25}, 960, 540, {660, 240, 600}},
      {screen, 1900, 1030, {1440, 560, 480}},  // pushed inside at the bottom right
      {screen, 5, 5, {0, 0, 480}},
      {{1920, 0, 3840, 1080, 1.0}, 1925, 10, {1920, 0, 480}},  // a second monitor
      {{0, 0, 400, 1040, 1.0}, 200, 500, {0, 260, 480}},       // narrower than the square: its left edge
      {{0, 0, 480, 480, 1.0}, 300, 300, {0, 0, 480}},          // exactly as wide: its left edge too
      {{0, 0, 1920, 1040, nan}, 960, 540, {720, 300, 480}},    // a scale that is no number counts as 1
      {{0, 0, 1920, 1040, 0.0}, 960, 540, {720, 300, 480}},
      {{0, 0, 1920, 1040, -2.0}, 960, 540, {720, 300, 480}},
      {{0, 0, 1920, 1040, inf}, 960, 540, {720, 300, 480}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(menu_rect_in(c.area, c.x, c.y), c.want) << c.x << "," << c.y << " scale " << c.area.scale;
  }
  // The size alone stops at the largest 32-bit value and gives 0 for NaN; falling back to scale 1
  // happens in menu_rect_in.
  EXPECT_EQ(menu_size_for_scale(1e300), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(menu_size_for_scale(nan), 0);
}

class MenuPlacement : public MenuTest {
 protected:
  struct Call {
    std::string op;
    MenuRect rect;
    ClickThrough click_through = ClickThrough::Keep;
    std::string thread;
  };

  void SetUp() override {
    MenuTest::SetUp();
    real_placement_ = true;
    // The applied placement outlives a test, so a leftover equal to the next request would
    // suppress the call the test waits for.
    forget_applied_menu_placement();
    set_menu_window_ops(ops());
  }
  void TearDown() override {
    // The fakes capture this fixture, so they must be replaced before it is destroyed.
    set_menu_window_ops(default_menu_window_ops());
    MenuTest::TearDown();
  }

  MenuWindowOps ops() {
    MenuWindowOps o;
    o.has_window = [this] { return has_window_.load(); };
    o.place = [this](MenuRect rect, ClickThrough ct) -> Status {
      {
        std::unique_lock lock(calls_mutex_);
        calls_.push_back({"place", rect, ct, current_thread_name()});
        calls_cv_.notify_all();
        // Waiting gives up calls_mutex_, so a test can read the recorded call while the placement
        // itself is still stuck in here.
        calls_cv_.wait(lock, [this] { return !block_place_; });
      }
      if (!place_error_.empty()) return fail(place_error_);
      return {};
    };
    o.set_click_through = [this](bool on) {
      std::lock_guard lock(calls_mutex_);
      calls_.push_back({"click_through", {}, on ? ClickThrough::On : ClickThrough::Off, current_thread_name()});
    };
    // Off-screen points belong to a 125 % monitor, all others to a 100 % one.
    o.work_area_and_scale_at = [](std::int32_t x, std::int32_t) -> std::optional<WorkArea> {
      if (x < 0) return WorkArea{-1920, 0, 0, 1080, 1.25};
      return WorkArea{0, 0, 1920, 1040, 1.0};
    };
    return o;
  }

  // Empties the list, so each count covers only the calls since the last take.
  std::vector<Call> take_calls() {
    std::lock_guard lock(calls_mutex_);
    return std::exchange(calls_, {});
  }

  std::atomic<bool> has_window_{true};
  std::mutex calls_mutex_;
  std::condition_variable calls_cv_;
  std::vector<Call> calls_;
  bool block_place_ = false;
  std::string place_error_;
};

TEST_F(MenuPlacement, MenuBadgeAndParkingDoOnlyWhatChanged) {
  arm(1);
  auto calls = take_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "place");
  EXPECT_EQ(calls[0].rect, kRect);
  EXPECT_EQ(calls[0].click_through, ClickThrough::Off);

  sync_menu_window();
  sync_menu_window();
  EXPECT_TRUE(take_calls().empty()) << "nothing changed, no window call";

  enter_menu_badge_state(1);
  calls = take_calls();
  ASSERT_EQ(calls.size(), 1u) << "the badge at the same square only turns click-through on";
  EXPECT_EQ(calls[0].op, "click_through");
  EXPECT_EQ(calls[0].click_through, ClickThrough::On);

  show_menu_result(true, "Saved", "", 1);
  EXPECT_TRUE(take_calls().empty());
  take_timers().at(0).fire();
  calls = take_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "place");
  // 600 is 480 * 1.25, the scale the fake gives only left of x = 0.
  EXPECT_EQ(calls[0].rect, (MenuRect{kParkX, kParkY, 600})) << "sized for the monitor nearest the park point";
  EXPECT_EQ(calls[0].click_through, ClickThrough::Keep) << "parking keeps the badge's click-through";
  sync_menu_window();
  EXPECT_TRUE(take_calls().empty());

  // A new menu elsewhere: placed again with click-through off.
  arm_menu(2, MenuSection::Convert, "ctrl", MenuRect{10, 20, 480}, 1.0, clock_);
  calls = take_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rect, (MenuRect{10, 20, 480}));
  EXPECT_EQ(calls[0].click_through, ClickThrough::Off);
}

TEST_F(MenuPlacement, AFailedPlacementIsLoggedAndNotRetried) {
  place_error_ = "BadWindow";
  arm(1);
  // The same request again makes no second call although the first one failed. Parking below is a
  // different request, so it is tried and logged on its own.
  sync_menu_window();
  EXPECT_EQ(take_calls().size(), 1u);
  auto errors = records_of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, (json{{"where", "SetWindowPos"}, {"error", "BadWindow"}}));
  close_menu("esc");
  EXPECT_EQ(take_calls().size(), 1u);
  EXPECT_EQ(records_of("error").back().payload, (json{{"where", "park"}, {"error", "BadWindow"}}));
}

TEST_F(MenuPlacement, NothingBeforeTheWindowExists) {
  has_window_ = false;
  arm(1);
  EXPECT_TRUE(take_calls().empty());
  has_window_ = true;
  // A request made without a window is not remembered as applied, otherwise this sync would find
  // nothing to do.
  sync_menu_window();
  EXPECT_EQ(take_calls().size(), 1u) << "the first request once the window exists places it";
}

TEST_F(MenuPlacement, TheSquareAtAPointUsesTheMonitorThere) {
  auto [rect, scale] = menu_rect_at(1900, 1030);
  EXPECT_EQ(rect, (MenuRect{1440, 560, 480}));
  EXPECT_EQ(scale, 1.0);
  auto [off, off_scale] = menu_rect_at(-100, 500);
  // The side is 480 * 1.25 = 600. Centring gives x = -400, which would reach 200 on the next
  // monitor, so the right edge at 0 moves it to -600; y is 500 - 300 = 200.
  EXPECT_EQ(off, (MenuRect{-600, 200, 600}));
  EXPECT_EQ(off_scale, 1.25);

  set_menu_window_ops(MenuWindowOps{});  // no display: centred on the point at scale 1
  auto [bare, bare_scale] = menu_rect_at(10, 10);
  EXPECT_EQ(bare, (MenuRect{-230, -230, 480}));
  EXPECT_EQ(bare_scale, 1.0);
}

// The test's thread plays the UI thread. While another thread holds the placement lock (its window
// call is slow), the UI thread's request returns at once and the window thread places afterwards.
TEST_F(MenuPlacement, TheUiThreadNeverWaitsForThePlacementLock) {
  start_menu_window_thread();  // parks the window at start
  auto calls = take_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rect.x, kParkX);

  {
    std::lock_guard lock(calls_mutex_);
    block_place_ = true;
  }
  std::thread poller([this] { arm(1); });  // places on its own thread, under the lock
  {
    std::unique_lock lock(calls_mutex_);
    // Seeing the call proves that the poller is inside place and holds the placement lock; closing
    // earlier could find the lock free and test nothing.
    ASSERT_TRUE(calls_cv_.wait_for(lock, 5s, [this] { return !calls_.empty(); }));
  }
  const auto started = std::chrono::steady_clock::now();
  // Only this thread clears block_place_, further down, so a close that waited for the lock would
  // hang here for good.
  close_menu("esc", 1);  // UI thread: the lock is busy
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  {
    std::lock_guard lock(calls_mutex_);
    block_place_ = false;
  }
  calls_cv_.notify_all();
  poller.join();
  {
    std::unique_lock lock(calls_mutex_);
    // The parking comes from the window thread at a time of its own, so joining the poller is not
    // enough to see it.
    ASSERT_TRUE(calls_cv_.wait_for(lock, 5s, [this] { return calls_.size() >= 2; }));
  }
  calls = take_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rect, kRect);
  EXPECT_EQ(calls[1].rect.x, kParkX);
  EXPECT_EQ(calls[1].thread, "quorla-window");
  EXPECT_TRUE(records_of("error").empty());
}

}  // namespace
}  // namespace quorla::testing
