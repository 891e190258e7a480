// The hit model at its edges, the pill dwell with a clock the test moves, and section steps.
#include <cmath>
#include <limits>

#include "app/menu/hit.h"
#include "app/menu/offers.h"
#include "menu_fixture.h"

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;

// Checks how a pointer position becomes a menu hit and what hovering and section steps then do to
// the menu. The MenuHitModel tests call the geometry directly and compare hits in their text form.
// The MenuHover tests go through the shared menu state: arm, show_menu, then on_menu_hover or
// step_menu_section, with advance() moving the clock between calls. take_events drains what was
// sent, so each check sees only the events since the last drain, while records_of leaves the log
// in place.
std::string hit_of(double px, double py, bool tabs, std::size_t items) {
  return hit_text(hit_at_page_point({px, py}, tabs, items));
}

TEST(MenuHitModel, PageEdges) {
  struct Case {
    double x, y;
    bool tabs;
    std::size_t items;
    const char* want;
  };
  // Points 100 from the centre at (240, 240), well outside the hub radius of 56; up is also below
  // the pill band, which ends at y = 56.
  const double up = 240 - 100, right = 240 + 100;
  // For n items each one spans 360/n degrees around its centre. With six, item 0 covers -30 to 30
  // degrees: 29 is still item 0, 31 is item 1, and -15 has to wrap round to 0 and not land on 5. A
  // point exactly between two items goes to the later one, so 90 degrees is item 2. The ring has
  // no outer radius inside the square, which is why the corner (0, 479.9), at about 225 degrees,
  // is item 4.
  const Case cases[] = {
      // pills: left and top edges inside, right and bottom edges outside
      {96, 18, true, 6, "Pill(Convert)"},
      {191.9, 55.9, true, 6, "Pill(Convert)"},
      {192, 30, true, 6, "Pill(Tools)"},
      {288, 30, true, 6, "Pill(Actions)"},
      {383.9, 30, true, 6, "Pill(Actions)"},
      {384, 30, true, 6, "Vesko(1)"},
      {95.9, 30, true, 6, "Vesko(5)"},
      {240, 17.9, true, 6, "Vesko(0)"},
      {240, 56, true, 6, "Vesko(0)"},
      {240, 30, false, 6, "Vesko(0)"},  // tabs off: the band is ring
      // hub radius
      {240 + 55.9, 240, true, 6, "Hub"},
      {240 + 56, 240, true, 6, "Vesko(2)"},
      {240, 240, true, 0, "Hub"},
      // ring index for n items: item 0 centred at the top, clockwise
      {240, up, true, 6, "Vesko(0)"},
      {right, 240, true, 6, "Vesko(2)"},
      {240, 240 + 100, true, 6, "Vesko(3)"},
      {240 - 100, 240, true, 6, "Vesko(5)"},
      {240 + 100 * std::sin(-15 * M_PI / 180), 240 - 100 * std::cos(-15 * M_PI / 180), true, 6, "Vesko(0)"},
      {240 + 100 * std::sin(29 * M_PI / 180), 240 - 100 * std::cos(29 * M_PI / 180), true, 6, "Vesko(0)"},
      {240 + 100 * std::sin(31 * M_PI / 180), 240 - 100 * std::cos(31 * M_PI / 180), true, 6, "Vesko(1)"},
      {right, 240, true, 1, "Vesko(0)"},
      {right, 240, true, 4, "Vesko(1)"},
      // an empty section: nothing outside the hub and pills
      {right, 240, true, 0, "None"},
      {240, 30, true, 0, "Pill(Tools)"},
      // the square
      {0, 479.9, true, 6, "Vesko(4)"},
      {480, 240, true, 6, "None"},
      {240, -0.1, true, 6, "None"},
      {std::nan(""), 240, true, 6, "None"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hit_of(c.x, c.y, c.tabs, c.items), c.want) << c.x << "," << c.y << " n=" << c.items;
  }
}

TEST(MenuHitModel, ScreenToPagePoint) {
  // A 150 % menu centred on (1000, 500): 60 screen pixels are 40 page pixels.
  auto p = page_point(1060, 440, 1000, 500, 1.5);
  // 240 + 60 / 1.5 = 280, and 240 - 60 / 1.5 = 200.
  EXPECT_DOUBLE_EQ(p.x, 280);
  EXPECT_DOUBLE_EQ(p.y, 200);
  // Far-apart integers do not overflow before the division.
  auto far = page_point(std::numeric_limits<std::int32_t>::max(), 0, std::numeric_limits<std::int32_t>::min(), 0, 1);
  // The true distance is 4294967295, more than 32 bits can hold signed, so the subtraction has to
  // be done in a wider type.
  EXPECT_GT(far.x, 4e9);
  // A zero scale gives no hit.
  auto zero = page_point(1000, 500, 1000, 500, 0);
  // The point is the menu's own centre, which at any usable scale would be the hub.
  EXPECT_EQ(hit_text(hit_at_page_point(zero, true, 6)), "None");
}

