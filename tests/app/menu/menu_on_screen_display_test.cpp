// The menu window as the screen shows it, under a virtual X server without a compositor and over a
// green window standing for the desktop: the frames from the moment the window is placed at the
// pointer show nothing or the new drop's ring, never the ring of the drop before; only what the
// page paints shows (the desktop between the items, around the ring and around the badge), and the
// cut follows a section switch. Read back from the screen with XGetImage, as a person would see it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#undef Status
#undef None
#undef Bool

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/menu/connect.h"
#include "app/menu/hit.h"
#include "app/menu/offers.h"
#include "app/menu/placement.h"
#include "app/menu/results.h"
#include "app/menu/state.h"
#include "app/start/context.h"
#include "desktop/shell/harness.h"
#include "page_commands.h"
#include "settings/store.h"
#include "support/test_env.h"

namespace quorla::testing {
namespace {

constexpr unsigned long kDesktop = 0x20a040;  // the green of the window below
constexpr int kPointX = 540, kPointY = 440;   // where the menus open

// The menu's square as the screen shows it.
class Screen {
 public:
  Screen(Display* d, MenuRect rect) : d_(d), rect_(rect) {}
  bool read() {
    if (image_) XDestroyImage(image_);
    image_ = XGetImage(d_, DefaultRootWindow(d_), rect_.x, rect_.y, rect_.size, rect_.size, AllPlanes, ZPixmap);
    return image_ != nullptr;
  }
  ~Screen() {
    if (image_) XDestroyImage(image_);
  }
  unsigned long at(int x, int y) const { return XGetPixel(image_, x, y) & 0xffffff; }
  bool desktop(int x, int y) const {
    unsigned long p = at(x, y);
    auto near = [](unsigned long a, unsigned long b) { return std::abs(long(a) - long(b)) <= 6; };
    return near(p >> 16, kDesktop >> 16) && near((p >> 8) & 255, (kDesktop >> 8) & 255) && near(p & 255, kDesktop & 255);
  }
  bool black(int x, int y) const { return at(x, y) == 0; }
  // For a person to look at: build/ui-shots/NAME.ppm.
  void save(const std::string& name) const {
    auto folder = std::filesystem::path(QUORLA_BINARY_DIR) / "ui-shots";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / (name + ".ppm"), std::ios::binary);
    out << "P6\n" << rect_.size << " " << rect_.size << "\n255\n";
    for (int y = 0; y < rect_.size; ++y)
      for (int x = 0; x < rect_.size; ++x) {
        unsigned long p = at(x, y);
        char px[3] = {char(p >> 16), char(p >> 8), char(p)};
        out.write(px, 3);
      }
  }
  // The parts of the drawing met on a circle of radius r around the page's centre: runs of pixels
  // that are not the desktop, a quarter of a degree apart, each part and each gap between two at
  // least a degree long (an edge's smoothing makes single pixels of either).
  int parts_at(double r) const {
    constexpr int kSteps = 1440, kLeast = 4;
    std::vector<bool> on(kSteps);
    for (int i = 0; i < kSteps; ++i) {
      double a = 2 * M_PI * i / kSteps;
      on[i] = !desktop(int(std::lround(240 + r * std::sin(a))), int(std::lround(240 - r * std::cos(a))));
    }
    // Runs around the circle, starting at a change so that no run is cut in two.
    int start = 0;
    while (start < kSteps && on[start] == on[(start + kSteps - 1) % kSteps]) ++start;
    if (start == kSteps) return on[0] ? 1 : 0;
    std::vector<std::pair<bool, int>> runs;
    for (int k = 0; k < kSteps; ++k) {
      bool v = on[(start + k) % kSteps];
      if (runs.empty() || runs.back().first != v) runs.push_back({v, 0});
      ++runs.back().second;
    }
    // A run too short to be a part or a gap joins its neighbours.
    std::vector<std::pair<bool, int>> merged;
    for (auto run : runs) {
      if (run.second < kLeast) run.first = merged.empty() ? run.first : merged.back().first;
      if (!merged.empty() && merged.back().first == run.first) merged.back().second += run.second;
      else merged.push_back(run);
    }
    if (merged.size() > 1 && merged.front().first == merged.back().first) merged.pop_back();
    return int(std::count_if(merged.begin(), merged.end(), [](auto& m) { return m.first; }));
  }
  // Every pixel of the square is the desktop's.
  bool empty() const {
    for (int y = 0; y < rect_.size; y += 3)
      for (int x = 0; x < rect_.size; x += 3)
        if (!desktop(x, y)) return false;
    return true;
  }

