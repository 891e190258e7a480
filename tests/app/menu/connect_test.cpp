// The job system's menu outlets reach the menu model: the save-to flow holds the menu, and a
// picker closed without a choice ends the run with the calm result at the menu's place.
#include "app/menu/connect.h"
#include "app/menu/offers.h"
#include "app/menu/results.h"
#include "jobs/save_picker.h"
#include "jobs/save_to.h"

#include <thread>
#include "menu_fixture.h"

namespace quorla::testing {
namespace {

class MenuOutlets : public MenuTest {
 protected:
  void TearDown() override {
    set_save_folder_picker(nullptr);
    set_job_outlets(default_job_outlets());
    MenuTest::TearDown();
  }
};

TEST_F(MenuOutlets, SaveToPickerClosedWithoutAChoice) {
  set_job_outlets(with_menu_outlets(default_job_outlets()));
  set_save_folder_picker([this](std::uint64_t, const std::optional<std::filesystem::path>&,
                                const std::optional<std::string>&) {
    // While the picker is open the menu is hidden for the run.
    EXPECT_EQ(lock_menu_state()->hold, 3u);
    return FolderChoice::cancelled();
  });
  arm(3);
  std::vector<std::filesystem::path> paths{"/a/x.png"};
  show_menu(paths);
  take_events();
  start_save_to_thread(3, MenuSection::Convert, "JPG", paths);
  auto ended = [this] {
    std::lock_guard lock(mutex_);
    return !timers_.empty();
  };
  for (int i = 0; i < 500 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].payload, (json{{"reason", "picker"}, {"id", 3}}));
  EXPECT_EQ(ev[1].name, "menu:result");
  EXPECT_EQ(ev[1].payload["message"], "Cancelled, nothing saved");
  EXPECT_EQ(ev[1].payload["calm"], true);
  EXPECT_EQ(take_timers().at(0).ms, 1200u);
  auto s = lock_menu_state();
  EXPECT_EQ(s->mode, MenuMode::Badge);
  EXPECT_EQ(s->badge_rect, kRect);
  EXPECT_FALSE(s->hold);
}

TEST_F(MenuOutlets, DialogsOfADropComeUpWhereTheMenuWasArmed) {
  connect_menu_anchor();
  arm(5);
  close_menu("cancel", 5);
  const auto centre = std::pair<int, int>{kRect.x + kRect.size / 2, kRect.y + kRect.size / 2};
  EXPECT_EQ(menu_anchor_point(), centre) << "the menu is gone, its place stays";
  set_menu_anchor_source(nullptr);
}

TEST_F(MenuOutlets, ProgressAndCancelFromTheJobSystem) {
  set_job_outlets(with_menu_outlets(default_job_outlets()));
  arm(4);
  enter_menu_badge_state(4);
  outlet::publish_menu_progress(json{{"done", 0}, {"total", 2}});
  outlet::hide_menu_badge("cancelled");
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "menu:progress");
  EXPECT_EQ(ev[1].payload, (json{{"reason", "cancelled"}, {"id", 4}}));
}

}  // namespace
}  // namespace quorla::testing
