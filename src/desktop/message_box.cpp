// The boxes: a GtkMessageDialog made on the UI thread; the asking thread waits for the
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
  std::promise<bool> closed;  // true: Yes
};
using BoxRunRef = std::shared_ptr<BoxRun>;

struct BoxHold {
  BoxRunRef run;
  bool yes = false;
};

void on_box_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<BoxHold*>(data)->yes = response == GTK_RESPONSE_YES;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_box_destroyed(GtkWidget*, gpointer data) {
  auto* hold = static_cast<BoxHold*>(data);
  hold->run->closed.set_value(hold->yes);
  delete hold;
}

Result<bool> run_box(const std::string& caption, const std::string& text, GtkMessageType type, GtkButtonsType buttons) {
  if (on_ui_thread()) return fail("Something went wrong.\na message box cannot wait on the window thread");
  auto run = std::make_shared<BoxRun>();
  auto closed = run->closed.get_future();
  bool queued = run_on_ui([run = std::move(run), caption, text, type, buttons]() mutable {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, buttons, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_role(GTK_WINDOW(dialog), "quorla-message");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    auto* hold = new BoxHold{std::move(run)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_box_response), hold);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_box_destroyed), hold);
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  if (!queued) return fail("Something went wrong.\nthe window system is not running");
  try {
    return closed.get();
  } catch (const std::future_error&) {
    return fail("Something went wrong.\nthe window system stopped before the box showed");
  }
}

}  // namespace

Status show_message_box(const std::string& caption, const std::string& text) {
  return show_message_box(caption, text, MessageIcon::information);
}

Status show_message_box(const std::string& caption, const std::string& text, MessageIcon icon) {
  auto shown = run_box(caption, text, icon == MessageIcon::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                       GTK_BUTTONS_OK);
  if (!shown) return shown.take_error();
  return {};
}

Result<bool> ask_yes_no(const std::string& caption, const std::string& text) {
  return run_box(caption, text, GTK_MESSAGE_INFO, GTK_BUTTONS_YES_NO);
}

}  // namespace quorla