 private:
  Display* d_;
  MenuRect rect_;
  XImage* image_ = nullptr;
};

// Whether the menu window holds no drawing: without a compositor it is cut to what its page paints,
// so once the page has drawn the end of a showing its bounding shape has no rectangle left. Read
// while the window is parked, where the screen cannot show it.
bool cut_away(Display* d, ::Window menu) {
  int count = -1, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, menu, ShapeBounding, &count, &ordering);
  if (rects) XFree(rects);
  return count == 0;
}

// A window in the desktop's green, under the menu's square and the same size.
::Window desktop_window(Display* d, MenuRect rect) {
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = kDesktop;
  ::Window w = XCreateWindow(d, DefaultRootWindow(d), rect.x, rect.y, rect.size, rect.size, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapWindow(d, w);
  XLowerWindow(d, w);
  XSync(d, False);
  return w;
}

// A point on the middle of the ring (radius 118), `turns` of a full turn clockwise from straight up.
std::pair<int, int> ring_point(double turns) {
  double a = 2 * M_PI * turns;
  return {int(std::lround(240 + 118 * std::sin(a))), int(std::lround(240 - 118 * std::cos(a)))};
}

class MenuOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    photo_ = home_.tmp() / "holiday.png";
    paper_ = home_.tmp() / "paper.pdf";
    std::ofstream(photo_) << "not looked at: the kind comes from the name";
    std::ofstream(paper_) << "not looked at";
    std::filesystem::create_directories(home_.config());
    std::ofstream(home_.config() / "settings.json") << R"({"color": "#ff7a1a", "theme": "glossy", "ink": "black"})";
    load_settings();
  }

  void run(const std::function<void(Display*)>& drive) {
    AppContext context = build_generated_context(embedded_pages());
    ShellConfig config;
    config.windows = context.windows;
    config.pages = context.pages;
    config.permissions = context.permissions;
    config.on_command = commands_.handler();
    auto setup = []() -> Status {
      connect_menu();
      start_menu_window_thread();
      return {};
    };
    auto result = run_test_shell(std::move(config), [&] {
      ASSERT_TRUE(commands_.wait("ui_ready"));
      Display* d = XOpenDisplay(nullptr);
      ASSERT_NE(d, nullptr);
      drive(d);
      XCloseDisplay(d);
    }, setup);
    ASSERT_TRUE(result.ok()) << result.error();
  }

  // Arms a showing at the menus' point, as the trigger does; `enter` is the drag coming in with a file.
  std::uint64_t arm() {
    std::uint64_t id = take_show_id();
    auto [rect, scale] = menu_rect_at(kPointX, kPointY);
    arm_menu(id, MenuSection::Convert, "shift", rect, scale, MenuClock::now());
    return id;
  }
  void enter(const std::filesystem::path& file) {
    ASSERT_TRUE(run_on_ui([file] { show_menu(std::vector<std::filesystem::path>{file}); }));
  }
  std::size_t items() { return lock_menu_state()->current_offers().size(); }
  MenuRect rect() { return menu_rect_at(kPointX, kPointY).first; }

  TestHome home_;
  std::filesystem::path photo_, paper_;
  PageCommands commands_;
};

