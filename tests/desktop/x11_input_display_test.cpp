// The trigger's view of the desktop: keys and the primary button as XTEST presses them (with a
// swapped button mapping too), the application window under a point, and the running drag.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/x11_input.h"
#include "support/x11.h"

namespace quorla {
namespace {

using testing::eventually;
using testing::xdotool;

// The initializer runs before main, which registers the environment ahead of the first test.
// GoogleTest owns the object from then on, so it must not be deleted here.
const auto* const kKeepDisplay = ::testing::AddGlobalTestEnvironment(new testing::KeepDisplay);

TEST(X11Input, KeysAndTheButtonAsPressed) {
  auto input = X11Input::open();
  ASSERT_TRUE(input.ok()) << input.error();
  xdotool("mousemove 321 234");
  InputSample idle = input->sample();
  EXPECT_EQ(idle.x, 321);
  EXPECT_EQ(idle.y, 234);
  EXPECT_FALSE(idle.primary_down || idle.shift || idle.ctrl || idle.space || idle.escape);

  struct Case {
    const char* key;
    // A pointer to member lets one loop read a different flag for each key; the left and right
    // variants share a flag.
    bool InputSample::*field;
  };
  for (Case c : {Case{"Shift_L", &InputSample::shift}, Case{"Shift_R", &InputSample::shift},
                 Case{"Control_L", &InputSample::ctrl}, Case{"Control_R", &InputSample::ctrl},
                 Case{"space", &InputSample::space}, Case{"Escape", &InputSample::escape}}) {
    xdotool(std::string("keydown ") + c.key);
    // The key press comes from another X client and may not show in the first sample, hence the
    // wait through eventually.
    EXPECT_TRUE(eventually([&] { return input->sample().*c.field; })) << c.key;
    xdotool(std::string("keyup ") + c.key);
    EXPECT_TRUE(eventually([&] { return !(input->sample().*c.field); })) << c.key;
  }

  xdotool("mousedown 1");
  EXPECT_TRUE(eventually([&] { return input->sample().primary_down; }));
  xdotool("mouseup 1");
  EXPECT_TRUE(eventually([&] { return !input->sample().primary_down; }));
}

// The mapping is a setting of the whole X server, not of this connection, which is why the test
// puts the old one back at the end.
TEST(X11Input, SwappedButtonsReadThePhysicalRightButtonAsPrimary) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  unsigned char map[256];
  int n = XGetPointerMapping(d, map, sizeof map);
  // The swap below touches index 2, so the pointer needs at least three buttons.
  ASSERT_GE(n, 3);
  unsigned char swapped[256];
  std::copy(map, map + n, swapped);
  // Entry i holds the logical number of physical button i + 1. After the swap physical 1 reports
  // as 3 and physical 3 as 1, and XTEST presses physical buttons.
  std::swap(swapped[0], swapped[2]);
  // The server answers MappingBusy while an affected button is held, so the mapping changes before
  // any press.
  ASSERT_EQ(XSetPointerMapping(d, swapped, n), MappingSuccess);
  XSync(d, False);

  auto input = X11Input::open();
  ASSERT_TRUE(input.ok());
  xdotool("mousedown 3");
  EXPECT_TRUE(eventually([&] { return input->sample().primary_down; }));
  xdotool("mouseup 3");
  xdotool("mousedown 1");
  // Waiting for "not down" would succeed at once, even before the press had arrived. The fixed
  // pause gives a wrong answer time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(input->sample().primary_down) << "the physical left button is the secondary one now";
  xdotool("mouseup 1");

  // Comes after both buttons are released, since a held button would make the server refuse the
  // change.
  XSetPointerMapping(d, map, n);
  XCloseDisplay(d);
}

TEST(X11Input, TheApplicationWindowUnderAPoint) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto input = X11Input::open();
  ASSERT_TRUE(input.ok());

  // Has to run before the test makes its own windows, and needs a desktop with nothing at that
  // point.
  EXPECT_EQ(input->window_at(1900, 1060).window, 0ul) << "bare root";

