// The poller's decisions over made-up samples: which key edges count, the reasons a tap is
// rejected (in their order), what an accepted trigger does, and the menu's time limits.
#include <gtest/gtest.h>

#include <deque>
#include <tuple>
#include <utility>

#include "app/menu/trigger.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;

const WindowFacts kFiles{0x400001, "Nautilus", "nautilus", 4242, "nautilus"};
const WindowFacts kEditor{0x500001, "Gedit", "gedit", 4343, "gedit"};

// The desktop and the menu, as the poller sees them; every call is written down.
struct FakeWorld {
  InputSample now_sample;
  // Where the hand is by the time the keys are read (a poller starved between its two reads); from
  // then on the pointer reads it too.
  std::optional<InputSample> later;
  WindowFacts under_pointer = kFiles;
  std::optional<unsigned long> owner = 0x600001ul;
  TriggerSettings settings;
  MenuSnapshot menu;
  TriggerInstant clock = TriggerInstant{} + 10s;
  std::uint64_t next_id = 1;
  std::string current_section = "convert";
  std::vector<json> records;
  std::vector<std::string> calls;
  int pointer_reads = 0, key_reads = 0, settings_reads = 0, warms = 0;

  TriggerWorld world() {
    TriggerWorld w;
    w.pointer = [this] {
      ++pointer_reads;
      return now_sample;
    };
    w.keys = [this](InputSample& into) {
      ++key_reads;
      if (later) now_sample = *std::exchange(later, std::nullopt);
      into.shift = now_sample.shift, into.ctrl = now_sample.ctrl, into.space = now_sample.space;
      into.escape = now_sample.escape;
    };
    w.window_at = [this](int, int) { return under_pointer; };
    w.drag_owner = [this] { return owner; };
    w.window_class = [](unsigned long) { return std::string("Gdk"); };
    w.settings = [this] {
      ++settings_reads;
      return settings;
    };
    w.menu = [this] { return menu; };
    w.mark_released = [this](TriggerInstant at) {
      if (menu.armed && !menu.released_at) menu.released_at = at;
    };
    w.close_menu = [this](std::string_view reason, std::uint64_t id) {
      calls.push_back("close " + std::string(reason) + " " + std::to_string(id));
      menu.armed = false;
    };
    w.switch_section = [this](std::string_view section, int, int) {
      calls.push_back("switch " + std::string(section));
      if (current_section == section) return false;
      current_section = section;
      return true;
    };
    w.hover = [this](int x, int y) { calls.push_back("hover"); };
    w.take_show_id = [this] { return next_id++; };
    w.menu_square = [](int x, int y) { return MenuSquare{x - 240, y - 240, 480, 1.0}; };
    w.register_drop_target = [this] { calls.push_back("register"); };
    w.arm = [this](std::uint64_t id, std::string_view section, std::string_view key, const MenuSquare&,
                   TriggerInstant) {
      calls.push_back("arm " + std::to_string(id) + " " + std::string(section) + " " + std::string(key));
      menu = MenuSnapshot{true, id, false, false, clock, std::nullopt};
      current_section = section;
    };
    w.log = [this](std::string_view kind, const json& fields) {
      json r = fields;
      r["ev"] = kind;
      records.push_back(r);
    };
    w.now = [this] { return clock; };
    w.warm = [this] { ++warms; };
    return w;
  }

  std::vector<json> of(const std::string& ev) const {
    std::vector<json> out;
    for (auto& r : records)
      if (r["ev"] == ev) out.push_back(r);
    return out;
  }
};

struct Rig {
  FakeWorld fake;
  TriggerPoller poller{fake.world(), 8, {"Nautilus", "Xfdesktop"}};