TEST_F(MenuOnScreen, TheFirstFramesOfAShowingShowNothingOrItsOwnItems) {
  run([&](Display* d) {
    desktop_window(d, rect());
    Screen screen(d, rect());
    // A photo first: many items.
    std::uint64_t first = arm();
    enter(photo_);
    ASSERT_TRUE(commands_.wait("painted", first));
    const int before = int(items());
    ASSERT_TRUE(eventually([&] { return screen.read() && screen.parts_at(118) == before; }))
        << "the photo's ring never showed";
    close_menu("esc", first);
    // The next showing starts once the page has drawn the end of this one (a starved page takes
    // over half a second); what is asked is that the new placement never brings the old ring back.
    const ::Window menu = native_window_id("menu").value();
    ASSERT_TRUE(eventually([&] { return cut_away(d, menu); })) << "the parked menu window kept its drawing";

    // Then a PDF: fewer items. Every frame from the placement on, read as fast as the screen gives
    // them, through the drag's entry and past "painted".
    std::uint64_t second = arm();
    auto t0 = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::steady_clock::now() - t0; };
    std::vector<int> parts;
    while (since() < 60ms && screen.read()) parts.push_back(screen.parts_at(118));
    enter(paper_);
    while (!commands_.seen("painted", second) && since() < 10s && screen.read()) parts.push_back(screen.parts_at(118));
    auto painted = since();
    while (since() < painted + 300ms && screen.read()) parts.push_back(screen.parts_at(118));
    const int after = int(items());
    ASSERT_NE(before, after);
    ASSERT_GT(parts.size(), 20u) << "too few frames read to judge";
    int showing = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_TRUE(parts[i] == 0 || parts[i] == after) << "frame " << i << " shows " << parts[i] << " parts";
      showing += parts[i] == after;
    }
    EXPECT_GT(showing, 0) << "the new ring never showed";
    close_menu("esc", second);
  });
}

TEST_F(MenuOnScreen, WithoutACompositorOnlyWhatThePagePaintsShows) {
  run([&](Display* d) {
    desktop_window(d, rect());
    Screen screen(d, rect());
    std::uint64_t id = arm();
    enter(photo_);
    ASSERT_TRUE(commands_.wait("painted", id));
    const int n = int(items());
    ASSERT_GT(n, 2);
    // The desktop between the items, in the corners and below the ring; the items, the pills and
    // the mascot in the hub are the page's.
    auto ring_shows = [&](int count) {
      if (!screen.read() || screen.parts_at(118) != count) return false;
      for (int i = 0; i < count; ++i) {
        auto [gx, gy] = ring_point((i + 0.5) / count);
        auto [ix, iy] = ring_point(double(i) / count);
        if (!screen.desktop(gx, gy) || screen.desktop(ix, iy)) return false;
      }
      for (auto [x, y] : {std::pair{4, 4}, {475, 4}, {4, 475}, {475, 475}, {240, 470}, {60, 37}, {420, 37}})
        if (!screen.desktop(x, y)) return false;
      return !screen.desktop(240, 240) && !screen.desktop(110, 37) && !screen.desktop(240, 37);
    };
    EXPECT_TRUE(eventually([&] { return ring_shows(n); })) << "the photo's ring with the desktop around it";
    screen.save("menu-on-screen-ring");
    EXPECT_FALSE(screen.black(240, 470)) << "no black disc around the ring";

    // Another section: the cut follows the new ring.
    ASSERT_TRUE(step_menu_section(MenuSection::Actions, 0, "key", kPointX, kPointY));
    const int actions = int(items());
    ASSERT_NE(actions, n);
    EXPECT_TRUE(eventually([&] { return ring_shows(actions); })) << "the actions' ring with the desktop around it";
    screen.save("menu-on-screen-actions");

    // The badge after a drop: the mascot and its caption alone.
    enter_menu_badge_state(id);
    emit_to_menu_window("menu:drop", {{"section", "actions"}, {"index", 0}, {"label", "Zip"}, {"count", 1}});
    EXPECT_TRUE(eventually([&] {
      if (!screen.read() || screen.parts_at(118) != 0) return false;
      return !screen.desktop(240, 240) && screen.desktop(110, 37) && screen.desktop(240, 37);
    })) << "the badge shows the mascot alone";
    screen.save("menu-on-screen-badge");
    show_menu_result(true, "Saved paper.zip", "", id);
  });
}

}  // namespace
}  // namespace quorla::testing
