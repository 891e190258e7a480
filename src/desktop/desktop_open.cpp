// Desktop hand-offs over GIO: default-program launch and the file manager's D-Bus interface;
// detached programs through the core's starter.
#include "desktop/desktop_open.h"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "core/detached.h"

namespace quorla {
namespace {

// Hands addresses, paths and files to the desktop through GIO and turns each failure into a
// `Status` carrying GIO's text or a fallback. Opening a path converts it to a URI and then takes
// the same route as an address. Showing a file opens a bus connection for that one call, waits for
// the reply and closes it again, so the calling thread blocks meanwhile.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes ownership of the error, which may be null; the text is copied into the result before the
// error is freed.
std::string take_message(GError* error, const char* fallback) {
  ErrorPtr owned(error);
  return owned && owned->message ? owned->message : fallback;
}

// The session bus's address: the environment's, else the per-user bus of the runtime folder. No
// bus is started for us (GDBus would try an X11 autolaunch otherwise).
std::string session_bus_address() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  std::string socket = std::string(runtime) + "/bus";
  // With XDG_RUNTIME_DIR=/run/user/1000 the result is unix:path=/run/user/1000/bus, given only if
  // that socket exists.
  if (!g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) return {};
  // Characters such as commas and semicolons have a meaning in D-Bus addresses, so the path is
  // escaped.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

// Limits the wait for the ShowItems reply, not the connecting before it.
constexpr int kFileManagerTimeoutMs = 5000;

}  // namespace

Status open_uri_with_default_app(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  return fail(take_message(error, "no program opens this address"));
}

Status open_path_with_default_app(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return fail(take_message(error, "the path has no file address"));
  // The URI must outlive this call, so it is freed only afterwards.
  Status opened = open_uri_with_default_app(uri);
  g_free(uri);
  return opened;
}

Status show_item_in_file_manager(const std::filesystem::path& file) {
  std::string address = session_bus_address();
  if (address.empty()) return fail("no session bus");
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) return fail(take_message(error, "the session bus did not answer"));

  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  if (!uri) {
    g_object_unref(bus);
    return fail(take_message(error, "the path has no file address"));
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  // The builder holds its own copy of the string by now.
  g_free(uri);
  // `(ass)` is an array of URIs followed by a startup id, left empty here; `g_variant_new` uses up
  // the builder.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs,
      nullptr, &error);
  // Passes no error slot, so the call's own error survives for the message below.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return fail(take_message(error, "the file manager did not answer"));
  g_variant_unref(reply);
  return {};
}

Status spawn_detached(const std::vector<std::string>& argv) {
  auto started = start_detached(argv);
  if (!started) return fail(started.error());
  return {};
}

}  // namespace quorla
