// The floor of the desktop benchmark's idle figures: a stock GTK window holding one WebKit view
// with WebKit's own settings, showing a plain page of text and buttons the size of a tool window,
// and nothing of ours. Runs until it is killed or its window is closed.
//
//   bench_stock_webview [TITLE]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; font: 13px system-ui, sans-serif; background: #f6f2ee; color: #222; }
header { height: 44px; background: linear-gradient(#ff9a6a, #e86a3a); color: #fff; font-weight: 600;
         display: flex; align-items: center; padding: 0 12px; }
main { padding: 16px; } button { height: 32px; padding: 0 14px; border-radius: 16px; }
footer { position: fixed; bottom: 0; left: 0; right: 0; height: 56px; background: #fff; border-top: 1px solid #ddd; }
</style></head><body><header>A window at rest</header><main><p>Nothing here moves.</p>
<button>Reset</button> <button>Save</button></main><footer></footer></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Stock WebKit window");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
