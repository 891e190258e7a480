#include "desktop/drag_dest.h"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib macros that collide with our names.
#undef Status
#undef None
#undef Bool

#include <algorithm>

#include "base/thread.h"

namespace quorla {

namespace {

// GTK keeps a widget's drop site under this key; its presence is the only public-enough sign
// that a widget handles drops itself (a site may have no targets yet).
constexpr const char* kGtkDestKey = "gtk-drag-dest";
constexpr const char* kStateKey = "quorla-drag-dest";
constexpr const char* kIconList = "x-special/gnome-icon-list";

// How often the pointer is looked at while a drag is over the window. A source sends a motion only
// when the pointer moves, and a GTK source throws away the moves it makes while its last motion is
// unanswered: a window that answered late hears of a place some moves behind the pointer, and never
// of the place where the pointer then came to rest. So every answer is given for the pointer's place
// as the window system has it at that moment (a motion's own point only when there is no pointer to
// ask), and, like the window system that calls a drop target again and again while a drag is over it,
// the window asks its handlers again on this timer and tells the source when the answer changes.
constexpr guint kPointerLookMs = 50;

// The drag over one destination window and how far its answers have come.
struct DestState {
  GtkWidget* window = nullptr;
  DragDestHandlers handlers;
  GdkDragContext* drag = nullptr;  // held while the drag is over the window
  bool entered = false;            // its first motion was seen
  bool enter_pending = false;      // the first motion waits for the file list
  bool drop_pending = false;       // the drop waits for the file list
  int x = 0, y = 0;                // the last point, screen pixels
  guint32 time = 0;                // of the motion (or drop) waiting for an answer
  unsigned answered = kEffectNone; // what the source was told last
  guint leave_idle = 0;
  guint pointer_look = 0;          // the timer that asks again at the pointer's place

  ~DestState() {
    if (leave_idle) g_source_remove(leave_idle);
    if (pointer_look) g_source_remove(pointer_look);
    if (drag) g_object_unref(drag);
  }

  void forget_drag() {
    entered = enter_pending = drop_pending = false;
    answered = kEffectNone;
    if (pointer_look) g_source_remove(pointer_look);
    pointer_look = 0;
    if (drag) g_object_unref(drag);
    drag = nullptr;
  }
};

// Widgets that a registration has done, pruned as they are finalised.
std::vector<GtkWidget*> g_done;

void forget_widget(gpointer, GObject* gone) {
  g_done.erase(std::remove(g_done.begin(), g_done.end(), reinterpret_cast<GtkWidget*>(gone)), g_done.end());
}

bool is_done(GtkWidget* w) { return std::find(g_done.begin(), g_done.end(), w) != g_done.end(); }

void mark_done(GtkWidget* w) {
  if (is_done(w)) return;
  g_done.push_back(w);
  g_object_weak_ref(G_OBJECT(w), forget_widget, nullptr);
}

bool handles_drops(GtkWidget* w) { return g_object_get_data(G_OBJECT(w), kGtkDestKey) != nullptr; }

unsigned effects_of(GdkDragAction actions) {
  unsigned bits = kEffectNone;
  if (actions & GDK_ACTION_COPY) bits |= kEffectCopy;
  if (actions & GDK_ACTION_MOVE) bits |= kEffectMove;
  if (actions & GDK_ACTION_LINK) bits |= kEffectLink;
  return bits;
}

// Copy is the only effect ever answered.
GdkDragAction action_of(unsigned effect) { return (effect & kEffectCopy) ? GDK_ACTION_COPY : GdkDragAction(0); }

// A point of the window in screen pixels.
void to_screen(GtkWidget* window, int x, int y, int& sx, int& sy) {
  int ox = 0, oy = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_get_origin(gdk, &ox, &oy);
  int scale = std::max(1, gtk_widget_get_scale_factor(window));
  sx = (ox + x) * scale;
  sy = (oy + y) * scale;
}

// The pointer in screen pixels, asked of the window system now. False without a pointer.
bool pointer_now(GtkWidget* window, int& sx, int& sy) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  int x = 0, y = 0;
  gdk_window_get_device_position(gdk_screen_get_root_window(gtk_widget_get_screen(window)), pointer, &x, &y, nullptr);
  int scale = std::max(1, gtk_widget_get_scale_factor(window));
  sx = x * scale;
  sy = y * scale;
  return true;
}

// Whether a screen point is inside the window.
bool inside(GtkWidget* window, int sx, int sy) {
  int ox = 0, oy = 0, w = gtk_widget_get_allocated_width(window), h = gtk_widget_get_allocated_height(window);
  to_screen(window, 0, 0, ox, oy);
  int scale = std::max(1, gtk_widget_get_scale_factor(window));
  return sx >= ox && sy >= oy && sx < ox + w * scale && sy < oy + h * scale;
}

DragOffer offer_of(GdkDragContext* drag) {
  DragOffer offer;
  for (GList* t = gdk_drag_context_list_targets(drag); t && offer.formats.size() < kMaxDragFormats; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    std::string text = name ? name : "";
    g_free(name);
    if (std::find(offer.formats.begin(), offer.formats.end(), text) != offer.formats.end()) continue;
    if (text == kUriListTarget) offer.has_uri_list = true;
    if (text == kIconList) offer.has_icon_list = true;
    offer.formats.push_back(std::move(text));
  }
  return offer;
}

void read_uris(GtkSelectionData* data, DragOffer& offer) {
  if (!data || gtk_selection_data_get_length(data) < 0) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  const char* here = g_get_host_name();
  for (gchar** u = uris; *u; ++u) {
    gchar* host = nullptr;
    gchar* file = g_filename_from_uri(*u, &host, nullptr);
    bool local = file && (!host || g_strcmp0(host, "localhost") == 0 || g_strcmp0(host, here) == 0);
    if (local) offer.paths.emplace_back(file);
    else ++offer.other_uris;
    g_free(file);
    g_free(host);
  }
  g_strfreev(uris);
}

DestState* state_of(GtkWidget* w) { return static_cast<DestState*>(g_object_get_data(G_OBJECT(w), kStateKey)); }

// The handlers run user code: a throw ends only that answer, which then is "none".
template <class F>
auto guarded(F f, decltype(f()) fallback) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    report_current_panic();
    return fallback;
  }
}

