// The single-instance lock and the open-settings socket over flock and an AF_UNIX stream socket.
#include "desktop/single_instance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/paths.h"

namespace quorla {
namespace {

Result<sockaddr_un> socket_address(const std::filesystem::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = socket.native();
  if (text.empty() || text.size() >= sizeof(addr.sun_path))
    return fail(fmt::format("Something went wrong.\nsocket path too long: {}", text));
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// True when the peer of an accepted connection runs as this user.
bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::getuid();
}

}  // namespace

Result<std::filesystem::path> instance_lock_path() {
  auto dir = runtime_dir();
  if (!dir) return dir.take_error();
  return *dir / "quorla.lock";
}

Result<std::filesystem::path> instance_socket_path() {
  auto dir = runtime_dir();
  if (!dir) return dir.take_error();
  return *dir / "quorla.sock";
}

InstanceRole claim_single_instance(const std::filesystem::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceRole::First;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return InstanceRole::First;  // the descriptor stays open: the lock lives with the process
  bool held = errno == EWOULDBLOCK;
  ::close(fd);
  return held ? InstanceRole::Second : InstanceRole::First;
}

void release_single_instance(const std::filesystem::path& lock_file, const std::filesystem::path& socket) {
  if (!socket.empty()) ::unlink(socket.c_str());
  if (!lock_file.empty()) ::unlink(lock_file.c_str());
}

bool signal_instance_socket(const std::filesystem::path& socket, std::chrono::milliseconds limit,
                            std::chrono::milliseconds pause) {
  auto addr = socket_address(socket);
  if (!addr) return false;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Non-blocking, so a listener that no longer accepts (a full queue) cannot hold this start.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
      int rc;
      do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
      } while (rc != 0 && errno == EINTR);
      ::close(fd);
      if (rc == 0) return true;
    }
    if (std::chrono::steady_clock::now() - start >= limit) return false;
    std::this_thread::sleep_for(pause);
  }
}

Result<InstanceListener> InstanceListener::bind(const std::filesystem::path& socket) {
  auto addr = socket_address(socket);
  if (!addr) return addr.take_error();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("Something went wrong.\n" + last_os_error_text());
  InstanceListener listener;
  listener.fd_.reset(fd);
  // Only the lock holder gets here, so a socket file that exists is an ended instance's.
  ::unlink(socket.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0 ||
      ::chmod(socket.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0)
    return fail("Something went wrong.\n" + last_os_error_text());
  return listener;
}

int InstanceListener::serve(const std::function<void()>& fire) {
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    int rc = ::poll(&p, 1, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (p.revents & (POLLERR | POLLNVAL)) return EBADF;
    bool signalled = false;
    for (;;) {
      int conn = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        int err = errno;
        if (err == EINTR || err == ECONNABORTED) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) break;  // the queue is empty
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          // The connection stays queued: wait for resources rather than spin on it.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          break;
        }
        return err;
      }
      signalled = peer_is_this_user(conn) || signalled;
      ::close(conn);
    }
    if (signalled) fire();
  }
}

}  // namespace quorla