  // One step with the pointer, button and keys as given; 10 ms pass.
  void at(int x, int y, bool button, std::initializer_list<std::string_view> keys = {}) {
    InputSample s;
    s.x = x;
    s.y = y;
    s.primary_down = button;
    for (auto k : keys) {
      if (k == "shift") s.shift = true;
      if (k == "ctrl") s.ctrl = true;
      if (k == "space") s.space = true;
      if (k == "escape") s.escape = true;
    }
    fake.now_sample = s;
    poller.step();
    fake.clock += 10ms;
  }

  // Button down over the window under the pointer at (100, 100), then moved to (x, y).
  void press_and_move(int x, int y) {
    at(100, 100, false);
    at(100, 100, true);
    at(x, y, true);
  }
};

// Opens a menu for a drag that entered it, the drag still over it (`inside`) or gone, and lets go of
// the button; returns the instant of the release.
TriggerInstant entered_then_released(Rig& rig, bool inside) {
  rig.press_and_move(300, 300);
  rig.at(300, 300, true, {"shift"});
  rig.fake.menu.entered = true;
  rig.fake.menu.drag_inside = inside;
  rig.at(300, 300, false);
  EXPECT_TRUE(rig.fake.menu.released_at);
  return rig.fake.menu.released_at.value_or(rig.fake.clock);
}

TEST(TriggerReject, ReasonsComeInTheirOrder) {
  struct Case {
    int move_to;
    WindowFacts window;
    bool dragging;
    std::vector<std::string> failed;
  };
  const std::vector<Case> cases = {
      {108, kFiles, true, {"not_moved"}},  // 8 px is still inside the threshold box
      {109, kEditor, true, {"not_explorer"}},
      {109, kFiles, false, {"no_drag_signal"}},
      {100, kEditor, false, {"not_moved", "not_explorer", "no_drag_signal"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Rig rig;
    rig.fake.under_pointer = c.window;
    if (!c.dragging) rig.fake.owner.reset();
    rig.press_and_move(c.move_to, 100);
    rig.at(c.move_to, 100, true, {"shift"});
    auto rejects = rig.fake.of("reject");
    ASSERT_EQ(rejects.size(), 1u) << "case " << i;
    EXPECT_EQ(rejects[0]["failed"], json(c.failed)) << "case " << i;
    EXPECT_EQ(rejects[0]["key"], "shift");
    EXPECT_EQ(rejects[0]["root_class"], c.window.wm_class);
    EXPECT_EQ(rejects[0]["process"], c.window.process);
    EXPECT_EQ(rejects[0]["drag_image"], c.dragging);
    EXPECT_TRUE(rig.fake.of("trigger").empty());
    EXPECT_EQ(std::count(rig.fake.calls.begin(), rig.fake.calls.end(), "register"), 0);
  }
}

TEST(Trigger, ShiftDuringAFileDragArmsTheLastSection) {
  for (auto [last, expected] : {std::pair{"actions", "actions"}, {"tools", "tools"}, {"convert", "convert"},
                                {"nonsense", "convert"}}) {
    Rig rig;
    rig.fake.settings.last_section = last;
    rig.press_and_move(300, 200);
    rig.at(300, 200, true, {"shift"});
    auto triggers = rig.fake.of("trigger");
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0]["id"], 1);
    EXPECT_EQ(triggers[0]["section"], expected);
    EXPECT_EQ(triggers[0]["x"], 300);
    EXPECT_EQ(triggers[0]["root_class"], "Nautilus");
    EXPECT_EQ(triggers[0]["rect"], json({60, -40, 480, 480}));
    auto shows = rig.fake.of("show");
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(shows[0]["cx"], 300);
    EXPECT_EQ(shows[0]["cy"], 200);
    EXPECT_EQ(shows[0]["section"], expected);
    // The drop target is registered again before the menu is armed.
    auto reg = std::find(rig.fake.calls.begin(), rig.fake.calls.end(), "register");
    auto arm = std::find(rig.fake.calls.begin(), rig.fake.calls.end(), std::string("arm 1 ") + expected + " shift");
    ASSERT_NE(arm, rig.fake.calls.end());
    EXPECT_LT(reg, arm);
  }
}