  Window plain = testing::make_window(d, 100, 100, 200, 150, "QuorlaTestFiles");
  WindowFacts facts = input->window_at(150, 150);
  EXPECT_EQ(facts.window, plain);
  EXPECT_EQ(facts.wm_class, "QuorlaTestFiles");
  EXPECT_EQ(facts.wm_instance, "QuorlaTestFiles-instance");
  // The test process made the window itself, so its own pid and program file are the expected
  // answers.
  EXPECT_EQ(facts.pid, getpid());
  EXPECT_EQ(facts.process, std::filesystem::read_symlink("/proc/self/exe").filename().string());

  // A frame without a class around the client: a point on the client finds it through the
  // frame, a point on the frame's border finds it by searching inside.
  Window frame = testing::make_window(d, 500, 100, 300, 300);
  // Positions are relative to the parent: the client starts at 500 + 20, 100 + 30, that is
  // 520,130. The point 600,200 is therefore on the client, and 505,105 only on the frame.
  Window client = testing::make_window(d, 20, 30, 260, 250, "Thunar", frame);
  EXPECT_EQ(input->window_at(600, 200).window, client);
  EXPECT_EQ(input->window_at(505, 105).window, client);
  EXPECT_EQ(input->window_at(505, 105).wm_class, "Thunar");

  // The topmost window at a point wins.
  Window above = testing::make_window(d, 150, 120, 100, 100, "Gedit");
  // This point lies in both windows, as the upper one starts at 150,120; 110,110 lies in the lower
  // one alone.
  EXPECT_EQ(input->window_at(160, 130).wm_class, "Gedit");
  EXPECT_EQ(input->window_at(110, 110).wm_class, "QuorlaTestFiles");

  XDestroyWindow(d, above);
  // Destroying the frame destroys the client inside it, so the client needs no call of its own.
  XDestroyWindow(d, frame);
  XDestroyWindow(d, plain);
  XCloseDisplay(d);
}

TEST(X11Input, ARunningDragOwnsTheXdndSelection) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto input = X11Input::open();
  ASSERT_TRUE(input.ok());
  EXPECT_FALSE(input->drag_owner().has_value());

  Window source = testing::make_window(d, 10, 10, 20, 20, "Nemo");
  Atom xdnd = XInternAtom(d, "XdndSelection", False);
  XSetSelectionOwner(d, xdnd, source, CurrentTime);
  // The input object was not given this connection, so the request must have reached the server
  // before the owner is asked for.
  XSync(d, False);
  ASSERT_EQ(input->drag_owner(), std::optional<unsigned long>(source));
  EXPECT_EQ(input->window_class(source), "Nemo");

  // Vanished windows answer empty, not with an X error that ends the program.
  XDestroyWindow(d, source);
  // The server clears a selection's owner when the owning window is destroyed, so the drag ends
  // without an explicit release.
  XSync(d, False);
  EXPECT_FALSE(input->drag_owner().has_value());
  EXPECT_EQ(input->window_class(source), "");
  XCloseDisplay(d);
}

TEST(X11Input, ANudgeMovesThePointerAndLeavesItWhereItWas) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  auto input = X11Input::open();
  ASSERT_TRUE(input.ok());
  Window under = testing::make_window(d, 300, 200, 100, 100);
  // The pointer goes to 350,250, inside this window, which spans 300 to 399 and 200 to 299; only
  // then are its motions reported here.
  XSelectInput(d, under, PointerMotionMask);
  xdotool("mousemove 350 250");
  XSync(d, False);
  XEvent e;
  // Discards the motion caused by the mousemove above. Without this the check after the nudge
  // could pass on an old event.
  while (XCheckWindowEvent(d, under, PointerMotionMask, &e)) {
  }

  input->nudge_pointer();
  // What a drag source holding the pointer sees: motion, as if the hand had moved.
  EXPECT_TRUE(eventually([&] { return XCheckWindowEvent(d, under, PointerMotionMask, &e) == True; }));
  InputSample after = input->sample();
  EXPECT_EQ(after.x, 350);
  EXPECT_EQ(after.y, 250);
  XDestroyWindow(d, under);
  XCloseDisplay(d);
}

// An unknown process falls back to its number, and pid 0 to an empty name. The large number is
// above the highest pid Linux gives out, so no process can have it.
TEST(ProcessName, ProgramFileOrPid) {
  EXPECT_EQ(process_name_of(getpid()), std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_EQ(process_name_of(0), "");
  EXPECT_EQ(process_name_of(999999999), "pid:999999999");
}

}  // namespace
}  // namespace quorla
