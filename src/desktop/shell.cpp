// The shell's event loop, its task queue for other threads, and the windows by label: each a GTK
// window holding one web view, made from a WindowDef.
#include "desktop/shell.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
// Xlib defines these as macros; they name our types here.
#undef Status
#undef None
#undef Bool

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/thread.h"
#include "desktop/paint_shape.h"
#include "desktop/shell_internal.h"
#include "desktop/tray.h"

namespace quorla {

using shell_detail::kNotRunning;
using shell_detail::State;
using shell_detail::Window;

namespace {

// UI thread only.
State* g_state = nullptr;

std::atomic<bool> g_running{false};
std::atomic<std::thread::id> g_ui_thread{};

// One FIFO for every task and event bound for the UI thread, drained by one idle source at a
// time, so work queued by any thread runs in the order it was queued.
struct UiQueue {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool open = false;
  bool scheduled = false;
};
UiQueue g_queue;

gboolean drain_queue(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(g_queue.mu);
    batch.swap(g_queue.tasks);
    g_queue.scheduled = false;
  }
  for (auto& task : batch) {
    // Once the loop is asked to end, nothing queued after that request runs.
    if (g_state && g_state->stopping) break;
    try {
      task();
    } catch (...) {
      report_current_panic();
    }
  }
  return G_SOURCE_REMOVE;
}

void open_queue() {
  std::lock_guard lock(g_queue.mu);
  g_queue.open = true;
}

// Drops what is still queued; the tasks are destroyed outside the lock (a dropped command reply
// queues its own refusal, which is dropped in turn).
void close_queue() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(g_queue.mu);
    g_queue.open = false;
    g_queue.scheduled = false;
    dropped.swap(g_queue.tasks);
  }
  dropped.clear();
}

Error no_window(std::string_view label) {
  return fail(fmt::format("Something went wrong.\nno window labelled {}", label));
}