TEST(Trigger, KeyEdgesOnly) {
  // Held before the button went down: never a trigger, and a tap with the button up does nothing.
  Rig rig;
  rig.at(100, 100, false, {"ctrl"});
  rig.at(100, 100, true, {"ctrl"});
  rig.at(300, 300, true, {"ctrl"});
  rig.at(300, 300, false, {"ctrl"});
  rig.at(300, 300, false);
  rig.at(300, 300, false, {"space"});
  EXPECT_TRUE(rig.fake.of("trigger").empty());
  EXPECT_TRUE(rig.fake.of("reject").empty());

  // Keys and button held since the poller started do not count either.
  Rig held;
  held.at(300, 300, true, {"ctrl"});
  held.at(320, 300, true, {"ctrl"});
  EXPECT_TRUE(held.fake.of("trigger").empty());
  EXPECT_TRUE(held.fake.of("reject").empty());

  // A disabled key is ignored; the same press still triggers on an enabled one.
  Rig disabled;
  disabled.fake.settings.ctrl = false;
  disabled.press_and_move(300, 300);
  disabled.at(300, 300, true, {"ctrl"});
  EXPECT_TRUE(disabled.fake.of("reject").empty());
  disabled.at(300, 300, true, {"ctrl", "space"});
  ASSERT_EQ(disabled.fake.of("trigger").size(), 1u);
  EXPECT_EQ(disabled.fake.of("trigger")[0]["section"], "actions");
}

TEST(Trigger, AKeyReadAfterTheReleaseIsNoTrigger) {
  // The poller reads the button held, and by the time it reads the keys the files have been let go
  // and Shift pressed: no menu for a drag that has ended. The same reads with the button still held
  // open it.
  for (bool released : {true, false}) {
    SCOPED_TRACE(released ? "released" : "held");
    Rig rig;
    rig.press_and_move(300, 300);
    InputSample later{300, 300, !released};
    later.shift = true;
    rig.fake.later = later;
    rig.at(300, 300, true);
    EXPECT_EQ(rig.fake.of("trigger").size(), released ? 0u : 1u);
    EXPECT_TRUE(rig.fake.of("reject").empty());
    if (!released) continue;
    rig.at(300, 300, false, {"shift"});
    rig.at(300, 300, false);
    rig.press_and_move(300, 300);
    rig.at(300, 300, true, {"shift"});
    EXPECT_EQ(rig.fake.of("trigger").size(), 1u) << "the next drag triggers as ever";
  }
}

TEST(Trigger, KeysWhileTheMenuIsUpSwitchSections) {
  Rig rig;
  rig.press_and_move(300, 300);
  // Two keys in one step: the first arms, the second finds the menu up and switches.
  rig.at(300, 300, true, {"shift", "ctrl"});
  EXPECT_EQ(rig.fake.of("trigger").size(), 1u);
  EXPECT_EQ(rig.fake.current_section, "tools");
  ASSERT_EQ(rig.fake.of("key").size(), 1u);
  EXPECT_EQ(rig.fake.of("key")[0], json({{"ev", "key"}, {"key", "ctrl"}, {"section", "tools"}}));
  rig.at(300, 300, true);
  rig.at(300, 300, true, {"ctrl"});  // already tools: nothing written
  EXPECT_EQ(rig.fake.of("key").size(), 1u);
  rig.at(300, 300, true);
  rig.at(300, 300, true, {"shift"});
  EXPECT_EQ(rig.fake.current_section, "convert");
  EXPECT_EQ(rig.fake.of("key").size(), 2u);
  EXPECT_EQ(rig.fake.of("trigger").size(), 1u) << "no second showing while one is up";
}

