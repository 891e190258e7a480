// The program's own URI scheme ("quorla"): requests with their method and headers, answered with a
// status, headers and bytes. The shell takes each request on the UI thread, runs the program's
// handler on a thread of its own ("quorla-file") and finishes the request back on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorla {

struct SchemeRequest {
  std::string label;   // the window whose web view asked; empty when the view has no label
  std::string method;  // "GET", "HEAD", "OPTIONS", ...
  std::string uri;     // the whole address
  std::string path;    // its path, percent-escapes decoded, without the query
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (compared without letter case).
  std::optional<std::string> header(std::string_view name) const;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Runs on the request's own thread; may block.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// One "Range" header against a body of `size` bytes (a single range; anything else serves whole).
struct RangeAnswer {
  enum Kind { Whole, Partial, Unsatisfiable } kind = Whole;
  std::uint64_t first = 0;  // inclusive, for Partial
  std::uint64_t last = 0;
};
RangeAnswer resolve_byte_range(std::optional<std::string_view> header, std::uint64_t size);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace quorla