void run_leave(DestState& st) {
  bool was_entered = st.entered;
  st.forget_drag();
  if (was_entered && st.handlers.leave) guarded([&] { st.handlers.leave(); return 0; }, 0);
}

gboolean on_leave_idle(gpointer data) {
  auto* st = static_cast<DestState*>(data);
  st->leave_idle = 0;
  run_leave(*st);
  return G_SOURCE_REMOVE;
}

// A leave held back for a drop that did not come, flushed before anything new happens.
void flush_leave(DestState& st) {
  if (!st.leave_idle) return;
  g_source_remove(st.leave_idle);
  st.leave_idle = 0;
  run_leave(st);
}

void tell_source(DestState& st, unsigned effect, guint32 time) {
  st.answered = effect;
  gdk_drag_status(st.drag, action_of(effect), time);
}

unsigned ask_over(DestState& st) {
  unsigned allowed = effects_of(gdk_drag_context_get_actions(st.drag));
  return st.handlers.over ? guarded([&] { return st.handlers.over(st.x, st.y, allowed); }, kEffectNone)
                          : kEffectNone;
}

gboolean on_pointer_look(gpointer data) {
  auto* st = static_cast<DestState*>(data);
  // Only between answers: not before the first (the file list is on its way), nor once the drag has
  // left or dropped.
  if (!st->drag || !st->entered || st->enter_pending || st->drop_pending || st->leave_idle) return G_SOURCE_CONTINUE;
  pointer_now(st->window, st->x, st->y);
  // Asked even at the same place: the answer there changes when the window's contents do.
  unsigned effect = ask_over(*st);
  if (effect != st->answered) tell_source(*st, effect, GDK_CURRENT_TIME);
  return G_SOURCE_CONTINUE;
}

void answer_enter(DestState& st, const DragOffer& offer) {
  pointer_now(st.window, st.x, st.y);  // the file list took its time
  unsigned allowed = effects_of(gdk_drag_context_get_actions(st.drag));
  unsigned effect = st.handlers.enter
                        ? guarded([&] { return st.handlers.enter(offer, st.x, st.y, allowed); }, kEffectNone)
                        : kEffectNone;
  tell_source(st, effect, st.time);
  if (!st.pointer_look) st.pointer_look = g_timeout_add(kPointerLookMs, on_pointer_look, &st);
}