// A GTK source drops on Space, and the drop closes the menu while the button is still held and the source
// still owns the drag selection. The same Space, seen by the poller after the close, is no trigger: that
// drag is over. Seen before the close, it is a tap on the open menu. The next press triggers as ever.
TEST(Trigger, AKeyAfterTheDropOfItsPressOpensNothing) {
  for (bool seen_before_the_close : {false, true}) {
    SCOPED_TRACE(seen_before_the_close ? "seen on the open menu" : "seen after the close");
    Rig rig;
    rig.fake.settings.last_section = "actions";
    rig.press_and_move(300, 300);
    rig.at(300, 300, true, {"shift"});
    ASSERT_EQ(rig.fake.of("trigger").size(), 1u);
    rig.fake.menu.entered = true;
    if (seen_before_the_close) rig.at(300, 300, true, {"space"});
    ++rig.fake.menu.drops;
    rig.fake.menu.armed = false;
    rig.at(300, 300, true, {"space"});
    rig.at(300, 300, true);
    rig.at(300, 300, true, {"ctrl"});  // another key, the button still held: nothing either
    EXPECT_EQ(rig.fake.of("trigger").size(), 1u);
    EXPECT_EQ(std::count(rig.fake.calls.begin(), rig.fake.calls.end(), "register"), 1);
    auto rejects = rig.fake.of("reject");
    ASSERT_EQ(rejects.size(), seen_before_the_close ? 1u : 2u);
    EXPECT_EQ(rejects.back()["failed"], json({"no_drag_signal"}));
    EXPECT_EQ(rejects.back()["drag_image"], false);
    EXPECT_EQ(rejects.back()["dropped"], true);

    rig.at(300, 300, false);
    rig.press_and_move(300, 300);
    rig.at(300, 300, true, {"space"});
    ASSERT_EQ(rig.fake.of("trigger").size(), 2u) << "the next drag opens the menu";
    EXPECT_EQ(rig.fake.of("trigger").back()["section"], "actions");
  }
}

// Nothing a key does needs it while no button is held and no ring menu is up: such a step reads the
// pointer alone, and neither the keys nor the settings.
TEST(Trigger, AnIdleStepReadsThePointerAlone) {
  Rig rig;
  rig.at(100, 100, false);  // the first step takes everything as it is
  const int keys = rig.fake.key_reads, pointer = rig.fake.pointer_reads;
  for (int i = 0; i < 5; ++i) rig.at(100 + i, 100, false, {i % 2 ? "shift" : "ctrl"});
  EXPECT_EQ(rig.fake.pointer_reads, pointer + 5);
  EXPECT_EQ(rig.fake.key_reads, keys);
  EXPECT_EQ(rig.fake.settings_reads, 0);

  // Held, the keys are read at every step and the settings only at a key's edge.
  rig.at(100, 100, true);
  rig.at(300, 300, true);
  EXPECT_EQ(rig.fake.key_reads, keys + 2);
  EXPECT_EQ(rig.fake.settings_reads, 0);
  rig.at(300, 300, true, {"shift"});
  EXPECT_EQ(rig.fake.settings_reads, 1);
  ASSERT_EQ(rig.fake.of("trigger").size(), 1u);

  // Let go on the armed menu: a tap still switches its section until the menu closes.
  rig.fake.menu.entered = true;
  rig.at(300, 300, false);
  rig.at(300, 300, false, {"ctrl"});
  EXPECT_EQ(rig.fake.current_section, "tools");
  rig.fake.clock += 400ms;
  rig.at(300, 300, false);
  ASSERT_FALSE(rig.fake.menu.armed);
  const int after = rig.fake.key_reads;
  rig.at(300, 300, false, {"space"});
  EXPECT_EQ(rig.fake.key_reads, after);
}

