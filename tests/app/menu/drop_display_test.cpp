// The whole gesture with the real program under a virtual X server: a file manager's drag (the
// drag-source test program, a GTK 3 source whose WM_CLASS the file-manager list names), a trigger
// key held for a moment, the menu under the pointer, the drag entering it, the wheel, and the drop
// or the release; the drop the source makes itself on Space; and a Word file dropped on PDF, made
// by LibreOffice. Everything is judged by the program's log, the drag source's report and the
// files, read back with pdfinfo and pdftotext.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <optional>
#include <thread>

#include "core/log.h"
#include "core/office/office.h"
#include "support/files.h"
#include "support/log_records.h"
#include "support/menu_gesture.h"
#include "support/program.h"
#include "support/test_env.h"
#include "support/x11.h"

#include <X11/extensions/XTest.h>

namespace quorla {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TestHome;

const fs::path kBin = fs::path(QUORLA_BINARY_DIR) / "bin";

// The drag source's window: (100, 100), 240 x 200.
constexpr int kSourceX = 200, kSourceY = 200;
// Where the drags go and the menu opens.
constexpr int kMenuX = 800, kMenuY = 520;

// How long a Word file dropped on PDF may take to end its job: LibreOffice's start in a fresh
// profile on a busy machine, and the program's own part around it, which the sanitized build
// (`make asan`, every test at once) runs several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kOfficeJobWait = 3 * 120s;
#else
constexpr auto kOfficeJobWait = 120s;
#endif

using testing::eventually;
using testing::Program;
using testing::glide;
using testing::tap;
using testing::xdotool;

// Radius 150, just short of the middle of the 10 px gap after item 0 of n (half a gap is 1.9 degrees):
// half a degree, about 1.3 px, inside item 0.
std::pair<int, int> short_of_the_gap_after_item_0(std::size_t n) {
  const double step = 360.0 / n, a = (0.5 * step - 0.5) * M_PI / 180;
  return {int(std::lround(kMenuX + 150 * std::sin(a))), int(std::lround(kMenuY - 150 * std::cos(a)))};
}

// Wheel notches `gap_ms` apart on the X server's clock, however busy this machine is: XTEST holds
// each press back by the gap before the server takes it.
void wheel_notches(unsigned button, int count, unsigned gap_ms) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  for (int i = 0; i < count; ++i) {
    XTestFakeButtonEvent(d, button, True, i == 0 ? CurrentTime : gap_ms);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
  }
  XSync(d, False);
  XCloseDisplay(d);
}

// The server resets whenever its last client leaves, and a program starting during a reset finds no display.
const auto* const kKeepDisplay = ::testing::AddGlobalTestEnvironment(new testing::KeepDisplay);

class DropGesture : public ::testing::Test {
 protected:
  // The settings the program starts with, and the files the source drags (made in the test's home).
  virtual std::string settings_text() const { return R"({"last_section": "actions"})"; }
  virtual std::vector<fs::path> dragged() { return {png_}; }

  void SetUp() override {
    testing::write_file(home_.config() / "file-managers.txt", "# the test's file manager\nQuorlaTestFiles\n");
    testing::write_file(home_.config() / "settings.json", settings_text());
    png_ = home_.tmp() / "a.png";
    std::string make = fmt::format("'{}/vendor/vips/vips' black '{}' 24 16", QUORLA_BINARY_DIR, png_.string());
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    png_bytes_ = testing::read_file(png_);
    home_.set("QUORLA_VENDOR", fs::path(QUORLA_BINARY_DIR) / "vendor");
    std::vector<fs::path> files = dragged();
    if (HasFatalFailure()) return;

    program_ = std::make_unique<Program>();
    // Set up, and the drop target on the menu window once its web view exists.
    // A start on two busy cores can take long.
    // The menu page's "ui_ready" too: a program still starting its web views on a starved machine placed
    // the menu for a tap, then handled the drag's entry only after the 400 ms a menu waits for it.
    ASSERT_TRUE(eventually([&] { return !of("window").empty() && !of("register").empty() && !of("ui_ready").empty(); },
                           90s))
        << log_text();
    std::vector<std::string> argv{(kBin / "quorla_drag_source").string(), "--report", report_.file().string(), "--class",
                                  "QuorlaTestFiles", "--at", "100,100", "--size", "240,200", "--actions", "copy,move"};
    for (const auto& f : files) argv.push_back(f.string());
    source_ = std::make_unique<Program>(argv);
    ASSERT_TRUE(eventually([&] { return source_said("ready") > 0; })) << "the drag source never showed";
    std::this_thread::sleep_for(300ms);
  }