void finish_drop(DestState& st, const std::optional<DragOffer>& offer, guint32 time) {
  GdkDragContext* drag = st.drag;
  g_object_ref(drag);
  unsigned allowed = effects_of(gdk_drag_context_get_actions(drag));
  // The drop belongs where the user let go. Its own point is that of the last motion the source sent,
  // which may be some moves behind the release when the window answered late; the pointer, asked now,
  // is where the hand let go, unless it has already moved on: off the window, the last point heard of
  // stands.
  int x = st.x, y = st.y, px = 0, py = 0;
  if (pointer_now(st.window, px, py) && inside(st.window, px, py)) x = px, y = py;
  st.forget_drag();
  unsigned effect = st.handlers.drop
                        ? guarded([&] { return st.handlers.drop(offer, x, y, allowed); }, kEffectNone)
                        : kEffectNone;
  // Files are only ever copied: the source is never asked to delete its files.
  gtk_drag_finish(drag, (effect & kEffectCopy) != 0, FALSE, time);
  g_object_unref(drag);
}

gboolean on_motion(GtkWidget* w, GdkDragContext* drag, gint x, gint y, guint time, gpointer) {
  DestState* st = state_of(w);
  if (!st) return FALSE;
  if (st->drag != drag) flush_leave(*st);
  to_screen(w, x, y, st->x, st->y);
  pointer_now(w, st->x, st->y);
  st->time = time;
  if (st->entered && st->drag == drag) {
    // The source waits for the answer to the first motion before it sends the next.
    if (st->enter_pending) return TRUE;
    tell_source(*st, ask_over(*st), time);
    return TRUE;
  }
  st->forget_drag();
  st->drag = GDK_DRAG_CONTEXT(g_object_ref(drag));
  st->entered = true;
  unsigned allowed = effects_of(gdk_drag_context_get_actions(drag));
  bool wanted = !st->handlers.wants_files ||
                guarded([&] { return st->handlers.wants_files(st->x, st->y, allowed); }, false);
  if (!wanted) {
    tell_source(*st, kEffectNone, time);
    return TRUE;
  }
  DragOffer offer = offer_of(drag);
  if (!offer.has_uri_list) {
    answer_enter(*st, offer);
    return TRUE;
  }
  st->enter_pending = true;
  gtk_drag_get_data(w, drag, gdk_atom_intern_static_string(kUriListTarget), time);
  return TRUE;
}

void on_leave(GtkWidget* w, GdkDragContext* drag, guint, gpointer) {
  DestState* st = state_of(w);
  if (!st || st->drag != drag || st->leave_idle) return;
  st->leave_idle = g_idle_add(on_leave_idle, st);
}

gboolean on_drop(GtkWidget* w, GdkDragContext* drag, gint x, gint y, guint time, gpointer) {
  DestState* st = state_of(w);
  if (!st) return FALSE;
  // GTK announced a leave just before this drop: it was no leave.
  if (st->leave_idle) {
    g_source_remove(st->leave_idle);
    st->leave_idle = 0;
  }
  if (st->drag != drag) {
    st->forget_drag();
    st->drag = GDK_DRAG_CONTEXT(g_object_ref(drag));
    to_screen(w, x, y, st->x, st->y);
  }
  // Else the last point heard of stands: the drop's own is its last motion's, and the pointer may have
  // been looked at since.
  st->enter_pending = false;
  DragOffer offer = offer_of(drag);
  if (!offer.has_uri_list) {
    finish_drop(*st, std::nullopt, time);
    return TRUE;
  }
  st->drop_pending = true;
  st->time = time;
  gtk_drag_get_data(w, drag, gdk_atom_intern_static_string(kUriListTarget), time);
  return TRUE;
}

void on_data(GtkWidget* w, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint time, gpointer) {
  DestState* st = state_of(w);
  if (!st || st->drag != drag) return;
  if (st->drop_pending) {
    DragOffer offer = offer_of(drag);
    read_uris(data, offer);
    finish_drop(*st, offer, st->time ? st->time : time);
    return;
  }
  if (!st->enter_pending) return;
  st->enter_pending = false;
  DragOffer offer = offer_of(drag);
  read_uris(data, offer);
  answer_enter(*st, offer);
}

