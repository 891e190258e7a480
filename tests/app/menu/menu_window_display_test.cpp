// The menu window under a virtual 1920 x 1080 X server: parked at start, moved to the square around
// a point for a ring menu, click-through as the badge (a click reaches the window below), parked
// again when the result's time on the main loop is over. Positions and clicks are checked with
// xdotool, independently of the program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "app/menu/connect.h"
#include "app/menu/placement.h"
#include "app/menu/results.h"
#include "app/menu/state.h"
#include "app/start/context.h"
#include "base/thread.h"
#include "desktop/shell.h"
#include "desktop/window_placement.h"
#include "support/command.h"
#include "support/test_env.h"
#include "support/wait.h"

// After our headers: Xlib's macros of these names would hide ours.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status
#undef None

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;

constexpr unsigned char kMenuPage[] =
    "<!doctype html><html><body style=\"margin:0;background:#3366cc\"></body></html>";
const PageEntry kPages[] = {{"/menu.html", "text/html", kMenuPage, sizeof kMenuPage - 1}};

// "x,y wxh" of a window as xdotool sees it.
std::string geometry(unsigned long window) {
  std::string text = run_command("xdotool getwindowgeometry " + std::to_string(window));
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"(Position: (-?\d+),(-?\d+)[\s\S]*Geometry: (\d+)x(\d+))"))) return text;
  return m[1].str() + "," + m[2].str() + " " + m[3].str() + "x" + m[4].str();
}

std::atomic<int> clicks_below{0};

gboolean on_press(GtkWidget*, GdkEventButton*, gpointer) {
  ++clicks_below;
  return TRUE;
}

// A plain window under the menu's square that counts the clicks it gets.
unsigned long make_window_below() {
  GtkWidget* below = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(below), 400, 150);
  gtk_window_set_default_size(GTK_WINDOW(below), 1000, 700);
  gtk_widget_add_events(below, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(below, "button-press-event", G_CALLBACK(on_press), nullptr);
  gtk_widget_show(below);
  return GDK_WINDOW_XID(gtk_widget_get_window(below));
}

TEST(MenuWindow, MovesToThePointBecomesClickThroughAndParks) {
  TestHome home;
  unsigned long menu_xid = 0, below_xid = 0;
  Thread driver;
  std::function<void()> drive;
  ShellConfig config;
  config.pages = PageTable(kPages);
  config.windows.push_back(menu_window_def());
  config.on_setup = [&]() -> Status {
    connect_menu();
    below_xid = make_window_below();
    start_menu_window_thread();  // parks the menu window
    auto started = spawn_thread("test-driver", kDefaultStack, [&] {
      drive();
      exit_app(0);
    });
    if (!started) return started.take_error();
    driver = std::move(started).value();
    return {};
  };
  drive = [&] {
    auto id = native_window_id("menu");
    EXPECT_TRUE(id.ok());
    menu_xid = id.ok() ? *id : 0;
    EXPECT_TRUE(eventually([&] { return geometry(menu_xid) == "-32000,-32000 480x480"; })) << geometry(menu_xid);

    auto area = work_area_and_scale_at(900, 500);
    ASSERT_TRUE(area.ok());
    EXPECT_EQ(area->right - area->left, 1920);
    EXPECT_EQ(area->scale, 1.0);
    EXPECT_EQ(menu_rect_at(1900, 1070).first, (MenuRect{1440, 600, 480}));

    // A ring menu at (900, 500): the square around it, taking the clicks there.
    auto [rect, scale] = menu_rect_at(900, 500);
    EXPECT_EQ(rect, (MenuRect{660, 260, 480}));
    const std::uint64_t show = take_show_id();
    arm_menu(show, MenuSection::Convert, "shift", rect, scale, MenuClock::now());
    EXPECT_EQ(geometry(menu_xid), "660,260 480x480");
    run_command("xdotool mousemove 900 500 click 1");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(clicks_below.load(), 0) << "the ring menu takes the click";

    // The badge at the same square lets a click through to the window below.
    enter_menu_badge_state(show);
    EXPECT_EQ(geometry(menu_xid), "660,260 480x480");
    run_command("xdotool mousemove 905 505 click 1");
    EXPECT_TRUE(eventually([] { return clicks_below.load() == 1; })) << "clicks below: " << clicks_below.load();

    // The result's time ends on the main loop and the window parks again.
    show_menu_result(true, "Saved x.jpg", "", show);
    EXPECT_EQ(geometry(menu_xid), "660,260 480x480");
    EXPECT_TRUE(eventually([&] { return geometry(menu_xid) == "-32000,-32000 480x480"; })) << geometry(menu_xid);
    EXPECT_EQ(lock_menu_state()->mode, MenuMode::Idle);

    // A ring menu after the badge takes clicks again.
    arm_menu(take_show_id(), MenuSection::Tools, "ctrl", MenuRect{100, 100, 480}, 1.0, MenuClock::now());
    EXPECT_EQ(geometry(menu_xid), "100,100 480x480");
    run_command("xdotool mousemove 450 400 click 1");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(clicks_below.load(), 1);
    close_menu("esc");
    EXPECT_TRUE(eventually([&] { return geometry(menu_xid) == "-32000,-32000 480x480"; }));
  };
  auto result = run_shell(std::move(config));
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_NE(below_xid, 0u);
}

}  // namespace
}  // namespace quorla::testing