  void TearDown() override {
    xdotool("mouseup 1 keyup shift keyup ctrl keyup Escape");
    source_.reset();
    program_.reset();
    EXPECT_EQ(testing::read_file(png_), png_bytes_) << "the dragged file is never changed";
  }

  std::string log_text() const { return testing::read_file(home_.state() / "quorla.log"); }

  std::vector<json> records() const { return testing::program_log(home_); }

  std::vector<json> of(const std::string& ev, std::size_t from = 0) const {
    auto all = records();
    std::vector<json> out;
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].value("ev", "") == ev) out.push_back(all[i]);
    return out;
  }

  // Waits for the first record `ev` after record number `from`; a program that has ended writes no
  // more, and its end (with what it wrote) is the test's failure.
  std::optional<json> wait_for(const std::string& ev, std::size_t from, std::chrono::milliseconds limit = 30s) {
    std::optional<json> found;
    eventually([&] {
      auto list = of(ev, from);
      if (!list.empty()) found = list.front();
      return found.has_value() || (program_ && program_->wait_exit(0ms).has_value());
    }, limit);
    return found;
  }

  std::size_t mark() const { return records().size(); }

  // The leaves after record number `from` up to the drop `drop` that the drag made from the showing
  // it was dropped on: a leave before its entry into that showing is allowed only once a ring has
  // closed with "no_enter" (on a busy machine the first ring can close before the drag came in, the
  // drag then leaves the closed window and enters the ring shown again).
  std::vector<json> leaves_before_drop(std::size_t from, const json& drop) const {
    auto all = records();
    std::vector<json> out;
    bool no_enter = false, entered = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::string ev = all[i].value("ev", "");
      if (ev == "hide" && all[i].value("reason", "") == "no_enter") no_enter = true;
      if (i < from) continue;
      if (ev == "enter" && !all[i].value("busy", false) && all[i].value("id", json()) == drop["id"]) entered = true;
      if (ev == "drop") break;
      if (ev == "leave" && (entered || !no_enter)) out.push_back(all[i]);
    }
    return out;
  }

  // Plays `gesture` until the record `ev` comes after `from`: a tap the poller missed is made again.
  std::optional<json> until_record(const std::string& gesture, const std::string& ev, std::size_t from) {
    std::optional<json> found;
    testing::play_until_seen(gesture, [&] {
      auto list = of(ev, from);
      if (!list.empty()) found = list.front();
      return found.has_value();
    });
    return found;
  }

  // Taps `key` at the menu's place with the drag there (then plays `after`) until the drag has entered
  // the menu that opened, or the poller rejected the tap (a tap it missed, or whose menu closed before
  // a starved source brought the drag in, is made again). `from` moves to the play that was taken.
  void tap_at_menu(std::size_t& from, const std::string& key = "shift", const std::string& after = "") {
    auto taken = testing::tap_until_entered(fmt::format("mousemove {} {}", kMenuX, kMenuY) + tap(key) + after,
                                            [&] { return records(); });
    if (taken) from = *taken;
  }

  // The opening most drops share: the file dragged in, the menu opened under it with Shift, and a move of
  // (dx, 4) that brings the drag in. The "show" and "enter" of the showing the drag entered (none when
  // it never did); `from` moves to that play.
  std::pair<std::optional<json>, std::optional<json>> open_under_drag(std::size_t& from, int dx = 6) {
    drag_in(from);
    tap_at_menu(from, "shift", " sleep 0.05" + glide(kMenuX, kMenuY, kMenuX + dx, kMenuY + 4, 4));
    return {wait_for("show", from), wait_for("enter", from)};
  }

  int source_said(const std::string& event) const { return report_.said(event); }

  // The program listens to the wheel only while a menu is up, from a moment after it opens (a starved
  // one began 0.4 s after the tap, before the menu was painted): a notch goes once it listens, as a
  // user's goes to a menu they see. `from`: the record number of the showing's play.
  void await_wheel(std::size_t from) {
    ASSERT_TRUE(eventually([&] {
      auto hook = of("scroll_hook", from);
      return !hook.empty() && hook.back().value("state", "") == "installed";
    })) << "the menu never listened to the wheel\n" << log_text();
  }

  // Starts a file drag out of the source window and brings it to the menu's place, button held.
  std::string drag_to_menu() {
    // The pauses around the press let the poller, which looks every 20 ms, see both edges.
    return fmt::format("mousemove {} {} sleep 0.1 mousedown 1 sleep 0.15", kSourceX, kSourceY) +
           glide(kSourceX, kSourceY, kMenuX, kMenuY, 12) + " sleep 0.15";
  }

  // Plays drag_to_menu until the poller saw the press in the file manager (its "button" record after
  // `from`). A press it saw only once the drag had left the source counts as one made there: that drag
  // is let go and, once the source has ended it, made again.
  void drag_in(std::size_t from) {
    testing::play_until_seen(drag_to_menu(), [&] { return !of("button", from).empty(); }, 5s,
                             [&] { report_.let_go(); });
  }

  TestHome home_;
  fs::path png_;
  testing::SourceReport report_{home_.tmp() / "source.jsonl"};
  std::string png_bytes_;
  std::unique_ptr<Program> program_, source_;
};

