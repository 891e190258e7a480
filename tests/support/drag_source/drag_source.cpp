// A file manager's drag source for the display tests. Its window (WM_CLASS as asked, placed where
// asked) drags the given files as text/uri-list; every way a drag ends is appended to the report
// file as one JSON line, and so is the moment the window appears:
//   {"event": "ready"}  {"event": "end", "action": "copy"|"move"|"link"|"none"}
//   {"event": "failed", "result": n}  {"event": "delete"}  (a destination asked to delete the files)
//   {"event": "action", "action": ...}  (the action the destination under the pointer last answered, each time
//   it changes during a drag: a release drops only when that is not "none")
//
// quorla_drag_source --report FILE [--class NAME] [--at X,Y] [--size W,H]
//                    [--actions copy|move|copy,move] [--no-uris] FILE...
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string g_report;
std::vector<std::string> g_uris;

void report(const std::string& line) {
  if (FILE* f = std::fopen(g_report.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

const char* action_name(GdkDragAction action) {
  if (action & GDK_ACTION_COPY) return "copy";
  if (action & GDK_ACTION_MOVE) return "move";
  if (action & GDK_ACTION_LINK) return "link";
  return "none";
}

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
  if (info == 1) {
    gtk_selection_data_set_text(data, "plain text", -1);
    return;
  }
  std::vector<gchar*> uris;
  for (auto& u : g_uris) uris.push_back(const_cast<gchar*>(u.c_str()));
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

GdkDragContext* g_drag = nullptr;
GdkDragAction g_answered = GdkDragAction(0);
guint g_watch = 0;

// Reports the destination's answer as it changes, so that a test lets go only once the target has
// taken the drag at the pointer's place (GTK drops on a release only if the last answer was an action).
gboolean watch_answer(gpointer) {
  if (!g_drag) return G_SOURCE_REMOVE;
  GdkDragAction now = gdk_drag_context_get_selected_action(g_drag);
  if (now != g_answered) {
    g_answered = now;
    report(std::string("{\"event\": \"action\", \"action\": \"") + action_name(now) + "\"}");
  }
  return G_SOURCE_CONTINUE;
}

void on_begin(GtkWidget*, GdkDragContext* drag, gpointer) {
  g_drag = GDK_DRAG_CONTEXT(g_object_ref(drag));
  g_answered = GdkDragAction(0);
  if (!g_watch) g_watch = g_timeout_add(10, watch_answer, nullptr);
}

void stop_watching() {
  if (g_watch) g_source_remove(g_watch);
  g_watch = 0;
  if (g_drag) g_object_unref(g_drag);
  g_drag = nullptr;
}

void on_end(GtkWidget*, GdkDragContext* drag, gpointer) {
  stop_watching();
  report(std::string("{\"event\": \"end\", \"action\": \"") + action_name(gdk_drag_context_get_selected_action(drag)) +
         "\"}");
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
  stop_watching();
  report("{\"event\": \"failed\", \"result\": " + std::to_string(static_cast<int>(result)) + "}");
  return TRUE;  // no animation of the icon flying back
}

void on_delete(GtkWidget*, GdkDragContext*, gpointer) { report("{\"event\": \"delete\"}"); }

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  report("{\"event\": \"ready\"}");
  return FALSE;
}

bool pair_of(const char* text, int& a, int& b) { return std::sscanf(text, "%d,%d", &a, &b) == 2; }

}  // namespace

int main(int argc, char** argv) {
  std::string klass = "QuorlaTestFiles";
  int x = 100, y = 100, w = 240, h = 200;
  GdkDragAction actions = GDK_ACTION_COPY;
  bool uris = true;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--report" && more) g_report = argv[++i];
    else if (a == "--class" && more) klass = argv[++i];
    else if (a == "--at" && more) pair_of(argv[++i], x, y);
    else if (a == "--size" && more) pair_of(argv[++i], w, h);
    else if (a == "--no-uris") uris = false;
    else if (a == "--actions" && more) {
      std::string list = argv[++i];
      actions = GdkDragAction(0);
      if (list.find("copy") != std::string::npos) actions = GdkDragAction(actions | GDK_ACTION_COPY);
      if (list.find("move") != std::string::npos) actions = GdkDragAction(actions | GDK_ACTION_MOVE);
      if (list.find("link") != std::string::npos) actions = GdkDragAction(actions | GDK_ACTION_LINK);
    } else files.push_back(a);
  }
  if (g_report.empty()) {
    std::fprintf(stderr, "quorla_drag_source: --report FILE is required\n");
    return 2;
  }
  for (auto& f : files) {
    gchar* uri = g_filename_to_uri(f.c_str(), nullptr, nullptr);
    if (uri) g_uris.emplace_back(uri);
    g_free(uri);
  }

  g_set_prgname(klass.c_str());
  gdk_set_program_class(klass.c_str());
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(win), x, y);
  gtk_window_set_default_size(GTK_WINDOW(win), w, h);
  gtk_window_set_title(GTK_WINDOW(win), "Files");
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  static GtkTargetEntry uri_target = {const_cast<gchar*>("text/uri-list"), 0, 0};
  static GtkTargetEntry text_target = {const_cast<gchar*>("text/plain"), 0, 1};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, uris ? &uri_target : &text_target, 1, actions);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), nullptr);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(box, "drag-data-delete", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
