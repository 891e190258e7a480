// One running instance per user session: an exclusive flock on a lock file decides which start
// runs, and a Unix socket beside it carries the one message a later start can send ("open your
// settings"). Connections from another user are never taken as that message.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/file_io.h"
#include "base/result.h"

namespace quorla {

// $XDG_RUNTIME_DIR/quorla/quorla.lock and quorla.sock (the per-user temp root when unset).
Result<std::filesystem::path> instance_lock_path();
Result<std::filesystem::path> instance_socket_path();

enum class InstanceRole { First, Second };

// Takes the lock for the life of the process (the descriptor is never closed and not inherited by
// helper programs). Second only when another process holds it: any other failure lets this start
// run as the first instance.
InstanceRole claim_single_instance(const std::filesystem::path& lock_file);

// A clean end of the running instance: removes the socket file, then the lock file while the lock
// is still held (the process ends right after, which releases it).
void release_single_instance(const std::filesystem::path& lock_file, const std::filesystem::path& socket);

// Tries to reach a listener at `socket` until it connects or `limit` has passed, waiting `pause`
// between tries (the first instance opens its listener only once its windows exist). True when a
// connection was made: that connection is the whole message.
bool signal_instance_socket(const std::filesystem::path& socket, std::chrono::milliseconds limit,
                            std::chrono::milliseconds pause = std::chrono::milliseconds(100));

// The listening end, bound by the process that holds the lock (a stale socket file of an ended
// instance is replaced). Movable owner of the descriptor.
class InstanceListener {
 public:
  static Result<InstanceListener> bind(const std::filesystem::path& socket);

  // Blocks until at least one connection of this user is waiting, takes every connection queued by
  // then and calls `fire` once for all of them: signals that arrive while `fire` runs merge into one
  // further call. Returns (with the failed call's errno) only when waiting fails.
  int serve(const std::function<void()>& fire);

 private:
  UniqueFd fd_;
};

}  // namespace quorla