TEST_F(DropGesture, TapsThatAreNoTrigger) {
  // No movement, no file manager, no drag: all three reasons, in their order.
  std::size_t start = mark();
  auto reject = until_record("mousemove 1500 900 sleep 0.1 mousedown 1 sleep 0.1" + tap("shift") +
                             " sleep 0.1 mouseup 1 sleep 0.1", "reject", start);
  ASSERT_TRUE(reject) << log_text();
  EXPECT_EQ((*reject)["failed"], json({"not_moved", "not_explorer", "no_drag_signal"}));
  EXPECT_EQ((*reject)["key"], "shift");

  // Pressed in the file manager but not moved: no drag has started either.
  start = mark();
  reject = until_record(fmt::format("mousemove {} {} sleep 0.1 mousedown 1 sleep 0.1", kSourceX, kSourceY) +
                            tap("ctrl") + " sleep 0.1 mouseup 1 sleep 0.1", "reject", start);
  ASSERT_TRUE(reject);
  EXPECT_EQ((*reject)["failed"], json({"not_moved", "no_drag_signal"}));
  EXPECT_EQ((*reject)["root_class"], "QuorlaTestFiles");
  EXPECT_EQ((*reject)["process"], "quorla_drag_source");
  auto down = of("button", start);
  ASSERT_FALSE(down.empty());
  EXPECT_EQ(down[0]["state"], "down");

  // A key already held when the button went down, and a tap with the button up: nothing at all.
  start = mark();
  xdotool("keydown shift sleep 0.1 " + drag_to_menu() + " sleep 0.2 keyup shift sleep 0.1 mouseup 1 sleep 0.3" +
          tap("shift") + " sleep 0.2");
  EXPECT_TRUE(eventually([&] { return source_said("failed") >= 1; }));
  EXPECT_TRUE(of("trigger", start).empty());
  EXPECT_TRUE(of("reject", start).empty());
}