// Where the desktop says when a button went down or up, an idle step reads nothing until one did
// (and the pointer again every tenth step, should a change go unseen).
TEST(Trigger, AQuietStepReadsNothing) {
  Rig rig;
  bool changed = false;
  rig.poller = TriggerPoller([&] {
    TriggerWorld w = rig.fake.world();
    w.buttons_unchanged = [&] { return !std::exchange(changed, false); };
    return w;
  }(), 8, {"Nautilus"});
  rig.at(100, 100, false);  // takes everything as it is
  const int pointer = rig.fake.pointer_reads;
  for (int i = 0; i < kQuietSteps; ++i) rig.at(100, 100, false);
  EXPECT_EQ(rig.fake.pointer_reads, pointer + 1) << "one look in ten quiet steps";

  // A press: read at once, and from then on every step reads while the button is held.
  changed = true;
  rig.at(100, 100, true);
  rig.at(300, 300, true);
  EXPECT_EQ(rig.fake.pointer_reads, pointer + 3);
  rig.at(300, 300, true, {"shift"});
  ASSERT_EQ(rig.fake.of("trigger").size(), 1u);
  // Let go over the armed menu: read until it closes.
  rig.fake.menu.entered = true;
  rig.at(300, 300, false);
  rig.fake.clock += 400ms;
  rig.at(300, 300, false);
  ASSERT_FALSE(rig.fake.menu.armed);
  const int closed = rig.fake.pointer_reads;
  rig.at(300, 300, false);
  EXPECT_EQ(rig.fake.pointer_reads, closed);
}

TEST(Trigger, EscapeClosesOnlyWhileTheButtonIsHeld) {
  Rig rig;
  rig.press_and_move(300, 300);
  rig.at(300, 300, true, {"shift"});
  rig.fake.menu.entered = true;
  rig.at(300, 300, true, {"escape"});
  EXPECT_EQ(std::count(rig.fake.calls.begin(), rig.fake.calls.end(), "close esc 1"), 1);

  Rig up;
  up.press_and_move(300, 300);
  up.at(300, 300, true, {"shift"});
  up.fake.menu.entered = true;
  up.at(300, 300, false);
  up.at(300, 300, false, {"escape"});
  EXPECT_EQ(std::count(up.fake.calls.begin(), up.fake.calls.end(), "close esc 1"), 0);
}

TEST(Trigger, TimeLimitsCloseTheMenu) {
  // No entry: closes only once strictly more than 400 ms have passed since arming.
  Rig rig;
  rig.press_and_move(300, 300);
  rig.at(300, 300, true, {"shift"});
  rig.fake.clock = rig.fake.menu.armed_at + 400ms;
  rig.at(300, 300, true);
  EXPECT_TRUE(rig.fake.menu.armed);
  rig.fake.clock = rig.fake.menu.armed_at + 400ms + 1ns;
  rig.at(300, 300, true);
  EXPECT_EQ(rig.fake.calls.back(), "close no_enter 1");

  // A drag already in whose file list is still on its way from a slow source: the menu waits for it
  // (five seconds at most) rather than close under it.
  Rig coming;
  coming.press_and_move(300, 300);
  coming.at(300, 300, true, {"shift"});
  coming.fake.menu.drag_inside = true;
  coming.fake.clock = coming.fake.menu.armed_at + 1000ms;
  coming.at(300, 300, true);
  EXPECT_TRUE(coming.fake.menu.armed) << "closed before the file list came";
  coming.fake.clock = coming.fake.menu.armed_at + 5000ms + 1ns;
  coming.at(300, 300, true);
  EXPECT_EQ(coming.fake.calls.back(), "close no_enter 1");

  // Released: 300 ms after the button went up. Released over the menu, the drag still inside: the
  // source's drop or leave is on its way, and the menu waits for it (five seconds at most) rather than
  // lose a drop a busy machine brings late.
  for (auto [inside, open_at, closed_at] : {std::tuple{false, 300ms, 301ms}, std::tuple{true, 5000ms, 5001ms}}) {
    Rig rig;
    TriggerInstant up = entered_then_released(rig, inside);
    rig.fake.clock = up + open_at;
    rig.at(300, 300, false);
    EXPECT_TRUE(rig.fake.menu.armed) << "closed before the drop came, inside " << inside;
    rig.fake.clock = up + closed_at;
    rig.at(300, 300, false);
    EXPECT_EQ(rig.fake.calls.back(), "close released 1") << inside;
  }
  // The leave comes: the 300 ms count, long past, closes it at the next step.
  Rig left;
  TriggerInstant up = entered_then_released(left, true);
  left.fake.clock = up + 800ms;
  left.at(300, 300, false);
  EXPECT_TRUE(left.fake.menu.armed);
  left.fake.menu.drag_inside = false;
  left.at(300, 300, false);
  EXPECT_EQ(left.fake.calls.back(), "close released 1");
}

