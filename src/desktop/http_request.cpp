/*
 * Parses the head of one HTTP request and formats the head of one response, on text alone. The
 * parser takes the head line by line through next_line, checks each line for control bytes before
 * splitting it, and stops at the first fault with an error text. Its working views point into the
 * caller's bytes, but what ends up in the HttpRequest is copied, so the request outlives the
 * buffer.
 */
#include "desktop/http_request.h"

#include <strings.h>

namespace quorla {
namespace {

bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Visible ASCII and the blank; a tab only inside field values.
bool is_plain_text(std::string_view s, bool allow_tab) {
  for (char c : s) {
    // Without the cast a byte such as 0xC3 could be negative and fall under 0x20; as it is, bytes
    // from 0x80 up pass.
    auto u = static_cast<unsigned char>(c);
    if (u == '\t' && allow_tab) continue;
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next line of the head and what follows it; a trailing CR is dropped.
std::string_view next_line(std::string_view& rest) {
  // With no line end left, the whole rest is the line and the rest becomes empty. Only one CR is
  // dropped, so any other stays in the line and fails the control byte check.
  auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// The sizes are compared first, so that "Content" does not match "Content-Length".
std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  return std::nullopt;
}

// Without a "?" the find gives npos and the whole target is returned. The view points into this
// request, hence the deleted overload for temporaries.
std::string_view HttpRequest::path() const& {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

Result<HttpRequest> parse_http_request_head(std::string_view head) {
  if (head.size() > kMaxHttpHead) return fail("request head too long");
  std::string_view rest = head;
  std::string_view line = next_line(rest);
  if (!is_plain_text(line, false)) return fail("control byte in the request line");

  HttpRequest request;
  // For "GET /in/0?x HTTP/1.1" the first blank is at 3 and the second at 7 of what follows. A
  // doubled blank after the method gives an empty target, and one after the target ends up in the
  // version; both are refused.
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return fail("no method");
  std::string_view method = line.substr(0, sp1);
  for (char c : method)
    if (!is_token_char(c)) return fail("bad method");
  std::string_view after = line.substr(sp1 + 1);
  auto sp2 = after.find(' ');
  if (sp2 == std::string_view::npos) return fail("no version");
  std::string_view target = after.substr(0, sp2);
  std::string_view version = after.substr(sp2 + 1);
  if (target.empty() || target.front() != '/') return fail("bad target");
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail("bad version");
  request.method = std::string(method);
  request.target = std::string(target);

  while (!rest.empty()) {
    line = next_line(rest);
    // A head passed with its closing blank line stops here; one without it ends when the text runs
    // out.
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return fail("folded field");
    if (!is_plain_text(line, true)) return fail("control byte in a field");
    // The first colon splits the field, so the value may hold more of them.
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return fail("field without a name");
    std::string_view name = line.substr(0, colon);
    for (char c : name)
      if (!is_token_char(c)) return fail("bad field name");
    // Checked before adding, so 64 fields are kept and the 65th is refused.
    if (request.headers.size() >= kMaxHttpHeaders) return fail("too many fields");
    request.headers.emplace_back(std::string(name), std::string(trim(line.substr(colon + 1))));
  }
  return request;
}

std::optional<std::size_t> http_head_end(std::string_view bytes) {
  // The earliest blank line, whichever line ends the client uses.
  std::optional<std::size_t> end;
  // Both marks are tried and the smaller end wins: in "A\n\nB\r\n\r\n" the ends are 8 and 3, so
  // the head ends at 3.
  for (std::string_view mark : {std::string_view("\r\n\r\n"), std::string_view("\n\n")}) {
    auto at = bytes.find(mark);
    if (at != std::string_view::npos && (!end || at + mark.size() < *end)) end = at + mark.size();
  }
  return end;
}

std::string_view http_reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

// The fields go out as they stand, so names and values must hold no line ends, and the caller must
// not add Content-Length or Connection itself.
std::string format_http_response_head(const HttpResponse& response, std::size_t content_length) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
  head += http_reason_phrase(response.status);
  head += "\r\n";
  for (const auto& [name, value] : response.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace quorla