TEST_F(DropGesture, KeysOpenTheirSectionsUnderAStillPointer) {
  // Shift opens the section used last. The hand holds still: the drag enters the menu all the same,
  // and the page paints it.
  std::size_t start = mark();
  drag_in(start);
  tap_at_menu(start);
  auto trigger = wait_for("trigger", start);
  ASSERT_TRUE(trigger) << log_text();
  EXPECT_EQ((*trigger)["section"], "actions");
  EXPECT_EQ((*trigger)["key"], "shift");
  EXPECT_EQ((*trigger)["root_class"], "QuorlaTestFiles");
  EXPECT_EQ((*trigger)["drag_image"], true);
  auto show = wait_for("show", start);
  ASSERT_TRUE(show);
  EXPECT_EQ((*show)["cx"], kMenuX);
  EXPECT_EQ((*show)["cy"], kMenuY);
  auto enter = wait_for("enter", start);
  ASSERT_TRUE(enter) << log_text();
  EXPECT_EQ((*enter)["kind"], "files");
  EXPECT_EQ((*enter)["id"], (*show)["id"]);
  auto painted = wait_for("painted", start);
  ASSERT_TRUE(painted) << log_text();
  EXPECT_EQ((*painted)["id"], (*show)["id"]);
  EXPECT_TRUE((*painted)["ms_since_tap"].is_number());
  std::this_thread::sleep_for(600ms);  // past the allowance of a menu that no drag enters
  EXPECT_TRUE(of("hide", start).empty()) << "an entered menu stays while the button is held";

  // Ctrl on the open menu switches it to tools; Escape during the drag closes it.
  auto key = until_record(tap("ctrl"), "key", start);
  ASSERT_TRUE(key) << log_text();
  EXPECT_EQ((*key)["section"], "tools");
  auto hide = until_record(tap("Escape"), "hide", start);
  ASSERT_TRUE(hide);
  EXPECT_EQ((*hide)["reason"], "esc");
  xdotool("mouseup 1");
  EXPECT_TRUE(eventually([&] { return source_said("failed") >= 1; }));
}

TEST_F(DropGesture, ADropOnAnItemStartsItsJobs) {
  std::size_t start = mark();
  // Into the menu right after the tap: it must be entered within 400 ms.
  auto [show, enter] = open_under_drag(start);
  ASSERT_TRUE(show && enter) << log_text();
  EXPECT_EQ((*enter)["kind"], "files");
  EXPECT_EQ((*enter)["paths"], json({png_.string()}));
  EXPECT_EQ((*enter)["effect"], 0) << "the hub is no item\n" << log_text();
  EXPECT_EQ((*enter)["id"], (*show)["id"]);

  // Two wheel notches sent together step once: actions -> convert. (The throttle's edge is the
  // stepper test's. The server stamps each press when it takes it, and a server held back on a busy
  // machine took a press sent 40 ms after the first more than 120 ms late, so they go in one request.)
  await_wheel(start);
  std::size_t wheel = mark();
  wheel_notches(5, 2, 0);
  std::this_thread::sleep_for(300ms);
  auto scroll = wait_for("scroll", wheel);
  ASSERT_TRUE(scroll) << log_text();
  EXPECT_EQ((*scroll)["dir"], "down");
  EXPECT_EQ((*scroll)["section"], "convert");
  EXPECT_EQ((*scroll)["changed"], true);
  EXPECT_EQ((*scroll)["injected"], true);
  EXPECT_EQ(of("scroll", wheel).size(), 1u);

  const json convert = (*enter)["items"]["convert"];
  ASSERT_FALSE(convert.empty());
  auto [x, y] = testing::ring_item_point(*show, 0, convert.size());
  EXPECT_TRUE(report_.release_when_taken(kMenuX + 6, kMenuY + 4, x, y)) << "the menu never took the drag\nthe source:\n" << report_.text() << "the program:\n" << log_text();
  auto drop = wait_for("drop", start);
  ASSERT_TRUE(drop) << log_text();
  EXPECT_EQ((*drop)["section"], "convert");
  EXPECT_EQ((*drop)["label"], convert[0]) << "released at " << x << "," << y << "\n" << log_text();
  EXPECT_EQ((*drop)["effect_out"], 1);
  EXPECT_TRUE(eventually([&] { return source_said("end") >= 1; }));
  EXPECT_EQ(source_said("failed"), 0);
  EXPECT_EQ(source_said("delete"), 0) << "the source is never asked to delete";
  auto job = wait_for("job", start, 30s);
  ASSERT_TRUE(job) << log_text();
  EXPECT_EQ((*job)["label"], convert[0]);
  EXPECT_EQ((*job)["in"], png_.string());
  EXPECT_EQ((*job)["id"], (*show)["id"]);
  EXPECT_EQ((*job)["ok"], true) << job->dump();
  EXPECT_TRUE(fs::exists(home_.tmp() / "a.jpg")) << "the converted file beside its source";
  EXPECT_TRUE(leaves_before_drop(start, *drop).empty()) << "GTK's leave before the drop is no leave\n" << log_text();
}