// --- windows -------------------------------------------------------------------------------

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* label = static_cast<std::string*>(data);
  State* st = g_state;
  if (!st) return;
  auto it = st->windows.find(*label);
  if (it == st->windows.end()) return;
  auto window = std::move(it->second);
  st->windows.erase(it);
  if (!st->stopping && window->def.on_closed) {
    try {
      window->def.on_closed(window->def.label);
    } catch (...) {
      report_current_panic();
    }
  }
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = raw ? raw : "";
  std::string label = shell_detail::label_of_view(view);
  State* st = g_state;
  bool allowed = true;
  if (st && st->config.on_navigation) {
    try {
      allowed = st->config.on_navigation(label, url);
    } catch (...) {
      report_current_panic();
      allowed = false;
    }
    if (!allowed) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Pages come from the app origin and files from the program's scheme; nothing else may load
  // into a window that holds the bridge.
  if (!shell_detail::is_app_url(url) && url.rfind("quorla:", 0) != 0 && url != "about:blank" &&
      url != "about:srcdoc") {
    shell_detail::write_record("error", json{{"where", "navigation"}, {"blocked", url}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A page's window.open and target="_blank" links open nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page's own window.close(): the window goes as if its frame had been closed.
void on_view_close(WebKitWebView* view, gpointer) {
  if (Window* w = shell_detail::find_window(shell_detail::label_of_view(view))) gtk_widget_destroy(w->window);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  shell_detail::write_record("error", json{{"where", "web_process"},
                                 {"window", shell_detail::label_of_view(view)},
                                 {"error", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated"}});
}

// A web view over `manager`, in the web process of `related` when there is one. The first view of
// a process leaves a few objects of WebKit's own that only WebKit's heap holds, which the sanitized
// build's leak check cannot see: it knows this function by name for them (tests/sanitizers/lsan.supp),
// so it makes the view and does nothing else.
[[gnu::noinline]] WebKitWebView* new_web_view(WebKitWebContext* context, WebKitWebView* related,
                                              WebKitUserContentManager* manager) {
  GObject* view = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", manager, nullptr))
                          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", manager, nullptr));
  asm volatile("" ::: "memory");  // no tail call: this frame stays under what WebKit allocates
  return WEBKIT_WEB_VIEW(view);
}

Status create_window_now(WindowDef def) {
  State* st = g_state;
  if (!st) return fail(kNotRunning);
  if (def.label.empty()) return fail("Something went wrong.\na window needs a label");
  if (st->windows.count(def.label))
    return fail(fmt::format("Something went wrong.\na window labelled {} exists already", def.label));

  auto window = std::make_unique<Window>();
  // A window that must never take the focus is an override-redirect popup: the window manager
  // neither focuses, frames, lists nor moves it, so it also sits wherever the program puts it.
  GtkWidget* win = gtk_window_new(def.focusable ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
  GtkWindow* gw = GTK_WINDOW(win);
  gtk_window_set_title(gw, def.title.c_str());
  gtk_window_set_decorated(gw, def.decorations);
  gtk_window_set_resizable(gw, def.resizable);
  gtk_window_set_skip_taskbar_hint(gw, def.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, def.skip_taskbar);
  gtk_window_set_keep_above(gw, def.always_on_top);
  gtk_window_set_focus_on_map(gw, def.focused && def.focusable);
  gtk_window_set_accept_focus(gw, def.focusable);
  if (!def.focusable) gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_default_size(gw, def.width, def.height);
  if (def.min_width > 0 || def.min_height > 0) {
    GdkGeometry limits{};
    limits.min_width = def.min_width;
    limits.min_height = def.min_height;
    gtk_window_set_geometry_hints(gw, nullptr, &limits, GDK_HINT_MIN_SIZE);
  }
  if (def.x && def.y) gtk_window_move(gw, *def.x, *def.y);
  else gtk_window_set_position(gw, GTK_WIN_POS_CENTER);

  if (def.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win)))
      gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitWebView* related = nullptr;
  if (st->config.shared_web_process)
    for (auto& [label, other] : st->windows)
      if (other->view) related = other->view;
  WebKitWebView* view = new_web_view(st->context, related, manager);
  g_object_unref(manager);  // the view keeps it
  g_object_set_data_full(G_OBJECT(view), "quorla-label", g_strdup(def.label.c_str()), g_free);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Opaque pages are painted in the web process's memory rather than composited: on the software
  // renderer of a desktop without a graphics card that costs less memory and CPU (the menu's web
  // process held about 90 MiB less idle). A see-through page is composited all the same: painted
  // that way, each new frame is laid over the one before, so what a frame leaves transparent keeps
  // the old pixels (the menu showed the previous drop's ring, and every animation left a trail).
  webkit_settings_set_hardware_acceleration_policy(
      settings, def.transparent ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  if (def.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // A non-resizable window takes its size from its content's request.
  if (!def.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), def.width, def.height);
  if (!def.file_drop) gtk_drag_dest_unset(GTK_WIDGET(view));

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  if (def.transparent && def.cut_to_paint) shell_detail::cut_to_paint(win, GTK_WIDGET(view), def.drag_bands);

  window->def = std::move(def);
  window->window = win;
  window->view = view;
  shell_detail::attach_bridge(*window, manager);
  g_signal_connect_data(win, "destroy", G_CALLBACK(on_window_destroyed), new std::string(window->def.label),
                        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));

  std::string url = app_page_url(window->def.page);
  bool visible = window->def.visible;
  st->windows.emplace(window->def.label, std::move(window));
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (visible) gtk_widget_show(win);
  return {};
}

// A log-out or a kill from a terminal ends the program the way Quit does.
gboolean on_terminate_signal(gpointer) {
  State* st = g_state;
  if (!st || st->stopping) return G_SOURCE_CONTINUE;
  if (st->config.on_terminate) {
    try {
      st->config.on_terminate();
      return G_SOURCE_CONTINUE;
    } catch (...) {
      report_current_panic();
    }
  }
  st->stopping = true;
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

template <class F>
Status with_window(std::string_view label, F f) {
  std::string name(label);
  return call_on_ui<Status>([name, f]() -> Status {
    Window* w = shell_detail::find_window(name);
    if (!w) return no_window(name);
    return f(*w);
  });
}

}  // namespace

namespace shell_detail {

State* state() { return g_state; }

void write_record(std::string_view kind, const json& fields) {
  if (g_state && g_state->config.write_record) {
    g_state->config.write_record(kind, fields);
    return;
  }
  json line = fields.is_object() ? fields : json::object();
  line["ev"] = std::string(kind);
  std::string text = json_text(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

Window* find_window(std::string_view label) {
  if (!g_state) return nullptr;
  auto it = g_state->windows.find(label);
  return it == g_state->windows.end() ? nullptr : it->second.get();
}

std::string label_of_view(WebKitWebView* view) {
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "quorla-label"));
  return label ? label : "";
}

bool is_app_url(std::string_view url) {
  if (url.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  return url.size() == kAppOrigin.size() || url[kAppOrigin.size()] == '/';
}

}  // namespace shell_detail

std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string app_page_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return fmt::format("{}/{}", kAppOrigin, page);
}

bool shell_running() { return g_running.load(); }

bool on_ui_thread() { return g_running.load() && std::this_thread::get_id() == g_ui_thread.load(); }

bool run_on_ui(std::function<void()> task) {
  std::lock_guard lock(g_queue.mu);
  if (!g_queue.open) return false;
  g_queue.tasks.push_back(std::move(task));
  if (!g_queue.scheduled) {
    g_queue.scheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain_queue, nullptr, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
  return true;
}

void exit_app(int code) {
  run_on_ui([code] {
    if (g_state && !g_state->stopping) {
      g_state->exit_code = code;
      g_state->stopping = true;
      gtk_main_quit();
    }
  });
}

Status emit_to(std::string_view label, std::string_view event, const json& payload) {
  // The script is made here, off the UI thread; delivery keeps the queue's order.
  std::string script = fmt::format("window.__quorlaDeliver&&window.__quorlaDeliver({},{})",
                                   json_text(json(std::string(event))), json_text(payload));
  bool queued = run_on_ui([name = std::string(label), script = std::move(script)] {
    Window* w = shell_detail::find_window(name);
    if (!w) return;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  if (!queued) return fail(kNotRunning);
  return {};
}

Status create_window(WindowDef def) {
  return call_on_ui<Status>([def = std::move(def)]() mutable { return create_window_now(std::move(def)); });
}

Status close_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_widget_destroy(w.window);  // the destroy handler forgets the window
    return {};
  });
}

Status show_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_widget_show(w.window);
    if (w.def.always_on_top && gtk_widget_get_window(w.window)) gdk_window_raise(gtk_widget_get_window(w.window));
    shell_detail::cut_window_raised(w.window);
    return {};
  });
}

Status hide_window(std::string_view label) {
  return with_window(label, [](Window& w) -> Status {
    gtk_widget_hide(w.window);
    return {};
  });
}

Status move_window(std::string_view label, int x, int y) {
  return with_window(label, [x, y](Window& w) -> Status {
    gtk_window_move(GTK_WINDOW(w.window), x, y);
    // No window manager keeps a popup above windows mapped after it: raise it on every move.
    if (w.def.always_on_top && gtk_widget_get_window(w.window)) gdk_window_raise(gtk_widget_get_window(w.window));
    shell_detail::cut_window_raised(w.window);
    return {};
  });
}

Status resize_window(std::string_view label, int width, int height) {
  if (width <= 0 || height <= 0) return fail("Something went wrong.\nwindow size must be positive");
  return with_window(label, [width, height](Window& w) -> Status {
    if (!w.def.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
    return {};
  });
}

Result<WindowBounds> window_bounds(std::string_view label) {
  std::string name(label);
  return call_on_ui<Result<WindowBounds>>([name]() -> Result<WindowBounds> {
    Window* w = shell_detail::find_window(name);
    if (!w) return no_window(name);
    WindowBounds b;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (gdk && gtk_widget_get_mapped(w->window)) {
      gdk_window_get_origin(gdk, &b.x, &b.y);
      b.width = gdk_window_get_width(gdk);
      b.height = gdk_window_get_height(gdk);
    } else {
      gtk_window_get_position(GTK_WINDOW(w->window), &b.x, &b.y);
      gtk_window_get_size(GTK_WINDOW(w->window), &b.width, &b.height);
    }
    b.scale = gtk_widget_get_scale_factor(w->window);
    return b;
  });
}

std::vector<std::string> window_labels() {
  auto result = call_on_ui<Result<std::vector<std::string>>>([]() -> Result<std::vector<std::string>> {
    std::vector<std::string> labels;
    if (g_state)
      for (auto& [label, w] : g_state->windows) labels.push_back(label);
    return labels;
  });
  return result ? std::move(result).value() : std::vector<std::string>{};
}

Result<unsigned long> native_window_id(std::string_view label) {
  std::string name(label);
  return call_on_ui<Result<unsigned long>>([name]() -> Result<unsigned long> {
    Window* w = shell_detail::find_window(name);
    if (!w) return no_window(name);
    gtk_widget_realize(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return fail("Something went wrong.\nthe window has no X11 window");
    return static_cast<unsigned long>(GDK_WINDOW_XID(gdk));
  });
}

void* native_gtk_window(std::string_view label) {
  if (!on_ui_thread()) return nullptr;
  Window* w = shell_detail::find_window(label);
  return w ? w->window : nullptr;
}

void prepare_media_environment() {
  const char* ranks = std::getenv("GST_PLUGIN_FEATURE_RANK");
  std::string value = ranks ? ranks : "";
  if (value.find("openalsink") != std::string::npos) return;
  if (!value.empty()) value += ",";
  value += "openalsink:NONE";
  ::setenv("GST_PLUGIN_FEATURE_RANK", value.c_str(), 1);
}

Result<int> run_shell(ShellConfig config) {
  if (g_running.exchange(true)) return fail("Something went wrong.\nthe window system runs already");
  // Pointer, keys and window placement are X11's; under Wayland this runs through XWayland.
  gdk_set_allowed_backends("x11");
  // The windows' WM_CLASS and the web views' data folders are named after the program.
  if (!g_get_prgname()) g_set_prgname("quorla");
  g_set_application_name("Quorla");
  // The composited pages (the small see-through menu) paint their layers on the CPU and only put
  // them together through GL. On a desktop without a graphics card, where GL is done in software,
  // the menu then reaches "painted" in 48 ms against 83 ms (the uncomposited pages took 37 ms) and
  // its web process holds 40 MiB less. Read by the web processes when they start; a value the user
  // set stays.
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    g_running = false;
    return fail("Quorla needs a graphical desktop.\ncould not open the display");
  }
  g_ui_thread = std::this_thread::get_id();

  State st;
  st.config = std::move(config);
  st.context = webkit_web_context_new();
  // The pages are the program's own, loaded once: no page, resource or suspended-process caches
  // of a browser, so a closed window's web process ends and its memory goes back.
  webkit_web_context_set_cache_model(st.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_state = &st;
  open_queue();
  shell_detail::register_schemes(st.context);

  guint signal_sources[] = {g_unix_signal_add(SIGTERM, on_terminate_signal, nullptr),
                            g_unix_signal_add(SIGINT, on_terminate_signal, nullptr),
                            g_unix_signal_add(SIGHUP, on_terminate_signal, nullptr)};

  Status setup;
  for (auto& def : st.config.windows) {
    setup = create_window_now(def);
    if (!setup) break;
  }
  if (setup) {
    // Set-up runs first once the loop turns, before anything queued by other threads.
    struct SetupRun {
      Status result;
      bool ran = false;
    } run;
    guint source = g_idle_add_full(G_PRIORITY_HIGH, [](gpointer data) -> gboolean {
      auto* run = static_cast<SetupRun*>(data);
      run->ran = true;
      State* s = g_state;
      if (s && s->config.on_setup) {
        try {
          run->result = s->config.on_setup();
        } catch (...) {
          report_current_panic();
          run->result = fail("Something went wrong.\nset-up panicked");
        }
      }
      if (!run->result && s && !s->stopping) {
        s->stopping = true;
        gtk_main_quit();
      }
      return G_SOURCE_REMOVE;
    }, &run, nullptr);
    gtk_main();
    if (!run.ran) g_source_remove(source);
    setup = run.result;
  }

  st.stopping = true;
  for (guint source : signal_sources) g_source_remove(source);
  close_queue();
  remove_tray();
  while (!st.windows.empty()) gtk_widget_destroy(st.windows.begin()->second->window);
  // Let GTK finish the destruction before the context goes.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  g_object_unref(st.context);
  g_state = nullptr;
  g_running = false;
  if (!setup) return setup.take_error();
  return st.exit_code;
}

}  // namespace quorla