std::string widget_id(GtkWidget* w) {
  GdkWindow* gdk = gtk_widget_get_window(w);
  if (gtk_widget_get_has_window(w) && gdk && GDK_IS_X11_WINDOW(gdk) && gdk_window_has_native(gdk))
    return fmt::format("0x{:x}", GDK_WINDOW_XID(gdk));
  return fmt::format("0x{:x}", reinterpret_cast<std::uintptr_t>(w));
}

void collect_children(GtkWidget* w, std::vector<GtkWidget*>& out) {
  if (!GTK_IS_CONTAINER(w)) return;
  // forall, not foreach: internal children (a scrolled window's bars) count too.
  gtk_container_forall(
      GTK_CONTAINER(w),
      [](GtkWidget* child, gpointer list) {
        auto* v = static_cast<std::vector<GtkWidget*>*>(list);
        v->push_back(child);
        collect_children(child, *v);
      },
      &out);
}

void make_destination(GtkWidget* window, const DragDestHandlers& handlers) {
  if (!state_of(window)) {
    auto* st = new DestState;
    st->window = window;
    g_object_set_data_full(G_OBJECT(window), kStateKey, st, [](gpointer p) { delete static_cast<DestState*>(p); });
    g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(window, "drag-leave", G_CALLBACK(on_leave), nullptr);
    g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), nullptr);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data), nullptr);
  }
  state_of(window)->handlers = handlers;
  static GtkTargetEntry target = {const_cast<gchar*>(kUriListTarget), 0, 0};
  // No default behaviour: every answer is ours.
  gtk_drag_dest_set(window, GtkDestDefaults(0), &target, 1, GDK_ACTION_COPY);
}

}  // namespace

DragDestReport register_drag_dest(void* window_ptr, const DragDestHandlers& handlers) {
  DragDestReport report;
  if (!window_ptr || !GTK_IS_WIDGET(window_ptr)) return report;
  GtkWidget* window = GTK_WIDGET(window_ptr);
  if (DestState* st = state_of(window)) st->handlers = handlers;

  std::vector<GtkWidget*> children;
  collect_children(window, children);
  report.children = children.size();

  std::vector<GtkWidget*> candidates{window};
  candidates.insert(candidates.end(), children.begin(), children.end());
  for (GtkWidget* w : candidates) {
    bool is_window = w == window;
    // A destination stays done while it is ours; a widget inside while it takes no drops itself.
    bool still_done = is_window ? state_of(w) && handles_drops(w) : !handles_drops(w);
    if (is_done(w) && still_done) continue;
    DragDestEntry entry;
    entry.id = widget_id(w);
    entry.type = G_OBJECT_TYPE_NAME(w);
    entry.destination = is_window;
    entry.revoked = handles_drops(w);
    if (entry.revoked) gtk_drag_dest_unset(w);
    if (is_window) make_destination(w, handlers);
    entry.registered = true;
    mark_done(w);
    ++report.newly;
    report.entries.push_back(std::move(entry));
  }
  report.total = g_done.size();
  return report;
}

std::size_t take_drops_from_children(void* window) {
  if (!window || !GTK_IS_WIDGET(window)) return 0;
  std::vector<GtkWidget*> children;
  collect_children(GTK_WIDGET(window), children);
  std::size_t taken = 0;
  for (GtkWidget* w : children) {
    if (!handles_drops(w)) continue;
    gtk_drag_dest_unset(w);
    ++taken;
  }
  return taken;
}

bool primary_button_held() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  // A round trip to the server: the button as it is now, not as the last event left it. X has
  // applied the user's button mapping, so button 1 is the primary one with swapped buttons too.
  GdkModifierType mask = GdkModifierType(0);
  gdk_device_get_state(pointer, gdk_screen_get_root_window(gdk_display_get_default_screen(display)), nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

int gtk_drag_threshold() {
  gint threshold = 8;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-dnd-drag-threshold", &threshold, nullptr);
  return std::max(1, threshold);
}

}  // namespace quorla