// Without a compositor the window shows only what its page paints, the desktop between the items;
// a drop there is still the menu's (on the nearer item) and never falls through to what is below.
TEST_F(DropGesture, ADropBetweenTwoItemsIsTheMenus) {
  std::size_t start = mark();
  // Shift opens the section used last (actions); Shift again on the open menu switches to convert.
  drag_in(start);
  tap_at_menu(start, "shift", " sleep 0.05" + glide(kMenuX, kMenuY, kMenuX + 4, kMenuY + 4, 4));
  auto key = until_record(" sleep 0.1" + tap("shift"), "key", start);
  auto show = wait_for("show", start);
  auto enter = wait_for("enter", start);
  ASSERT_TRUE(show && enter && key) << log_text();
  EXPECT_EQ((*key)["section"], "convert");
  const json convert = (*enter)["items"]["convert"];
  ASSERT_GT(convert.size(), 2u);
  const auto [x, y] = short_of_the_gap_after_item_0(convert.size());
  EXPECT_TRUE(report_.release_when_taken(kMenuX + 4, kMenuY + 4, x, y)) << "the menu never took the drag\nthe source:\n" << report_.text() << "the program:\n" << log_text();
  auto drop = wait_for("drop", start);
  ASSERT_TRUE(drop) << "the drop fell through the menu\n" << log_text();
  EXPECT_EQ((*drop)["label"], convert[0]) << "released at " << x << "," << y << "\n" << log_text();
  EXPECT_EQ((*drop)["effect_out"], 1);
  EXPECT_TRUE(eventually([&] { return source_said("end") >= 1; }));
  EXPECT_EQ(source_said("failed"), 0);
  EXPECT_TRUE(leaves_before_drop(start, *drop).empty()) << "the pointer never left the menu on its way\n" << log_text();
  ASSERT_TRUE(wait_for("job", start, 30s)) << log_text();
}

