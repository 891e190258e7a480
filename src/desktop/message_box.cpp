// The information box: a GtkMessageDialog made on the UI thread; the asking thread waits for the
// dialog's end, whatever ends it (its button, its close box, the shell going down).
#include "desktop/message_box.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "desktop/shell.h"

namespace quorla {
namespace {

// Owned by the queued task, then by the dialog; whoever drops the last reference unrun breaks
// the promise, which ends the wait too.
struct BoxRun {
  std::promise<void> closed;
};
using BoxRunRef = std::shared_ptr<BoxRun>;

void on_box_destroyed(GtkWidget*, gpointer data) {
  auto* run = static_cast<BoxRunRef*>(data);
  (*run)->closed.set_value();
  delete run;
}

}  // namespace

Status show_message_box(const std::string& caption, const std::string& text) {
  if (on_ui_thread()) return fail("Something went wrong.\na message box cannot wait on the window thread");
  auto run = std::make_shared<BoxRun>();
  auto closed = run->closed.get_future();
  bool queued = run_on_ui([run = std::move(run), caption, text]() mutable {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_role(GTK_WINDOW(dialog), "quorla-message");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), dialog);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_box_destroyed), new BoxRunRef(std::move(run)));
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  if (!queued) return fail("Something went wrong.\nthe window system is not running");
  try {
    closed.get();
  } catch (const std::future_error&) {
    return fail("Something went wrong.\nthe window system stopped before the box showed");
  }
  return {};
}

}  // namespace quorla
