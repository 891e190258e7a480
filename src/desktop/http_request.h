// The few pieces of HTTP/1.1 the loopback file server speaks: reading one request's head (request
// line and header fields, never a body) from bytes any local program may send, and writing one
// answer's head. Pure text work, no sockets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quorla {

// A request head longer than this is refused before it is read further.
inline constexpr std::size_t kMaxHttpHead = 16 * 1024;
inline constexpr std::size_t kMaxHttpHeaders = 64;

struct HttpRequest {
  std::string method;  // "GET", "HEAD", "OPTIONS", ...
  std::string target;  // as sent: "/TOKEN/in/0?x"
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed

  // The first field of that name (compared without letter case).
  std::optional<std::string> header(std::string_view name) const;
  // The target without its query.
  std::string_view path() const&;
  std::string_view path() const&& = delete;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Reads a head (everything before the blank line that ends it, without that blank line). Refuses
// anything that is not a plain "METHOD TARGET HTTP/1.x" line followed by "name: value" fields: a
// control byte, an over-long head, too many fields, a field folded over two lines, a target not
// starting with "/". Lines end with CR LF or a bare LF.
Result<HttpRequest> parse_http_request_head(std::string_view head);

// Where a head ends in `bytes`: the offset just past the blank line, or none yet.
std::optional<std::size_t> http_head_end(std::string_view bytes);

// "HTTP/1.1 206 Partial Content\r\n" + the fields + "Content-Length" + "Connection: close" + blank line.
std::string format_http_response_head(const HttpResponse& response, std::size_t content_length);

std::string_view http_reason_phrase(int status);

}  // namespace quorla
