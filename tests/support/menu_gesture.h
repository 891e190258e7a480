// Test support: the hand of a user in xdotool's words, for the display tests that drag files onto
// the real program's menu: pointer glides, key taps, and where a ring item is on screen.
#pragma once

#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

// The screen point of ring item i of n of the menu whose "show" record is `show`.
inline std::pair<int, int> ring_item_point(const nlohmann::json& show, std::size_t i, std::size_t n) {
  double a = (360.0 / n) * i * M_PI / 180.0, scale = show["scale"].get<double>();
  return {int(std::lround(show["cx"].get<int>() + 150 * std::sin(a) * scale)),
          int(std::lround(show["cy"].get<int>() - 150 * std::cos(a) * scale))};
}

}  // namespace quorla::testing
