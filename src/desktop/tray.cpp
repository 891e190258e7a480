// The tray icon over libayatana-appindicator: an indicator whose menu is a GtkMenu of the items.
// Where no status-notifier host runs but an XEmbed tray does, the indicator falls back to a
// GtkStatusIcon of our own making (see below); with neither (a bare X server) nothing shows and
// nothing fails.
#include "desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <memory>

#include "base/leak_check.h"
#include "base/thread.h"
#include "desktop/shell.h"

namespace quorla {

namespace {

// --- the fallback icon ---------------------------------------------------------------------------
// The library's own fallback renames its status icon after making it, and GTK carries that out by
// hiding and unrealizing the icon's window and showing a new one; the XEmbed tray then maps the new
// window, and GDK thaws the updates of a window it never froze: a Gdk-CRITICAL at every start. This
// fallback makes the same icon without the renaming, and gives the title as its tooltip too.

struct QuorlaIndicator {
  AppIndicator parent;
};
struct QuorlaIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(QuorlaIndicator, quorla_indicator, APP_INDICATOR_TYPE)

// GtkStatusIcon is deprecated, and it is what the indicator's fallback hands back.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// The fallback's icon while there is one. UI thread only.
GtkStatusIcon* g_fallback_icon = nullptr;

// The icon as the indicator names it: a file of the icon folder, a file path, or a theme name.
void set_status_icon_picture(GtkStatusIcon* icon, AppIndicator* indicator) {
  const char* name = app_indicator_get_icon(indicator);
  const char* folder = app_indicator_get_icon_theme_path(indicator);
  if (!name) return;
  std::error_code ec;
  if (folder && *folder) {
    for (const char* ext : {".svg", ".png"}) {
      std::filesystem::path file = std::filesystem::path(folder) / (std::string(name) + ext);
      if (std::filesystem::is_regular_file(file, ec)) {
        gtk_status_icon_set_from_file(icon, file.c_str());
        return;
      }
    }
  }
  if (name[0] == '/') gtk_status_icon_set_from_file(icon, name);
  else gtk_status_icon_set_from_icon_name(icon, name);
}

void show_status_for(GtkStatusIcon* icon, AppIndicator* indicator) {
  gtk_status_icon_set_visible(icon, app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

void on_indicator_status(AppIndicator* indicator, const gchar*, gpointer icon) {
  show_status_for(GTK_STATUS_ICON(icon), indicator);
}

void on_indicator_title(GObject* indicator, GParamSpec*, gpointer icon) {
  const char* title = app_indicator_get_title(APP_INDICATOR(indicator));
  gtk_status_icon_set_title(GTK_STATUS_ICON(icon), title ? title : "");
  gtk_status_icon_set_tooltip_text(GTK_STATUS_ICON(icon), title ? title : "");
}

// Either button opens the menu: the icon has nothing else to do.
void on_icon_click(GtkStatusIcon*, gpointer indicator) {
  if (GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator))) gtk_menu_popup_at_pointer(menu, nullptr);
}
void on_icon_menu(GtkStatusIcon* icon, guint, guint, gpointer indicator) { on_icon_click(icon, indicator); }

GtkStatusIcon* make_fallback_icon(AppIndicator* indicator) {
  GtkStatusIcon* icon = nullptr;
  {
    // GTK 3.24 loses three blocks of 32 bytes as it makes a status icon (boxed copies that its own
    // notify handler reads with g_object_get while the icon's X11 tray part starts; no frame of
    // GTK's there has a name to match): what it allocates here is left out of the leak check.
    LibraryAllocationsUnchecked gtk_own;
    icon = gtk_status_icon_new();
  }
  set_status_icon_picture(icon, indicator);
  on_indicator_title(G_OBJECT(indicator), nullptr, icon);
  g_signal_connect(icon, "activate", G_CALLBACK(on_icon_click), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_icon_menu), indicator);
  g_signal_connect(indicator, "new-status", G_CALLBACK(on_indicator_status), icon);
  g_signal_connect(indicator, "notify::title", G_CALLBACK(on_indicator_title), icon);
  show_status_for(icon, indicator);
  g_fallback_icon = icon;
  return icon;
}

void drop_fallback_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  if (g_fallback_icon == icon) g_fallback_icon = nullptr;
  g_signal_handlers_disconnect_by_data(indicator, icon);
  g_signal_handlers_disconnect_by_data(icon, indicator);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

std::optional<TrayFallbackIcon> fallback_icon_state() {
  if (!g_fallback_icon) return std::nullopt;
  gchar* tip = gtk_status_icon_get_tooltip_text(g_fallback_icon);
  TrayFallbackIcon state{gtk_status_icon_is_embedded(g_fallback_icon) != FALSE, tip ? tip : ""};
  g_free(tip);
  return state;
}

G_GNUC_END_IGNORE_DEPRECATIONS

void quorla_indicator_class_init(QuorlaIndicatorClass* klass) {
  APP_INDICATOR_CLASS(klass)->fallback = make_fallback_icon;
  APP_INDICATOR_CLASS(klass)->unfallback = drop_fallback_icon;
}
void quorla_indicator_init(QuorlaIndicator*) {}

AppIndicator* make_indicator(const TrayDef& def) {
  const char* folder = def.icon_folder.empty() ? nullptr : def.icon_folder.c_str();
  GObject* made = static_cast<GObject*>(g_object_new(quorla_indicator_get_type(), "id", def.id.c_str(), "category",
                                                     "ApplicationStatus", "icon-name", def.icon.c_str(),
                                                     "icon-theme-path", folder, nullptr));
  return made ? APP_INDICATOR(made) : nullptr;
}

// --- the tray --------------------------------------------------------------------------------------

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
  tray->indicator = make_indicator(def);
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

std::optional<TrayFallbackIcon> tray_fallback_icon() { return fallback_icon_state(); }

}  // namespace quorla
