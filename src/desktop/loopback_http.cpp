/*
 * Serves HTTP on the loopback address, one request per connection. The accepting thread counts
 * each connection against the limit and hands it to a detached thread, which reads the head, has
 * it parsed, calls the handler and sends the answer. The threads hold the Shared state by
 * shared_ptr, so it outlives the server object while connections are still being served. Stopping
 * goes through the listening socket: shut down, join, then close.
 */
#include "desktop/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/os_error.h"
#include "base/thread.h"

namespace quorla {

struct LoopbackHttpServer::Shared {
  int listen_fd = -1;
  // Called from several connection threads at once, and possibly still after the server is
  // destroyed, so what it captures must allow for both.
  HttpHandler handler;
  LoopbackLimits limits;
  std::atomic<std::size_t> active{0};
  std::atomic<bool> stopping{false};
  Thread acceptor;
};

namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error instead of a SIGPIPE, which would by default end the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Content-Length is the size of the body even when the body is held back, so a HEAD gets the same
// length as a GET would.
void answer(int fd, const HttpResponse& response, bool with_body) {
  std::string head = format_http_response_head(response, response.body.size());
  if (send_all(fd, head) && with_body) send_all(fd, response.body);
}

HttpResponse bare(int status) { return HttpResponse{status, {}, {}}; }

// Reads one head within the budget; none when the client went away, stalled or sent too much
// (`too_long` then tells which).
std::optional<std::string> read_head(int fd, bool& too_long) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    if (auto end = http_head_end(buffer)) {
      // Bytes after the blank line are cut off, as only one request is served.
      buffer.resize(*end);
      return buffer;
    }
    // The last read can take the buffer up to 4096 bytes past the limit with the blank line in it,
    // so the parser checks the size again.
    if (buffer.size() > kMaxHttpHead) {
      too_long = true;
      return std::nullopt;
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the client closed its side; an error includes the receive timeout.
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

void serve_connection(int fd, const std::shared_ptr<LoopbackHttpServer::Shared>& shared) {
  bool too_long = false;
  auto head = read_head(fd, too_long);
  if (!head) {
    if (too_long) answer(fd, bare(431), true);
    return;
  }
  auto request = parse_http_request_head(*head);
  if (!request) {
    answer(fd, bare(400), true);
    return;
  }
  // No body is ever read, so a request that announces one is refused rather than misread.
  auto length = request->header("Content-Length");
  if ((length && *length != "0") || request->header("Transfer-Encoding")) {
    answer(fd, bare(400), true);
    return;
  }
  const std::string& method = request->method;
  if (method != "GET" && method != "HEAD" && method != "OPTIONS") {
    HttpResponse refused = bare(405);
    refused.headers.emplace_back("Allow", "GET, HEAD, OPTIONS");
    answer(fd, refused, true);
    return;
  }
  HttpResponse response;
  // An exception leaving the thread would end the process, so a failing handler becomes a 500.
  try {
    response = shared->handler(*request);
  } catch (...) {
    report_current_panic();
    response = bare(500);
  }
  answer(fd, response, method != "HEAD");
}

void set_timeouts(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void close_connection(int fd) {
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

void accept_loop(const std::shared_ptr<LoopbackHttpServer::Shared>& shared) {
  while (!shared->stopping.load()) {
    int fd = ::accept4(shared->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
          errno == ENOMEM) {
        // Without the pause, a lasting shortage would make this loop spin.
        if (errno != EINTR && errno != ECONNABORTED) ::usleep(50'000);  // out of descriptors: let some close
        continue;
      }
      return;  // the listening socket was shut down
    }
    set_timeouts(fd, shared->limits.idle_seconds);
    // fetch_add gives the count before this connection: with a limit of 48 the 48th sees 47 and is
    // served, the 49th sees 48, is taken off again and gets a 503.
    if (shared->active.fetch_add(1) >= shared->limits.max_connections) {
      shared->active.fetch_sub(1);
      answer(fd, bare(503), true);
      close_connection(fd);
      continue;
    }
    auto served = spawn_thread("quorla-file", kDefaultStack, [fd, shared] {
      serve_connection(fd, shared);
      close_connection(fd);
      shared->active.fetch_sub(1);
    });
    if (served) {
      served->detach();
    } else {
      // The thread never ran, so its count and its socket are settled here.
      shared->active.fetch_sub(1);
      answer(fd, bare(500), true);
      close_connection(fd);
    }
  }
}

}  // namespace

Result<std::unique_ptr<LoopbackHttpServer>> LoopbackHttpServer::start(HttpHandler handler, LoopbackLimits limits) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick; getsockname then writes the real port into the address.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Taken before the close, which may change errno.
    std::string error = os_error_text(errno);
    ::close(fd);
    return fail("bind 127.0.0.1: " + error);
  }
  std::unique_ptr<LoopbackHttpServer> server(new LoopbackHttpServer);
  server->shared_ = std::make_shared<Shared>();
  server->shared_->listen_fd = fd;
  server->shared_->handler = std::move(handler);
  server->shared_->limits = limits;
  server->port_ = ntohs(address.sin_port);
  auto acceptor = spawn_thread("quorla-http", kDefaultStack, [shared = server->shared_] { accept_loop(shared); });
  if (!acceptor) {
    ::close(fd);
    // The server is dropped on return, and -1 keeps its destructor from touching the closed
    // descriptor.
    server->shared_->listen_fd = -1;
    return fail("the accepting thread: " + acceptor.error());
  }
  server->shared_->acceptor = std::move(*acceptor);
  return server;
}

LoopbackHttpServer::~LoopbackHttpServer() {
  if (!shared_ || shared_->listen_fd < 0) return;
  // Set before the shutdown, so the loop sees it once accept returns. The close waits for the
  // join, as the descriptor's number could otherwise be reused while the loop still accepts on it.
  shared_->stopping = true;
  ::shutdown(shared_->listen_fd, SHUT_RDWR);
  if (shared_->acceptor.joinable()) shared_->acceptor.join();
  ::close(shared_->listen_fd);
  shared_->listen_fd = -1;
}

}  // namespace quorla
