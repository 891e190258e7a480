/*
 * Puts text on the clipboard and runs the program chooser for a thread that waits outside the UI
 * thread. A chooser request is queued to the UI thread, which makes a hidden owner window and the
 * dialog; the dialog's signals then put one value into a shared DialogAnswer that the waiting
 * thread polls. The run record is freed with the dialog, while the answer is held by both sides,
 * so either may let go of it first.
 */
#include "desktop/file_handoff.h"

#include <gtk/gtk.h>

#include <chrono>
#include <memory>

#include "base/thread.h"
#include "desktop/hidden_owner.h"
#include "desktop/shell.h"
#include "desktop/ui_call.h"

namespace quorla {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNotRunning = "the window system is not running";

using Answer = DialogAnswer<Result<bool>>;

// Lives as long as the chooser; UI thread only.
struct ChooserRun {
  std::shared_ptr<Answer> answer;
  GtkWidget* owner = nullptr;
  // We hold this reference; the destructor drops it, also when the run is given up before a dialog
  // exists.
  GFile* file = nullptr;
  ~ChooserRun() {
    if (file) g_object_unref(file);
  }
};

void finish(GtkWidget* dialog, ChooserRun* run, Result<bool> value) { finish_dialog(dialog, run, std::move(value)); }

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* run = static_cast<ChooserRun*>(data);
  // Cancelling and closing the window both land here, and count as no choice rather than as an
  // error.
  if (response != GTK_RESPONSE_OK) {
    finish(GTK_WIDGET(dialog), run, false);
    return;
  }
  GAppInfo* info = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog));
  if (!info) {
    finish(GTK_WIDGET(dialog), run, false);
    return;
  }
  // A one-entry list on the stack is enough: the launch reads it during the call and does not take
  // it over.
  GList files{run->file, nullptr, nullptr};
  GError* error = nullptr;
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(dialog)));
  gboolean launched = g_app_info_launch(info, &files, G_APP_LAUNCH_CONTEXT(context), &error);
  g_object_unref(context);
  g_object_unref(info);
  if (launched) {
    finish(GTK_WIDGET(dialog), run, true);
    return;
  }
  // Copied out before the error is freed, as the message belongs to it.
  std::string text = error && error->message ? error->message : "the program could not be started";
  if (error) g_error_free(error);
  finish(GTK_WIDGET(dialog), run, fail(text));
}

void on_destroy(GtkWidget*, gpointer data) { dialog_destroyed(static_cast<ChooserRun*>(data), Result<bool>(false)); }

void free_run(gpointer data, GClosure*) { delete static_cast<ChooserRun*>(data); }

void open_chooser(const std::filesystem::path& file, const std::optional<std::pair<int, int>>& anchor,
                  const std::function<void(bool)>& on_hidden_owner, const std::shared_ptr<Answer>& answer) {
  auto run = std::make_unique<ChooserRun>();
  run->answer = answer;
  run->file = g_file_new_for_path(file.c_str());
  run->owner = make_hidden_owner(anchor);
  if (!run->owner) {
    answer->set(fail("owner window: GTK could not make a window"));
    return;
  }
  if (on_hidden_owner) on_hidden_owner(gtk_widget_get_mapped(run->owner));
  GtkWidget* dialog = gtk_app_chooser_dialog_new(GTK_WINDOW(run->owner),
                                                 GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), run->file);
  if (!dialog) {
    gtk_widget_destroy(run->owner);
    answer->set(fail("GTK could not make the Open with chooser"));
    return;
  }
  ChooserRun* data = run.release();
  // From here the closure of the destroy handler owns the run and free_run deletes it. The
  // response handler only borrows the pointer, so the run is not deleted twice.
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_destroy), data, free_run, GConnectFlags(0));
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), data);
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

Status set_clipboard_text(const std::string& text) {
  return call_on_ui<Status>(
      [text]() -> Status {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!clipboard) return fail("GTK has no clipboard");
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        return {};
      },
      kNotRunning);
}

Result<bool> choose_program_and_open(const std::filesystem::path& file, const std::optional<std::pair<int, int>>& anchor,
                                     const std::function<void(bool)>& on_hidden_owner) {
  if (on_ui_thread()) return fail("the Open with chooser cannot wait on the window thread");
  auto answer = std::make_shared<Answer>();
  // The closure holds copies, because the caller may leave the loop below before the UI thread is
  // done with them.
  bool queued = run_on_ui([file, anchor, on_hidden_owner, answer] {
    try {
      open_chooser(file, anchor, on_hidden_owner, answer);
    } catch (...) {
      report_current_panic();
      answer->set(fail("panic"));
    }
  });
  if (!queued) return fail(kNotRunning);
  for (;;) {
    if (auto value = answer->wait_for(100ms)) return *value;
    // An answer can arrive between the timed wait and this check, so look once more before taking
    // the end of the shell for no choice.
    if (!shell_running()) return answer->wait_for(0ms).value_or(Result<bool>(false));
  }
}

}  // namespace quorla
