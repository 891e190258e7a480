// For the desktop's own .cpp files (GTK inside): what the dialogs shown for another thread share
// (the folder dialog, the application chooser): the hidden 1 x 1 window that owns a dialog shown for
// no window of ours, placed where the menu was so the dialog comes up near the pointer and in front
// (UI thread only), and the one answer handed back to the thread that waits.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace quorla {

// Shown and presented; none when GTK cannot make it. The caller destroys it.
GtkWidget* make_hidden_owner(const std::optional<std::pair<int, int>>& anchor);

// The one answer of one dialog: the first value set holds.
template <class T>
class DialogAnswer {
 public:
  void set(T value) {
    std::lock_guard lock(mu_);
    if (value_) return;
    value_ = std::move(value);
    cv_.notify_all();
  }
  std::optional<T> wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

// The end of one dialog run (a struct with `answer` and `owner`, freed with the dialog): the answer set,
// the dialog destroyed, then its hidden owner.
template <class Run, class T>
void finish_dialog(GtkWidget* dialog, Run* run, T value) {
  run->answer->set(std::move(value));
  GtkWidget* owner = std::exchange(run->owner, nullptr);
  gtk_widget_destroy(dialog);  // frees `run`
  if (owner) gtk_widget_destroy(owner);
}

// A dialog gone without a response (its owner window was closed under it): the fallback answer, and the
// hidden owner goes too.
template <class Run, class T>
void dialog_destroyed(Run* run, T fallback) {
  run->answer->set(std::move(fallback));
  if (GtkWidget* owner = std::exchange(run->owner, nullptr)) gtk_widget_destroy(owner);
}

}  // namespace quorla
