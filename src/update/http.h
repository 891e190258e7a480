// HTTPS GET over libcurl for the updater: https only (redirects too), the peer and its host name
// checked against the given CA file (or the system's), time limits, a user agent naming Quorla and
// its version, and a cap on the body.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorla {

struct HttpRequest {
  std::string url;
  std::string accept;                  // the Accept header
  std::size_t max_bytes = 1 << 20;     // a longer body fails the request
  std::string ca_file;                 // PEM file of trusted CAs; empty: the system's
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds total_timeout{120};  // 0: none (the stall limit still holds)
  std::chrono::seconds stall_timeout{60};   // fails when less than 1 byte/s arrives this long
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// Answers any HTTP status; fails with the transport's text ("Could not resolve host: ...", a TLS
// failure, "the response is larger than N bytes").
Result<HttpResponse> https_get(const HttpRequest& request);

// "Quorla/VERSION (updater; Linux x86_64)".
std::string updater_user_agent();

}  // namespace quorla