TEST(MenuHitModel, TextForm) {
  EXPECT_EQ(hit_text(MenuHit::none()), "None");
  EXPECT_EQ(hit_text(MenuHit::pill_of(MenuSection::Convert)), "Pill(Convert)");
  EXPECT_EQ(hit_text(MenuHit::pill_of(MenuSection::Tools)), "Pill(Tools)");
  EXPECT_EQ(hit_text(MenuHit::pill_of(MenuSection::Actions)), "Pill(Actions)");
  EXPECT_EQ(hit_text(MenuHit::hub()), "Hub");
  EXPECT_EQ(hit_text(MenuHit::vesko(3)), "Vesko(3)");
}

class MenuHover : public MenuTest {
 protected:
  // Shows the menu for one image in the default section and drains events and records, so that the
  // counts in a test start from nothing.
  void show_png() {
    arm(1);
    std::vector<std::filesystem::path> paths{"/tmp/a.png"};
    show_menu(paths);
    take_events();
    take_records();
  }
  // Takes page coordinates and turns them into screen ones, since on_menu_hover expects a screen
  // position as the poller would give it.
  MenuHit hover(double px, double py) {
    auto [x, y] = screen(px, py);
    return on_menu_hover(x, y, "poll");
  }
};

// index is -1 for the hub and for none. section is the pill's own section on a pill, even before
// the switch, and the current section elsewhere. dwell_ms is 260 when a dwell towards another
// section begins and 0 otherwise.
json hover_payload(const char* target, int index, const char* section, int dwell) {
  return json{{"target", target}, {"index", index}, {"section", section}, {"dwell_ms", dwell}};
}

TEST_F(MenuHover, DwellOnAnotherPillSwitchesOnceAndRepeatsTheLastHoverOnce) {
  show_png();
  EXPECT_EQ(hit_text(hover(240, 30)), "Pill(Tools)");
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "menu:hover");
  EXPECT_EQ(ev[0].payload, hover_payload("pill", 1, "tools", 260));

  // The steps add up to 259 ms, one short of the 260 needed.
  for (auto step : {100ms, 159ms}) {
    advance(step);
    hover(240, 30);
    EXPECT_TRUE(take_events().empty()) << "still dwelling";
  }
  advance(1ms);  // 260 ms on the pill
  EXPECT_EQ(hit_text(hover(240, 30)), "Pill(Tools)");
  ev = take_events();
  // The section event comes first; the hover after it reports the same pill with dwell 0, as that
  // pill is now the current section.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "menu:section");
  EXPECT_EQ(ev[0].payload, (json{{"section", "tools"}, {"by", "pill"}}));
  EXPECT_EQ(ev[1].name, "menu:hover");
  EXPECT_EQ(ev[1].payload, hover_payload("pill", 1, "tools", 0));
  EXPECT_EQ(lock_menu_state()->section, MenuSection::Tools);

  advance(10ms);
  hover(240, 30);
  ev = take_events();
  ASSERT_EQ(ev.size(), 1u) << "the switch leaves the last hover to be repeated once";
  EXPECT_EQ(ev[0].payload, hover_payload("pill", 1, "tools", 0));

  // 50 steps of 50 ms make 2.5 s, many times the dwell, so a second switch or a further repeat
  // would show up here.
  for (int i = 0; i < 50; ++i) {
    advance(50ms);
    hover(240, 30);
  }
  EXPECT_TRUE(take_events().empty()) << "resting on the pill that switched does nothing more";
  EXPECT_EQ(records_of("section").size(), 1u);
  EXPECT_EQ(records_of("section")[0].payload, (json{{"id", 1}, {"by", "pill"}, {"section", "tools"}}));
  // The first hover, the one sent with the switch and the single repeat.
  EXPECT_EQ(records_of("hover").size(), 3u);
  EXPECT_EQ(records_of("hover")[0].payload["from"], "poll");
}

