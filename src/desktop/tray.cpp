// The tray icon over libayatana-appindicator: an indicator whose menu is a GtkMenu of the items.
// Where no status-notifier host runs (a bare X server) nothing shows and nothing fails.
#include "desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>

#include "base/thread.h"
#include "desktop/shell.h"

namespace quorla {

namespace {

struct Tray {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<TrayItem> items;
};

// UI thread only.
std::unique_ptr<Tray> g_tray;

void on_item_activate(GtkMenuItem*, gpointer data) {
  if (!g_tray) return;
  auto index = GPOINTER_TO_SIZE(data);
  if (index >= g_tray->items.size()) return;
  // Copied: the callback may replace the items.
  auto callback = g_tray->items[index].on_activate;
  if (!callback) return;
  try {
    callback();
  } catch (...) {
    report_current_panic();
  }
}

void fill_menu(Tray& tray, std::vector<TrayItem> items) {
  GtkWidget* menu = gtk_menu_new();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TrayItem& item = items[i];
    GtkWidget* widget = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    if (!item.separator) g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), GSIZE_TO_POINTER(i));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  // Our own reference: the indicator drops its one when it goes or takes another menu.
  g_object_ref_sink(menu);
  app_indicator_set_menu(tray.indicator, GTK_MENU(menu));
  if (tray.menu) {
    gtk_widget_destroy(tray.menu);
    g_object_unref(tray.menu);
  }
  tray.menu = menu;
  tray.items = std::move(items);
}

}  // namespace

Status build_tray(TrayDef def) {
  if (!on_ui_thread()) return fail("Something went wrong.\nthe tray is built on the UI thread");
  remove_tray();
  auto tray = std::make_unique<Tray>();
  tray->indicator = def.icon_folder.empty()
                        ? app_indicator_new(def.id.c_str(), def.icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                        : app_indicator_new_with_path(def.id.c_str(), def.icon.c_str(),
                                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                      def.icon_folder.c_str());
  if (!tray->indicator) return fail("Something went wrong.\nthe tray icon could not be made");
  app_indicator_set_title(tray->indicator, def.title.c_str());
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  fill_menu(*tray, std::move(def.items));
  g_tray = std::move(tray);
  return {};
}

void set_tray_title(std::string title) {
  run_on_ui([title = std::move(title)] {
    if (g_tray) app_indicator_set_title(g_tray->indicator, title.c_str());
  });
}

void set_tray_items(std::vector<TrayItem> items) {
  run_on_ui([items = std::move(items)]() mutable {
    if (g_tray) fill_menu(*g_tray, std::move(items));
  });
}

std::vector<std::string> tray_item_texts() {
  std::vector<std::string> texts;
  if (!g_tray) return texts;
  GList* children = gtk_container_get_children(GTK_CONTAINER(g_tray->menu));
  for (GList* at = children; at; at = at->next) {
    GtkWidget* widget = GTK_WIDGET(at->data);
    const char* label = GTK_IS_SEPARATOR_MENU_ITEM(widget) ? "" : gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    texts.emplace_back(label ? label : "");
  }
  g_list_free(children);
  return texts;
}

bool activate_tray_item(const std::string& id) {
  if (!g_tray) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(g_tray->menu));
  bool done = false;
  std::size_t index = 0;
  for (GList* at = children; at; at = at->next, ++index) {
    if (index >= g_tray->items.size() || g_tray->items[index].id != id) continue;
    GtkWidget* widget = GTK_WIDGET(at->data);
    if (g_tray->items[index].separator || !gtk_widget_is_sensitive(widget)) break;
    gtk_menu_item_activate(GTK_MENU_ITEM(widget));
    done = true;
    break;
  }
  g_list_free(children);
  return done;
}

void remove_tray() {
  if (!g_tray) return;
  app_indicator_set_status(g_tray->indicator, APP_INDICATOR_STATUS_PASSIVE);
  if (g_tray->menu) gtk_widget_destroy(g_tray->menu);
  g_object_unref(g_tray->indicator);
  if (g_tray->menu) g_object_unref(g_tray->menu);
  g_tray.reset();
}

}  // namespace quorla
