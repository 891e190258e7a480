// Showing a file in the file manager: the call that reaches org.freedesktop.FileManager1 on the
// session bus, answered by a stand-in service on a private bus daemon.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "desktop/desktop_open.h"
#include "support/test_env.h"

namespace quorla {
namespace {

namespace fs = std::filesystem;
using testing::TestHome;

// Puts a service answering ShowItems on a private bus and checks that show_item_in_file_manager
// hands it the log's path as an encoded file URI. PrivateBus supplies the address, which the test
// gives to FileManager and also sets in the environment, so caller and service meet on the same
// daemon. FileManager serves on its own thread, and the two threads share ready and uris under mu.
// Its scope matters: once the manager is destroyed, the same call has to fail.
constexpr const char* kInterface =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "</interface></node>";

// A private session bus: the daemon is started here and stopped by its process id.
struct PrivateBus {
  PrivateBus() {
    // With --fork the started process exits while the daemon lives on, so pclose does not wait for
    // the daemon, and its id has to come from the second printed line.
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    char line[512];
    if (out && std::fgets(line, sizeof line, out)) address = std::string(line, std::strcspn(line, "\n"));
    if (out && std::fgets(line, sizeof line, out)) pid = std::atoi(line);
    if (out) ::pclose(out);
  }
  ~PrivateBus() {
    // Signalling process id 0 would hit the test's own process group, so nothing is sent unless an
    // id was read.
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  std::string address;
  pid_t pid = 0;
};

// The stand-in file manager, serving on a thread with a main context of its own.
struct FileManager {
  explicit FileManager(const std::string& address) {
    thread = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mu);
    // The predicate covers a notification sent before this wait began as well as spurious
    // wake-ups.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return ready; });
  }
  ~FileManager() {
    // Quitting makes g_main_loop_run return in serve, which then releases its objects. The join
    // has to follow, as destroying a joinable std::thread ends the program.
    if (loop) g_main_loop_quit(loop);
    thread.join();
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mu);
    return uris;
  }

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // Has to come before the object is registered: GDBus delivers method calls to the context that
    // is the thread's default at that moment, and the loop below runs this one.
    g_main_context_push_thread_default(context);
    loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FileManager*>(data);
          GVariantIter* iter = nullptr;
          const gchar* startup = nullptr;
          // The format allocates the iterator, which is freed below, but only borrows the strings,
          // so push_back copies each URI.
          g_variant_get(params, "(as&s)", &iter, &startup);
          const gchar* uri = nullptr;
          std::lock_guard lock(self->mu);
          while (g_variant_iter_next(iter, "&s", &uri)) self->uris.push_back(uri);
          g_variant_iter_free(iter);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The name is requested after the object is registered, so a caller who finds the name also
    // finds the object.
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    {
      std::lock_guard lock(mu);
      ready = true;
    }
    cv.notify_all();
    g_main_loop_run(loop);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread;
  GMainLoop* loop = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::vector<std::string> uris;
};

TEST(FileManager, ShowItemsReceivesTheFilesAddress) {
  TestHome home;
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  home.set("DBUS_SESSION_BUS_ADDRESS", bus.address);

  // Blanks and "#" need escaping in a URI: they arrive as %20 and %23, so "#1" becomes "%231".
  fs::path log = home.state() / "log with blank #1.log";
  testing::write_file(log, "{}\n");
  {
    FileManager manager(bus.address);
    Status shown = show_item_in_file_manager(log);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + home.state().string() + "/log%20with%20blank%20%231.log"});
  }
  // Nobody owns the name any more: the call fails rather than pretending.
  EXPECT_FALSE(show_item_in_file_manager(log));
  home.unset("DBUS_SESSION_BUS_ADDRESS");
  // A session bus can also be found through the runtime directory, so that is pointed into the
  // test's home to keep a desktop's real bus out.
  home.set("XDG_RUNTIME_DIR", home.root() / "run");
  EXPECT_EQ(show_item_in_file_manager(log).error(), "no session bus");
}

}  // namespace
}  // namespace quorla
