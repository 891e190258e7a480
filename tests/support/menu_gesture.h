// Test support: the hand of a user in xdotool's words, for the display tests that drag files onto
// the real program's menu: pointer glides, key taps, a gesture made again when it was missed, the drag
// source's report, and where a ring item is on screen.
#pragma once

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/log_records.h"
#include "support/wait.h"
#include "support/x11.h"

namespace quorla::testing {

// Moves in steps about 40 ms apart, as a hand would, so every program sees the motion.
inline std::string glide(int x0, int y0, int x1, int y1, int steps = 8) {
  std::string s;
  for (int i = 1; i <= steps; ++i)
    s += fmt::format(" mousemove {} {} sleep 0.04", x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
  return s;
}

// A key held long enough for a poller that looks every 10 to 20 ms.
inline std::string tap(const std::string& key) { return fmt::format(" keydown {0} sleep 0.08 keyup {0}", key); }

// Plays `gesture` until the program shows it saw it (`seen`, read from its log), three times at most,
// waiting `each` after each play: a busy machine may run the program's input poller, which looks every
// 10 to 20 ms, too late to see an 80 ms tap at all, or first see a pressed button only once the drag
// has left the window it was pressed in. Only for a gesture whose being seen the program logs as it
// sees it, so that a slow answer is never taken for a missed gesture. A missed tap changes nothing; what
// a missed gesture left behind (a drag still going) is undone by `again` before the next play.
inline bool play_until_seen(const std::string& gesture, const std::function<bool()>& seen,
                            std::chrono::milliseconds each = std::chrono::seconds(5),
                            const std::function<void()>& again = {}) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && again) again();
    xdotool(gesture);
    if (eventually(seen, each)) return true;
  }
  return false;
}

// Plays `gesture` (the trigger tapped with the pointer on the menu's place, then a small move that brings
// the drag in) until the drag has entered the menu that opened under it, or the poller rejected the tap;
// three times at most. `records` gives the program's log records. A tap the poller never judged within
// 5 s is made again (see play_until_seen), and so is one whose menu closed before the drag came in
// ("no_enter"): a starved drag source can bring a drag into a new window later than the menu waits
// for it, and a user then taps again (`again` first undoes what the play left, a key still held).
// Gives the number of the first record of the play that was taken (its "show" and "enter" are the
// ones to read), or none. A drag that came in once the menu had closed ("enter" with "busy") opens the
// menu again itself: the records to read then start after that entry.
inline std::optional<std::size_t> tap_until_entered(const std::string& gesture,
                                                    const std::function<std::vector<nlohmann::json>()>& records,
                                                    const std::function<void()>& again = {}) {
  enum class Outcome { Waiting, Taken, Again };
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && again) again();
    const std::size_t from = records().size();
    xdotool(gesture);
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome = Outcome::Waiting;
    std::size_t taken = from;
    eventually([&] {
      bool judged = false;
      auto all = records();
      taken = from;
      for (std::size_t i = from; i < all.size() && outcome == Outcome::Waiting; ++i) {
        const std::string ev = all[i].value("ev", "");
        const bool busy = ev == "enter" && all[i].value("busy", false);
        if (ev == "trigger") judged = true;
        else if (busy) taken = i + 1;
        else if (ev == "reject" || ev == "enter") outcome = Outcome::Taken;
        else if (ev == "hide" && all[i].value("reason", "") == "no_enter") outcome = Outcome::Again;
      }
      if (outcome == Outcome::Waiting && !judged && std::chrono::steady_clock::now() - start > std::chrono::seconds(5))
        outcome = Outcome::Again;
      return outcome != Outcome::Waiting;
    }, std::chrono::seconds(30), std::chrono::milliseconds(20));
    if (outcome == Outcome::Taken) return taken;
    if (outcome == Outcome::Waiting) return std::nullopt;  // judged, but neither entered nor closed
  }
  return std::nullopt;
}

// The report of the drag source (quorla_drag_source --report FILE), one event a line, read from the
// start of its current drag: a drag let go because the program missed it is no part of the next one.
class SourceReport {
 public:
  explicit SourceReport(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }

  std::vector<nlohmann::json> events() const {
    auto all = json_object_lines(read_file(file_));
    return {all.begin() + static_cast<long>(std::min(from_, all.size())), all.end()};
  }

  int said(const std::string& event) const {
    int n = 0;
    for (const auto& e : events())
      if (e.value("event", "") == event) ++n;
    return n;
  }

  // The current drag's events, one a line, for a failure's message.
  std::string text() const {
    std::string out;
    for (const auto& e : events()) out += e.dump() + "\n";
    return out;
  }

  // The destination's last answer in the current drag: "copy", "move", "link" or "none" (none yet).
  std::string answered() const {
    std::string last = "none";
    for (const auto& e : events())
      if (e.value("event", "") == "action") last = e.value("action", "none");
    return last;
  }

  // Glides from (x0, y0) onto (x1, y1) and lets go there once the destination has answered the drag
  // at that place with `action`. GTK drops on a release only when the last answer it had was an action,
  // and a menu on a busy machine may answer the last moves late: let go before that and the source
  // leaves instead of dropping. The button is let go all the same; false when no such answer came.
  bool release_when_taken(int x0, int y0, int x1, int y1, const std::string& action = "copy") {
    xdotool(glide(x0, y0, x1, y1, 6) + " sleep 0.3");
    bool taken = eventually([&] { return answered() == action; }, std::chrono::seconds(30));
    xdotool("mouseup 1");
    return taken;
  }

  // Lets go of the current drag, waits until the source has ended it, and starts the report afresh.
  void let_go() {
    xdotool("mouseup 1");
    eventually([&] { return said("failed") + said("end") > 0; });
    from_ = json_object_lines(read_file(file_)).size();
  }

 private:
  std::filesystem::path file_;
  std::size_t from_ = 0;
};

// The screen point of ring item i of n of the menu whose "show" record is `show`.
inline std::pair<int, int> ring_item_point(const nlohmann::json& show, std::size_t i, std::size_t n) {
  double a = (360.0 / n) * i * M_PI / 180.0, scale = show["scale"].get<double>();
  return {int(std::lround(show["cx"].get<int>() + 150 * std::sin(a) * scale)),
          int(std::lround(show["cy"].get<int>() - 150 * std::cos(a) * scale))};
}

}  // namespace quorla::testing
