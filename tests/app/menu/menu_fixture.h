// A host for the menu model without a window: it records events, placements, wheel switches,
// guide steps and log records, runs timers when the test says so, and moves a clock of its own.
// Every event and placement request checks that the menu record is not held at that moment.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/menu/host.h"
#include "app/menu/placement.h"
#include "app/menu/state.h"

namespace quorla::testing {

struct Event {
  std::string name;
  json payload;
};

class MenuTest : public ::testing::Test {
 protected:
  // The menu square used by arm(): centred on (960, 540) of a 1920 x 1080 screen.
  static constexpr MenuRect kRect{720, 300, 480};

  void SetUp() override {
    *lock_menu_state() = MenuState{};
    MenuHost host;
    host.log = [this](std::string_view kind, const json& fields) {
      std::lock_guard lock(mutex_);
      records_.push_back({std::string(kind), fields});
    };
    host.emit = [this](std::string_view event, const json& payload) {
      std::lock_guard lock(mutex_);
      if (menu_state_locked_here()) emitted_under_lock_ = true;
      events_.push_back({std::string(event), payload});
    };
    host.sync_window = [this] {
      {
        std::lock_guard lock(mutex_);
        if (menu_state_locked_here()) emitted_under_lock_ = true;
        ++syncs_;
      }
      if (real_placement_) sync_menu_window();
    };
    host.wheel_hook = [this](bool on) {
      std::lock_guard lock(mutex_);
      wheel_.push_back(on);
    };
    host.settings = [this] {
      std::lock_guard lock(mutex_);
      return settings_;
    };
    host.converted_total = [this] { return converted_; };
    host.stats = [] { return json{{"converted", 7}}; };
    host.mark_guide_step = [this](std::string_view step) {
      std::lock_guard lock(mutex_);
      guide_steps_.emplace_back(step);
    };
    host.guide_running = [this] { return guide_running_; };
    host.emit_to_guide = [this](std::string_view event, const json& payload) {
      std::lock_guard lock(mutex_);
      guide_events_.push_back({std::string(event), payload});
    };
    host.start_timer = [this](std::uint32_t ms, std::function<void()> fire) {
      std::lock_guard lock(mutex_);
      timers_.push_back({ms, std::move(fire)});
      return true;
    };
    host.now = [this] { return clock_; };
    set_menu_host(std::move(host));
  }

  void TearDown() override {
    EXPECT_FALSE(emitted_under_lock_) << "an event or a placement was requested with the menu record held";
    set_menu_host(default_menu_host());
  }

  // A ring menu armed at kRect and shown for the paths.
  void arm(std::uint64_t id, MenuSection section = MenuSection::Convert) {
    arm_menu(id, section, "shift", kRect, 1.0, clock_);
  }

  // The screen point of a page point of the menu at kRect (scale 1).
  static std::pair<std::int32_t, std::int32_t> screen(double px, double py) {
    return {static_cast<std::int32_t>(kRect.x + px), static_cast<std::int32_t>(kRect.y + py)};
  }

  std::vector<Event> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  std::vector<Event> take_records() {
    std::lock_guard lock(mutex_);
    return std::exchange(records_, {});
  }
  std::vector<Event> records_of(std::string_view kind) {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    std::copy_if(records_.begin(), records_.end(), std::back_inserter(out),
                 [&](const Event& e) { return e.name == kind; });
    return out;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (auto& e : take_events()) names.push_back(e.name);
    return names;
  }

  struct Timer {
    std::uint32_t ms;
    std::function<void()> fire;
  };
  std::vector<Timer> take_timers() {
    std::lock_guard lock(mutex_);
    return std::exchange(timers_, {});
  }

  void advance(std::chrono::nanoseconds d) { clock_ += d; }

  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<Event> records_;
  std::vector<Event> guide_events_;
  std::vector<std::string> guide_steps_;
  std::vector<bool> wheel_;
  std::vector<Timer> timers_;
  int syncs_ = 0;
  bool emitted_under_lock_ = false;
  bool guide_running_ = false;
  bool real_placement_ = false;  // sync through the placement, to window operations of the test
  std::uint64_t converted_ = 41;
  MenuSettingsView settings_;
  MenuInstant clock_ = MenuInstant{} + std::chrono::hours(1);
};

}  // namespace quorla::testing
