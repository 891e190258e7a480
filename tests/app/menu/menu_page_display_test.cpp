// The menu page in the program's menu window under a virtual X server: a showing driven through the
// menu model reaches the page, the page answers "painted" for it, and the window's own pixels (read
// with xwd: Xvfb has no compositor) show the ring, the pills and the mascot, transparent around them.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/menu/connect.h"
#include "app/menu/offers.h"
#include "app/menu/placement.h"
#include "app/menu/state.h"
#include "app/start/context.h"
#include "desktop/shell/harness.h"
#include "page_commands.h"
#include "settings/store.h"
#include "support/test_env.h"

namespace quorla::testing {
namespace {

// A point of ring item i of n on the page: on its centre line, outside its label (ring radii 64 to 172).
std::pair<int, int> item_point(int i, int n) {
  double a = 2 * M_PI * i / n;
  return {int(std::lround(240 + 150 * std::sin(a))), int(std::lround(240 - 150 * std::cos(a)))};
}

// An opaque pixel of the hue of #ff7a1a (24 degrees), in any of the shades the item's gradient takes.
bool orange(const Pixel& p) {
  int hi = std::max({p.r, p.g, p.b}), lo = std::min({p.r, p.g, p.b});
  if (p.a != 255 || hi != p.r || hi - lo < 100) return false;
  double hue = 60.0 * (p.g - p.b) / (hi - lo);
  return hue > 14 && hue < 34;
}

// Saves the window's pixels as a PAM picture (RGB with alpha) for a person to look at.
void save_pam(const Shot& shot, const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << "P7\nWIDTH " << shot.width << "\nHEIGHT " << shot.height << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  for (const Pixel& p : shot.pixels) {
    const char px[4] = {char(p.r), char(p.g), char(p.b), char(p.a)};
    out.write(px, 4);
  }
}

TEST(MenuPage, AShowingThroughTheMenuModelDrawsTheRingInTheMenuWindow) {
  TestHome home;
  std::filesystem::path photo = home.tmp() / "holiday.png";
  std::ofstream(photo) << "not looked at: the kind comes from the name";

  AppContext context = build_generated_context(embedded_pages());
  ShellConfig config;
  config.windows = context.windows;
  config.pages = context.pages;
  config.permissions = context.permissions;
  PageCommands commands;
  config.on_command = commands.handler();

  // A user who chose orange; the program's menu host and window placement read it.
  std::filesystem::create_directories(home.config());
  std::ofstream(home.config() / "settings.json") << R"({"color": "#ff7a1a", "theme": "glossy", "ink": "black"})";
  load_settings();
  ASSERT_EQ(current_settings().color, "#ff7a1a");

  auto setup = []() -> Status {
    connect_menu();
    start_menu_window_thread();  // parks the menu window
    return {};
  };
  auto result = run_test_shell(std::move(config), [&] {
    ASSERT_TRUE(commands.wait("ui_ready", [](const json&) { return true; })) << "the menu page never said ui_ready";
    unsigned long window = native_window_id("menu").value();

    std::uint64_t id = take_show_id();
    auto [rect, scale] = menu_rect_at(540, 440);
    arm_menu(id, MenuSection::Convert, "shift", rect, scale, MenuClock::now());
    ASSERT_TRUE(run_on_ui([&] { show_menu(std::vector<std::filesystem::path>{photo}); }));
    auto painted = commands.wait("painted", [&](const json& a) { return a.value("id", 0ull) == id; });
    ASSERT_TRUE(painted) << "no \"painted\" for showing " << id;
    EXPECT_EQ(commands.count("ui_ready"), 1);

    std::size_t n = 0;
    {
      auto state = lock_menu_state();
      n = state->current_offers().size();
    }
    ASSERT_GT(n, 2u) << "a PNG offers several conversions";

    std::optional<Shot> shot;
    bool drawn = eventually([&] {
      shot = xwd_shot(window);
      if (!shot || shot->width != 480 || shot->height != 480) return false;
      for (int i = 0; i < int(n); ++i) {
        auto [x, y] = item_point(i, int(n));
        if (!orange(shot->at(x, y))) return false;
      }
      return true;
    });
    if (shot) save_pam(*shot, std::filesystem::path(QUORLA_BINARY_DIR) / "ui-shots" / "menu-window.pam");
    ASSERT_TRUE(drawn) << "every ring item should be orange halfway across the ring";
    // The current pill is orange too; the corners and the space below the ring show through.
    EXPECT_TRUE(orange(shot->at(110, 37)));
    for (auto [x, y] : {std::pair{4, 4}, {475, 4}, {4, 475}, {475, 475}, {240, 470}})
      EXPECT_EQ(shot->at(x, y).a, 0) << x << "," << y;
    // The mascot fills the hub.
    EXPECT_EQ(shot->at(240, 240).a, 255);

    close_menu("esc", id);
  }, setup);
  ASSERT_TRUE(result.ok()) << result.error();
}

}  // namespace
}  // namespace quorla::testing
