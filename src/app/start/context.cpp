// The application context, built once at start-up from values fixed when the program is built.
#include "app/start/context.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "app/pages/permissions.h"
#include "app/start/version.h"
#include "base/thread.h"

#ifndef QUORLA_UPDATE_ENDPOINT
#define QUORLA_UPDATE_ENDPOINT "https://quorla.app/updates/latest.json"
#endif
#ifndef QUORLA_UPDATE_PUBKEY
#define QUORLA_UPDATE_PUBKEY ""
#endif

namespace quorla {

Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&] { return fail("Something went wrong.\nnot a version: " + std::string(text)); };
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  SemVer v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return bad();
    text = text.substr(0, dash);
  }
  int* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return bad();
    std::string_view digits = text.substr(0, dot);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return bad();
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *parts[i]);
    if (ec != std::errc() || end != digits.data() + digits.size()) return bad();
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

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
  w.round = true;
  // The section pills stand above the ring, outside its circle (page pixels 96-384 x 18-56 of 480).
  w.round_extra = {{92.0 / 480, 14.0 / 480, 296.0 / 480, 46.0 / 480}};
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
  context.updater.endpoints = {QUORLA_UPDATE_ENDPOINT};
  context.updater.pubkey = QUORLA_UPDATE_PUBKEY;
  return context;
}

}  // namespace quorla