// While Shift is down a file manager offers only "move". Held from the press that opens the menu
// through the release, it still drops, and the drop is the copy it always is: the file converts and
// the source deletes nothing.
TEST_F(DropGesture, ShiftHeldThroughTheReleaseIsStillACopy) {
  std::size_t start = mark();
  drag_in(start);
  // Made again, key let go first, when its menu closed before the drag came in.
  if (auto taken = testing::tap_until_entered(
          fmt::format("mousemove {} {} keydown shift sleep 0.1", kMenuX, kMenuY) + glide(kMenuX, kMenuY, kMenuX + 6, kMenuY + 4, 4),
          [&] { return records(); }, [] { xdotool("keyup shift sleep 0.1"); }))
    start = *taken;
  auto show = wait_for("show", start);
  auto enter = wait_for("enter", start);
  ASSERT_TRUE(show && enter) << log_text();
  EXPECT_EQ((*enter)["effect_in"], 2) << "the source offers only move while Shift is down";
  await_wheel(start);
  std::size_t wheel = mark();
  wheel_notches(5, 1, 0);  // actions -> convert
  auto scroll = wait_for("scroll", wheel);
  ASSERT_TRUE(scroll) << log_text();
  ASSERT_EQ((*scroll)["section"], "convert");

  const json convert = (*enter)["items"]["convert"];
  ASSERT_FALSE(convert.empty());
  auto [x, y] = testing::ring_item_point(*show, 0, convert.size());
  EXPECT_TRUE(report_.release_when_taken(kMenuX + 6, kMenuY + 4, x, y)) << "the menu never took the drag\nthe source:\n" << report_.text() << "the program:\n" << log_text();
  xdotool("sleep 0.2 keyup shift");
  auto drop = wait_for("drop", start);
  ASSERT_TRUE(drop) << "the source left instead of dropping\n" << log_text();
  EXPECT_EQ((*drop)["label"], convert[0]);
  EXPECT_EQ((*drop)["effect_in"], 2);
  EXPECT_EQ((*drop)["effect_out"], 1);
  ASSERT_TRUE(eventually([&] { return source_said("end") >= 1; })) << json(report_.events()).dump();
  for (const auto& r : report_.events()) {
    EXPECT_NE(r.value("event", ""), "delete");
    if (r.value("event", "") == "end") {
      EXPECT_EQ(r.value("action", ""), "copy") << r.dump();
    }
  }
  auto job = wait_for("job", start, 30s);
  ASSERT_TRUE(job) << log_text();
  EXPECT_EQ((*job)["ok"], true) << job->dump();
  EXPECT_EQ((*job)["in"], png_.string());
  EXPECT_TRUE(fs::exists(home_.tmp() / "a.jpg"));
}

// A machine so busy that the program stands still while the hand glides from the hub onto an item and
// holds still there: the drag source throws away the moves it makes while its motion over the hub is
// unanswered, and with the pointer at rest it sends no other. The menu still takes the drag there (it
// looks at the pointer itself), and the drop goes to the item under the release, just short of the gap
// after item 0.
class StarvedDrop : public DropGesture {
 protected:
  std::string settings_text() const override { return R"({"last_section": "convert"})"; }
};

TEST_F(StarvedDrop, ADragHeldStillOnAnItemIsTakenThere) {
  std::size_t start = mark();
  auto [show, enter] = open_under_drag(start, 4);
  ASSERT_TRUE(show && enter) << log_text();
  ASSERT_EQ((*show)["section"], "convert");
  const json convert = (*enter)["items"]["convert"];
  ASSERT_GT(convert.size(), 2u);
  const auto [x, y] = short_of_the_gap_after_item_0(convert.size());
  // The program stands still for the glide (0.24 s) and the first moments at rest.
  ASSERT_EQ(::kill(program_->pid(), SIGSTOP), 0);
  std::thread thaw([pid = program_->pid()] {
    std::this_thread::sleep_for(900ms);
    ::kill(pid, SIGCONT);
  });
  bool taken = report_.release_when_taken(kMenuX + 4, kMenuY + 4, x, y);
  thaw.join();
  EXPECT_TRUE(taken) << "the menu never took the drag\nthe source:\n" << report_.text() << "the program:\n" << log_text();
  auto drop = wait_for("drop", start);
  ASSERT_TRUE(drop) << log_text();
  EXPECT_EQ((*drop)["label"], convert[0]) << "released at " << x << "," << y << "\n" << log_text();
  EXPECT_EQ((*drop)["effect_out"], 1);
  EXPECT_TRUE(eventually([&] { return source_said("end") >= 1; }));
  ASSERT_TRUE(wait_for("job", start, 30s)) << log_text();
}

