// For the tool windows' display tests: a top-level window found by its title, with its id, place and size as
// xwininfo reports them, and what a wait for one that never came saw.
#pragma once

#include <optional>
#include <string>

#include <fmt/format.h>

#include "support/files.h"
#include "support/log_records.h"
#include "support/test_env.h"

namespace quorla::testing {

struct WinInfo {
  std::string id;
  int x = 0, y = 0, width = 0, height = 0;
};

inline std::optional<WinInfo> find_window(const std::string& title) {
  auto found = shell("xdotool search --name " + q(title) + " | head -1", true).out;
  if (found.empty()) return std::nullopt;
  WinInfo w;
  w.id = found.substr(0, found.find('\n'));
  auto info = shell("xwininfo -id " + w.id, true).out;
  auto field = [&](const std::string& name) {
    auto at = info.find(name);
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + name.size()));
  };
  w.x = field("Absolute upper-left X:");
  w.y = field("Absolute upper-left Y:");
  w.width = field("Width:");
  w.height = field("Height:");
  return w;
}

// What a failed wait for the window saw: the window's size, if there was one, and the program's log.
inline std::string window_seen(const std::optional<WinInfo>& window, const TestHome& home) {
  std::string seen = window ? fmt::format("window {} x {}", window->width, window->height) : "no window";
  auto log = program_log(home);
  if (log.size() > 60) log.erase(log.begin(), log.end() - 60);
  for (const auto& record : log) seen += "\n" + record.dump();
  return seen;
}

}  // namespace quorla::testing
