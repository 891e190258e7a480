// Messages of the page-drawing helper over its socket pair.
#include "pdf/draw_helper/protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorla::draw_helper {
namespace {

// Every message fits: the largest is an open with a password, and no password runs this long.
constexpr std::size_t kMostBytes = 64 * 1024;

}  // namespace

// Struct and tail are joined in one buffer so that they leave as a single packet. More than
// kMostBytes is refused here, since the receiver's buffer is that size and would cut it short.
bool send_message(int channel, const void* message, std::size_t size, const std::string& tail, int fd) {
  if (size + tail.size() > kMostBytes) return false;
  std::vector<unsigned char> bytes(size + tail.size());
  std::memcpy(bytes.data(), message, size);
  if (!tail.empty()) std::memcpy(bytes.data() + size, tail.data(), tail.size());
  iovec part{bytes.data(), bytes.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  for (;;) {
    // MSG_NOSIGNAL makes a closed peer an error, and so false, where SIGPIPE would by default end
    // the process.
    const ssize_t n = ::sendmsg(channel, &header, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(bytes.size());
  }
}

// The caller owns the returned descriptor and must close it or take it over.
Received receive_message(int channel) {
  Received out;
  out.bytes.resize(kMostBytes);
  iovec part{out.bytes.data(), out.bytes.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = ::recvmsg(channel, &header, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&header) : nullptr; c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // CMSG_LEN(0) is the header alone. On 64-bit Linux the padding in CMSG_SPACE leaves room for
    // two descriptors: 24 - 16 = 8 bytes, a count of 2. The first is kept and the other closed, or
    // it would leak.
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (out.fd < 0) out.fd = fd;
      else ::close(fd);
    }
  }
  // Checked after the descriptors are collected, because the kernel has already installed them
  // here even when the packet was cut short.
  if (n <= 0 || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    if (out.fd >= 0) ::close(out.fd);
    out.fd = -1;
    out.bytes.clear();
    return out;
  }
  out.bytes.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace quorla::draw_helper