TEST_F(DropGesture, ReleasedBesideTheItemsTheSourceSeesFailure) {
  std::size_t start = mark();
  drag_in(start);
  tap_at_menu(start, "shift", " sleep 0.05" + glide(kMenuX, kMenuY, kMenuX + 4, kMenuY + 4, 4));
  ASSERT_TRUE(wait_for("enter", start)) << log_text();
  const auto releasing = std::chrono::steady_clock::now();
  xdotool("sleep 0.2 mouseup 1");  // on the hub
  auto leave = wait_for("leave", start);
  auto hide = wait_for("hide", start);
  const auto seen = std::chrono::steady_clock::now();
  ASSERT_TRUE(leave && hide) << log_text();
  EXPECT_EQ((*hide)["reason"], "released");
  // The menu stays 300 ms after the release, which comes 0.2 s into the command: the hide is seen half a
  // second after the command began at the earliest. (Measured from the source's leave instead, a busy
  // machine that hands the leave over late shortens the gap.)
  EXPECT_GE(seen - releasing, 500ms);
  long after = (*hide)["t"].get<long>() - (*leave)["t"].get<long>();
  EXPECT_LT(after, 1500);
  EXPECT_TRUE(of("drop", start).empty());
  EXPECT_TRUE(eventually([&] { return source_said("failed") >= 1; }));
}

// A GTK source drops on Space when the pointer is over a place that takes the drag, and ends its
// drag then: the user, still holding the button, never let go. Over an action the menu declines
// that drop and starts nothing: no folder question for "Move to", no file moved. Nor does the Space
// open a second ring: the poller may see the key only once the drop has closed the menu, the button
// still held and the source still owning the drag for a moment (in 2 of 8 drops once). Made 20 times,
// each judged by the program's records of its own showing.
TEST_F(DropGesture, SpaceOverAnActionIsTheSourcesDropAndStartsNothing) {
  constexpr int kRounds = 20;
  const std::size_t first = mark();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {} of {}", round + 1, kRounds));
    std::size_t start = 0;
    std::optional<json> show, enter;
    // A starved drag source may not have begun its drag when the Shift comes ("reject", no drag
    // signal): the drag is let go and made again, as a user would.
    for (int attempt = 0; attempt < 3 && !show; ++attempt) {
      start = mark();
      drag_in(start);
      tap_at_menu(start, "shift", " sleep 0.05" + glide(kMenuX, kMenuY, kMenuX + 6, kMenuY + 4, 4));
      if (of("trigger", start).empty() && !of("reject", start).empty()) {
        report_.let_go();
        continue;
      }
      show = wait_for("show", start);
      enter = wait_for("enter", start);
    }
    ASSERT_TRUE(show && enter) << log_text();
    ASSERT_EQ((*show)["section"], "actions");
    const int ends = source_said("end");
    const json actions = (*enter)["items"]["actions"];
    std::size_t i = 0;
    while (i < actions.size() && actions[i] != "Move to") ++i;
    ASSERT_LT(i, actions.size()) << actions.dump();
    auto [x, y] = testing::ring_item_point(*show, i, actions.size());
    xdotool(glide(kMenuX + 6, kMenuY + 4, x, y, 6) + " sleep 0.3" + tap("space"));

    auto drop = wait_for("drop", start);
    ASSERT_TRUE(drop) << log_text();
    EXPECT_EQ((*drop)["label"], "Move to");
    EXPECT_EQ((*drop)["effect_out"], 0);
    EXPECT_EQ((*drop)["performed_drop_effect"], "failed: the button is still held");
    auto hide = wait_for("hide", start);
    ASSERT_TRUE(hide);
    EXPECT_EQ((*hide)["reason"], "cancel");
    // GTK sources take no notice of a drop the target refused: the drag ends, nothing is deleted.
    EXPECT_TRUE(eventually([&] { return source_said("end") > ends; })) << json(report_.events()).dump();

    // The poller writes the button's up edge after every key it saw while the button was held: once it is
    // there, a ring the Space opened would have its records too.
    const std::size_t dropped = mark();
    xdotool("sleep 0.2 mouseup 1");
    std::optional<json> up;
    ASSERT_TRUE(eventually([&] {
      for (const auto& b : of("button", dropped))
        if (b.value("state", "") == "up") up = b;
      return up.has_value();
    })) << log_text();
    json others = json::array();
    for (const char* ev : {"trigger", "show", "hide"}) {
      for (const auto& r : of(ev, start))
        if (r["id"] != (*show)["id"]) others.push_back(r);
    }
    EXPECT_TRUE(others.empty()) << "a second showing from the Space that dropped: " << others.dump() << "\n" << log_text();
    EXPECT_EQ(of("hide", start).size(), 1u) << log_text();
  }
  EXPECT_EQ(source_said("delete"), 0);
  EXPECT_TRUE(of("action", first).empty()) << log_text();
  EXPECT_TRUE(of("picker", first).empty());
  EXPECT_TRUE(of("job", first).empty());
  EXPECT_TRUE(fs::exists(png_)) << "the file stays where it was";
}

