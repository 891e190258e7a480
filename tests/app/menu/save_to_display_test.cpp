// The real "Save to" dialog under a virtual X server: what it shows, where it opens and whose it
// is, and that cancelling and picking come back to the thread that asked.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>

#include "base/thread.h"
#include "desktop/folder_picker.h"
#include "desktop/shell.h"
#include "jobs/job_fixture.h"
#include "jobs/save_picker.h"
#include "settings/store.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `fn` on the UI thread and gives its answer.
template <class F>
auto on_ui(F fn) -> decltype(fn()) {
  auto done = std::make_shared<std::promise<decltype(fn())>>();
  auto answer = done->get_future();
  EXPECT_TRUE(run_on_ui([done, fn] { done->set_value(fn()); }));
  return answer.get();
}

// The open dialog titled "Save to", or null.
GtkWidget* find_save_dialog() {
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = tops; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && g_strcmp0(gtk_window_get_title(w), "Save to") == 0 &&
        gtk_widget_get_mapped(GTK_WIDGET(w)))
      found = GTK_WIDGET(w);
  }
  g_list_free(tops);
  return found;
}

bool toplevel_titled(const char* title) {
  GList* tops = gtk_window_list_toplevels();
  bool found = false;
  for (GList* l = tops; l; l = l->next) found |= g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0;
  g_list_free(tops);
  return found;
}

struct Seen {
  std::string accept_label;
  std::string folder;
  std::string owner_title;
  bool owned_by_window = false;
  bool modal = false;
};

// Waits for the dialog, notes what it shows, then answers it (after moving to `go_to` when given).
Seen answer_dialog(GtkResponseType response, const std::optional<fs::path>& go_to = std::nullopt,
                   const std::string& owner_label = "") {
  Seen seen;
  bool open = false;
  for (int i = 0; i < 300 && !open; ++i) {
    open = on_ui([] { return find_save_dialog() != nullptr; });
    if (!open) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(open) << "the dialog never showed";
  if (!open) return seen;
  // The chooser loads its folder asynchronously: wait until it reports the folder it was given (up to
  // 20 s: a busy machine reads folders slowly).
  for (int i = 0; i < 400; ++i) {
    seen = on_ui([owner_label] {
      Seen s;
      GtkWidget* dialog = find_save_dialog();
      GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      s.accept_label = accept ? gtk_button_get_label(GTK_BUTTON(accept)) : "";
      gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
      s.folder = folder ? folder : "";
      g_free(folder);
      GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(dialog));
      s.owner_title = owner && gtk_window_get_title(owner) ? gtk_window_get_title(owner) : "";
      s.owned_by_window = owner && !owner_label.empty() && owner == native_gtk_window(owner_label);
      s.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
      return s;
    });
    if (!seen.folder.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  if (go_to) {
    on_ui([go_to] { return gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(find_save_dialog()), go_to->c_str()); });
    bool there = false;
    for (int i = 0; i < 400 && !there; ++i) {
      there = on_ui([go_to] {
        gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(find_save_dialog()));
        bool same = folder && go_to->string() == folder;
        g_free(folder);
        return same;
      });
      if (!there) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(there) << "the dialog never went to " << *go_to;
  }
  on_ui([response] {
    gtk_dialog_response(GTK_DIALOG(find_save_dialog()), response);
    return true;
  });
  return seen;
}

TEST(SaveToDialog, CancelAndPickComeBackToTheAskingThread) {
  testing::TestHome home;
  const fs::path pics = home.tmp() / "pics";
  const fs::path target = home.tmp() / "chosen";
  fs::create_directories(pics);
  fs::create_directories(target);
  load_settings();
  testing::Captured out;
  set_folder_dialog(show_folder_dialog);  // as the program's start-up does

  ShellConfig config;
  config.write_record = [](std::string_view, const json&) {};
  config.on_setup = [&]() -> Status {
    auto driver = spawn_thread("test-driver", kDefaultStack, [&] {
      // From the menu: a hidden owner of its own; the user cancels.
      auto asked = std::async(std::launch::async, [&] { return pick_save_folder(5, pics / "a.jpg", std::nullopt); });
      Seen seen = answer_dialog(GTK_RESPONSE_CANCEL);
      FolderChoice cancelled = asked.get();
      EXPECT_EQ(cancelled.outcome, FolderChoice::Outcome::cancelled);
      EXPECT_EQ(seen.accept_label, "Save here");
      EXPECT_EQ(seen.folder, pics.string());
      EXPECT_EQ(seen.owner_title, "Quorla");
      EXPECT_FALSE(on_ui([] { return toplevel_titled("Quorla"); })) << "the hidden owner outlived its dialog";
      EXPECT_EQ(out.logs("picker").at(0)["owner_foreground"], true);
      EXPECT_EQ(out.logs("save_to").at(0)["picked"], nullptr);

      // From a tool window: modal to it; the user goes elsewhere and picks.
      WindowDef tool;
      tool.label = "tool-1";
      tool.page = "tool.html";
      tool.title = "Tool";
      EXPECT_TRUE(create_window(tool).ok());
      asked = std::async(std::launch::async, [&] { return pick_save_folder(1, pics / "a.jpg", "tool-1"); });
      seen = answer_dialog(GTK_RESPONSE_ACCEPT, target, "tool-1");
      FolderChoice picked = asked.get();
      EXPECT_EQ(picked.outcome, FolderChoice::Outcome::picked);
      EXPECT_EQ(picked.folder, target);
      EXPECT_TRUE(seen.owned_by_window);
      EXPECT_TRUE(seen.modal);
      EXPECT_EQ(out.logs("picker").at(1)["owner"], "editor");
      EXPECT_EQ(current_settings().last_save_folder, target.string());

      // Opened again, it starts in the folder picked last; closing its window counts as cancelling.
      asked = std::async(std::launch::async, [&] { return pick_save_folder(1, pics / "a.jpg", "tool-1"); });
      for (int i = 0; i < 300 && !on_ui([] { return find_save_dialog() != nullptr; }); ++i)
        std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(close_window("tool-1").ok());
      EXPECT_EQ(asked.get().outcome, FolderChoice::Outcome::cancelled);
      EXPECT_EQ(out.logs("save_to").at(2)["start"], target.string());
      exit_app(0);
    });
    if (!driver) return driver.take_error();
    driver->detach();
    return {};
  };
  auto code = run_shell(std::move(config));
  ASSERT_TRUE(code.ok()) << code.error();

  // With the window system gone there is no dialog to show: the question fails at once.
  auto gone = pick_save_folder(9, std::nullopt, std::nullopt);
  EXPECT_EQ(gone.outcome, FolderChoice::Outcome::failed);
  EXPECT_EQ(gone.error, "the window system is not running");
}

}  // namespace
}  // namespace quorla