TEST(Trigger, ButtonRecordsOnlyForFileManagerPresses) {
  Rig rig;
  rig.press_and_move(300, 300);
  rig.at(300, 300, false);
  auto buttons = rig.fake.of("button");
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0], json({{"ev", "button"}, {"state", "down"}, {"x", 100}, {"y", 100},
                              {"root_class", "Nautilus"}, {"process", "nautilus"}}));
  EXPECT_EQ(buttons[1]["state"], "up");
  EXPECT_EQ(buttons[1]["moved"], true);

  Rig other;
  other.fake.under_pointer = kEditor;
  other.press_and_move(300, 300);
  other.at(300, 300, false);
  EXPECT_TRUE(other.fake.of("button").empty());
  EXPECT_EQ(std::count(other.fake.calls.begin(), other.fake.calls.end(), "hover"), 2) << "hover while held";
}

TEST(Trigger, ADragFromAFileManagerWarmsTheMenuWhileItLasts) {
  Rig rig;
  rig.at(100, 100, false);
  rig.at(100, 100, true);
  rig.at(104, 104, true);  // within the threshold
  EXPECT_EQ(rig.fake.warms, 0);
  rig.at(300, 300, true);
  EXPECT_EQ(rig.fake.warms, 1);
  for (int i = 0; i < 39; ++i) rig.at(300, 300, true);  // 390 ms more
  EXPECT_EQ(rig.fake.warms, 1);
  rig.at(300, 300, true);
  EXPECT_EQ(rig.fake.warms, 2) << "again every 400 ms while the button is down";
  rig.at(300, 300, false);
  for (int i = 0; i < 50; ++i) rig.at(300, 300, false);
  EXPECT_EQ(rig.fake.warms, 2) << "nothing once it is up";
  rig.press_and_move(300, 300);
  EXPECT_EQ(rig.fake.warms, 3) << "a new drag warns at once";

  Rig other;
  other.fake.under_pointer = kEditor;
  other.press_and_move(300, 300);
  for (int i = 0; i < 50; ++i) other.at(300, 300, true);
  EXPECT_EQ(other.fake.warms, 0) << "not a file manager's drag";
}

TEST(FileManagers, ClassOrInstanceIgnoringCase) {
  std::vector<std::string> list = {"Nautilus", "xfdesktop"};
  EXPECT_TRUE(is_file_manager_window({1, "NAUTILUS", "x", 0, ""}, list));
  EXPECT_TRUE(is_file_manager_window({1, "Xfdesktop", "xfdesktop", 0, ""}, list));
  EXPECT_TRUE(is_file_manager_window({1, "Other", "xfdesktop", 0, ""}, list));
  EXPECT_FALSE(is_file_manager_window({1, "Nautilus-extra", "", 0, ""}, list));
  EXPECT_FALSE(is_file_manager_window({}, {"", "Nautilus"}));
}

TEST(FileManagers, TheListFileReplacesTheDefaults) {
  testing::TestHome home;
  auto defaults = file_manager_classes();
  EXPECT_EQ(defaults, default_file_manager_classes());
  EXPECT_NE(std::find(defaults.begin(), defaults.end(), "Thunar"), defaults.end());
  testing::write_file(home.config() / "file-managers.txt", "# mine\n  MyFiles \n\nOther # a comment\n");
  EXPECT_EQ(file_manager_classes(), (std::vector<std::string>{"MyFiles", "Other"}));
}

}  // namespace
}  // namespace quorla