// The program asks LibreOffice, as the developer driver does: the same installed components, and a
// Word file dropped on PDF comes back made by LibreOffice Writer. The long name with blanks is the
// kind that once went astray on its way to the office program.
class OfficeDrop : public DropGesture {
 protected:
  std::string settings_text() const override { return R"({"last_section": "convert"})"; }
  std::vector<fs::path> dragged() override {
    docx_ = home_.tmp() / "quarterly report draft 2026.docx";
    auto made = testing::shell(fmt::format(
        "/usr/bin/python3 -c \"import docx, sys; d = docx.Document(); d.add_heading('Quarterly report', 1); "
        "d.add_paragraph('Sales rose in every region.'); d.save(sys.argv[1])\" {}",
        testing::q(docx_)));
    EXPECT_EQ(made.status, 0) << made.out;
    docx_bytes_ = testing::read_file(docx_);
    return {docx_};
  }
  void TearDown() override {
    DropGesture::TearDown();
    EXPECT_EQ(testing::read_file(docx_), docx_bytes_) << "the Word file is never changed";
  }
  fs::path docx_;
  std::string docx_bytes_;
};

TEST_F(OfficeDrop, AWordFileDroppedOnPdfIsMadeByLibreOffice) {
  const std::uint8_t installed = detect_installed_office_apps();
  auto office = of("office");
  ASSERT_EQ(office.size(), 1u) << log_text();
  EXPECT_EQ(office[0]["flags"], installed) << "the program probes as the developer driver does";
  if (!(installed & office_app_bit(OfficeApp::Word))) GTEST_SKIP() << "LibreOffice Writer is not installed";

  std::size_t start = mark();
  auto [show, enter] = open_under_drag(start);
  ASSERT_TRUE(show && enter) << log_text();
  const json convert = (*enter)["items"]["convert"];
  std::size_t i = 0;
  while (i < convert.size() && convert[i] != "PDF") ++i;
  ASSERT_LT(i, convert.size()) << convert.dump();
  auto [x, y] = testing::ring_item_point(*show, i, convert.size());
  EXPECT_TRUE(report_.release_when_taken(kMenuX + 6, kMenuY + 4, x, y)) << "the menu never took the drag\nthe source:\n" << report_.text() << "the program:\n" << log_text();

  auto job = wait_for("job", start, kOfficeJobWait);
  ASSERT_TRUE(job) << log_text();
  EXPECT_EQ((*job)["ok"], true) << job->dump();
  EXPECT_EQ((*job)["in"], docx_.string());
  const fs::path pdf = home_.tmp() / "quarterly report draft 2026.pdf";
  EXPECT_EQ((*job)["out"], pdf.string());
  ASSERT_TRUE(fs::exists(pdf));
  auto info = testing::shell("pdfinfo " + testing::q(pdf), true);
  ASSERT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("Creator:         Writer"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Producer:        LibreOffice"), std::string::npos) << info.out;
  auto text = testing::shell("pdftotext " + testing::q(pdf) + " -", true);
  EXPECT_NE(text.out.find("Sales rose in every region."), std::string::npos) << text.out;
}

}  // namespace
}  // namespace quorla
