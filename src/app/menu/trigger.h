// The drag trigger: a thread that samples the pointer, the primary button and the trigger keys,
// and opens the menu under the pointer when a trigger key goes down while files are being dragged
// out of a file manager or off the desktop. The same thread closes a menu that the drag never
// entered, that the user let go of, or that Escape dismissed, feeds the pointer to the hover model
// while the button is held, and lets a trigger key switch sections while the menu is up.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "desktop/x11_input.h"

namespace quorla {

using TriggerClock = std::chrono::steady_clock;
using TriggerInstant = TriggerClock::time_point;

// The poller's pace: every 10 ms while the primary button is down, every 20 ms otherwise.
inline constexpr std::chrono::milliseconds kPollHeld{10};
inline constexpr std::chrono::milliseconds kPollIdle{20};
// A menu that no drag entered within this time closes ("no_enter"); one whose button has been
// up this long closes ("released"). Both count strictly more than the limit.
inline constexpr std::chrono::milliseconds kNoEnterLimit{400};
inline constexpr std::chrono::milliseconds kReleasedLimit{300};
// A drag that is over the menu has its file list, drop or leave on its way from the source: the menu
// waits for it rather than close for want of an entry or 300 ms after the release, up to this long (on a
// busy machine a file list came 410 ms after the drag entered, and a drop 800 ms after the release).
inline constexpr std::chrono::milliseconds kReleasedInsideLimit{5000};
// How often a drag under way tells the menu page again (the page keeps its frames 800 ms).
inline constexpr std::chrono::milliseconds kWarmEvery{400};
// Steps that read nothing while no button changes; the next reads the pointer all the same.
inline constexpr int kQuietSteps = 10;

// The trigger keys in the order a step looks at them, with the section each opens ("shift": the
// section used last).
struct TriggerKey {
  std::string_view name;
  std::string_view section;
};
inline constexpr std::array<TriggerKey, 3> kTriggerKeys = {
    TriggerKey{"shift", "convert"}, TriggerKey{"ctrl", "tools"}, TriggerKey{"space", "actions"}};

// What the poller reads of the live settings at every step.
struct TriggerSettings {
  bool shift = true;
  bool ctrl = true;
  bool space = true;
  std::string last_section = "convert";
};

// The menu as the poller sees it.
struct MenuSnapshot {
  bool armed = false;  // a ring menu is up for a drag
  std::uint64_t show_id = 0;
  bool entered = false;
  bool drag_inside = false;  // a drag is over the window and has neither dropped nor left
  TriggerInstant armed_at{};
  std::optional<TriggerInstant> released_at;
  std::uint64_t drops = 0;  // drops on the menu window so far
};

// The menu window's square for a showing, in screen pixels, and its scale.
struct MenuSquare {
  int x = 0, y = 0, size = 0;
  double scale = 1.0;
};

// Everything a step reads and changes outside itself. The program's world is the desktop and the
// menu model; tests give their own.
struct TriggerWorld {
  // The pointer and the primary button; the key fields of its answer are not read.
  std::function<InputSample()> pointer;
  // Fills in the trigger keys and Escape.
  std::function<void(InputSample& into)> keys;
  // True when no mouse button went down or up since the last call, known without reading the
  // pointer; unset or false: read it.
  std::function<bool()> buttons_unchanged;
  std::function<WindowFacts(int x, int y)> window_at;
  std::function<std::optional<unsigned long>()> drag_owner;
  std::function<std::string(unsigned long window)> window_class;
  std::function<TriggerSettings()> settings;
  std::function<MenuSnapshot()> menu;
  // Stamps the release of the primary button on a ring menu that has none yet.
  std::function<void(TriggerInstant at)> mark_released;
  std::function<void(std::string_view reason, std::uint64_t show_id)> close_menu;
  // Switches the armed menu to `section` (by "key"); true when it changed.
  std::function<bool(std::string_view section, int x, int y)> switch_section;
  std::function<void(int x, int y)> hover;
  std::function<std::uint64_t()> take_show_id;
  std::function<MenuSquare(int x, int y)> menu_square;
  // Asks the UI thread to register the menu's drop target again ("trigger"); does not wait.
  std::function<void()> register_drop_target;
  std::function<void(std::uint64_t show_id, std::string_view section, std::string_view key, const MenuSquare& square,
                     TriggerInstant key_pressed_at)>
      arm;
  std::function<void(std::string_view kind, const json& fields)> log;
  std::function<TriggerInstant()> now;
  // A drag that may open the menu is under way (a press in a file manager has moved past the
  // threshold): called then and again every kWarmEvery while the button stays down. Optional.
  std::function<void()> warm;
};

// Whether a window is a file manager's or the desktop's: its WM_CLASS class or instance is one of
// `classes`, ignoring ASCII case.
bool is_file_manager_window(const WindowFacts& facts, const std::vector<std::string>& classes);

// The WM_CLASS names of common Linux file managers and desktops.
std::vector<std::string> default_file_manager_classes();
// The list in use: the lines of file-managers.txt in the settings folder when that file exists
// (one class per line, "#" starts a comment), else the defaults.
std::vector<std::string> file_manager_classes();

// The "shift" key's section: "tools" and "actions" as they are, anything else "convert".
std::string_view last_used_section(std::string_view last_section);

// One poller's memory between steps. Only its own thread touches it.
class TriggerPoller {
 public:
  TriggerPoller(TriggerWorld world, int drag_threshold, std::vector<std::string> file_manager_classes);

  // One step. Gives whether the primary button was down, which sets the pause before the next.
  // The first step takes the keys and the button as they are, so a key already held does not count.
  // A key can do something only while the button is held or a ring menu is up; at any other step
  // only the pointer is read, and the keys are taken as they are (without edges) when they matter
  // again. With the button up and no ring menu, a step where no button went down or up reads
  // nothing at all (at least every kQuietSteps-th step still reads the pointer).
  bool step();

 private:
  void prime();
  void on_button(const InputSample& s);
  void on_key(const TriggerKey& key, const InputSample& s, std::string_view last_section);
  void check_time_limits();

  TriggerWorld world_;
  int threshold_;
  std::vector<std::string> classes_;
  bool primed_ = false;
  WindowFacts press_;
  int press_x_ = 0, press_y_ = 0;
  bool button_down_ = false;
  std::array<bool, 3> keys_down_{};
  bool escape_down_ = false;
  bool keys_read_ = false;  // at the step before
  int quiet_steps_ = 0;     // steps in a row that read nothing
  bool moved_ = false;
  bool press_in_file_manager_ = false;
  std::uint64_t drops_at_press_ = 0;  // the menu's drops when the button went down
  std::optional<TriggerInstant> warmed_at_;  // of this press
};

// The poller thread's body: steps forever, each inside its own guard.
[[noreturn]] void run_trigger_poller(TriggerPoller poller);

// The program's world: the desktop read through `input`, the menu model and the live settings.
TriggerWorld menu_trigger_world(std::shared_ptr<X11Input> input);

// Starts the "quorla-poller" thread, which runs for the life of the process. Call on the UI
// thread: it reads GTK's drag threshold. A thread that cannot start is a panic ("spawn poller").
void start_trigger_poller();

}  // namespace quorla
