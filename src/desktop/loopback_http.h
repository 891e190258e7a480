// A small HTTP/1.1 server on 127.0.0.1 at a port the system picks, for the web views' media
// elements, which cannot play from a custom scheme. One thread ("quorla-http") accepts; each
// connection is served by a thread of its own ("quorla-file") that reads one request head, asks the
// handler and writes the answer (no body after a HEAD), then closes the connection. Only GET, HEAD
// and OPTIONS reach the handler; a request with a body is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"
#include "desktop/http_request.h"

namespace quorla {

// Runs on the connection's thread and may block.
using HttpHandler = std::function<HttpResponse(const HttpRequest& request)>;

struct LoopbackLimits {
  std::size_t max_connections = 48;  // served at once; more are answered 503 at once
  int idle_seconds = 15;             // a client that sends nothing (or takes nothing) this long is dropped
};

class LoopbackHttpServer {
 public:
  // Binds 127.0.0.1:0 and starts accepting. Fails with the system's text.
  static Result<std::unique_ptr<LoopbackHttpServer>> start(HttpHandler handler, LoopbackLimits limits = {});
  // Stops accepting and waits for the accepting thread; connections being served finish on their own.
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }

  struct Shared;

 private:
  LoopbackHttpServer() = default;
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
};

}  // namespace quorla
