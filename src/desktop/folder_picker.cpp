/*
 * Asks the user for a folder on the UI thread while the calling thread waits. The request is
 * copied into a queued closure, the dialog gets either the window named in the request or a hidden
 * one as its parent, and the response or destroy handler sets the shared answer. The first value
 * set holds, so the destroy handler, which also runs after a normal response, does not replace the
 * user's choice.
 */
#include "desktop/folder_picker.h"

#include <gtk/gtk.h>

#include <chrono>
#include <memory>

#include "base/thread.h"
#include "desktop/hidden_owner.h"
#include "desktop/shell.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;

using FolderAnswer = DialogAnswer<FolderChoice>;

// Lives as long as the dialog widget; UI thread only.
struct DialogRun {
  std::shared_ptr<FolderAnswer> answer;
  GtkWidget* owner = nullptr;  // the hidden owner, when the dialog has no window of ours
};

void close_dialog(GtkWidget* dialog, DialogRun* run, FolderChoice choice) { finish_dialog(dialog, run, std::move(choice)); }

void on_folder_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  if (response != GTK_RESPONSE_ACCEPT) {
    close_dialog(GTK_WIDGET(dialog), run, FolderChoice::cancelled());
    return;
  }
  // Null when the chosen folder has no local path; otherwise a string that we must free.
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  FolderChoice choice = name ? FolderChoice::picked(name)
                             : FolderChoice::failed("the chosen folder is not on this computer's file system");
  g_free(name);
  close_dialog(GTK_WIDGET(dialog), run, std::move(choice));
}

// The dialog can also go without a response: its owner window was closed under it.
void on_folder_dialog_destroy(GtkWidget*, gpointer data) { dialog_destroyed(static_cast<DialogRun*>(data), FolderChoice::cancelled()); }

void free_folder_run(gpointer data, GClosure*) { delete static_cast<DialogRun*>(data); }

void open_dialog(const FolderDialogRequest& request, const std::shared_ptr<FolderAnswer>& answer) {
  auto run = std::make_unique<DialogRun>();
  run->answer = answer;
  GtkWindow* parent = nullptr;
  // With a window of ours as parent, the run's owner stays null, so the end of the dialog leaves
  // that window alone.
  if (request.owner_window) {
    parent = static_cast<GtkWindow*>(native_gtk_window(*request.owner_window));
  } else {
    run->owner = make_hidden_owner(request.anchor);
    if (!run->owner) {
      answer->set(FolderChoice::failed("owner window: GTK could not make a window"));
      return;
    }
    parent = GTK_WINDOW(run->owner);
    if (request.on_hidden_owner) request.on_hidden_owner(gtk_widget_get_mapped(run->owner));
  }

  // The buttons are pairs of label and response code, closed by nullptr.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, request.accept_label.c_str(),
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  if (!dialog) {
    if (run->owner) gtk_widget_destroy(run->owner);
    answer->set(FolderChoice::failed("GTK could not make the folder dialog"));
    return;
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // A start folder that cannot be set leaves the dialog where GTK opens it.
  if (request.start) gtk_file_chooser_set_current_folder(chooser, request.start->c_str());
  // Both settings are about a parent. The second makes the dialog go when its parent is destroyed,
  // which ends the run through the destroy handler alone.
  if (parent) {
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }

  // Released only now: the early returns above still free the run through the unique_ptr, and from
  // here the destroy closure does it.
  DialogRun* data = run.release();
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_folder_dialog_destroy), data, free_folder_run, GConnectFlags(0));
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), data);
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

FolderChoice show_folder_dialog(const FolderDialogRequest& request) {
  // The wait below would block the very thread that has to run the dialog, so it would not end.
  if (on_ui_thread()) return FolderChoice::failed("the folder dialog cannot wait on the window thread");
  auto answer = std::make_shared<FolderAnswer>();
  bool queued = run_on_ui([request, answer] {
    // An exception must not run on into the UI loop, and the waiting thread needs an answer to get
    // out of its own loop.
    try {
      open_dialog(request, answer);
    } catch (...) {
      report_current_panic();
      answer->set(FolderChoice::failed("panic"));
    }
  });
  if (!queued) return FolderChoice::failed("the window system is not running");
  // The dialog stays open as long as the user likes; only the end of the window system ends the wait.
  for (;;) {
    if (auto choice = answer->wait_for(100ms)) return *choice;
    if (!shell_running()) return answer->wait_for(0ms).value_or(FolderChoice::cancelled());
  }
}

}  // namespace quorla
