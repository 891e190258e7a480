#include "app/menu/droptarget.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/menu/hit.h"
#include "app/menu/host.h"
#include "app/menu/offers.h"
#include "app/menu/results.h"
#include "app/menu/state.h"
#include "app/menu/tool_handoff.h"
#include "base/seam.h"
#include "core/log.h"
#include "core/menu_order.h"
#include "desktop/shell.h"
#include "jobs/records.h"
#include "jobs/save_to.h"
#include "jobs/submit.h"
#include "settings/store.h"

namespace quorla {

namespace {

constexpr std::string_view kMenuLabel = "menu";
// The answer a revocation gives for a widget that had no drop handling of its own.
constexpr std::string_view kNotRegistered = "0x80040100";

// The drag over the menu now. UI thread only, like every drag callback.
struct DragOverMenu {
  bool entered_with_files = false;
  std::vector<std::filesystem::path> paths;  // of the last entry while the menu was up
  std::chrono::steady_clock::time_point entered_at;
};
DragOverMenu g_drag;

constinit Seam<DropRoutes> g_routes;

DropRoutes routes() {
  DropRoutes d = default_drop_routes();
  auto installed = g_routes.get();
  if (installed->submit_jobs) d.submit_jobs = installed->submit_jobs;
  if (installed->start_save_to_thread) d.start_save_to_thread = installed->start_save_to_thread;
  if (installed->start_editor_open_thread) d.start_editor_open_thread = installed->start_editor_open_thread;
  if (installed->start_file_action) d.start_file_action = installed->start_file_action;
  if (installed->ask_save_location) d.ask_save_location = installed->ask_save_location;
  if (installed->remember_last_section) d.remember_last_section = installed->remember_last_section;
  if (installed->button_held) d.button_held = installed->button_held;
  return d;
}

bool menu_up() { return lock_menu_state()->mode == MenuMode::Menu; }

json path_texts(const std::vector<std::filesystem::path>& paths) {
  json out = json::array();
  for (const auto& p : paths) out.push_back(path_text(p));
  return out;
}

json offer_lists(const MenuState& s) {
  json items = json::object();
  for (int i = 0; i < 3; ++i) {
    json list = json::array();
    for (auto label : s.offers[i]) list.push_back(label);
    items[std::string(section_text(static_cast<MenuSection>(i)))] = list;
  }
  return items;
}

bool wants_files(int x, int y, unsigned allowed) {
  g_drag.entered_at = std::chrono::steady_clock::now();
  if (menu_up()) {
    // The drag is in: its file list is on its way from the source (a slow one took 400 ms on a busy
    // machine), and the menu waits for it rather than close for want of an entry.
    auto s = lock_menu_state();
    if (s->mode == MenuMode::Menu) s->drag_inside = true;
    return true;
  }
  // Over the badge, or the parked window: nothing to drop on.
  g_drag.entered_with_files = false;
  menu_out::log("enter", {{"busy", true}, {"x", x}, {"y", y}, {"effect", kEffectNone}});
  return false;
}

unsigned enter(const DragOffer& offer, int x, int y, unsigned allowed) {
  std::string kind = !offer.paths.empty() ? "files" : offer.other_uris > 0 ? "virtual" : "other";
  g_drag.entered_with_files = kind == "files";
  g_drag.paths = offer.paths;
  // No files: nothing for the menu to wait for, so the no-entry limit stands.
  if (!g_drag.entered_with_files) lock_menu_state()->drag_inside = false;
  bool over_item = false;
  if (g_drag.entered_with_files) {
    show_menu(offer.paths);
    over_item = on_menu_hover(x, y, "enter").kind == MenuHit::Kind::Vesko;
  }
  // Copy, whatever the source proposed: a file manager proposes only "move" while Shift is held
  // (the key that opened the menu), and a copy is what the drop does; the source deletes nothing.
  unsigned effect = over_item ? kEffectCopy : kEffectNone;
  json items;
  std::uint64_t id;
  {
    auto s = lock_menu_state();
    items = offer_lists(*s);
    id = s->show_id;
  }
  menu_out::log("enter", {{"id", id},
                          {"items", items},
                          {"formats", offer.formats},
                          {"count", offer.paths.size()},
                          {"paths", path_texts(offer.paths)},
                          {"kind", kind},
                          {"has_hdrop", offer.has_uri_list},
                          {"has_filedescriptorw", offer.other_uris > 0},
                          {"has_shellidlist", offer.has_icon_list},
                          {"x", x},
                          {"y", y},
                          {"effect_in", allowed},
                          {"effect", effect},
                          {"ms", duration_ms(std::chrono::steady_clock::now() - g_drag.entered_at)}});
  return effect;
}

unsigned over(int x, int y, unsigned /*allowed*/) {
  if (!g_drag.entered_with_files || !menu_up()) return kEffectNone;
  bool over_item = on_menu_hover(x, y, "over").kind == MenuHit::Kind::Vesko;
  return over_item ? kEffectCopy : kEffectNone;
}

void leave() {
  if (g_drag.entered_with_files && menu_up()) on_menu_hover(kParkX, kParkY, "leave");
  g_drag.entered_with_files = false;
  lock_menu_state()->drag_inside = false;
  menu_out::log("leave", json::object());
}

void route(std::uint64_t id, MenuSection section, const std::string& label,
           std::vector<std::filesystem::path> paths) {
  DropRoutes r = routes();
  FileKind kind = kind_of_path(paths.front());
  if (section == MenuSection::Actions) {
    r.start_file_action(id, label, std::move(paths));
    return;
  }
  if (section == MenuSection::Tools) {
    if (auto page = tool_id(kind, label)) {
      close_menu("editor", id);
      r.start_editor_open_thread(id, kind, label, std::string(*page), std::move(paths));
      return;
    }
  }
  if (r.ask_save_location()) {
    r.start_save_to_thread(id, section, label, std::move(paths));
    return;
  }
  enter_menu_badge_state(id);
  r.submit_jobs(id, section, label, std::move(paths));
}

unsigned drop(const std::optional<DragOffer>& offer, int x, int y, unsigned allowed) {
  g_drag.entered_with_files = false;
  MenuHit hit;
  MenuSection section;
  std::uint64_t id;
  std::optional<std::string> label;
  {
    auto s = lock_menu_state();
    s->drag_inside = false;
    ++s->drops;  // before the close below: the poller never sees the menu gone and the drop uncounted
    if (s->mode != MenuMode::Menu || !s->shown) {
      s.unlock();
      menu_out::log("drop", {{"busy", true}, {"effect_in", allowed}, {"effect_out", kEffectNone}});
      return kEffectNone;
    }
    hit = hit_test_menu(*s, x, y);
    section = s->section;
    id = s->show_id;
    const Labels& offers = s->current_offers();
    if (hit.kind == MenuHit::Kind::Vesko && hit.index < offers.size()) label = std::string(offers[hit.index]);
  }
  // The list read at the drop; the one of the entry when the source gives none now.
  std::vector<std::filesystem::path> paths = offer && !offer->paths.empty() ? offer->paths : g_drag.paths;

  // Copy is answered only for a drop that starts work; every other drop fails for the source. A
  // drop while the button is still held is the source's, not the user's (a GTK source drops when
  // Space switches the menu to its actions): it starts nothing, whatever it lands on.
  std::string outcome = "set";
  if (routes().button_held()) outcome = "failed: the button is still held";
  else if (!label) outcome = "failed: no ring item";
  else if (paths.empty()) outcome = "failed: no files";
  unsigned effect = outcome == "set" ? kEffectCopy : kEffectNone;

  menu_out::log("drop", {{"id", id},
                         {"section", section_text(section)},
                         {"index", hit.kind == MenuHit::Kind::Vesko ? json(hit.index) : json(-1)},
                         {"label", label ? json(*label) : json(nullptr)},
                         {"hit", hit_text(hit)},
                         {"paths", path_texts(paths)},
                         {"effect_in", allowed},
                         {"effect_out", effect},
                         {"performed_drop_effect", outcome}});
  if (effect != kEffectCopy) {
    close_menu("cancel", id);
    return kEffectNone;
  }
  emit_to_menu_window("menu:drop", {{"section", section_text(section)},
                                    {"index", hit.index},
                                    {"label", *label},
                                    {"count", paths.size()}});
  routes().remember_last_section(section_text(section));
  menu_out::mark_guide_step("drop");
  route(id, section, *label, std::move(paths));
  return kEffectCopy;
}

}  // namespace

DropRoutes default_drop_routes() {
  DropRoutes r;
  r.submit_jobs = [](std::uint64_t id, MenuSection section, const std::string& label,
                     std::vector<std::filesystem::path> paths) {
    submit_jobs(id, section, label, std::move(paths), std::nullopt);
  };
  r.start_save_to_thread = [](std::uint64_t id, MenuSection section, std::string label,
                              std::vector<std::filesystem::path> paths) {
    start_save_to_thread(id, section, std::move(label), std::move(paths));
  };
  r.start_editor_open_thread = [](std::uint64_t id, FileKind kind, std::string label, std::string page,
                                  std::vector<std::filesystem::path> paths) {
    start_editor_open_thread(id, kind, std::move(label), std::move(page), std::move(paths));
  };
  r.start_file_action = [](std::uint64_t id, std::string label, std::vector<std::filesystem::path> paths) {
    start_file_action(id, std::move(label), std::move(paths));
  };
  r.ask_save_location = [] { return current_settings().ask_save_location; };
  r.remember_last_section = [](std::string_view section) { remember_last_section(section); };
  r.button_held = [] { return primary_button_held(); };
  return r;
}

void set_drop_routes(DropRoutes r) { g_routes.set(std::move(r)); }

namespace {

// A failure inside one answer is that answer's alone: recorded, and the drag refused.
template <class F>
auto caught(const char* callback, F f) {
  return [callback, f](auto&&... args) {
    try {
      return f(std::forward<decltype(args)>(args)...);
    } catch (...) {
      menu_out::log("error", {{"where", "com_callback"}, {"callback", callback}, {"error", "panic"}});
      return decltype(f(std::forward<decltype(args)>(args)...))();
    }
  };
}

}  // namespace

DragDestHandlers menu_drop_handlers() {
  DragDestHandlers h;
  h.wants_files = caught("DragEnter", wants_files);
  h.enter = caught("DragEnter", enter);
  h.over = caught("DragOver", over);
  h.leave = caught("DragLeave", leave);
  h.drop = caught("Drop", drop);
  return h;
}

std::size_t register_drop_targets(std::string_view reason) {
  void* window = native_gtk_window(kMenuLabel);
  if (!window) {
    menu_out::log("error", {{"where", "register"}, {"error", "no menu hwnd"}});
    return 0;
  }
  DragDestReport report = register_drag_dest(window, menu_drop_handlers());
  if (report.newly > 0 || !report.entries.empty()) {
    json hwnds = json::array();
    for (const auto& e : report.entries)
      hwnds.push_back({{"hwnd", e.id},
                       {"class", e.type},
                       {"same_process", true},
                       {"revoke", e.revoked ? std::string_view("ok") : kNotRegistered},
                       {"register", e.registered ? "ok" : "failed"}});
    menu_out::log("register", {{"reason", reason},
                               {"children", report.children},
                               {"newly_registered", report.newly},
                               {"total_registered", report.total},
                               {"hwnds", hwnds}});
  }
  return report.children;
}

void disable_webview_external_drop(const std::string& label) {
  void* window = native_gtk_window(label);
  if (!window) {
    menu_out::log("error", {{"where", "SetAllowExternalDrop"}, {"error", "no window labelled " + label}});
    return;
  }
  take_drops_from_children(window);
  menu_out::log("external_drop", {{"allow", false}});
}

}  // namespace quorla
