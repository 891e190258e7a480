// The application context: everything fixed at build time that the shell starts from: the
// program's identity and version, the menu window (the one window that exists from the start),
// the embedded page store, the page permissions and the updater's settings.
#pragma once

#include <string>
#include <vector>

#include "desktop/page_store.h"
#include "desktop/permissions.h"
#include "desktop/shell.h"
#include "update/semver.h"
#include "update/settings.h"

namespace quorla {

// Every file of ui/, compiled into the program.
PageTable embedded_pages();


struct AppContext {
  std::string product_name = "Quorla";
  std::string identifier = "com.quorla.app";
  std::string package_name = "quorla";
  std::string description = "Quorla";
  SemVer version;
  std::vector<WindowDef> windows;  // exactly the menu window
  PageTable pages;
  PermissionAuthority permissions;
  UpdaterSettings updater;
};

// The menu window: 480 x 480 logical pixels parked at (-32000, -32000), visible, transparent,
// frameless, on top, never focused, not in the taskbar, the web view's own file drop off.
WindowDef menu_window_def();

// Builds the context around a page store; no side effects.
AppContext build_generated_context(PageTable pages);

}  // namespace quorla
