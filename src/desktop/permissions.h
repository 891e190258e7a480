// Page permissions as the shell checks them: a fixed table of grants, each naming window label
// patterns (file-name globbing, "*" any run of characters) and the permissions those windows hold.
// The shell asks it before any call of a page reaches the program; the program's own table is
// built by the application (app/permissions.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorla {

struct PermissionGrant {
  std::vector<std::string> windows;      // label patterns: "menu", "tool-*"
  std::vector<std::string> permissions;  // "allow-get-settings", "window:allow-close", ...
};

// The names the shell asks about.
// A program command: "allow-" and the command's name with every "_" turned into "-".
std::string command_permission(std::string_view command);
inline constexpr std::string_view kEmitPermission = "event:allow-emit";
inline constexpr std::string_view kWindowClosePermission = "window:allow-close";
inline constexpr std::string_view kWindowMinimizePermission = "window:allow-minimize";
inline constexpr std::string_view kWindowStartDraggingPermission = "window:allow-start-dragging";
inline constexpr std::string_view kWindowToggleMaximizePermission = "window:allow-toggle-maximize";
// What a drag region's double click uses; granted more widely than the page's own toggle.
inline constexpr std::string_view kWindowInternalToggleMaximizePermission =
    "window:allow-internal-toggle-maximize";

class PermissionAuthority {
 public:
  PermissionAuthority() = default;
  explicit PermissionAuthority(std::vector<PermissionGrant> grants) : grants_(std::move(grants)) {}

  // True when some grant whose patterns match `label` holds `permission`.
  bool allows(std::string_view label, std::string_view permission) const;
  const std::vector<PermissionGrant>& grants() const { return grants_; }

 private:
  std::vector<PermissionGrant> grants_;
};

// File-name globbing of a whole label: "*" any run, "?" one character, everything else literal.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace quorla
