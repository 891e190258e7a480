/*
 * Turns polled input into menu showings. A thread opens the X11 input, wires a TriggerWorld to the
 * desktop and the menu model, and steps a TriggerPoller forever. A step samples the pointer, reads
 * the keys only while they can matter, then handles the button, key edges, hover and time limits
 * in that order. A press records its place, its window and the menu's drop count, and a later key
 * edge is judged against that record before a menu is armed. Closing goes by show id, so a late
 * request cannot end a newer showing.
 */
#include "app/menu/trigger.h"

#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/menu/droptarget.h"
#include "app/menu/hit.h"
#include "app/menu/host.h"
#include "app/menu/placement.h"
#include "app/menu/state.h"
#include "app/start/services.h"
#include "app/start/setup.h"
#include "base/paths.h"
#include "base/thread.h"
#include "desktop/drag_dest.h"
#include "desktop/shell.h"
#include "settings/store.h"

namespace quorla {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, whatever the locale; all other bytes have to match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string trimmed(std::string_view s) {
  // The carriage return counts as blank, so a list saved with CRLF line ends gives the same names.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The index is a position in kTriggerKeys, so the cases here and in key_enabled must keep that
// array's order.
bool key_of(const InputSample& s, std::size_t index) {
  switch (index) {
    case 0: return s.shift;
    case 1: return s.ctrl;
    default: return s.space;
  }
}

bool key_enabled(const TriggerSettings& settings, std::size_t index) {
  switch (index) {
    case 0: return settings.shift;
    case 1: return settings.ctrl;
    default: return settings.space;
  }
}

}  // namespace

bool is_file_manager_window(const WindowFacts& facts, const std::vector<std::string>& classes) {
  for (const auto& name : classes) {
    // An empty entry would match a window whose class or instance is empty.
    if (name.empty()) continue;
    if (equal_ignoring_case(facts.wm_class, name) || equal_ignoring_case(facts.wm_instance, name)) return true;
  }
  return false;
}

std::vector<std::string> default_file_manager_classes() {
  // Matched against both parts of WM_CLASS, ignoring case. The desktop's icons are drawn by the
  // file manager itself or by a desktop program of its own ("xfdesktop", "nemo-desktop", ...).
  return {"org.gnome.Nautilus", "Nautilus",        "nautilus-desktop", "desktop_window", "Nemo",
          "nemo-desktop",       "Caja",            "Thunar",           "Xfdesktop",      "Pcmanfm",
          "pcmanfm-qt",         "Dolphin",         "org.kde.dolphin",  "plasmashell",    "Konqueror",
          "io.elementary.files", "Pantheon-files", "Peony",            "peony-qt-desktop", "dde-file-manager",
          "dde-desktop",        "Spacefm",         "Doublecmd",        "Krusader",       "ROX-Filer",
          "Xfe"};
}

std::vector<std::string> file_manager_classes() {
  std::ifstream in(config_dir() / "file-managers.txt");
  // A file that opens replaces the defaults entirely. One with only comments gives an empty list,
  // and then no window counts as a file manager.
  if (!in) return default_file_manager_classes();
  std::vector<std::string> classes;
  std::string line;
  while (std::getline(in, line)) {
    // "Thunar # panel" is cut to "Thunar " here and trimmed to "Thunar" below.
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::string name = trimmed(line);
    if (!name.empty()) classes.push_back(std::move(name));
  }
  return classes;
}

std::string_view last_used_section(std::string_view last_section) {
  if (last_section == "tools") return "tools";
  if (last_section == "actions") return "actions";
  return "convert";
}

TriggerPoller::TriggerPoller(TriggerWorld world, int drag_threshold, std::vector<std::string> classes)
    : world_(std::move(world)), threshold_(drag_threshold), classes_(std::move(classes)) {}

void TriggerPoller::prime() {
  InputSample s = world_.pointer();
  world_.keys(s);
  // A button already held at the start gets no press record: on_button sees no edge and press_
  // stays empty, so a key during that hold is rejected as "not_explorer".
  button_down_ = s.primary_down;
  for (std::size_t i = 0; i < kTriggerKeys.size(); ++i) keys_down_[i] = key_of(s, i);
  escape_down_ = s.escape;
  keys_read_ = true;
  primed_ = true;
}

bool TriggerPoller::step() {
  if (!primed_) prime();
  const bool armed = world_.menu().armed;
  // The counter moves only when the tests before it have passed. Nine quiet steps in a row return
  // early; the tenth brings it to 10, fails the comparison and reads the pointer.
  if (!button_down_ && !armed && world_.buttons_unchanged && world_.buttons_unchanged() &&
      ++quiet_steps_ < kQuietSteps) {
    // The keys went unread, so their stored state is out of date and the next reading must serve
    // as a new baseline.
    keys_read_ = false;
    return false;
  }
  quiet_steps_ = 0;
  InputSample s = world_.pointer();
  // The pointer's answer does not vouch for the keys; cleared, they count as up unless they are
  // read below.
  s.shift = s.ctrl = s.space = s.escape = false;
  const bool keys_matter = s.primary_down || armed;
  if (keys_matter) {
    world_.keys(s);
    // After a gap the keys are taken as they stand. With Shift held before the press,
    // keys_down_[0] becomes true here and the loop below finds no edge. Escape needs the same
    // before on_button runs.
    if (!keys_read_) {
      for (std::size_t i = 0; i < kTriggerKeys.size(); ++i) keys_down_[i] = key_of(s, i);
      escape_down_ = s.escape;
    }
  }
  keys_read_ = keys_matter;
  // Runs before the keys, because on_key judges by the press record and moved_, which have to be
  // current when both change in one step.
  on_button(s);
  if (keys_matter) {
    std::optional<TriggerSettings> settings;  // read at the first key edge of the step
    std::optional<bool> still_held;           // the button, looked at again after the keys
    for (std::size_t i = 0; i < kTriggerKeys.size(); ++i) {
      bool down = key_of(s, i);
      bool edge = down && !keys_down_[i];
      // Stored before any test can skip the key, so a refused edge is used up: the key must go up
      // and down again to count.
      keys_down_[i] = down;
      if (!edge) continue;
      // The keys are read after the pointer, and a poller starved between the two reads can see a
      // key tapped after the button went up as pressed during the drag: it would open the menu for
      // files already dropped. A key that went down counts for the drag only while the button is
      // still held once the keys have been read.
      if (s.primary_down && !armed) {
        if (!still_held) still_held = world_.pointer().primary_down;
        if (!*still_held) continue;
      }
      if (!settings) settings = world_.settings();
      if (key_enabled(*settings, i)) on_key(kTriggerKeys[i], s, settings->last_section);
    }
  }
  if (s.primary_down) world_.hover(s.x, s.y);
  // Needed with the button up as well, since the time after a release is counted here; an armed
  // menu keeps step() from returning early.
  check_time_limits();
  return s.primary_down;
}

void TriggerPoller::on_button(const InputSample& s) {
  if (s.primary_down) {
    if (!button_down_) {
      press_x_ = s.x;
      press_y_ = s.y;
      moved_ = false;
      warmed_at_.reset();
      press_ = world_.window_at(s.x, s.y);
      press_in_file_manager_ = is_file_manager_window(press_, classes_);
      drops_at_press_ = world_.menu().drops;
      if (press_in_file_manager_)
        world_.log("button", {{"state", "down"},
                              {"x", s.x},
                              {"y", s.y},
                              {"root_class", press_.wm_class},
                              {"process", press_.process}});
    }
    // With a threshold of 8, a shift of 8 pixels is not yet a drag but 9 on either axis is. Once
    // set, moved_ holds until the next press, even if the pointer comes back.
    if (!moved_ && (std::abs(s.x - press_x_) > threshold_ || std::abs(s.y - press_y_) > threshold_)) moved_ = true;
    if (press_in_file_manager_ && moved_ && world_.warm) {
      TriggerInstant now = world_.now();
      // The first call goes out at once, because each press clears warmed_at_; later ones are at
      // least kWarmEvery apart.
      if (!warmed_at_ || now - *warmed_at_ >= kWarmEvery) {
        warmed_at_ = now;
        world_.warm();
      }
    }
    button_down_ = true;
    // Escape acts on its edge and only during a press; with the button up, its state is merely
    // recorded at the end.
    if (s.escape && !escape_down_) {
      MenuSnapshot menu = world_.menu();
      if (menu.armed) world_.close_menu("esc", menu.show_id);
    }
    escape_down_ = s.escape;
    return;
  }
  if (button_down_) {
    if (press_in_file_manager_) {
      WindowFacts here = world_.window_at(s.x, s.y);
      world_.log("button", {{"state", "up"},
                            {"x", s.x},
                            {"y", s.y},
                            {"root_class", here.wm_class},
                            {"process", here.process},
                            {"moved", moved_}});
    }
    press_in_file_manager_ = false;
    // Called after any press, in a file manager or not. The program's world ignores it unless a
    // ring menu is up that has no stamp yet.
    world_.mark_released(world_.now());
  }
  button_down_ = false;
  escape_down_ = s.escape;
}

void TriggerPoller::on_key(const TriggerKey& key, const InputSample& s, std::string_view last_section) {
  // Taken before the checks and the arming, so that ms_since_tap in the "show" record covers their
  // time.
  TriggerInstant pressed = world_.now();
  const MenuSnapshot menu = world_.menu();
  // While a ring is up a key only switches its section, so no second showing is started over it.
  if (menu.armed) {
    if (world_.switch_section(key.section, s.x, s.y))
      world_.log("key", {{"key", key.name}, {"section", key.section}});
    return;
  }
  // Reached with the button up when the menu that made the keys matter has closed since the step
  // began.
  if (!s.primary_down) return;

  // A drag that was dropped on the menu during this press is over, though the button is still held
  // and the source may own the drag selection a moment longer: a GTK source drops on Space, and the
  // same Space, seen here once the drop has closed the menu, would open a ring that no drag can enter.
  const bool dropped = menu.drops != drops_at_press_;
  std::optional<unsigned long> owner = world_.drag_owner();
  std::string owner_class = owner ? world_.window_class(*owner) : std::string();
  const bool dragging = owner && !dropped;
  // All conditions are tested instead of stopping at the first, so one "reject" record can name up
  // to three reasons; a single one is enough to refuse.
  json failed = json::array();
  if (!moved_) failed.push_back("not_moved");
  if (!is_file_manager_window(press_, classes_)) failed.push_back("not_explorer");
  if (!dragging) failed.push_back("no_drag_signal");
  if (!failed.empty()) {
    world_.log("reject", {{"key", key.name},
                          {"failed", failed},
                          {"root_class", press_.wm_class},
                          {"process", press_.process},
                          {"drag_image", dragging},
                          {"capture_class", owner_class},
                          {"dropped", dropped}});
    return;
  }

  // Shift reopens the last section: with "tools" stored, it gives "tools" and not its own table
  // entry "convert". The view stays valid because last_used_section returns literals.
  std::string_view section = key.name == "shift" ? last_used_section(last_section) : key.section;
  std::uint64_t id = world_.take_show_id();
  MenuSquare square = world_.menu_square(s.x, s.y);
  world_.log("trigger", {{"id", id},
                         {"key", key.name},
                         {"section", section},
                         {"x", s.x},
                         {"y", s.y},
                         {"root_class", press_.wm_class},
                         {"drag_image", true},
                         {"capture_class", owner_class},
                         {"scale", square.scale},
                         {"rect", {square.x, square.y, square.size, square.size}}});
  // Only queued for the UI thread, so arming is not held up and must not rely on the registration
  // being finished.
  world_.register_drop_target();
  world_.arm(id, section, key.name, square, pressed);
  world_.log("show", {{"id", id},
                      {"ms_since_tap", duration_ms(world_.now() - pressed)},
                      {"cx", square.x + square.size / 2},
                      {"cy", square.y + square.size / 2},
                      {"scale", square.scale},
                      {"section", section}});
}

void TriggerPoller::check_time_limits() {
  MenuSnapshot menu = world_.menu();
  if (!menu.armed) return;
  TriggerInstant now = world_.now();
  const char* reason = nullptr;
  // Armed at 0 and never entered, a menu stays at 400 ms and closes after it. If the button went
  // up at 50 ms, the second test closes it sooner, past 350 ms, as "released". A drag inside
  // raises either limit to 5000 ms.
  if (!menu.entered && now - menu.armed_at > (menu.drag_inside ? kReleasedInsideLimit : kNoEnterLimit))
    reason = "no_enter";
  else if (menu.released_at && now - *menu.released_at > (menu.drag_inside ? kReleasedInsideLimit : kReleasedLimit))
    reason = "released";
  if (reason) world_.close_menu(reason, menu.show_id);
}

void run_trigger_poller(TriggerPoller poller) {
  for (;;) {
    bool held = false;
    // An exception costs the rest of one step, not the thread. held is then still false, so the
    // longer pause follows.
    try {
      held = poller.step();
    } catch (...) {
      report_current_panic();
    }
    std::this_thread::sleep_for(held ? kPollHeld : kPollIdle);
  }
}

TriggerWorld menu_trigger_world(std::shared_ptr<X11Input> input) {
  TriggerWorld w;
  w.pointer = [input] { return input->pointer(); };
  w.keys = [input](InputSample& into) { input->read_keys(into); };
  // Left unset without an input, which makes step() read the pointer every time. The desktop
  // lambdas around it use input unchecked, so a caller that passes null must replace them before
  // stepping.
  if (input) w.buttons_unchanged = [input] { return input->buttons_unchanged(); };
  w.window_at = [input](int x, int y) { return input->window_at(x, y); };
  w.drag_owner = [input] { return input->drag_owner(); };
  w.window_class = [input](unsigned long window) { return input->window_class(window); };
  w.settings = [] {
    Settings s = current_settings();
    return TriggerSettings{s.keys.shift, s.keys.ctrl, s.keys.space, s.last_section};
  };
  w.menu = [] {
    // All fields are copied under one lock, so a snapshot never mixes two showings.
    auto s = lock_menu_state();
    return MenuSnapshot{s->mode == MenuMode::Menu, s->show_id, s->entered, s->drag_inside,
                        s->armed_at, s->released_at, s->drops};
  };
  w.mark_released = [](TriggerInstant at) {
    auto s = lock_menu_state();
    // The first release is kept: pressing and releasing again does not restart the limit.
    if (s->mode == MenuMode::Menu && !s->released_at) s->released_at = at;
  };
  w.close_menu = [](std::string_view reason, std::uint64_t id) { close_menu(reason, id); };
  w.switch_section = [](std::string_view section, int x, int y) {
    return step_menu_section(section_from_text(section), 0, "key", x, y).has_value();
  };
  w.hover = [](int x, int y) { on_menu_hover(x, y, "poll"); };
  w.take_show_id = [] { return take_show_id(); };
  w.menu_square = [](int x, int y) {
    auto [rect, scale] = menu_rect_at(x, y);
    return MenuSquare{rect.x, rect.y, rect.size, scale};
  };
  w.register_drop_target = [] {
    if (app_handle_ready()) run_on_ui([] { app_services()->register_drop_targets("trigger"); });
  };
  w.arm = [input](std::uint64_t id, std::string_view section, std::string_view key, const MenuSquare& square,
                  TriggerInstant pressed) {
    // Text that names no section falls back to Convert, so the showing still opens.
    arm_menu(id, section_from_text(section).value_or(MenuSection::Convert), key,
             MenuRect{square.x, square.y, square.size}, square.scale, pressed);
    // The window is on the screen now: the drag enters it without waiting for the hand to move.
    // (A world made without a display, as the model's tests make it, has no pointer to nudge.)
    if (input) input->nudge_pointer();
  };
  w.log = [](std::string_view kind, const json& fields) { menu_out::log(kind, fields); };
  w.now = [] { return menu_out::now(); };
  w.warm = [] { warm_menu_window(); };
  return w;
}

void start_trigger_poller() {
  // Read here on the calling UI thread and captured by value, so the poller thread makes no GTK
  // call for it.
  int threshold = gtk_drag_threshold();
  auto thread = spawn_thread("quorla-poller", kDefaultStack, [threshold] {
    auto input = X11Input::open();
    if (!input) {
      // Without an input the thread ends after this record, and the program runs on with no drag
      // trigger.
      write_log_record("error", {{"where", "poller"}, {"error", input.error()}});
      return;
    }
    // Shared because several of the world's functions capture the same input, and std::function
    // needs captures that can be copied.
    auto shared = std::make_shared<X11Input>(std::move(input).value());
    run_trigger_poller(TriggerPoller(menu_trigger_world(shared), threshold, file_manager_classes()));
  });
  if (!thread) throw Panic("spawn poller");
  // Detached because run_trigger_poller does not return, so a join would wait forever.
  thread->detach();
}

}  // namespace quorla
