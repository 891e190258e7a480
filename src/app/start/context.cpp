// The application context, built once at start-up from values fixed when the program is built.
#include "app/start/context.h"

#include <nlohmann/json.hpp>

#include "app/pages/permissions.h"
#include "base/version.h"
#include "base/thread.h"

namespace quorla {

WindowDef menu_window_def() {
  WindowDef w;
  w.label = "menu";
  w.page = "menu.html";
  w.title = "Quorla menu";
  w.x = -32000;
  w.y = -32000;
  w.width = 480;
  w.height = 480;
  w.resizable = false;
  w.visible = true;
  w.focused = false;
  w.focusable = false;
  w.transparent = true;
  w.cut_to_paint = true;
  // The section pills stand above the ring, outside its circle (page pixels 96-384 x 18-56 of 480).
  w.drag_bands = {{92.0 / 480, 14.0 / 480, 296.0 / 480, 46.0 / 480}};
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.file_drop = false;
  return w;
}

AppContext build_generated_context(PageTable pages) {
  AppContext context;
  auto version = parse_semver(kAppVersion);
  if (!version) throw Panic(version.error());
  context.version = *version;
  context.windows.push_back(menu_window_def());
  context.pages = pages;
  context.permissions = page_permissions();
  context.updater = built_in_updater_settings();
  return context;
}

}  // namespace quorla
