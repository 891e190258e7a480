// The menu model's host table and its program defaults.
#include "app/menu/host.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/menu/placement.h"
#include "app/menu/scroll.h"
#include "app/pages/guide.h"
#include "base/seam.h"
#include "desktop/main_loop_timer.h"
#include "desktop/shell.h"
#include "settings/settings.h"
#include "settings/stats.h"
#include "settings/store.h"

namespace quorla {
namespace {

// Constant initialisation lets the table be used at any point of start-up, whatever the order in
// which other globals are built.
constinit Seam<MenuHost> installed(default_menu_host);

}  // namespace

MenuHost default_menu_host() {
  MenuHost host;
  host.log = [](std::string_view kind, const json& fields) { write_log_record(kind, fields); };
  host.emit = [](std::string_view event, const json& payload) {
    // Before the shell runs there is no window to tell: dropped without a record.
    if (!shell_running()) return;
    // A failed send is written straight to the log writer, not through the host's log member, so a
    // host that replaces only log does not receive this record.
    if (auto sent = emit_to("menu", event, payload); !sent) {
      write_log_record("error", json{{"where", "emit"}, {"event", event}, {"error", sent.error()}});
    }
  };
  host.sync_window = [] { sync_menu_window(); };
  host.settings = [] {
    // One copy for the whole view, so the fields cannot mix settings from before and after a
    // change.
    const Settings s = current_settings();
    MenuSettingsView view;
    view.show_tabs = s.show_tabs;
    view.show_terminal = s.show_terminal;
    view.hidden = s.hidden;
    view.look = json{{"color", s.color}, {"style", s.style}, {"theme", s.theme}, {"ink", s.ink},
                     {"quor", quor_to_json(s.quor)}};
    return view;
  };
  host.converted_total = [] { return quorla::converted_total(); };
  host.mark_guide_step = [](std::string_view step) { quorla::mark_guide_step(step); };
  host.guide_running = [] { return quorla::guide_running(); };
  // From a thread of its own: the model may hold its lock when it reports.
  host.emit_to_guide = [](std::string_view event, const json& payload) {
    // The event name is copied into a string because the view may end with this call, before the
    // other thread reads it.
    emit_to_guide_async(std::string(event), payload);
  };
  host.stats = [] { return current_stats(); };
  host.start_timer = [](std::uint32_t ms, std::function<void()> fire) {
    return add_main_loop_timeout(ms, std::move(fire));
  };
  host.now = [] { return MenuClock::now(); };
  host.wheel_hook = [](bool on) { post_scroll_message(on ? kInstallWheelHook : kRemoveWheelHook); };
  return host;
}

// Replaces the whole table without merging: a host that should keep some program defaults must
// start from default_menu_host and change members there.
void set_menu_host(MenuHost host) { installed.set(std::move(host)); }

// The shared pointer keeps a caller's table alive while another thread installs a new one.
std::shared_ptr<const MenuHost> menu_host() { return installed.get(); }

namespace menu_out {

// The pointer h lives until the end of the if statement, so the function being called cannot be
// destroyed by a replacement during the call. The wrappers below rely on the same.
void log(std::string_view kind, const json& fields) {
  if (auto h = menu_host(); h->log) h->log(kind, fields);
}

void emit(std::string_view event, const json& payload) {
  if (auto h = menu_host(); h->emit) h->emit(event, payload);
}
void sync_window() {
  if (auto h = menu_host(); h->sync_window) h->sync_window();
}
void wheel_hook(bool on) {
  if (auto h = menu_host(); h->wheel_hook) h->wheel_hook(on);
}
// Without a settings member the view's own defaults apply: tabs shown, terminal off, nothing
// hidden.
MenuSettingsView settings() {
  auto h = menu_host();
  return h->settings ? h->settings() : MenuSettingsView{};
}
std::uint64_t converted_total() {
  auto h = menu_host();
  return h->converted_total ? h->converted_total() : 0;
}
json stats() {
  auto h = menu_host();
  return h->stats ? h->stats() : json::object();
}
void mark_guide_step(std::string_view step) {
  if (auto h = menu_host(); h->mark_guide_step) h->mark_guide_step(step);
}
bool guide_running() {
  auto h = menu_host();
  return h->guide_running && h->guide_running();
}
void emit_to_guide(std::string_view event, const json& payload) {
  if (auto h = menu_host(); h->emit_to_guide) h->emit_to_guide(event, payload);
}
// False covers both a missing member and a refused timer. With no member, fire is dropped without
// being run, so a caller that depends on it must check the result.
bool start_timer(std::uint32_t ms, std::function<void()> fire) {
  auto h = menu_host();
  return h->start_timer && h->start_timer(ms, std::move(fire));
}
// Falls back to the real clock, not to a zero instant, so that differences such as the pill dwell
// still measure time.
MenuInstant now() {
  auto h = menu_host();
  return h->now ? h->now() : MenuClock::now();
}

}  // namespace menu_out
}  // namespace quorla
