// A second start signals the first; the first opens its settings once per burst of signals.
#include "app/start/single_instance.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "app/start/services.h"
#include "base/thread.h"
#include "desktop/single_instance.h"

namespace quorla {
namespace {

void wait_single_instance_event(InstanceListener& listener) {
  int code = listener.serve([] {
    auto services = app_services();
    services->log("second_instance", json{{"action", "open_settings"}});
    services->open_settings_async("second_instance");
  });
  app_services()->log("error", json{{"where", "single instance wait"}, {"code", code}});
}

}  // namespace

bool signal_first_instance() {
  auto socket = instance_socket_path();
  return socket && signal_instance_socket(*socket, kSignalPatience);
}

void create_single_instance_event() {
  auto socket = instance_socket_path();
  auto listener = socket ? InstanceListener::bind(*socket) : Result<InstanceListener>(socket.take_error());
  if (!listener) {
    app_services()->log("error", json{{"where", "single instance event"}, {"error", message_detail(listener.error())}});
    return;
  }
  auto owned = std::make_shared<InstanceListener>(std::move(listener).value());
  // A listener that cannot get its thread is dropped: later starts then find no one, as they would
  // before set-up.
  auto thread = spawn_thread("quorla-single", kDefaultStack, [owned] { wait_single_instance_event(*owned); });
  if (thread) thread->detach();
}

}  // namespace quorla
