// For the tool windows' display tests: a top-level window found by its title, with its id, place and size as
// xwininfo reports them.
#pragma once

#include <optional>
#include <string>

#include "support/files.h"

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

}  // namespace quorla::testing
