// The grant table the shell consults on every call of a page.
#include "desktop/permissions.h"

#include <algorithm>

namespace quorla {

// Decides by label and name whether a window holds a permission: allows needs one grant with both
// a matching label pattern and the exact permission string, and whatever no grant covers is
// refused. command_permission makes such strings, so get_settings becomes allow-get-settings.
std::string command_permission(std::string_view command) {
  std::string name = "allow-";
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtrack point: enough for "*" and "?".
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p, ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // The latest star swallows one more character and the rest is retried: for "*ab" on "aab", b
      // fails against the second a, so mark moves to 1 and matching resumes there.
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool PermissionAuthority::allows(std::string_view label, std::string_view permission) const {
  for (const auto& grant : grants_) {
    bool window = std::any_of(grant.windows.begin(), grant.windows.end(),
                              [&](const std::string& pattern) { return label_matches(pattern, label); });
    if (window && std::find(grant.permissions.begin(), grant.permissions.end(), permission) !=
                      grant.permissions.end())
      return true;
  }
  return false;
}

}  // namespace quorla