TEST_F(MenuHover, DwellNeedsConsecutiveStepsOnOnePill) {
  show_png();
  hover(240, 30);  // tools
  advance(200ms);
  hover(336, 30);  // actions: a new dwell
  // 400 ms have passed on the pills together but only 200 ms on Actions, so nothing may switch
  // yet. Two events, one for each pill, prove it.
  advance(200ms);
  hover(336, 30);
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].payload, hover_payload("pill", 2, "actions", 260));
  // Brings the time on Actions alone to 260 ms, which switches.
  advance(60ms);
  hover(336, 30);
  EXPECT_EQ(lock_menu_state()->section, MenuSection::Actions);
  take_events();

  // Off the pill and back: the repeat guard is gone, but resting on the current section never switches.
  hover(240, 240);
  hover(336, 30);
  // Far longer than a dwell; the pill belongs to the current section, so the event on it carries
  // dwell 0 and no section event follows.
  advance(2s);
  hover(336, 30);
  EXPECT_EQ(lock_menu_state()->section, MenuSection::Actions);
  ev = take_events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].payload, hover_payload("hub", -1, "actions", 0));
  EXPECT_EQ(ev[1].payload, hover_payload("pill", 2, "actions", 0));
}

TEST_F(MenuHover, ReportsOnlyChangesAndNothingBeforeShow) {
  arm(1);
  auto [x, y] = screen(240, 100);
  // An armed menu that is not yet shown gives no hit, even over a point that is on the ring once
  // it is shown.
  EXPECT_EQ(hit_text(on_menu_hover(x, y, "poll")), "None");
  EXPECT_TRUE(take_events().empty());

  std::vector<std::filesystem::path> paths{"/tmp/a.png"};
  show_menu(paths);
  take_events();
  const auto items = lock_menu_state()->current_offers().size();
  // With three or more items the bottom of the ring cannot be item 0, so moving there below is
  // sure to be a change.
  ASSERT_GT(items, 2u);
  EXPECT_EQ(hit_text(hover(240, 100)), "Vesko(0)");
  EXPECT_EQ(hit_text(hover(240, 101)), "Vesko(0)");
  EXPECT_EQ(hover(240, 400).kind, MenuHit::Kind::Vesko);
  on_menu_hover(kParkX, kParkY, "leave");
  on_menu_hover(kParkX, kParkY, "leave");
  auto ev = take_events();
  // Five calls give three events: the move from y = 100 to 101 stays on item 0, and the second
  // parked call repeats "none".
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].payload, hover_payload("vesko", 0, "convert", 0));
  EXPECT_EQ(ev[2].payload, hover_payload("none", -1, "convert", 0));
}

TEST_F(MenuHover, KeyAndWheelSteps) {
  arm(1);
  // Before "menu:show" a step switches without an event, but is logged.
  EXPECT_EQ(step_menu_section(MenuSection::Tools, 0, "key", 0, 0), MenuSection::Tools);
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(records_of("section").size(), 1u);

  std::vector<std::filesystem::path> paths{"/tmp/a.png"};
  show_menu(paths);
  take_events();
  EXPECT_EQ(step_menu_section(MenuSection::Tools, 0, "key", 0, 0), std::nullopt) << "already current";
  EXPECT_EQ(step_menu_section(MenuSection::Convert, 0, "key", 0, 0), MenuSection::Convert);
  // The order is convert, tools, actions, and it wraps at both ends.
  EXPECT_EQ(step_menu_section(std::nullopt, -1, "scroll", 0, 0), MenuSection::Actions) << "up from convert";
  EXPECT_EQ(step_menu_section(std::nullopt, +1, "scroll", 0, 0), MenuSection::Convert) << "down from actions";
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].payload, (json{{"section", "convert"}, {"by", "key"}}));
  EXPECT_EQ(ev[1].payload, (json{{"section", "actions"}, {"by", "scroll"}}));
  EXPECT_EQ(ev[2].payload, (json{{"section", "convert"}, {"by", "scroll"}}));

  // A step while the pointer rests on a pill arms the repeat guard for that pill.
  auto [px, py] = screen(240, 30);
  // The pointer is on the Tools pill while the key switches to Actions. Without the guard the 1 s
  // rest that follows would pass the 260 ms dwell and pull the menu back to Tools.
  step_menu_section(MenuSection::Actions, 0, "key", px, py);
  hover(240, 30);
  advance(1s);
  hover(240, 30);
  EXPECT_EQ(lock_menu_state()->section, MenuSection::Actions);

  close_menu("esc");
  // Once the menu is closed a step changes nothing, even towards a section that is not the current
  // one.
  EXPECT_EQ(step_menu_section(MenuSection::Tools, 0, "key", 0, 0), std::nullopt) << "no ring menu";
}

}  // namespace
}  // namespace quorla::testing
