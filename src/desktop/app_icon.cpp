// The icon file over plain POSIX calls; the window icon through a GdkPixbuf loader (librsvg's).
#include "desktop/app_icon.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/paths.h"

namespace quorla {
namespace {

// Width and height in pixels at which the SVG is drawn.
constexpr int kWindowIconSize = 128;

}  // namespace

Result<std::filesystem::path> install_app_icon(std::string_view svg) {
  if (svg.empty()) return fail("Something went wrong.\nthe program holds no icon");
  std::filesystem::path file = app_icon_file();
  std::error_code ec;
  // Only a file of the same size is read to compare, so a stranger's large file costs nothing.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec)) &&
      std::filesystem::file_size(file, ec) == svg.size()) {
    // A failed read is not reported: the code goes on and writes the file anew.
    auto current = read_whole_file(file);
    if (current && std::string_view(reinterpret_cast<const char*>(current->data()), current->size()) == svg)
      return file;
  }
  // Folders that already exist are no error. The call sets `ec` afresh, so a missing file noted by
  // the checks above does not count here.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("Something went wrong.\n{}: {}", file.parent_path().string(), ec.message()));
  if (Status written = replace_file_atomically(file, svg); !written)
    return fail(fmt::format("Something went wrong.\n{}: {}", file.string(), written.error()));
  return file;
}

Status set_default_window_icon(std::string_view svg) {
  // Gives null when GdkPixbuf has no loader for SVG, which is a separate module.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr);
  if (!loader) return fail("Something went wrong.\nno SVG loader for the window icon");
  // Must come before the first write, as the size is fixed once loading begins.
  gdk_pixbuf_loader_set_size(loader, kWindowIconSize, kWindowIconSize);
  GError* error = nullptr;
  // Closing tells the loader that the data is complete and can itself fail on a broken image, so
  // both results count.
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  // The pixbuf belongs to the loader, which is therefore released only after the windows have
  // taken the icon.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    // The message is copied before the error that owns it is freed.
    std::string detail = error ? error->message : "the icon did not load";
    if (error) g_error_free(error);
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return fail("Something went wrong.\n" + detail);
  }
  gtk_window_set_default_icon(pixbuf);  // takes its own reference
  GList* toplevels = gtk_window_list_toplevels();
  // The default icon is set first for later windows; those already open are given theirs one by
  // one.
  for (GList* l = toplevels; l; l = l->next) gtk_window_set_icon(GTK_WINDOW(l->data), pixbuf);
  g_list_free(toplevels);
  g_object_unref(loader);
  return {};
}

}  // namespace quorla
